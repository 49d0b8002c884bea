// tavu-host: runs a plugin module the way the simulator does, without the
// simulator: start, enable, the plane-loaded message, then the flight loop at
// 60 cycles a second, and stop at the end or on Ctrl-C.
#include "plugin_host.h"
#include "tavu_version.h"

#include "xphost.h"

#include "../utf8_args.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <mutex>
#include <windows.h>
#else
#include <poll.h>
#include <sys/stat.h>

#include "../common/regular_file.h"
#endif

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t interrupted = 0;
std::FILE *con = stdout;

void on_signal(int)
{
    interrupted = 1;
}

void usage()
{
    std::puts("usage: tavu-host [options]\n"
              "  --module PATH    plugin module to load (default: the built tavu_lin.xpl; on Windows\n"
              "                   ..\\tavu\\64\\win.xpl from the program's folder, as in the package)\n"
              "  --config FILE    configuration to install (default: the example configuration)\n"
              "  --port PATH      serial device for the panel (overrides the configuration's port)\n"
              "  --root DIR       folder to lay out as a simulator's and run in (default: a temporary one);\n"
              "                   never a real simulator's folder\n"
              "  --seconds N      stop after N seconds (default: run until Ctrl-C or 'quit')\n"
              "  --reload-after N choose \"Re-register All\" after N seconds\n"
              "  --trace          print every dataref write and command press of the plugin\n"
              "  --datarefs FILE  make every dataref of the simulator's DataRefs.txt exist, with its type\n"
              "                   (int, float, double, arrays) and writable or not as listed\n"
              "  --commands FILE  make every command of the simulator's Commands.txt exist\n"
              "  --quiet          no status lines (the plugin's dots go to Resources/plugins/stdout.txt)\n"
              "  --status         open the plugin's status window and print its text every second\n"
              "  --status-at-end  print the status window's text once, before the plugin stops\n"
              "  --version        print the version and exit\n"
              "console commands while running: reload, state, status, quit");
}

#ifdef _WIN32
// Windows has no poll for a console or a pipe: a thread of its own reads
// standard input and hands over what it got; the loop takes whole lines, as
// on POSIX. Its state is static, so the thread may outlive main's locals.
std::mutex console_mutex;
std::string console_got;
bool console_ended = false;

struct console_lines {
    std::string pending;
    bool open = true;

    console_lines()
    {
        std::thread([] {
            HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            char buf[512];
            for (;;) {
                DWORD n = 0;
                bool ok = ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0;
                std::lock_guard<std::mutex> lock(console_mutex);
                if (!ok) {
                    console_ended = true;
                    return;
                }
                console_got.append(buf, n);
            }
        }).detach();
    }

    void take(std::vector<std::string> *out)
    {
        if (open) {
            std::lock_guard<std::mutex> lock(console_mutex);
            pending += console_got;
            console_got.clear();
            if (console_ended) {
                open = false;
                if (!pending.empty())
                    pending += '\n';
            }
        }
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = pending.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();  // a console's line ends in CR LF
            out->push_back(line);
        }
        pending.erase(0, start);
    }
};

// A default path of the build is taken from the program's own folder: the
// release package holds tavu-host.exe in tools\, beside the module's folder.
std::string beside_program(const char *rel)
{
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return rel;
    return tool_utf8::text(fs::path(exe).parent_path() / rel);
}

std::string make_temp_root()
{
    for (unsigned k = GetTickCount();; k++) {
        char name[48];
        std::snprintf(name, sizeof name, "tavu-host-%lu-%u", GetCurrentProcessId(), k);
        std::error_code ec;
        fs::path p = fs::temp_directory_path() / name;
        if (fs::create_directory(p, ec))
            return tool_utf8::text(p);
        if (ec)
            return "";
    }
}
#else
// Console lines as they come: whatever the descriptor holds is read at once
// (no stdio buffer that poll cannot see), and every whole line in it is
// handed back, so lines typed together are all handled in the same cycle.
struct console_lines {
    std::string pending;
    bool open = true;

    // Appends to OUT each whole line that has arrived (without its newline);
    // at the end of input, the last unterminated line as well.
    void take(std::vector<std::string> *out)
    {
        // A bounded number of reads per call: input that never pauses (a
        // program piped in) must not hold up the flight loop.
        for (int reads = 0; open && reads < 16; reads++) {
            pollfd p{0, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                break;
            char buf[512];
            ssize_t n = read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                open = false;
                if (!pending.empty())
                    pending += '\n';
            } else {
                pending.append(buf, static_cast<size_t>(n));
            }
        }
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            out->push_back(pending.substr(start, nl - start));
        pending.erase(0, start);
    }
};

