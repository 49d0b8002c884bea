// The test environment on Windows, run under wine. The panel's line is a
// pseudo-terminal on the Linux side that tests/win/run_with_pty.py --relay
// sets up: the plugin opens its slave as the COM port TAVU_TEST_COM, the test
// talks through a second COM port, TAVU_PANEL_COM, whose bytes the script
// relays, and a third, TAVU_CONTROL_COM, tells the script to hang up the
// plugin's line as an unplugged device would. With --boards N the script
// gives boards 2 to N lines of their own (TAVU_TEST_COM2, TAVU_PANEL_COM2,
// ...) under the same control port.
#include "sim_env.h"

#include "link/port.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <mutex>
#include <sys/stat.h>
#include <windows.h>
#include <tlhelp32.h>

namespace fs = std::filesystem;

namespace testenv {

std::string make_temp_folder()
{
    fs::path base = fs::temp_directory_path();
    for (unsigned n = GetCurrentProcessId() * 7919u + GetTickCount();; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "tavu-test-%08x", n);
        std::error_code ec;
        if (fs::create_directory(base / name, ec))
            return (base / name).generic_string();
        if (ec)
            std::abort();
    }
}

namespace {

// The mark that tests/win/run_wine.py looks for: made as the program starts,
// it proves that wine ran our code, so that a run wine ended before that can
// be told from a failed test and started again.
[[maybe_unused]] const bool started_marked = [] {
    if (const char *mark = std::getenv("TAVU_STARTED_MARK")) {
        if (FILE *f = std::fopen(mark, "w"))
            std::fclose(f);
    }
    return true;
}();

}  // namespace

namespace {

std::string env_or_abort(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v) {
        std::fprintf(stderr, "%s is not set: run this test through tests/win/run_with_pty.py --relay\n", name);
        std::abort();
    }
    return v;
}

// A COM port as the panel's end: the plugin's line settings, and reads that
// come back as soon as a byte is there, or after MS milliseconds.
port_handle open_relay_port(const std::string &name)
{
    port_handle h = PORT_NONE;
    if (!port_open(name.c_str(), 115200, &h))
        std::abort();
    return h;
}

void set_read_wait(port_handle h, DWORD ms)
{
    COMMTIMEOUTS to{};
    to.ReadIntervalTimeout = MAXDWORD;
    to.ReadTotalTimeoutMultiplier = MAXDWORD;
    to.ReadTotalTimeoutConstant = ms;
    SetCommTimeouts(reinterpret_cast<HANDLE>(h), &to);
}

// Reads what is there, waiting at most MS for the first byte.
std::string read_some(port_handle h, DWORD ms, size_t max)
{
    set_read_wait(h, ms < 1 ? 1 : ms);
    char buf[512];
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(h), buf, static_cast<DWORD>(max < sizeof buf ? max : sizeof buf), &got,
                  nullptr))
        return "";
    return std::string(buf, got);
}

// Written with WriteFile itself, not the plugin's port_write: the tests
// count the calls the plugin's port functions make, and the panel's are not
// the plugin's.
void write_all(port_handle h, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        DWORD done = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(h), bytes.data() + off, static_cast<DWORD>(bytes.size() - off), &done,
                       nullptr) ||
            done == 0)
            return;
        off += done;
    }
}

// The relay's lines that live panels of this process hold, and the control
// port they share (a COM port opens once). The first panel takes board 1's
// line; one made while it lives takes board 2's (run_with_pty.py --boards 2),
// and so on.
struct relay_lines {
    std::mutex lock;
    bool taken[4] = {};
    int users = 0;
    port_handle control = PORT_NONE;
};

relay_lines &lines_in_use()
{
    static relay_lines lines;
    return lines;
}

}  // namespace

pty_panel::pty_panel()
{
    relay_lines &l = lines_in_use();
    std::lock_guard<std::mutex> hold(l.lock);
    while (board <= 4 && l.taken[board - 1])
        board++;
    const std::string n = board == 1 ? "" : std::to_string(board);
    if (board > 4 || !std::getenv(("TAVU_TEST_COM" + n).c_str())) {
        std::fprintf(stderr, "a panel for board %d beside the others needs run_with_pty.py --relay --boards %d\n",
                     board, board);
        std::abort();
    }
    l.taken[board - 1] = true;
    slave_path = env_or_abort(("TAVU_TEST_COM" + n).c_str());
    port = open_relay_port(env_or_abort(("TAVU_PANEL_COM" + n).c_str()));
    if (l.users++ == 0)
        l.control = open_relay_port(env_or_abort("TAVU_CONTROL_COM"));
    control = l.control;
}

pty_panel::~pty_panel()
{
    relay_lines &l = lines_in_use();
    std::lock_guard<std::mutex> hold(l.lock);
    port_close(port);
    l.taken[board - 1] = false;
    if (--l.users == 0) {
        port_close(l.control);
        l.control = PORT_NONE;
    }
}

void pty_panel::send(const std::string &bytes) const
{
    write_all(port, bytes);
}

std::string pty_panel::read_reply(int timeout_ms) const
{
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reply_complete(out)) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || port == PORT_NONE)
            break;
        out += read_some(port, static_cast<DWORD>(left), 1);
    }
    return out;
}

std::string pty_panel::drain(int timeout_ms) const
{
    std::string out;
    while (port != PORT_NONE) {
        std::string got = read_some(port, static_cast<DWORD>(timeout_ms), 512);
        if (got.empty())
            break;
        out += got;
    }
    return out;
}

bool pty_panel::wait_taken(int) const
{
    // The relay answers once its queue for the plugin's line and that
    // line's input are empty: the plugin has read every byte sent.
    control_line("TAKEN");
    return true;
}

void pty_panel::close_master()
{
    if (port == PORT_NONE)
        return;
    // The script closes the plugin's pty master and answers once it has.
    control_line("CLOSE");
    port_close(port);
    port = PORT_NONE;
}

void pty_panel::control_line(const std::string &command) const
{
    static const struct {
        const char *command, *answer;
    } answers[] = {{"CLOSE", "CLOSED"}, {"UNPLUG", "UNPLUGGED"}, {"PLUG", "PLUGGED"}, {"TAKEN", "TAKEN"}};
    // Board 1's commands as ever; another board's name it ("CLOSE 2" is
    // answered "CLOSED 2").
    char n[8] = "";
    if (board > 1)
        std::snprintf(n, sizeof n, " %d", board);
    std::lock_guard<std::mutex> hold(lines_in_use().lock);
    write_all(control, command + n + "\n");
    std::string ack;
    for (int i = 0; i < 100 && ack.find('\n') == std::string::npos; i++)
        ack += read_some(control, 100, 16);
    for (auto &a : answers)
        if (command == a.command && ack == std::string(a.answer) + n + "\n")
            return;
    std::fprintf(stderr, "run_with_pty.py answered %s with '%s'\n", command.c_str(), ack.c_str());
    std::abort();
}

stdout_capture::stdout_capture()
{
    char dir[MAX_PATH], file[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "tvo", 0, file);
    path = file;
    int fd = _open(file, _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::fflush(stdout);
    saved = _dup(1);
    _dup2(fd, 1);
    _close(fd);
}

stdout_capture::~stdout_capture()
{
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    DeleteFileA(path.c_str());
}

bool port_closed(intptr_t h)
{
    DWORD flags = 0;
    return h == -1 || !GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags);
}

int threads_of_this_process()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    int n = 0;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        n += te.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snap);
    return n;
}

double process_cpu_seconds()
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0.0;
    auto secs = [](FILETIME f) {
        return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return secs(kernel) + secs(user);
}

}  // namespace testenv
