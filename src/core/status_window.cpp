/*
 * Shows the plugin's status text in a floating simulator window and offers three clickable actions
 * above it. The window is made on the first toggle, then hidden and shown again until it is
 * destroyed. Drawing rebuilds the text when it is due and records where the action words landed;
 * the click handler tests against those boxes, so it does nothing before a first draw. The shown
 * flag, the menu's check mark and the cycle measuring change together in one place, while the
 * stale flag lets a click, a toggle or an outside request force a rebuild.
 */
#include "core/status_window.h"

#include "core/plugin.h"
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

constexpr float colour_heading[3] = {1.0f, 1.0f, 1.0f};
constexpr float colour_text[3] = {0.80f, 0.85f, 0.80f};
constexpr float colour_problem[3] = {1.0f, 0.60f, 0.25f};
constexpr float colour_action[3] = {0.45f, 0.80f, 1.0f};

enum action_id { ACTION_RELOAD, ACTION_CLEAR, ACTION_COPY, ACTION_COUNT };
const char *const action_words[ACTION_COUNT] = {"Reload", "Clear", "Copy to log"};

using window_state = status_window_state;

// Does nothing until a menu is known and its item index is valid, so the shown state may change
// before the menu exists or where adding the item failed.
void mark_menu(const window_state &w)
{
    if (w.menu_id && w.menu_item >= 0)
        XPLMCheckMenuItem(w.menu_id, w.menu_item, w.shown ? MENU_CHECKED : MENU_UNCHECKED);
}

// Callers change the window's visibility themselves; this only brings the record, the measuring
// and the check mark in line. An unchanged state returns early, so measuring is switched only on a
// real change.
void set_shown(tavu_plugin *p, bool on)
{
    window_state &w = p->window;
    if (w.shown == on)
        return;
    w.shown = on;
    status_measure_cycles(p, on);
    mark_menu(w);
}

// Both results are above zero whatever the host reports, which the divisions by the character
// width in draw() rely on.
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

void build_if_due(tavu_plugin *p)
{
    window_state &w = p->window;
    const int64_t now = status_now_ns();
    // Text built 40 ms ago is kept and text built 100 ms ago is replaced, unless the stale flag
    // asks for a build at once.
    if (!w.stale && now - w.built_at < STATUS_REFRESH_NS)
        return;
    status_build(p, &w.text);
    w.built_at = now;
    w.stale = false;
}

// Draws TEXT cut to COLUMNS characters at (X, Y).
void draw_cut(const float *rgb, int x, int y, const char *s, int columns)
{
    char cut[STATUS_LINE_MAX];
    const int n = std::min(static_cast<int>(std::strlen(s)), std::min(columns, STATUS_LINE_MAX - 1));
    // Covers an empty string as well as a window too narrow for one column, before N is used as a
    // copy size.
    if (n <= 0)
        return;
    std::memcpy(cut, s, static_cast<size_t>(n));
    cut[n] = '\0';
    XPLMDrawString(const_cast<float *>(rgb), x, y, cut, nullptr, xplmFont_Basic);
}

void draw(XPLMWindowID id, void *refcon)
{
    tavu_plugin *p = static_cast<tavu_plugin *>(refcon);
    window_state &w = p->window;
    const status_text &text = w.text;
    int left = 0, top = 0, right = 0, bottom = 0;
    XPLMGetWindowGeometry(id, &left, &top, &right, &bottom);
    XPLMDrawTranslucentDarkBox(left, top, right, bottom);
    // TEXT is a reference to the record, so the loop below sees what this call rebuilds.
    build_if_due(p);

    int cw, ch;
    font_size(&cw, &ch);
    const int step = ch + 4;
    const int x = left + MARGIN;
    // A window 1000 wide with 8-pixel characters gives (1000 - 20) / 8 = 122 columns.
    const int columns = std::max(0, (right - left - 2 * MARGIN) / cw);
    int y = top - MARGIN - ch;

    // The actions first: they stay in sight however small the window is.
    int ax = x;
    for (int a = 0; a < ACTION_COUNT; a++) {
        const int len = static_cast<int>(std::strlen(action_words[a]));
        // Words advance by whole characters, so this division is exact: after the six letters of
        // Reload and a gap of three, Clear starts at column 9.
        const int col = (ax - x) / cw;
        if (col < columns)
            draw_cut(colour_action, ax, y, action_words[a], columns - col);
        w.action_box[a] = {ax - 2, y - 4, ax + len * cw + 2, y + ch + 2};
        ax += (len + 3) * cw;
    }
    w.boxes_drawn = true;
    y -= step + step / 2;

    // Y is the text's baseline and falls by one step a line; lines that would start below the
    // lower margin are left out, as there is no scrolling.
    for (int i = 0; i < text.count && y >= bottom + MARGIN / 2; i++, y -= step)
        draw_cut(style_colour(text.line[i].style), x, y, text.line[i].text, columns);
}

