// tavu-host: runs a plugin module the way the simulator does, without the
// simulator: start, enable, the plane-loaded message, then the flight loop at
// 60 cycles a second, and stop at the end or on Ctrl-C.
#include "plugin_host.h"
#include "tavu_version.h"

#include "xphost.h"

#include "config/config.h"

#include "../utf8_args.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cctype>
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

// The console's commands, as the host names them when it gets another.
const char *const CONSOLE_COMMANDS =
    "reload, status, state, set NAME VALUE (set NAME[i] VALUE for an array's element), get NAME, quit";

void usage(const char *default_module, const char *default_config)
{
    std::printf("usage: tavu-host [options]\n"
                "  --module PATH    plugin module to load (default: %s)\n"
                "  --config FILE    configuration to install (default: %s)\n"
                "  --port PATH      serial device for the panel (board 1): wins over the configuration's\n"
                "                   [serial] port, also over the one of a configuration already in --root\n"
                "  --port2 PATH     board 2's serial device, set as --port sets board 1's: the [serial2]\n"
                "                   port line's value where it stands, or a [serial2] port line added at\n"
                "                   the end; --port3 PATH and --port4 PATH likewise for boards 3 and 4\n"
                "  --root DIR       folder to lay out as a simulator's and run in (default: a temporary one);\n"
                "                   never a real simulator's folder\n"
                "  --aircraft PATH  the user's aircraft, an .acf file in the root's folders, as the simulator\n"
                "                   names it (default: Aircraft/Demo/demo.acf); the plugin then reads the\n"
                "                   aircraft folder's tavu_quintrel.ini, else\n"
                "                   Resources/plugins/tavu_profiles/NAME.ini, else the plugins folder's file\n"
                "  --values FILE    dataref values at the start, one \"NAME = VALUE\" (or NAME[i] = VALUE) a line\n"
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
                "console commands while running: %s\n",
                default_module, default_config, CONSOLE_COMMANDS);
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

// The panel boards one file may name: board 1's port in [serial], boards 2
// to 4's in [serial2] to [serial4].
constexpr int BOARDS = CONFIG_BOARDS;

// The section that holds BOARD's port ("[serial]", "[serial2]" ...).
std::string port_section(int board)
{
    return board == 1 ? "[serial]" : "[serial" + std::to_string(board) + "]";
}

// The option that gives BOARD's port ("--port", "--port2" ...).
std::string port_option(int board)
{
    return board == 1 ? "--port" : "--port" + std::to_string(board);
}

// Whether A and B are the same name but for the case of ASCII letters.
bool same_caseless(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The board whose port the option A gives (0 for none of them).
int board_of_option(const std::string &a)
{
    for (int b = 1; b <= BOARDS; b++)
        if (a == port_option(b))
            return b;
    return 0;
}

// Where the value of BOARD's port line in force stands in TEXT: the last
// "port" of its section, as the plugin reads a setting given again (the
// value without its blanks and inline comment). False when the text names
// no port for the board.
bool port_value_span(const std::string &text, int board, size_t *begin, size_t *end)
{
    const std::string section = port_section(board);
    bool found = false, in_serial = false;
    // A line ends in LF, CR LF or a CR alone, as the plugin reads it.
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find_first_of("\r\n", at);
        if (eol == std::string::npos)
            eol = text.size();
        size_t b = text.find_first_not_of(" \t", at);
        if (b != std::string::npos && b < eol) {
            const size_t e = eol;
            if (text[b] == '[') {
                const size_t close = text.find(']', b);
                in_serial = close != std::string::npos && close < e && text.compare(b, close - b + 1, section) == 0;
            } else if (in_serial && text.compare(b, 4, "port") == 0) {
                size_t k = text.find_first_not_of(" \t", b + 4);
                if (k != std::string::npos && k < e && (text[k] == '=' || text[k] == ':')) {
                    size_t v = text.find_first_not_of(" \t", k + 1);
                    if (v == std::string::npos || v > e)
                        v = e;
                    size_t ve = v;
                    for (size_t c = v; c < e; c++) {
                        if (text[c] == ';' && c > v && (text[c - 1] == ' ' || text[c - 1] == '\t'))
                            break;
                        if (text[c] != ' ' && text[c] != '\t')
                            ve = c + 1;
                    }
                    *begin = v;
                    *end = std::max(v, ve);
                    found = true;
                }
            }
        }
        at = eol + (text.compare(eol, 2, "\r\n") == 0 ? 2 : 1);
    }
    return found;
}

// TEXT's port in force for BOARD ("" when it names none).
std::string port_of(const std::string &text, int board = 1)
{
    size_t b = 0, e = 0;
    return port_value_span(text, board, &b, &e) ? text.substr(b, e - b) : "";
}

// TEXT with PORT as BOARD's port in force: the value of the port line that
// wins replaced in place, every other byte as it was; the board's section
// and port line added at the end only when the text names no port for it,
// so that every line keeps its number.
std::string with_port(const std::string &text, int board, const std::string &port)
{
    size_t b = 0, e = 0;
    if (port_value_span(text, board, &b, &e))
        return text.substr(0, b) + port + text.substr(e);
    std::string out = text;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out + port_section(board) + "\nport = " + port + "\n";
}

// Makes TEXT at least EXCESS bytes shorter with nothing the plugin reads
// changed: comment lines (';' their first character after blanks) lose the
// text after the ';', from the last one up, each keeping its ';' and its
// line end (LF, CR LF or a CR alone), so that every line keeps its number.
// Only lines the parser takes in one piece (197 bytes and their line end, no
// NUL) are cut: the tail of a longer one is read as a line of its own.
// Returns the bytes taken out; fewer than EXCESS when the comments do not
// hold that much, and TEXT is then as it was.
size_t shed_comment_text(std::string *text, size_t excess)
{
    constexpr size_t ONE_PIECE = 197;
    std::vector<std::pair<size_t, size_t>> comments;  // [from, to) of each comment's text
    for (size_t bol = 0; bol < text->size();) {
        size_t end = text->find_first_of("\r\n", bol);
        if (end == std::string::npos)
            end = text->size();
        const size_t b = text->find_first_not_of(" \t", bol);
        if (b < end && (*text)[b] == ';' && end > b + 1 && end - bol <= ONE_PIECE &&
            std::memchr(text->data() + bol, '\0', end - bol) == nullptr)
            comments.push_back({b + 1, end});
        bol = end + (text->compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    size_t found = 0;
    std::vector<std::pair<size_t, size_t>> cuts;  // last line first: the earlier ones' places stay
    for (auto c = comments.rbegin(); c != comments.rend() && found < excess; ++c) {
        const size_t take = std::min(c->second - c->first, excess - found);
        cuts.push_back({c->second - take, c->second});
        found += take;
    }
    if (found < excess)
        return found;
    for (const auto &[from, to] : cuts)
        text->erase(from, to - from);
    return found;
}

// "NAME" or "NAME[I]" into its name and element (-1 for none).
bool value_target(const std::string &text, std::string *name, int *index)
{
    *index = -1;
    const size_t open = text.find('[');
    *name = text.substr(0, open);
    if (name->empty() || name->find_first_of(" \t]") != std::string::npos)
        return false;
    if (open == std::string::npos)
        return true;
    const std::string digits = text.substr(open + 1, text.size() - open - 2);
    if (text.back() != ']' || digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *index = std::stoi(digits);
    return true;
}

// VALUE as a whole int or a float, nothing after it.
bool int_value(const std::string &value, int *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}
bool float_value(const std::string &value, float *out)
{
    char *end = nullptr;
    errno = 0;
    const float v = std::strtof(value.c_str(), &end);
    if (value.empty() || *end != '\0' || errno || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Sets the dataref TARGET ("NAME" or "NAME[I]") of the simulated aircraft
// to VALUE, as the simulator would change it under the plugin. A single
// value the aircraft lacks is made (an int for a whole number, else a
// float). True with what was done in *SAID, false with why not.
bool set_value(const std::string &target, const std::string &value, std::string *said)
{
    std::string name;
    int index = -1;
    if (!value_target(target, &name, &index)) {
        *said = "\"" + target + "\" is not a dataref name (NAME, or NAME[i] for an array's element)";
        return false;
    }
    int size = 0;
    char shape = xphost::dataref_shape(name, &size);
    int iv = 0;
    float fv = 0.0f;
    const bool is_int = int_value(value, &iv), is_float = float_value(value, &fv);
    if (!is_float) {
        *said = "\"" + value + "\" is not a number";
        return false;
    }
    std::string made;
    if (shape == 0) {
        if (index >= 0) {
            *said = name + " is no dataref of the simulated aircraft (--datarefs DataRefs.txt makes the simulator's)";
            return false;
        }
        if (is_int)
            xphost::add_int(name, iv);
        else
            xphost::add_float(name, fv);
        shape = is_int ? 'i' : 'f';
        made = is_int ? " (made, an int: the simulated aircraft lacked it)"
                      : " (made, a float: the simulated aircraft lacked it)";
    }
    const bool array = shape == 'I' || shape == 'F';
    if (array && (index < 0 || index >= size)) {
        *said = name + " is an array of " + std::to_string(size) + ": give " + name + "[i], i from 0 to " +
                std::to_string(size - 1);
        return false;
    }
    if (!array && index >= 0) {
        *said = name + " is a single value: give it without [i]";
        return false;
    }
    if ((shape == 'i' || shape == 'I') && !is_int) {
        *said = name + " holds an int: \"" + value + "\" is not a whole number";
        return false;
    }
    switch (shape) {
    case 'i':
        xphost::set_int(name, iv);
        break;
    case 'f':
        xphost::set_float(name, fv);
        break;
    case 'I':
        xphost::set_int_at(name, index, iv);
        break;
    default:
        xphost::set_float_at(name, index, fv);
        break;
    }
    *said = target + " = " + (array ? value : xphost::value_text(name)) + made;
    return true;
}

// The dataref TARGET's value as text, or why there is none.
std::string get_value(const std::string &target)
{
    std::string name;
    int index = -1, size = 0;
    if (!value_target(target, &name, &index))
        return "\"" + target + "\" is not a dataref name";
    const char shape = xphost::dataref_shape(name, &size);
    if (shape == 0)
        return name + " is no dataref of the simulated aircraft";
    if (index < 0)
        return name + " = " + xphost::value_text(name);
    if ((shape != 'I' && shape != 'F') || index >= size)
        return target + " is no element of " + name;
    char buf[32];
    if (shape == 'I')
        std::snprintf(buf, sizeof buf, "%d", xphost::get_int_at(name, index));
    else
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(xphost::get_float_at(name, index)));
    return target + " = " + buf;
}

// One "NAME = VALUE" of a values file.
struct start_value {
    int line;
    std::string target, value;
};

// Reads a values file: per line "NAME = VALUE" or "NAME[i] = VALUE"; blank
// lines and lines that begin with ';' or '#' are skipped. False with the
// first line that is neither, by its number.
bool read_values(const std::string &path, std::vector<start_value> *out, std::string *why)
{
    std::string text;
    if (!read_config(path, &text, why))
        return false;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == ';' || line[b] == '#')
            continue;
        const size_t eq = line.find('=');
        auto trim = [](std::string t) {
            const size_t first = t.find_first_not_of(" \t"), last = t.find_last_not_of(" \t");
            return first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
        };
        if (eq == std::string::npos || trim(line.substr(0, eq)).empty() || trim(line.substr(eq + 1)).empty()) {
            *why = "line " + std::to_string(n) + " is not \"NAME = VALUE\": " + line;
            return false;
        }
        out->push_back({n, trim(line.substr(0, eq)), trim(line.substr(eq + 1))});
    }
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
    std::string root, datarefs_list, commands_list, aircraft, values_file;
    // Each board's port: --port for board 1, --port2 to --port4 for boards 2 to 4.
    std::string ports[BOARDS];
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
        } else if (board_of_option(a) > 0)
            o->ports[board_of_option(a) - 1] = next();
        else if (a == "--root")
            o->root = next();
        else if (a == "--aircraft")
            o->aircraft = next();
        else if (a == "--values")
            o->values_file = next();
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
            usage(o->module_path.c_str(), o->config_path.c_str());
            return 0;
        } else if (a == "--version") {
            std::puts("tavu-host " TAVU_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "tavu-host: unknown option %s\n", a.c_str());
            usage(o->module_path.c_str(), o->config_path.c_str());
            return 2;
        }
    }
    return GO_ON;
}