// A relative default is the package's layout, found from the program's own
// folder (tools/linux/ in the package); the build's defaults are absolute.
std::string beside_program(const char *path)
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (path[0] == '/' || ec)
        return path;
    return (exe.parent_path() / path).lexically_normal().string();
}

std::string make_temp_root()
{
    char tmpl[] = "/tmp/tavu-host-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}
#endif

// What marks a simulator's own folder: its program (Windows, Linux, macOS)
// or its log. The host lays out folders and files where it runs, so it never
// runs there, nor anywhere below the program.
const char *const SIMULATOR_MARKS[] = {"X-Plane.exe", "X-Plane-x86_64", "X-Plane.app", "Log.txt"};

// The simulator's file that DIR or a folder above it holds ("" when none).
std::string simulator_in(const fs::path &dir)
{
    std::error_code ec;
    fs::path at = fs::absolute(dir, ec);
    if (ec)
        return "";
    for (bool first = true;; first = false) {
        for (const char *mark : SIMULATOR_MARKS) {
            // The log alone marks only the folder itself: above it, a file of
            // that name may belong to anything.
            if (!first && std::strcmp(mark, "Log.txt") == 0)
                continue;
            if (fs::exists(at / mark, ec))
                return tool_utf8::text(at / mark);
        }
        if (!at.has_relative_path())
            return "";
        at = at.parent_path();
    }
}

// Prints the plugin's status window as it draws itself: the text comes from
// the plugin's own code, drawn into the host and read back line by line.
void print_status()
{
    xphost::draw_windows();
    std::fprintf(con, "== QuintrelIO status ==\n");
    for (const std::string &line : xphost::window_text())
        std::fprintf(con, "%s\n", line.c_str());
    std::fflush(con);
}

// Reads a configuration: a regular file only, opened without blocking (a
// FIFO or a device as the configuration would hold the host up for ever or
// fill its memory). False with the system's reason, or what the file is.
bool read_config(const std::string &path, std::string *text, std::string *reason)
{
#ifdef _WIN32
    std::error_code ec;
    const fs::file_status st = fs::status(tool_utf8::path(path), ec);
    if (ec || !fs::exists(st)) {
        *reason = ec ? ec.message() : "No such file or directory";
        return false;
    }
    if (fs::is_directory(st)) {
        *reason = "it is a folder";
        return false;
    }
    if (!fs::is_regular_file(st)) {
        *reason = "it is not a regular file";
        return false;
    }
    std::ifstream in(tool_utf8::path(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in) {
        *reason = "it could not be read";
        return false;
    }
    *text = ss.str();
#else
    if (!regular_file::read(path, text, reason))
        return false;
#endif
    if (text->empty()) {
        *reason = "it is empty";
        return false;
    }
    return true;
}

// A number of seconds as the options take it: decimal, nothing after it,
// at least MIN (and not above ten years).
bool seconds_value(const std::string &text, double min, double *out)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0' || errno || !(v >= min) || v > 3.2e8)
        return false;
    *out = v;
    return true;
}

int host_main(int argc, char **argv);

}  // namespace

