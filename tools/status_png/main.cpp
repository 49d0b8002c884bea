// tavu-status-png: draws the plugin's status window the way the test host
// records it and writes the picture as a PNG (docs/status_window.png). The
// plugin's code runs in this process against the test host, a panel plays a
// short session on a pseudo-terminal, and every string the window drew is
// rendered with a small built-in bitmap font.
//
//   tavu-status-png OUT.png [CONFIG]
#include "font.h"
#include "png.h"

#include "plugin_host.h"
#include "xphost.h"

#include "../common/raw_pty.h"
#include "../common/regular_file.h"

#include "core/tavu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using status_png::rgb;

namespace {

constexpr int TITLE_BAR = 22;  // the simulator's frame above the window, as drawn here

int master = -1;

// Reads until a reply (ending with the LED frame) has arrived, or 3 s passed.
bool read_reply()
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        const size_t led = got.rfind("\x02"
                                     "20");
        if (led != std::string::npos && got.find('\x03', led) != std::string::npos)
            return true;
    }
    return false;
}

void event(unsigned word)
{
    char frame[16];
    std::snprintf(frame, sizeof frame, "\x02%08X\x03", word);
    if (write(master, frame, 10) != 10 || !read_reply())
        std::fprintf(stderr, "tavu-status-png: no reply to %08X\n", word);
    xphost::run_cycle(1.0f / 60);
}

struct palette {
    std::vector<rgb> colours;
    uint8_t index(rgb c)
    {
        for (size_t i = 0; i < colours.size(); i++)
            if (colours[i].r == c.r && colours[i].g == c.g && colours[i].b == c.b)
                return static_cast<uint8_t>(i);
        if (colours.size() == 256)
            return 0;
        colours.push_back(c);
        return static_cast<uint8_t>(colours.size() - 1);
    }
};

uint8_t channel(float v)
{
    return static_cast<uint8_t>(v <= 0.0f ? 0 : v >= 1.0f ? 255 : v * 255.0f + 0.5f);
}

struct canvas {
    int width, height;
    std::vector<uint8_t> px;
    void fill(int x0, int y0, int x1, int y1, uint8_t c)  // image rows, y0 top
    {
        for (int y = std::max(0, y0); y < std::min(height, y1); y++)
            for (int x = std::max(0, x0); x < std::min(width, x1); x++)
                px[static_cast<size_t>(y) * width + x] = c;
    }
    // One string, its baseline at image row BASE, the glyph's 7 rows above it.
    void text(int x, int base, const std::string &s, uint8_t c)
    {
        for (char ch : s) {
            const int g = ch >= 0x20 && ch <= 0x7E ? ch - 0x20 : '?' - 0x20;
            for (int col = 0; col < status_png::GLYPH_COLUMNS; col++)
                for (int row = 0; row < status_png::GLYPH_ROWS; row++)
                    if (status_png::font5x7[g][col] & (1 << row))
                        fill(x + col, base - status_png::GLYPH_ROWS + row, x + col + 1,
                             base - status_png::GLYPH_ROWS + row + 1, c);
            x += xphost::FONT_WIDTH;
        }
    }
};

// The configuration at PATH: a regular file only; "" when it cannot be read.
std::string read_file(const char *path)
{
    std::string text, reason;
    if (!regular_file::read(path, &text, &reason))
        text.clear();
    return text;
}