// Checks what the options name before anything is made: each port is one
// line and names one board, the name lists are readable files, the root is
// no simulator's folder.
int check_inputs(host_options *o)
{
    for (int b = 1; b <= BOARDS; b++) {
        const std::string &port = o->ports[b - 1];
        // A port goes into the configuration as a line of its own: a line
        // break (or any control character) in it would add lines of its own.
        for (unsigned char c : port)
            if (c < 0x20 || c == 0x7F) {
                std::fprintf(stderr,
                             "tavu-host: %s holds a control character (0x%02X); a port name is one line "
                             "of printable text\n",
                             port_option(b).c_str(), c);
                return 2;
            }
        // One device serves one board: the plugin would open it for the
        // first board only. It compares the names as Windows does, without
        // regard to case.
        for (int a = 1; a < b; a++)
            if (!port.empty() && same_caseless(port, o->ports[a - 1])) {
                std::fprintf(stderr, "tavu-host: %s and %s both name %s; each board needs a port of its own\n",
                             port_option(a).c_str(), port_option(b).c_str(), port.c_str());
                return 2;
            }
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

    if (!o->aircraft.empty()) {
        const fs::path acf = tool_utf8::path(o->aircraft);
        bool inside = acf.is_relative() && !acf.has_root_name();
        for (const fs::path &part : acf)
            inside = inside && part != "..";
        std::string ext = tool_utf8::text(acf.extension());
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!inside || ext != ".acf" || acf.stem().empty()) {
            std::fprintf(stderr,
                         "tavu-host: --aircraft wants an .acf file below the root, as the simulator names it "
                         "(for example \"Aircraft/Laminar Research/Cessna 172 SP/Cessna_172SP.acf\"), not "
                         "\"%s\"\n",
                         o->aircraft.c_str());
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
// own (*KEEP_CONFIG, at *USER_INI; with --port only its port's value is set),
// else the --config file; --port (--port2 ...) wins over the port either
// names for its board. FILE_PORTS: each board's port as the file itself
// names it.
int read_configuration(const host_options &o, std::string *config, bool *keep_config, fs::path *user_ini,
                       std::string (&file_ports)[BOARDS])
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
    if (*keep_config && o.config_given) {
        std::fprintf(stderr,
                     "tavu-host: %s exists and is never replaced by --config; leave out --config to run with it "
                     "(--port sets its port), or choose another --root\n",
                     tool_utf8::text(*user_ini).c_str());
        return 2;
    }
    const std::string config_file = *keep_config ? tool_utf8::text(*user_ini) : o.config_path;
    std::string reason;
    if (!read_config(config_file, config, &reason)) {
        std::fprintf(stderr, "tavu-host: cannot read the configuration %s: %s\n", config_file.c_str(), reason.c_str());
        return 2;
    }
    // The options that set a port, as the messages name them.
    std::string given;
    for (int b = 1; b <= BOARDS; b++) {
        file_ports[b - 1] = port_of(*config, b);
        if (!o.ports[b - 1].empty())
            given += (given.empty() ? "" : " and ") + port_option(b);
    }
    // Each port line's value is set where it stands: the file keeps its size
    // but for the names' difference, and every other line as it was.
    if (!given.empty()) {
        std::string run = *config;
        for (int b = 1; b <= BOARDS; b++)
            if (!o.ports[b - 1].empty())
                run = with_port(run, b, o.ports[b - 1]);
        const char *ports_of = given.find(' ') == std::string::npos ? "the port of" : "the ports of";
        // The copy run here may lose comment text to stay within what the
        // plugin reads; the user's own file in --root is never cut.
        const size_t grown = run.size(), excess = grown > CONFIG_FILE_MAX ? grown - CONFIG_FILE_MAX : 0;
        if (excess && config->size() <= CONFIG_FILE_MAX && !*keep_config && shed_comment_text(&run, excess) == excess) {
            if (!o.quiet)
                std::printf("tavu-host: %s with %s %s would hold %zu bytes, more than the %d (1 MiB) "
                            "the plugin reads: the copy run here has %zu byte%s less of its comments' text, "
                            "every line where it was\n",
                            config_file.c_str(), ports_of, given.c_str(), grown, CONFIG_FILE_MAX, excess,
                            excess == 1 ? "" : "s");
        } else if (excess && config->size() <= CONFIG_FILE_MAX) {
            std::fprintf(stderr,
                         "tavu-host: %s with %s %s would hold %zu bytes, more than the %d (1 MiB) the "
                         "plugin reads: shorten the file, or its port line to the new name\n",
                         config_file.c_str(), ports_of, given.c_str(), run.size(), CONFIG_FILE_MAX);
            return 2;
        }
        *config = std::move(run);
    }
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

// A path from the root as the user wrote it, with '/' on every system.
std::string generic(const fs::path &p)
{
    const std::u8string u = p.generic_u8string();
    return std::string(u.begin(), u.end());
}

// Tells which configuration the plugin reads for the aircraft ACF (its
// path from the root): the aircraft folder's file, else the aircraft's
// profile, else the plugins folder's file, the first one there.
void tell_aircraft_files(const std::string &acf, const std::string (&ports)[BOARDS])
{
    const fs::path rel = tool_utf8::path(acf);
    const fs::path places[] = {
        rel.parent_path() / "tavu_quintrel.ini",
        fs::path("Resources/plugins/tavu_profiles") / (tool_utf8::text(rel.stem()) + ".ini"),
        fs::path("Resources/plugins/tavu_quintrel.ini"),
    };
    std::string said = "tavu-host: aircraft " + generic(rel) + ": ";
    for (size_t k = 0; k < 3; k++) {
        std::error_code ec;
        const std::string shown = generic(places[k]);
        if (fs::is_regular_file(places[k], ec)) {
            said += "the plugin loads " + shown;
            // A port of the aircraft's own file wins over the plugins folder's,
            // and so over --port (--port2 ...), which the host cannot set there.
            std::string text, why;
            const bool own_file = k < 2 && read_config(tool_utf8::text(places[k]), &text, &why);
            for (int b = 1; own_file && b <= BOARDS; b++) {
                const std::string own = port_of(text, b), &port = ports[b - 1];
                if (!port.empty() && !own.empty() && own != port)
                    said += std::string("; its ") + (b == 1 ? "" : "board " + std::to_string(b) + " ") + "port " + own +
                            " wins over " + port_option(b) + " once the aircraft is loaded";
            }
            break;
        }
        said += "no " + shown + ", ";
        if (k == 2)
            said += "so no configuration at all";
    }
    std::printf("%s\n", said.c_str());
}

// Whether boards 2 to 4 have a port, in the file (FILE_PORTS) or given (PORTS).
bool more_boards(const std::string (&file_ports)[BOARDS], const std::string (&ports)[BOARDS])
{
    for (int b = 2; b <= BOARDS; b++)
        if (!file_ports[b - 1].empty() || !ports[b - 1].empty())
            return true;
    return false;
}

// Each board's port the plugin gets, from the options over the file's:
// "port COM3, from --port; board 2's port COM4, from --port2". Board 1's is
// always named, boards 2 to 4's when they have one.
std::string ports_in_force(const std::string (&file_ports)[BOARDS], const std::string (&ports)[BOARDS])
{
    std::string said;
    for (int b = 1; b <= BOARDS; b++) {
        const std::string &file = file_ports[b - 1], &given = ports[b - 1];
        if (b > 1 && file.empty() && given.empty())
            continue;
        said += b == 1 ? "port " : "; board " + std::to_string(b) + "'s port ";
        said += !given.empty() ? given + ", from " + port_option(b) : file.empty() ? "none" : file;
    }
    return said;
}

// What the options changed of a kept file's ports: "its port COM3 set to
// COM5 (--port); board 2's port none set to COM6 (--port2)". A board whose
// port stays as the file has it is named so, when another one changed.
std::string ports_set(const std::string (&file_ports)[BOARDS], const std::string (&ports)[BOARDS])
{
    std::string said;
    for (int b = 1; b <= BOARDS; b++) {
        const std::string &file = file_ports[b - 1], &given = ports[b - 1];
        if (b > 1 && file.empty() && given.empty())
            continue;
        said += b == 1 ? "its port " : "; board " + std::to_string(b) + "'s port ";
        said += file.empty() ? "none" : file;
        said += !given.empty() && given != file ? " set to " + given + " (" + port_option(b) + ")" : " unchanged";
    }
    return said;
}

// Lays out the simulator's folder in the root (a temporary one when none is
// given), works in it, and makes the aircraft and the name lists exist.
int enter_folder(host_options *o, std::vector<start_value> *values)
{
    std::string config, file_ports[BOARDS];
    bool keep_config = false;
    fs::path user_ini;
    if (int r = read_configuration(*o, &config, &keep_config, &user_ini, file_ports); r != GO_ON)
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
    // A kept file is written again only for its ports, and only when one changes.
    bool set_kept_port = false;
    for (int b = 0; b < BOARDS; b++)
        set_kept_port |= keep_config && !o->ports[b].empty() && o->ports[b] != file_ports[b];
    std::string acf = plugin_host::lay_out_folder(o->root, config, keep_config && !set_kept_port, &layout_error);
    if (!acf.empty() && !o->aircraft.empty())
        acf = plugin_host::lay_out_aircraft(o->root, o->aircraft, &layout_error);
    if (acf.empty()) {
        std::fprintf(stderr, "tavu-host: cannot lay out a simulator folder in %s: %s\n", o->root.c_str(),
                     layout_error.c_str());
        return 2;
    }
    const std::string ini = tool_utf8::text(user_ini);
    if (!o->quiet && keep_config && set_kept_port)
        std::printf("tavu-host: running with the configuration already in %s, %s\n", ini.c_str(),
                    ports_set(file_ports, o->ports).c_str());
    else if (!o->quiet && keep_config)
        std::printf("tavu-host: running with the configuration already in %s, unchanged (%s)\n", ini.c_str(),
                    ports_in_force(file_ports, {}).c_str());
    else if (!o->quiet && !temporary)
        std::printf("tavu-host: there was no %s: made it, a copy of %s (%s)\n", ini.c_str(), o->config_path.c_str(),
                    ports_in_force(file_ports, o->ports).c_str());
    else if (!o->quiet && more_boards(file_ports, o->ports))
        std::printf("tavu-host: running with a copy of %s (%s)\n", o->config_path.c_str(),
                    ports_in_force(file_ports, o->ports).c_str());
    // The lists are named from where the user stands, before the move into ROOT.
    const std::string datarefs_abs =
        o->datarefs_list.empty() ? "" : tool_utf8::text(fs::absolute(tool_utf8::path(o->datarefs_list)));
    const std::string commands_abs =
        o->commands_list.empty() ? "" : tool_utf8::text(fs::absolute(tool_utf8::path(o->commands_list)));
    if (!o->values_file.empty()) {
        std::string why;
        if (!read_values(o->values_file, values, &why)) {
            std::fprintf(stderr, "tavu-host: cannot read the values %s: %s\n", o->values_file.c_str(), why.c_str());
            return 2;
        }
    }
    std::error_code ec;
    fs::current_path(tool_utf8::path(o->root), ec);
    if (ec) {
        std::fprintf(stderr, "tavu-host: cannot work in %s: %s\n", o->root.c_str(), ec.message().c_str());
        return 2;
    }
    const std::string acf_rel = o->aircraft.empty() ? "Aircraft/Demo/demo.acf" : o->aircraft;
    xphost::set_aircraft(tool_utf8::text(tool_utf8::path(acf_rel).filename()), acf);
    if (!o->quiet)
        tell_aircraft_files(acf_rel, o->ports);
    plugin_host::add_aircraft(o->trace);
    if (int r = add_lists(datarefs_abs, commands_abs, o->quiet); r != GO_ON)
        return r;
    // The values of the start go over the aircraft's and the lists'.
    for (const start_value &v : *values) {
        std::string said;
        if (!set_value(v.target, v.value, &said)) {
            std::fprintf(stderr, "tavu-host: %s, line %d: %s\n", o->values_file.c_str(), v.line, said.c_str());
            return 2;
        }
    }
    if (!o->quiet && !values->empty())
        std::printf("tavu-host: %zu value%s of %s set\n", values->size(), values->size() == 1 ? "" : "s",
                    o->values_file.c_str());
    return GO_ON;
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
        std::istringstream in(l);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            if (w != "=")
                words.push_back(w);
        if (words.empty())
            continue;
        const std::string &c = words[0];
        if (c == "reload" && words.size() == 1) {
            xphost::choose_menu_item("Re-register All");
        } else if (c == "status" && words.size() == 1) {
            auto w = xphost::windows();
            if ((w.empty() || !w[0].visible) && !xphost::choose_menu_item("Status window"))
                std::fprintf(con, "tavu-host: this module has no status window\n");
            else
                print_status();
        } else if (c == "state" && words.size() == 1) {
            std::fprintf(con, "tavu-host: %s\n", plugin_host::aircraft_summary().c_str());
        } else if (c == "set" && words.size() == 3) {
            std::string said;
            const bool ok = set_value(words[1], words[2], &said);
            std::fprintf(con, "tavu-host: %s%s\n", ok ? "" : "not set: ", said.c_str());
        } else if (c == "get" && words.size() == 2) {
            std::fprintf(con, "tavu-host: %s\n", get_value(words[1]).c_str());
        } else if (c == "quit" && words.size() == 1) {
            return true;
        } else if (c == "reload" || c == "status" || c == "state" || c == "set" || c == "get" || c == "quit") {
            std::fprintf(con, "tavu-host: \"%s\" is not how %s is given; the commands are: %s\n", l.c_str(), c.c_str(),
                         CONSOLE_COMMANDS);
        } else {
            std::fprintf(con, "tavu-host: unknown command \"%s\"; the commands are: %s\n", l.c_str(), CONSOLE_COMMANDS);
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
    std::vector<start_value> values;
    if (int r = enter_folder(&o, &values); r != GO_ON)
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
