/*
 * Opens a plugin library, finds its entry points, lays out the folder tree it expects and fills
 * the host with a small aircraft. A command press changes a dataref at once or sets a target;
 * advance_aircraft then moves gear and flaps towards it as time passes, and the hooks print
 * commands and writes when tracing is on. Gear target, trace switch and trace stream are
 * file-level variables without a lock, so there is one aircraft per process. Call add_aircraft
 * before advance_aircraft, which reads its datarefs, and before add_name_lists, which skips
 * datarefs the host already has.
 */
#include "plugin_host.h"

#include "xphost.h"

#include "../common/name_list_line.h"
#include "../utf8_paths.h"

#include <cmath>
#include <cstdio>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using xphost::phase;

namespace plugin_host {

#ifdef _WIN32
// The module's handle and its entry points as the simulator gets them on
// Windows: LoadLibrary, GetProcAddress, FreeLibrary. The module imports the
// host functions from XPLM_64.dll, which this program has loaded already.
namespace {
void *open_module(const std::string &path, std::string *error)
{
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        // Read straight after the failed load: a later system call may replace the thread's last
        // error.
        const DWORD code = GetLastError();
        if (code == ERROR_MOD_NOT_FOUND) {
            *error = "it, or a library it needs (XPLM_64.dll), was not found (error 126)";
        } else {
            // Zeroed so that a failed FormatMessageA leaves an empty string, and the text falls
            // back to "LoadLibrary failed".
            char text[512] = {};
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
            std::string t = text;
            // System messages end in a full stop and a line break; both go, so that the error
            // number follows on the same line.
            while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.'))
                t.pop_back();
            *error = (t.empty() ? "LoadLibrary failed" : t) + " (error " + std::to_string(code) + ")";
        }
    }
    return reinterpret_cast<void *>(h);
}
void *entry(void *h, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(h), name));
}
bool close_module(void *h)
{
    return FreeLibrary(static_cast<HMODULE>(h)) != 0;
}
}  // namespace
#else
namespace {
void *open_module(const std::string &path, std::string *error)
{
    // RTLD_NOW resolves every function the module needs during the load, so a host function that
    // is absent fails here with a reason instead of at its first call. RTLD_LOCAL keeps the
    // module's symbols from serving libraries loaded later.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        *error = dlerror();
    return h;
}
void *entry(void *h, const char *name)
{
    return dlsym(h, name);
}
bool close_module(void *h)
{
    return dlclose(h) == 0;
}
}  // namespace
#endif

// Opens the library first, then looks up each entry point by its exported name. The pointers may
// be called only after a true result and only until unload; a failure leaves the handle null, so
// an unload after it does nothing.
bool load(const std::string &path, module *m, std::string *error)
{
    m->handle = open_module(path, error);
    if (!m->handle)
        return false;
    m->start = reinterpret_cast<int (*)(char *, char *, char *)>(entry(m->handle, "XPluginStart"));
    m->stop = reinterpret_cast<void (*)()>(entry(m->handle, "XPluginStop"));
    m->enable = reinterpret_cast<int (*)()>(entry(m->handle, "XPluginEnable"));
    m->disable = reinterpret_cast<void (*)()>(entry(m->handle, "XPluginDisable"));
    m->message = reinterpret_cast<void (*)(int, int, void *)>(entry(m->handle, "XPluginReceiveMessage"));
    if (!m->start || !m->stop || !m->enable || !m->disable || !m->message) {
        *error = "the module lacks one of the five entry points";
        // One absent entry point refuses the whole module, so the library just opened is released
        // here.
        close_module(m->handle);
        m->handle = nullptr;
        return false;
    }
    return true;
}

// A null handle counts as unloaded, which makes a second call harmless. The handle is cleared even
// when the system refuses to close it, so a false result cannot be retried through the same
// module.
bool unload(module *m)
{
    if (!m->handle)
        return true;
    bool ok = close_module(m->handle);
    m->handle = nullptr;
    return ok;
}