// Whatever a folder, a file or the system does to the host ends in a message
// and status 2, never in an abort.
int main(int argc, char **argv)
{
    tool_utf8::take_arguments(&argc, &argv);  // UTF-8 from here on, on every system
    try {
        return host_main(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tavu-host: %s\n", e.what());
        return 2;
    }
}

namespace {

// What the command line asks for.
struct host_options {
    std::string module_path = beside_program(TAVU_DEFAULT_MODULE);
    std::string config_path = beside_program(TAVU_DEFAULT_CONFIG);
    std::string port, root, datarefs_list, commands_list;
    double seconds = -1, reload_after = -1;
    bool trace = false, quiet = false, config_given = false, module_given = false;
    bool status = false, status_at_end = false;
};

// The status a step ends the host with; GO_ON when the host goes on.
constexpr int GO_ON = -1;

// Reads the command line into *O. Returns GO_ON, or the status to end with.
int parse_options(int argc, char **argv, host_options *o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavu-host: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--module") {
            o->module_path = next();
            o->module_given = true;
        } else if (a == "--config") {
            o->config_path = next();
            o->config_given = true;
        } else if (a == "--port")
            o->port = next();
        else if (a == "--root")
            o->root = next();
        else if (a == "--seconds" || a == "--reload-after") {
            const std::string v = next();
            // --seconds 0 would stop before the plugin ran a cycle.
            if (!seconds_value(v, a == "--seconds" ? 1e-3 : 0, a == "--seconds" ? &o->seconds : &o->reload_after)) {
                std::fprintf(stderr, "tavu-host: %s wants a number of seconds%s, not \"%s\"\n", a.c_str(),
                             a == "--seconds" ? " above 0" : "", v.c_str());
                return 2;
            }
        } else if (a == "--trace")
            o->trace = true;
        else if (a == "--datarefs")
            o->datarefs_list = next();
        else if (a == "--commands")
            o->commands_list = next();
        else if (a == "--quiet")
            o->quiet = true;
        else if (a == "--status")
            o->status = true;
        else if (a == "--status-at-end")
            o->status_at_end = true;
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--version") {
            std::puts("tavu-host " TAVU_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "tavu-host: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    return GO_ON;
}

// Checks what the options name before anything is made: the port is one
// line, the name lists are readable files, the root is no simulator's folder.
int check_inputs(host_options *o)
{
    // The port goes into the configuration as a line of its own: a line
    // break (or any control character) in it would add lines of its own.
    for (unsigned char c : o->port)
        if (c < 0x20 || c == 0x7F) {
            std::fprintf(stderr,
                         "tavu-host: --port holds a control character (0x%02X); a port name is one line "
                         "of printable text\n",
                         c);
            return 2;
        }
    std::error_code ec;
    o->module_path = tool_utf8::text(fs::absolute(tool_utf8::path(o->module_path), ec));
    // Name lists are read like a configuration: a FIFO or a device would
    // hold the host up for ever.
    for (const std::string *list : {&o->datarefs_list, &o->commands_list}) {
        std::string text, reason;
        if (!list->empty() && !read_config(*list, &text, &reason)) {
            std::fprintf(stderr, "tavu-host: cannot read the %s list %s: %s\n",
                         list == &o->datarefs_list ? "dataref" : "command", list->c_str(), reason.c_str());
            return 2;
        }
    }

    if (!o->root.empty()) {
        const std::string sim = simulator_in(tool_utf8::path(o->root));
        if (!sim.empty()) {
            std::fprintf(stderr,
                         "tavu-host: %s is a simulator's folder (it holds %s): tavu-host never writes there.\n"
                         "Leave out --root to run in a temporary folder, or give a folder of its own, for "
                         "example --root tavu-try.\nTo fly with the plugin, install it in the simulator as "
                         "README.txt tells.\n",
                         o->root.c_str(), sim.c_str());
            return 2;
        }
    }
    return GO_ON;
}

// The configuration the plugin gets: a folder of the user's own keeps its
// own (*KEEP_CONFIG, at *USER_INI), else the --config file with the port.
int read_configuration(const host_options &o, std::string *config, bool *keep_config, fs::path *user_ini)
{
    std::error_code ec;
    // A folder of the user's own keeps its configuration: it is never replaced.
    *user_ini = o.root.empty() ? fs::path() : tool_utf8::path(o.root) / "Resources/plugins/tavu_quintrel.ini";
    // Whatever stands there (a file, a folder, a FIFO) is the user's own.
    *keep_config = !o.root.empty() && fs::symlink_status(*user_ini, ec).type() != fs::file_type::not_found && !ec;
    if (!o.root.empty() && ec && ec != std::errc::no_such_file_or_directory) {
        std::fprintf(stderr, "tavu-host: cannot look into %s: %s\n", o.root.c_str(), ec.message().c_str());
        return 2;
    }
    if (*keep_config && (o.config_given || !o.port.empty())) {
        std::fprintf(stderr,
                     "tavu-host: %s exists and is never overwritten; leave out --config and --port to run with it "
                     "as it is, or choose another --root\n",
                     tool_utf8::text(*user_ini).c_str());
        return 2;
    }
    const std::string config_file = *keep_config ? tool_utf8::text(*user_ini) : o.config_path;
    std::string reason;
    if (!read_config(config_file, config, &reason)) {
        std::fprintf(stderr, "tavu-host: cannot read the configuration %s: %s\n", config_file.c_str(), reason.c_str());
        return 2;
    }
    // A setting given again later in the file wins: the port goes last.
    if (!o.port.empty())
        *config += "\n[serial]\nport = " + o.port + "\n";
    return GO_ON;
}

// Adds the simulator's name lists on top of the aircraft: any aircraft's
// configuration finds its names.
int add_lists(const std::string &datarefs_abs, const std::string &commands_abs, bool quiet)
{
    if (datarefs_abs.empty() && commands_abs.empty())
        return GO_ON;
    plugin_host::name_list_counts counts;
    std::string list_error;
    if (!plugin_host::add_name_lists(datarefs_abs, commands_abs, &counts, &list_error)) {
        std::fprintf(stderr, "tavu-host: %s\n", list_error.c_str());
        return 2;
    }
    if (!quiet)
        std::printf("tavu-host: %d datarefs and %d commands of the simulator's lists made to exist%s\n",
                    counts.datarefs, counts.commands,
                    counts.left_out
                        ? (", " + std::to_string(counts.left_out) + " byte or data datarefs left out").c_str()
                        : "");
    return GO_ON;
}

// Lays out the simulator's folder in the root (a temporary one when none is
// given), works in it, and makes the aircraft and the name lists exist.
int enter_folder(host_options *o)
{
    std::string config;
    bool keep_config = false;
    fs::path user_ini;
    if (int r = read_configuration(*o, &config, &keep_config, &user_ini); r != GO_ON)
        return r;
    bool temporary = o->root.empty();
    if (temporary) {
        o->root = make_temp_root();
        if (o->root.empty()) {
            std::perror("tavu-host: cannot make a temporary folder");
            return 2;
        }
    }
    xphost::reset();
    std::string layout_error;
    const std::string acf = plugin_host::lay_out_folder(o->root, config, keep_config, &layout_error);
    if (acf.empty()) {
        std::fprintf(stderr, "tavu-host: cannot lay out a simulator folder in %s: %s\n", o->root.c_str(),
                     layout_error.c_str());
        return 2;
    }
    if (!o->quiet && keep_config)
        std::printf("tavu-host: running with the configuration already in %s, unchanged\n",
                    tool_utf8::text(user_ini).c_str());
    else if (!o->quiet && !temporary)
        std::printf("tavu-host: there was no %s: wrote %s there%s\n", tool_utf8::text(user_ini).c_str(),
                    o->config_path.c_str(), o->port.empty() ? "" : ", with the port set to --port");
    // The lists are named from where the user stands, before the move into ROOT.
    const std::string datarefs_abs =
        o->datarefs_list.empty() ? "" : tool_utf8::text(fs::absolute(tool_utf8::path(o->datarefs_list)));
    const std::string commands_abs =
        o->commands_list.empty() ? "" : tool_utf8::text(fs::absolute(tool_utf8::path(o->commands_list)));
    std::error_code ec;
    fs::current_path(tool_utf8::path(o->root), ec);
    if (ec) {
        std::fprintf(stderr, "tavu-host: cannot work in %s: %s\n", o->root.c_str(), ec.message().c_str());
        return 2;
    }
    xphost::set_aircraft("demo.acf", acf);
    plugin_host::add_aircraft(o->trace);
    return add_lists(datarefs_abs, commands_abs, o->quiet);
}

// The plugin writes a dot per read attempt to standard output, as it does
// into the simulator's console: they go to a file in the working folder,
// and our own lines to the real standard output.
void send_dots_aside()
{
    std::fflush(stdout);
    int keep = dup(1);
    int dots = open("Resources/plugins/stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (keep >= 0 && dots >= 0) {
        dup2(dots, 1);
        close(dots);
        if (std::FILE *out = fdopen(keep, "w")) {
            setvbuf(out, nullptr, _IOLBF, 0);
            con = out;
            plugin_host::set_output(out);
        }
    }
}

// Loads the module into *M. Returns GO_ON, or the status to end with.
int load_module(const host_options &o, plugin_host::module *m)
{
    std::string error;
    if (plugin_host::load(o.module_path, m, &error))
        return GO_ON;
    std::error_code missing;
    if (!fs::exists(o.module_path, missing))
        error = "there is no such file";
    std::fprintf(stderr, "tavu-host: cannot load the plugin module %s: %s\n", o.module_path.c_str(), error.c_str());
#ifdef _WIN32
    if (!o.module_given)
        std::fprintf(stderr,
                     "tavu-host: it looks for the module in the package's folder tavu\\64\\ beside its own folder "
                     "tools\\, and the module needs the XPLM_64.dll beside tavu-host.exe: keep the package's "
                     "folders together as they came out of the zip, or name the module with --module PATH\n");
#endif
    return 1;
}

// Names of the configuration that the simulated aircraft lacks: the
// plugin's log has them, the user sees them here, each once. *TOLD: how
// many are told already.
void tell_missing(size_t *told)
{
    const std::vector<std::string> names = xphost::missing_names();
    if (names.size() <= *told)
        return;
    const size_t n = names.size() - *told;
    std::fprintf(con, "tavu-host: the plugin looked for %s name%s that the simulated aircraft does not have:\n",
                 std::to_string(n).c_str(), n == 1 ? "" : "s");
    for (size_t i = *told; i < names.size(); i++)
        std::fprintf(con, "  %s\n", names[i].c_str());
    *told = names.size();
}

// Performs the console's commands that have come, without blocking the
// loop. Returns true at "quit".
bool console_commands(console_lines *console)
{
    std::vector<std::string> lines;
    console->take(&lines);
    for (const std::string &l : lines) {
        const char *line = l.c_str();
        if (!std::strncmp(line, "reload", 6)) {
            xphost::choose_menu_item("Re-register All");
        } else if (!std::strncmp(line, "status", 6)) {
            auto w = xphost::windows();
            if ((w.empty() || !w[0].visible) && !xphost::choose_menu_item("Status window"))
                std::fprintf(con, "tavu-host: this module has no status window\n");
            else
                print_status();
        } else if (!std::strncmp(line, "state", 5)) {
            std::fprintf(con, "tavu-host: %s\n", plugin_host::aircraft_summary().c_str());
        } else if (!std::strncmp(line, "quit", 4)) {
            return true;
        }
    }
    return false;
}

// The simulator's flight loop at 60 cycles a second, until --seconds,
// "quit", the end of input's "quit" or a signal.
void fly(const host_options &o, size_t *missing_told)
{
    using clock = std::chrono::steady_clock;
    const auto tick = std::chrono::microseconds(1000000 / 60);
    const auto begin = clock::now();
    auto next_tick = begin;
    auto last = begin;
    auto last_status = begin;
    auto last_window = begin;
    bool reloaded = false;
    console_lines console;
    while (!interrupted) {
        auto now = clock::now();
        double t = std::chrono::duration<double>(now - begin).count();
        if (o.seconds >= 0 && t >= o.seconds)
            break;
        if (o.reload_after >= 0 && !reloaded && t >= o.reload_after) {
            reloaded = true;
            xphost::choose_menu_item("Re-register All");
            if (!o.quiet)
                std::fprintf(con, "tavu-host: chose \"Re-register All\"\n");
        }
        float dt = std::chrono::duration<float>(now - last).count();
        last = now;
        plugin_host::advance_aircraft(dt);
        xphost::run_cycle(dt);
        tell_missing(missing_told);

        if (o.status && now - last_window >= std::chrono::seconds(1)) {
            last_window = now;
            print_status();
        }
        if (!o.quiet && now - last_status > std::chrono::seconds(2)) {
            last_status = now;
            std::fprintf(con, "tavu-host: %s\n", plugin_host::aircraft_summary().c_str());
        }
        if (console_commands(&console))
            break;
        next_tick += tick;
        std::this_thread::sleep_until(next_tick);
    }
}

int host_main(int argc, char **argv)
{
    host_options o;
    if (int r = parse_options(argc, argv, &o); r != GO_ON)
        return r;
    if (int r = check_inputs(&o); r != GO_ON)
        return r;
    if (int r = enter_folder(&o); r != GO_ON)
        return r;
    send_dots_aside();

    // What the plugin tells the simulator's log (the serial link opened, could
    // not be opened and why, went away, came back; panel events dropped) is
    // shown on the console as it comes.
    xphost::echo_debug(con);
    // The host runs for hours: what --trace and --status show is printed as
    // it comes (the writes and presses, the simulator's log) or is the
    // window's last draw, and the missing names are kept once each; the
    // records of every event are not kept.
    xphost::keep_history(false);

    plugin_host::module m;
    if (int r = load_module(o, &m); r != GO_ON)
        return r;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    char name[256] = {}, sig[256] = {}, desc[256] = {};
    m.start(name, sig, desc);
    if (!o.quiet)
        std::fprintf(con, "tavu-host: loaded %s (%s), working folder %s\n", name, desc, o.root.c_str());
    m.enable();
    m.message(0, 102, nullptr);  // the user's aircraft is loaded
    if ((o.status || o.status_at_end) && !xphost::choose_menu_item("Status window"))
        std::fprintf(stderr, "tavu-host: this module has no status window\n");
    size_t missing_told = 0;
    tell_missing(&missing_told);
    fly(o, &missing_told);

    if (o.status_at_end)
        print_status();
    m.disable();
    m.stop();
    plugin_host::unload(&m);
    if (!o.quiet)
        std::fprintf(con, "tavu-host: stopped; the plugin's log is %s/Resources/plugins/tavu_quintrel.log\n",
                     o.root.c_str());
    return 0;
}

}  // namespace
