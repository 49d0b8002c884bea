#include "sim_env.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testenv {

sim_folder::sim_folder()
{
    char tmpl[] = "/tmp/tavu-test-XXXXXX";
    char *dir = mkdtemp(tmpl);
    if (!dir)
        std::abort();
    root = dir;
    old_cwd = fs::current_path().string();
    fs::create_directories(root + "/Resources/plugins");
    fs::current_path(root);
}

sim_folder::~sim_folder()
{
    std::error_code ec;
    fs::current_path(old_cwd, ec);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

void sim_folder::write(const std::string &rel, const std::string &text) const
{
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void sim_folder::write_config(const std::string &text) const
{
    write("Resources/plugins/tavu_quintrel.ini", text);
}

bool sim_folder::exists(const std::string &rel) const
{
    return fs::exists(fs::path(root) / rel);
}

std::string sim_folder::read(const std::string &rel) const
{
    std::ifstream in(fs::path(root) / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> sim_folder::log() const
{
    std::vector<std::string> out;
    std::istringstream in(read("Resources/plugins/tavu_quintrel.log"));
    std::string line;
    while (std::getline(in, line))
        out.push_back(line.size() >= 20 ? line.substr(20) : line);
    return out;
}

int sim_folder::log_count(const std::string &text) const
{
    int n = 0;
    for (auto &l : log())
        n += l == text;
    return n;
}

pty_panel::pty_panel()
{
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        std::abort();
    slave_path = name;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
}

pty_panel::~pty_panel()
{
    close_master();
    if (slave >= 0)
        close(slave);
}

void pty_panel::send(const std::string &bytes) const
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(master, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void pty_panel::send_event(unsigned word) const
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", word);
    send(frame(text));
}

static bool reply_complete(const std::string &s)
{
    // The LED frame closes every reply: STX "20" eight digits ETX.
    return s.size() >= 12 && s[s.size() - 1] == '\x03' && s[s.size() - 12] == '\x02' &&
           s.compare(s.size() - 11, 2, "20") == 0;
}

std::string pty_panel::read_reply(int timeout_ms) const
{
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reply_complete(out)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char c;
        if (read(master, &c, 1) != 1)
            break;
        out += c;
    }
    return out;
}

std::string pty_panel::drain(int timeout_ms) const
{
    std::string out;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            break;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void pty_panel::close_master()
{
    if (master >= 0)
        close(master);
    master = -1;
}

watchdog::watchdog(int seconds, const std::string &what)
    : thread([this, seconds, what] {
          auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
          while (!done.load()) {
              if (std::chrono::steady_clock::now() >= until) {
                  std::fprintf(stderr, "still blocked after %d s: %s\n", seconds, what.c_str());
                  std::_Exit(1);
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      })
{
}

watchdog::~watchdog()
{
    done.store(true);
    thread.join();
}

stdout_capture::stdout_capture()
{
    char tmpl[] = "/tmp/tavu-stdout-XXXXXX";
    int fd = mkstemp(tmpl);
    path = tmpl;
    std::fflush(stdout);
    saved = dup(1);
    dup2(fd, 1);
    close(fd);
}

stdout_capture::~stdout_capture()
{
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    unlink(path.c_str());
}

int stdout_capture::count(char c) const
{
    std::fflush(stdout);
    std::ifstream in(path, std::ios::binary);
    int n = 0;
    for (char x; in.get(x);)
        n += x == c;
    return n;
}

bool wait_for(const std::function<bool()> &pred, int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string frame(const std::string &text)
{
    return "\x02" + text + "\x03";
}

std::string visible(const std::string &bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == '\x02')
            out += "<STX>";
        else if (c == '\x03')
            out += "<ETX>";
        else
            out += c;
    }
    return out;
}

}  // namespace testenv