// Works in order: folders, configuration, aircraft file, absolute path. The first failure ends it
// with an empty result, and what was made before that stays on disk.
std::string lay_out_folder(const std::string &root, const std::string &config_text, bool keep_config,
                           std::string *error)
{
    std::string ignored;
    // ERROR may be null here: the reason then goes into a local string, and the code below writes
    // it without asking.
    std::string &why = error ? *error : ignored;
    std::error_code ec;
    const fs::path base = tool_utf8::path(root);  // UTF-8 names on every system
    const fs::path ini = base / "Resources/plugins/tavu_quintrel.ini";
    // create_directories returns false for a folder that is already there, so the comma expression
    // drops that result and tests the error code alone.
    for (const char *sub : {"Resources/plugins", "Aircraft/Demo"})
        if (fs::create_directories(base / sub, ec), ec) {
            why = tool_utf8::text(base / sub) + ": " + ec.message();
            return "";
        }
    // Written whole beside the file, then put in its place: a file that was
    // there is never left cut short.
    auto write = [&](const fs::path &p, const std::string &text) {
        // The suffix is added to the full name, as in "tavu_quintrel.ini.tavu-new". The new file
        // thus lies in the same folder, and the rename stays within one file system.
        fs::path next = p;
        next += ".tavu-new";
        std::ofstream out(next, std::ios::binary);
        out << text;
        // Closed before the stream is tested, because buffered text may only reach the disk now
        // and a full disk shows up as a failed close.
        out.close();
        std::error_code rec;
        if (out)
            fs::rename(next, p, rec);
        // Reached with a failed write, where the rename was skipped, or with a failed rename.
        // Either way the temporary file is removed and the old one stays.
        if (!out || rec) {
            fs::remove(next, rec);
            why = "cannot write " + tool_utf8::text(p);
            return false;
        }
        return true;
    };
    // The link itself is looked at, not its target, so a link that points nowhere counts as
    // present. So does an entry whose status cannot be read, since only not_found means absent.
    const bool present = fs::symlink_status(ini, ec).type() != fs::file_type::not_found;
    // The configuration is left alone only when the caller asked for that and one is there; with
    // keep_config set and no file, it is still written.
    if (!(keep_config && present) && !write(ini, config_text))
        return "";
    // keep_config does not cover this file: it is written anew on each call.
    if (!write(base / "Aircraft/Demo/demo.acf", "A\n1100 version\n"))
        return "";
    const fs::path acf = fs::absolute(base / "Aircraft/Demo/demo.acf", ec);
    if (ec) {
        why = ec.message();
        return "";
    }
    return tool_utf8::text(acf);
}

// ERROR must not be null here, unlike in lay_out_folder. ACF must be relative: joining an absolute
// path with / would drop ROOT.
std::string lay_out_aircraft(const std::string &root, const std::string &acf, std::string *error)
{
    std::error_code ec;
    const fs::path file = tool_utf8::path(root) / tool_utf8::path(acf);
    if (fs::create_directories(file.parent_path(), ec), ec) {
        *error = tool_utf8::text(file.parent_path()) + ": " + ec.message();
        return "";
    }
    // Only a name with nothing behind it is written, so writing in place cannot cut an existing
    // file short. A link that points nowhere counts as there.
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) {
        std::ofstream out(file, std::ios::binary);
        out << "A\n1100 version\n";
        out.close();
        if (!out) {
            *error = "cannot write " + tool_utf8::text(file);
            return "";
        }
    }
    const fs::path abs = fs::absolute(file, ec);
    if (ec) {
        *error = ec.message();
        return "";
    }
    // Removes "." and ".." parts by text alone, without following links: "/x/./a/../b.acf" becomes
    // "/x/b.acf".
    return tool_utf8::text(abs.lexically_normal());
}