void copy_to_log(tavu_plugin *p)
{
    build_if_due(p);
    const status_text &text = p->window.text;
    tell(TELL_SIM, "status window");
    for (int i = 0; i < text.count; i++)
        tell(TELL_SIM, "%s", text.line[i].text);
}

int click(XPLMWindowID, int x, int y, int status, void *refcon)
{
    tavu_plugin *p = static_cast<tavu_plugin *>(refcon);
    window_state &w = p->window;
    if (status != 1 || !w.boxes_drawn)
        return 1;  // the window takes every click; an action acts on the button going down
    for (int a = 0; a < ACTION_COUNT; a++) {
        const status_hit_box &b = w.action_box[a];
        if (x < b.left || x > b.right || y < b.bottom || y > b.top)
            continue;
        switch (a) {
        case ACTION_RELOAD:
            re_register_all();
            break;
        case ACTION_CLEAR:
            status_clear(p);
            break;
        case ACTION_COPY:
            // Forces a fresh build, so the log gets the present state and not text up to a tenth
            // of a second old.
            w.stale = true;
            copy_to_log(p);
            break;
        }
        // Set after the action has run, so the next draw shows its result.
        w.stale = true;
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
    return 0;
}

bool make_window(tavu_plugin *p)
{
    int sl = 0, st = 0, sr = 0, sb = 0;
    XPLMGetScreenBoundsGlobal(&sl, &st, &sr, &sb);
    // Inside the desktop's bounds, whatever their size.
    const int width = std::max(MIN_WIDTH, std::min(START_WIDTH, sr - sl - 2 * 50));
    const int height = std::max(MIN_HEIGHT, std::min(START_HEIGHT, st - sb - 2 * 50));
    // On a 400 by 300 desktop starting at 0, 0 the width is 360 and the height 200, so left
    // becomes 40 and top 250: the whole window fits.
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
    params.refcon = p;
    params.decorateAsFloatingWindow = xplm_WindowDecorationRoundRectangle;
    params.layer = xplm_WindowLayerFloatingWindows;
    params.handleRightClickFunc = right_click;
    XPLMWindowID window = XPLMCreateWindowEx(&params);
    // Stored before the check: a failed creation leaves null here, and the next toggle tries
    // again.
    p->window.window = window;
    if (!window)
        return false;
    XPLMSetWindowPositioningMode(window, xplm_WindowPositionFree, -1);
    XPLMSetWindowResizingLimits(window, MIN_WIDTH, MIN_HEIGHT, MAX_WIDTH, MAX_HEIGHT);
    XPLMSetWindowTitle(window, STATUS_WINDOW_TITLE);
    return true;
}

}  // namespace

void status_window_menu(tavu_plugin *p, XPLMMenuID menu, int item)
{
    p->window.menu_id = menu;
    p->window.menu_item = item;
    mark_menu(p->window);
}

void status_window_toggle(tavu_plugin *p)
{
    window_state &w = p->window;
    if (w.shown && w.window) {
        XPLMSetWindowIsVisible(w.window, 0);
        set_shown(p, false);
        return;
    }
    if (!w.window) {
        if (!make_window(p))
            return;
    } else {
        XPLMSetWindowIsVisible(w.window, 1);
    }
    w.stale = true;
    set_shown(p, true);
}

void status_window_hide(tavu_plugin *p)
{
    window_state &w = p->window;
    if (!w.window || !w.shown)
        return;
    XPLMSetWindowIsVisible(w.window, 0);
    set_shown(p, false);
}

void status_window_destroy(tavu_plugin *p)
{
    window_state &w = p->window;
    if (!w.window)
        return;
    XPLMDestroyWindow(w.window);
    // With the handle cleared, a later toggle makes a new window, whose clicks are ignored until
    // it has drawn its own boxes.
    w.window = nullptr;
    w.boxes_drawn = false;
    set_shown(p, false);
}

int64_t status_window_cycle_begin(tavu_plugin *p)
{
    window_state &w = p->window;
    if (!w.shown)
        return 0;
    // The handle is valid here, since the shown flag is set only once a window exists and is
    // cleared when it is destroyed.
    if (!XPLMGetWindowIsVisible(w.window)) {
        set_shown(p, false);  // closed with its close box
        return 0;
    }
    return status_cycle_begin(p);
}

int status_window_shown(const tavu_plugin *p)
{
    return p->window.shown ? 1 : 0;
}

void status_window_refresh(tavu_plugin *p)
{
    p->window.stale = true;
}
