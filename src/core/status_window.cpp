/*
 * Shows the text made by status_build in a floating X-Plane window and turns clicks on its action
 * words into calls. Each draw rebuilds the text when it is due, draws the action row and records
 * where the words landed; a click is then matched against those records. The shown flag drives the
 * menu's check mark and the cycle measuring, so they change together through set_shown. The window
 * is made on the first toggle, kept while hidden, and given up only by destroy or reset.
 */
#include "core/status_window.h"

#include "core/status_text.h"
#include "core/tavu.h"
#include "config/config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The window's size when first shown, and the limits of resizing.
constexpr int START_WIDTH = 1000, START_HEIGHT = 620;
constexpr int MIN_WIDTH = 360, MIN_HEIGHT = 160;
constexpr int MAX_WIDTH = 2000, MAX_HEIGHT = 1400;
constexpr int MARGIN = 10;  // inside the window, around the text

constexpr int MENU_UNCHECKED = 1, MENU_CHECKED = 2;  // a mark, unlit or lit

float colour_heading[3] = {1.0f, 1.0f, 1.0f};
float colour_text[3] = {0.80f, 0.85f, 0.80f};
float colour_problem[3] = {1.0f, 0.60f, 0.25f};
float colour_action[3] = {0.45f, 0.80f, 1.0f};

enum action_id { ACTION_RELOAD, ACTION_CLEAR, ACTION_COPY, ACTION_COUNT };
const char *const action_words[ACTION_COUNT] = {"Reload", "Clear", "Copy to log"};

// Where each action's word was drawn last, in the window's coordinates.
struct hit_box {
    int left, bottom, right, top;
};
hit_box action_box[ACTION_COUNT];
// False until a draw has filled action_box, so a click before that matches no leftover boxes.
bool boxes_drawn = false;

XPLMWindowID window = nullptr;
XPLMMenuID menu_id = nullptr;
int menu_item = -1;
// The plugin's own record: after a click on the close box it stays true until
// status_window_cycle_begin compares it with the simulator.
bool shown = false;

status_text text;  // built at most STATUS_REFRESH_NS apart
int64_t built_at = 0;
bool stale = true;

void mark_menu()
{
    if (menu_id && menu_item >= 0)
        XPLMCheckMenuItem(menu_id, menu_item, shown ? MENU_CHECKED : MENU_UNCHECKED);
}

void set_shown(bool on)
{
    if (shown == on)
        return;
    shown = on;
    status_measure_cycles(on);
    mark_menu();
}

// The fallbacks keep both sizes above zero, since draw divides by the width.
void font_size(int *w, int *h)
{
    int cw = 0, ch = 0;
    XPLMGetFontDimensions(xplmFont_Basic, &cw, &ch, nullptr);
    *w = cw > 0 ? cw : 8;
    *h = ch > 0 ? ch : 12;
}

const float *style_colour(int style)
{
    switch (style) {
    case STYLE_HEADING:
        return colour_heading;
    case STYLE_PROBLEM:
        return colour_problem;
    default:
        return colour_text;
    }
}

void build_if_due()
{
    const int64_t now = status_now_ns();
    // Text built at 0.50 s is drawn again at 0.55 s and rebuilt at 0.60 s; stale overrides the
    // age.
    if (!stale && now - built_at < STATUS_REFRESH_NS)
        return;
    status_build(&text);
    built_at = now;
    stale = false;
}

// Draws TEXT cut to COLUMNS characters at (X, Y).
void draw_cut(const float *rgb, int x, int y, const char *s, int columns)
{
    char cut[STATUS_LINE_MAX];
    const int n = std::min(static_cast<int>(std::strlen(s)), std::min(columns, STATUS_LINE_MAX - 1));
    if (n <= 0)
        return;
    std::memcpy(cut, s, static_cast<size_t>(n));
    cut[n] = '\0';
    XPLMDrawString(const_cast<float *>(rgb), x, y, cut, nullptr, xplmFont_Basic);
}

void draw(XPLMWindowID w, void *)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    XPLMGetWindowGeometry(w, &left, &top, &right, &bottom);
    XPLMDrawTranslucentDarkBox(left, top, right, bottom);
    build_if_due();

    int cw, ch;
    font_size(&cw, &ch);
    const int step = ch + 4;
    const int x = left + MARGIN;
    // Whole characters that fit: a 1000 wide window with 8 wide glyphs gives 980 / 8 = 122. A
    // window narrower than its margins gives 0, and draw_cut then draws nothing.
    const int columns = std::max(0, (right - left - 2 * MARGIN) / cw);
    int y = top - MARGIN - ch;

    // The actions first: they stay in sight however small the window is.
    int ax = x;
    for (int a = 0; a < ACTION_COUNT; a++) {
        const int len = static_cast<int>(std::strlen(action_words[a]));
        // Three blank columns separate the words: Reload starts at column 0, Clear at 9, Copy to
        // log at 17.
        const int col = (ax - x) / cw;
        if (col < columns)
            draw_cut(colour_action, ax, y, action_words[a], columns - col);
        // Taken anew on each draw because the coordinates are the desktop's and change when the
        // window moves. The box spans the whole word even when the drawn word is cut.
        action_box[a] = {ax - 2, y - 4, ax + len * cw + 2, y + ch + 2};
        ax += (len + 3) * cw;
    }
    boxes_drawn = true;
    y -= step + step / 2;

    // Lines that would fall below the bottom margin are left out; there is no scrolling.
    for (int i = 0; i < text.count && y >= bottom + MARGIN / 2; i++, y -= step)
        draw_cut(style_colour(text.line[i].style), x, y, text.line[i].text, columns);
}