namespace {

const char *R = "sim/cockpit/radios/";
const char *AP = "sim/cockpit/autopilot/";
const char *GEAR = "sim/aircraft/parts/acf_gear_deploy";

// The gear commands set this target and advance_aircraft brings the gear datarefs to it; a command
// does not move the gear itself.
float gear_target = 0.0f;  // 1 down, 0 up: the aircraft is airborne, gear up
bool trace_on = false;
std::FILE *trace_out = stdout;

std::string r(const char *n)
{
    return std::string(R) + n;
}
std::string ap(const char *n)
{
    return std::string(AP) + n;
}

// The active value is saved before it is overwritten. With the starting values, com1 goes from
// 11850 active and 12180 standby to 12180 active and 11850 standby; a second press restores them.
void flip(const char *active, const char *standby)
{
    int a = xphost::get_int(r(active));
    xphost::set_int(r(active), xphost::get_int(r(standby)));
    xphost::set_int(r(standby), a);
}

// A command whose effect happens on the press (once or begin).
void on_press(const std::string &name, std::function<void()> effect)
{
    xphost::on_command(name, [effect](phase p) {
        if (p != phase::end)
            effect();
    });
}

// Every command the plugin drives, the aircraft's and those of the
// simulator's list alike, before its effect.
void trace_command(const std::string &name, phase p)
{
    if (!trace_on)
        return;
    // The brightness pair follows every encoder step: kept out of traces.
    if (name == "sim/instruments/panel_bright_up" || name == "sim/instruments/panel_bright_down")
        return;
    // The three phase words are padded to five characters, so the command names line up in a
    // trace.
    std::fprintf(trace_out, "command %s %s\n",
                 p == phase::once    ? "once "
                 : p == phase::begin ? "begin"
                                     : "end  ",
                 name.c_str());
}

// Exclusive or inverts just the given bits and leaves the others. NAV followed by approach gives
// 0x100, then 0x100 ^ 0x500 = 0x400: the shared bit goes off again.
void toggle_state(int bits)
{
    xphost::set_int(ap("autopilot_state"), xphost::get_int(ap("autopilot_state")) ^ bits);
}

// The aircraft's datarefs with their values at the start.
void add_aircraft_datarefs()
{
    const struct {
        const char *name;
        int value;
    } ints[] = {
        {"com1_freq_hz", 11850},  {"com1_stdby_freq_hz", 12180}, {"com2_freq_hz", 12345}, {"com2_stdby_freq_hz", 11800},
        {"nav1_freq_hz", 11030},  {"nav1_stdby_freq_hz", 10850}, {"nav2_freq_hz", 11390}, {"nav2_stdby_freq_hz", 11710},
        {"adf1_freq_hz", 362},    {"adf2_freq_hz", 1520},        {"dme_freq_hz", 11030},  {"transponder_code", 7000},
        {"transponder_light", 0},
    };
    for (auto &i : ints)
        xphost::add_int(r(i.name), i.value);
    const struct {
        const char *name;
        float value;
    } floats[] = {
        {"nav1_obs_degm", 45.0f},   {"nav2_obs_degm", 270.0f},        {"nav1_dme_dist_m", 12.4f},
        {"nav2_dme_dist_m", 31.0f}, {"standalone_dme_dist_m", 12.4f},
    };
    for (auto &f : floats)
        xphost::add_float(r(f.name), f.value);
    xphost::add_float(ap("altitude"), 5000.0f);
    xphost::add_float(ap("vertical_velocity"), 0.0f);
    xphost::add_float(ap("airspeed"), 120.0f);
    xphost::add_float(ap("heading_mag"), 90.0f);
    xphost::add_int(ap("autopilot_mode"), 0);
    xphost::add_int(ap("autopilot_state"), 0);
    xphost::add_int(ap("backcourse_on"), 0);
    xphost::add_int(ap("heading_roll_mode"), 0);
    xphost::add_float(ap("flight_director_roll"), 0.0f);
    xphost::add_int("sim/cockpit2/radios/actuators/HSI_source_select_pilot", 0);
    xphost::add_float("sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", 29.92f);
    xphost::add_float("sim/cockpit2/radios/indicators/nav1_bearing_deg_mag", 40.0f);
    xphost::add_float("sim/cockpit2/radios/indicators/nav2_bearing_deg_mag", 280.0f);
    xphost::add_int("sim/cockpit/electrical/battery_on", 1);
    xphost::add_float_array("sim/cockpit2/switches/panel_brightness_ratio", 4);
    xphost::add_float_array("sim/cockpit2/switches/instrument_brightness_ratio", 4);
    // Ten elements are declared, of which advance_aircraft moves the first three.
    xphost::add_float_array(GEAR, 10);
    // The flap commands change flaprqst only; flaprat and flap2rat follow it in advance_aircraft.
    xphost::add_float("sim/flightmodel/controls/flaprat", 0.0f);
    xphost::add_float("sim/flightmodel/controls/flap2rat", 0.0f);
    xphost::add_float("sim/flightmodel/controls/flaprqst", 0.0f);
}

// The aircraft's commands with their effects.
void add_aircraft_commands()
{
    on_press("sim/radios/com1_standy_flip", [] { flip("com1_freq_hz", "com1_stdby_freq_hz"); });
    on_press("sim/radios/com2_standy_flip", [] { flip("com2_freq_hz", "com2_stdby_freq_hz"); });
    on_press("sim/radios/nav1_standy_flip", [] { flip("nav1_freq_hz", "nav1_stdby_freq_hz"); });
    on_press("sim/radios/nav2_standy_flip", [] { flip("nav2_freq_hz", "nav2_stdby_freq_hz"); });
    // The target is only ever 0 or 1, so 0.5 tells them apart. It is the target that flips, not
    // the position, so a press in mid-travel turns the gear round.
    on_press("sim/flight_controls/landing_gear_toggle", [] { gear_target = gear_target > 0.5f ? 0.0f : 1.0f; });
    on_press("sim/flight_controls/landing_gear_down", [] { gear_target = 1.0f; });
    on_press("sim/flight_controls/landing_gear_up", [] { gear_target = 0.0f; });
    on_press("sim/flight_controls/flaps_down", [] {
        const char *rq = "sim/flightmodel/controls/flaprqst";
        // Four presses go from 0 to 1 in quarters; the limit makes a fifth change nothing.
        xphost::set_float(rq, std::min(1.0f, xphost::get_float(rq) + 0.25f));
    });
    on_press("sim/flight_controls/flaps_up", [] {
        const char *rq = "sim/flightmodel/controls/flaprqst";
        xphost::set_float(rq, std::max(0.0f, xphost::get_float(rq) - 0.25f));
    });
    on_press("sim/autopilot/servos_toggle",
             [] { xphost::set_int(ap("autopilot_mode"), xphost::get_int(ap("autopilot_mode")) == 2 ? 0 : 2); });
    // The two toggles share one mode number. Starting at 0, this one gives 1, servos_toggle then
    // gives 2, and this one again gives 0, since any mode but 0 goes back to 0.
    on_press("sim/autopilot/fdir_toggle",
             [] { xphost::set_int(ap("autopilot_mode"), xphost::get_int(ap("autopilot_mode")) == 0 ? 1 : 0); });
    on_press("sim/autopilot/autothrottle_toggle", [] { toggle_state(0x1); });
    on_press("sim/autopilot/heading", [] { toggle_state(0x2); });
    on_press("sim/autopilot/level_change", [] { toggle_state(0x8); });
    on_press("sim/autopilot/vertical_speed", [] { toggle_state(0x10); });
    on_press("sim/autopilot/NAV", [] { toggle_state(0x100); });
    on_press("sim/autopilot/approach", [] { toggle_state(0x100 | 0x400); });
    on_press("sim/autopilot/altitude_hold", [] { toggle_state(0x4000); });
    on_press("sim/autopilot/back_course",
             [] { xphost::set_int(ap("backcourse_on"), !xphost::get_int(ap("backcourse_on"))); });
    xphost::on_any_command(trace_command);
    // Registered with empty effects so that the host knows both names; trace_command leaves them
    // out of the trace.
    xphost::on_command("sim/instruments/panel_bright_up", [](phase) {});
    xphost::on_command("sim/instruments/panel_bright_down", [](phase) {});

    on_press("sim/transponder/transponder_ident", [] {});
}

}  // namespace

