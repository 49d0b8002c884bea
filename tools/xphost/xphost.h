// An in-process stand-in for the simulator's plugin interface: the same C
// functions the simulator exports, backed by tables that tests and the host
// program set and read. It also records what the plugin did (writes, command
// phases, menus, the flight-loop registration) and which thread called.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace xphost {

enum class phase { once, begin, end };

struct command_event {
    std::string name;
    phase what;
};

// Forgets every dataref, command, menu and record; the calling thread
// becomes the main thread.
void reset();

// Datarefs. Adding an existing name replaces its value and type.
void add_int(const std::string &name, int value = 0, bool writable = true);
void add_float(const std::string &name, float value = 0.0f, bool writable = true);
void add_float_array(const std::string &name, int size, bool writable = true);
void add_int_array(const std::string &name, int size, bool writable = true);
bool has_dataref(const std::string &name);
// How NAME holds its value as it was added: 'i' an int, 'f' a float, 'I' an
// int array and 'F' a float array of *SIZE elements; 0 when there is no such
// dataref.
char dataref_shape(const std::string &name, int *size);
// The types the host reports for the dataref (XPLMGetDataRefTypes), as the
// simulator offers many: a float dataref also as double, say. The value is
// kept as it was added; reads and writes of each type reported reach it.
void set_types(const std::string &name, int types);

void set_int(const std::string &name, int value);
void set_float(const std::string &name, float value);
void set_float_at(const std::string &name, int index, float value);
void set_int_at(const std::string &name, int index, int value);
int get_int(const std::string &name);
float get_float(const std::string &name);
float get_float_at(const std::string &name, int index);
int get_int_at(const std::string &name, int index);
// The current value as text ("11801", "0.25", "[1 1 0.5]").
std::string value_text(const std::string &name);
// Writes and reads the plugin made of this dataref since it was added.
int writes(const std::string &name);
int reads(const std::string &name);
// Every dataref name the plugin looked up (found or not), in order.
std::vector<std::string> lookups();
// Every dataref and command name the plugin looked up that the host does not
// have, each once, in the order first asked for.
std::vector<std::string> missing_names();

// Commands.
void add_command(const std::string &name);
std::vector<command_event> command_log();
// Keeps (default) or stops keeping the command and lookup records; benchmarks
// and fuzzers stop them so that the host's own bookkeeping neither counts
// against the plugin nor grows without end.
void keep_records(bool on);
// Keeps (default) or stops keeping what grows with every event of a run:
// the command log, the lookup log and the simulator's log text
// (debug_lines). Off, the host keeps only what the configuration bounds
// (the missing names, each once; each dataref's counts; each window's last
// draw), for a program that runs for hours and shows what it needs as it
// comes (echo_debug, on_command, on_write). reset() turns it on again.
void keep_history(bool on);
void clear_command_log();
// Called on the main thread whenever the plugin drives the command.
void on_command(const std::string &name, std::function<void(phase)> effect);
// Called after every dataref write by the plugin, with the dataref's name.
void on_write(std::function<void(const std::string &)> observer);
// Called whenever the plugin drives any command, before the command's own
// effect, with the command's name and the phase.
void on_any_command(std::function<void(const std::string &, phase)> observer);

// The flight loop.
bool flight_loop_registered();
float flight_loop_interval();
void *flight_loop_refcon();
// Runs one cycle when a callback is registered and active; returns its
// result (the next interval), or 0 when none ran.
float run_cycle(float elapsed);

// Menus.
struct menu_item {
    std::string menu;  // title of the menu holding the item ("Plugins" for the root)
    std::string text;
    void *item_ref;
};
std::vector<menu_item> menu_items();
// Calls the handler of the menu holding the item with that text; false when
// there is no such item or its menu has no handler.
bool choose_menu_item(const std::string &text);

// The user's aircraft as XPLMGetNthAircraftModel reports it. PATH is given
// in UTF-8, with either separator on Windows. With native paths enabled the
// host hands it over in UTF-8 with '/' (a Windows drive letter kept), as the
// simulator does; without, in the legacy form: on Windows with '\\' and in
// the ANSI code page, where a character it cannot show becomes '?'; on Linux
// the two forms are the same.
void set_aircraft(const std::string &file_name, const std::string &path);

// The native-paths feature ("XPLM_USE_NATIVE_PATHS"). The host supports it
// unless told otherwise here, like every simulator the plugin targets;
// unsupported, XPLMHasFeature gives 0 and nothing enables it. It is off until
// the plugin enables it; reset() turns it off and supported again.
void set_native_paths_supported(bool supported);
bool native_paths_enabled();
// Feature calls that are errors: XPLMIsFeatureEnabled or XPLMEnableFeature
// for a feature the host does not support, or a null name.
int feature_errors();

// The simulator's log: every text the plugin passed to XPLMDebugString, cut
// into lines (a text without its closing newline stays an open last line).
std::vector<std::string> debug_lines();
// Forgets the first N lines of it (all when there are fewer).
void drop_debug_lines(size_t n);
// Also prints each text to OUT as it arrives (null: no echo, the default).
void echo_debug(std::FILE *out);

// The check mark of the menu item with that text as the plugin last set it
// (0 none, 1 unlit, 2 lit), or -1 when it never set one.
int menu_check(const std::string &text);

// Windows. The desktop's bounds are 0, 1080 (top), 1920, 0 unless set; the
// basic font is FONT_WIDTH by FONT_HEIGHT boxels.
constexpr int FONT_WIDTH = 8, FONT_HEIGHT = 12;
void set_screen_bounds(int left, int top, int right, int bottom);

struct drawn_string {
    int x, y;  // the baseline's start, in the window's coordinates
    float rgb[3];
    std::string text;
    int font;
};

struct window_info {
    void *id;
    int left, top, right, bottom;
    bool visible;
    std::string title;
    int decoration, layer;
    int min_width, min_height, max_width, max_height;  // 0 until set
    int positioning_mode, monitor;                     // -2 until set
    int draws;                                         // draw callbacks run
    int dark_boxes;                                    // in its last draw
    bool all_callbacks;                                // none of them null
    int struct_size;
};
// The windows the plugin made and has not destroyed, oldest first.
std::vector<window_info> windows();
// Windows made and destroyed since the reset.
int windows_created();
int windows_destroyed();
// Runs the draw callback of every visible window (what the simulator does
// once a frame); each window's strings of its last draw are kept.
void draw_windows();
// The strings of WINDOW's last draw (null: the oldest window), in order.
std::vector<drawn_string> drawn(void *window = nullptr);
// The last draw as text lines, top first: strings on one baseline joined in
// one line, each at its column (FONT_WIDTH boxels a character, counted from
// the leftmost string), lines without strings left out.
std::vector<std::string> window_text(void *window = nullptr);
// A left click, button down then up, at (X, Y) in the window's coordinates.
// Returns what the callback answered for the button going down.
int click_window(void *window, int x, int y);
// Clicks the middle of the first string of the last draw that equals TEXT;
// false when there is none.
bool click_text(const std::string &text, void *window = nullptr);
// Hides a window as its close box does (the plugin is not told).
void close_window(void *window);
// Calls of the window and drawing functions since the reset.
long window_calls();
// Host drawing calls made outside a draw callback.
int draws_outside_callbacks();

// Host calls made from a thread other than the main thread.
int foreign_thread_calls();
// Every host call made so far.
long host_calls();

}  // namespace xphost