// Writes every line whole, including those the window is too small to show.
void copy_to_log()
{
    build_if_due();
    tell(TELL_SIM, "status window");
    for (int i = 0; i < text.count; i++)
        tell(TELL_SIM, "%s", text.line[i].text);
}

int click(XPLMWindowID, int x, int y, int status, void *)
{
    if (status != 1 || !boxes_drawn)
        return 1;  // the window takes every click; an action acts on the button going down
    for (int a = 0; a < ACTION_COUNT; a++) {
        const hit_box &b = action_box[a];
        if (x < b.left || x > b.right || y < b.bottom || y > b.top)
            continue;
        switch (a) {
        case ACTION_RELOAD:
            re_register_all();
            break;
        case ACTION_CLEAR:
            status_clear();
            break;
        case ACTION_COPY:
            // Set before the copy so that the log gets current figures, not text up to a tenth of
            // a second old.
            stale = true;
            copy_to_log();
            break;
        }
        // The next draw shows what the action did without waiting for the refresh interval.
        stale = true;
        break;
    }
    return 1;
}

int right_click(XPLMWindowID, int, int, int, void *)
{
    return 1;
}

void key(XPLMWindowID, char, int, char, void *, int) { }

int cursor(XPLMWindowID, int, int, void *)
{
    return 0;  // the simulator's own cursor
}

int wheel(XPLMWindowID, int, int, int, int, void *)
{
    // Not consumed, so the simulator may use the wheel itself.
    return 0;
}

bool make_window()
{
    int sl = 0, st = 0, sr = 0, sb = 0;
    XPLMGetScreenBoundsGlobal(&sl, &st, &sr, &sb);
    // Inside the desktop's bounds, whatever their size.
    const int width = std::max(MIN_WIDTH, std::min(START_WIDTH, sr - sl - 2 * 50));
    const int height = std::max(MIN_HEIGHT, std::min(START_HEIGHT, st - sb - 2 * 50));
    // The left and top edges win when the desktop is too small: 300 wide from 0 gives width 360
    // and left 0, while 1920 wide gives width 1000 and left 50.
    const int left = std::max(sl, std::min(sl + 50, sr - width));
    const int top = std::min(st, std::max(st - 50, sb + height));

    XPLMCreateWindow_t params{};
    params.structSize = sizeof params;
    params.left = left;
    params.top = top;
    params.right = left + width;
    params.bottom = top - height;
    params.visible = 1;
    params.drawWindowFunc = draw;
    params.handleMouseClickFunc = click;
    params.handleKeyFunc = key;
    params.handleCursorFunc = cursor;
    params.handleMouseWheelFunc = wheel;
    params.refcon = nullptr;
    params.decorateAsFloatingWindow = xplm_WindowDecorationRoundRectangle;
    params.layer = xplm_WindowLayerFloatingWindows;
    params.handleRightClickFunc = right_click;
    window = XPLMCreateWindowEx(&params);
    // The handle stays null, so the next toggle tries again.
    if (!window)
        return false;
    XPLMSetWindowPositioningMode(window, xplm_WindowPositionFree, -1);
    XPLMSetWindowResizingLimits(window, MIN_WIDTH, MIN_HEIGHT, MAX_WIDTH, MAX_HEIGHT);
    XPLMSetWindowTitle(window, STATUS_WINDOW_TITLE);
    return true;
}

}  // namespace

void status_window_menu(XPLMMenuID menu, int item)
{
    menu_id = menu;
    menu_item = item;
    mark_menu();
}

void status_window_toggle()
{
    if (shown && window) {
        XPLMSetWindowIsVisible(window, 0);
        set_shown(false);
        return;
    }
    if (!window) {
        if (!make_window())
            return;
    } else {
        XPLMSetWindowIsVisible(window, 1);
    }
    // Text built before the window was hidden must not reappear.
    stale = true;
    set_shown(true);
}

void status_window_hide()
{
    if (!window || !shown)
        return;
    XPLMSetWindowIsVisible(window, 0);
    set_shown(false);
}

void status_window_destroy()
{
    if (!window)
        return;
    XPLMDestroyWindow(window);
    window = nullptr;
    boxes_drawn = false;
    set_shown(false);
}

// Assigns the fields directly instead of calling set_shown, which would mark a menu of the last
// session. It destroys nothing, so a live window must go through status_window_destroy first.
void status_window_reset()
{
    window = nullptr;
    menu_id = nullptr;
    menu_item = -1;
    shown = false;
    boxes_drawn = false;
    built_at = 0;
    stale = true;
}

int64_t status_window_cycle_begin()
{
    if (!shown)
        return 0;
    // The handle is valid here: shown becomes true only once a window exists, and destroy clears
    // both.
    if (!XPLMGetWindowIsVisible(window)) {
        set_shown(false);  // closed with its close box
        return 0;
    }
    return status_cycle_begin();
}

int status_window_shown()
{
    return shown ? 1 : 0;
}

void status_window_refresh()
{
    stale = true;
}