// Sets the starting state first and the write hook last. TRACE is kept in a variable that both
// hooks read on each call.
void add_aircraft(bool trace)
{
    trace_on = trace;
    gear_target = 0.0f;  // the gear up, as its datarefs start
    add_aircraft_datarefs();
    add_aircraft_commands();
    xphost::on_write([](const std::string &name) {
        if (!trace_on)
            return;
        std::fprintf(trace_out, "write   %s = %s\n", name.c_str(), xphost::value_text(name).c_str());
    });
}

// DT is the time since the last call, in seconds. Each step is limited by the target, so a long DT
// ends exactly on it rather than beyond.
void advance_aircraft(float dt)
{
    // The gear travels in about three seconds; the flaps follow the request.
    const float gear_step = dt / 3.0f;
    // The three legs run at 1.0, 1.1 and 1.2 times the base speed, so they arrive apart: full
    // travel takes 3.0, about 2.7 and 2.5 seconds. With DT 0.3 they move 0.10, 0.11 and 0.12.
    for (int i = 0; i < 3; i++) {
        float g = xphost::get_float_at(GEAR, i);
        if (g < gear_target)
            g = std::min(gear_target, g + gear_step * (1.0f + 0.1f * static_cast<float>(i)));
        else if (g > gear_target)
            g = std::max(gear_target, g - gear_step * (1.0f + 0.1f * static_cast<float>(i)));
        // Written on each call, even when the leg is at rest.
        xphost::set_float_at(GEAR, i, g);
    }
    const char *rat = "sim/flightmodel/controls/flaprat";
    float f = xphost::get_float(rat), want = xphost::get_float("sim/flightmodel/controls/flaprqst");
    // Full flap travel takes four seconds, so one press of a quarter takes one second.
    const float flap_step = dt / 4.0f;
    if (f < want)
        f = std::min(want, f + flap_step);
    else if (f > want)
        f = std::max(want, f - flap_step);
    xphost::set_float(rat, f);
    xphost::set_float("sim/flightmodel/controls/flap2rat", f);
}