// The plugin in a folder laid out at TMPL with CONFIG, its port on the
// pseudo-terminal NAME, through a short session with the status window open;
// what the window drew in *W and *STRINGS. False, with the reason written,
// when it made no window.
bool run_session(const char *tmpl, std::string config, const std::string &name, xphost::window_info *w,
                 std::vector<xphost::drawn_string> *strings)
{
    // The example, its port on the pseudo-terminal, one record whose dataref
    // the simulator does not have and one key section with a mistyped code.
    config += std::string("\n[serial]\nport = ") + name +
              "\n[Key0015]\nmode = dataref\ndataref = sim/cockpit/switches/no_such_switch\ntype = int\n0 = 0\n1 = 1\n"
              "[Key1O05]\nmode = loop\n";
    xphost::reset();
    const std::string acf = plugin_host::lay_out_folder(tmpl, config);
    fs::current_path(tmpl);
    xphost::set_aircraft("demo.acf", acf);
    plugin_host::add_aircraft(false);

    char a[256], b[256], c[256];
    XPluginStart(a, b, c);
    XPluginEnable();
    XPluginReceiveMessage(0, 102, nullptr);
    xphost::choose_menu_item("Status window");

    event(0x00000108);  // radio COM1, autopilot HDG
    event(0x80000002);  // the cursor on the kHz digits
    event(0x40000002);
    for (int i = 0; i < 3; i++)
        event(0x20000001);  // 121.800 -> 121.830
    event(0x80000003);      // flip
    event(0x40000003);
    event(0x80000015);  // the record whose dataref is missing
    event(0x80000011);  // a button without a record
    event(0x20000039);  // heading bug up
    // A second and a bit of flight loop at 60 cycles a second, for the cost.
    for (int i = 0; i < 70; i++) {
        xphost::run_cycle(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }

    xphost::draw_windows();
    const std::vector<xphost::window_info> wins = xphost::windows();
    if (wins.empty()) {
        std::fprintf(stderr, "tavu-status-png: the plugin made no window\n");
        return false;
    }
    *w = wins[0];
    *strings = xphost::drawn();
    XPluginDisable();
    XPluginStop();
    return true;
}

// The window W with its frame and title, and STRINGS drawn in it, as a PNG
// at OUT; false, with the reason written, when it cannot be written.
bool write_picture(const std::string &out, const xphost::window_info &w,
                   const std::vector<xphost::drawn_string> &strings)
{
    canvas cv{w.right - w.left, w.top - w.bottom + TITLE_BAR, {}};
    cv.px.assign(static_cast<size_t>(cv.width) * cv.height, 0);
    palette pal;
    pal.index({24, 27, 31});  // the translucent dark box over a dark scene
    const uint8_t frame = pal.index({62, 66, 72});
    const uint8_t title = pal.index({225, 225, 225});
    cv.fill(0, 0, cv.width, TITLE_BAR, frame);
    cv.text(8, TITLE_BAR - 7, w.title, title);
    cv.text(cv.width - 16, TITLE_BAR - 7, "x", title);
    for (const auto &s : strings) {
        const uint8_t col = pal.index({channel(s.rgb[0]), channel(s.rgb[1]), channel(s.rgb[2])});
        cv.text(s.x - w.left, TITLE_BAR + (w.top - s.y), s.text, col);
    }
    if (!status_png::write_png(out, cv.width, cv.height, cv.px, pal.colours)) {
        std::fprintf(stderr, "tavu-status-png: cannot write %s\n", out.c_str());
        return false;
    }
    std::fprintf(stderr, "tavu-status-png: %s, %d x %d, %zu strings\n", out.c_str(), cv.width, cv.height,
                 strings.size());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavu-status-png OUT.png [CONFIG]\n");
        return 2;
    }
    const std::string out = fs::absolute(argv[1]).string();
    std::string config = read_file(argc > 2 ? argv[2] : TAVU_DEFAULT_CONFIG);
    if (config.empty()) {
        std::fprintf(stderr, "tavu-status-png: cannot read the configuration\n");
        return 2;
    }

    // The reader's dots (one per read) go where the simulator's console would be.
    std::fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0)
        dup2(null_fd, 1);

    int slave = -1;
    std::string name;
    if (!raw_pty::open(&master, &slave, &name)) {
        std::perror("tavu-status-png: openpty");
        return 1;
    }

    char tmpl[] = "/tmp/tavu-status-png-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("tavu-status-png: mkdtemp");
        return 1;
    }
    xphost::window_info w;
    std::vector<xphost::drawn_string> strings;
    if (!run_session(tmpl, config, name, &w, &strings))
        return 1;
    close(slave);
    close(master);
    fs::current_path("/");
    fs::remove_all(tmpl);
    return write_picture(out, w, strings) ? 0 : 1;
}