// The stream stays the caller's: nothing here closes it, so it must remain open for as long as
// tracing is on.
void set_output(std::FILE *out)
{
    trace_out = out;
}

std::string aircraft_summary()
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "gear %.2f %.2f %.2f  flaps %.2f (req %.2f)  ap mode %d state 0x%X",
                  static_cast<double>(xphost::get_float_at(GEAR, 0)),
                  static_cast<double>(xphost::get_float_at(GEAR, 1)),
                  static_cast<double>(xphost::get_float_at(GEAR, 2)),
                  static_cast<double>(xphost::get_float("sim/flightmodel/controls/flaprat")),
                  static_cast<double>(xphost::get_float("sim/flightmodel/controls/flaprqst")),
                  xphost::get_int(ap("autopilot_mode")), xphost::get_int(ap("autopilot_state")));
    return buf;
}

namespace {

// "float[16]" as its base "float" and size 16; a single value has size 0.
// False for a size that is not a positive number.
bool split_type(const std::string &type, std::string *base, int *size)
{
    // Without a bracket find gives npos, and substr then takes the whole text as the base: "int"
    // gives "int" and size 0.
    const size_t open = type.find('[');
    *base = type.substr(0, open);
    *size = 0;
    if (open == std::string::npos)
        return true;
    const size_t close = type.find(']', open);
    // For "float[16]" the brackets are at 5 and 8, which leaves two characters, "16". The limit of
    // six digits below keeps stoi within the range of int, so it cannot throw.
    const std::string digits = type.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    if (close == std::string::npos || digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *size = std::stoi(digits);
    // "int[0]" is refused, because size 0 already stands for a single value.
    return *size > 0;
}

}  // namespace

// Both lists are read line by line into the host. COUNTS starts from zero on each call; when the
// command list cannot be read, the datarefs added before it stay in the host and in the counts.
bool add_name_lists(const std::string &datarefs_path, const std::string &commands_path, name_list_counts *counts,
                    std::string *error)
{
    *counts = name_list_counts{};
    if (!datarefs_path.empty()) {
        std::error_code ec;
        std::ifstream in(tool_utf8::path(datarefs_path));
        // On some systems a directory opens as a stream and merely yields no lines, which would
        // pass for an empty list, so it is tested separately.
        if (!in || fs::is_directory(tool_utf8::path(datarefs_path), ec)) {
            *error = "cannot read the dataref list " + datarefs_path;
            return false;
        }
        std::string line;
        name_lists::line_fields f;
        while (std::getline(in, line)) {
            if (!name_lists::read_line(line, true, &f))
                continue;  // the version line, blank lines
            const std::string &name = f.name;
            // This also drops a name listed twice: its first line has put it into the host.
            if (xphost::has_dataref(name))
                continue;  // the aircraft's own, with its values
            std::string base;
            int size = 0;
            const bool w = f.writable;
            if (!split_type(f.type, &base, &size)) {
                counts->left_out++;
            } else if (size == 0 && base == "int") {
                xphost::add_int(name, 0, w);
            } else if (size == 0 && (base == "float" || base == "double")) {
                xphost::add_float(name, 0.0f, w);
            } else if (size > 0 && base == "int") {
                xphost::add_int_array(name, size, w);
            } else if (size > 0 && (base == "float" || base == "double")) {
                xphost::add_float_array(name, size, w);
            } else {
                // A well-formed type with an unknown base ends here: "byte[40]" splits into "byte"
                // and 40 but matches no branch.
                counts->left_out++;
                continue;
            }
            // The host is asked again, so only a dataref it really holds is counted. A line whose
            // size was refused also gets here, and its name is still absent.
            if (xphost::has_dataref(name))
                counts->datarefs++;
        }
    }
    if (!commands_path.empty()) {
        std::error_code ec;
        std::ifstream in(tool_utf8::path(commands_path));
        if (!in || fs::is_directory(tool_utf8::path(commands_path), ec)) {
            *error = "cannot read the command list " + commands_path;
            return false;
        }
        std::string line;
        name_lists::line_fields f;
        while (std::getline(in, line)) {
            if (!name_lists::read_line(line, false, &f))
                continue;
            xphost::add_command(f.name);  // an existing command keeps its effect
            // Counts each command line read, including commands the host had before, while the
            // dataref count covers new names only.
            counts->commands++;
        }
    }
    return true;
}

}  // namespace plugin_host
