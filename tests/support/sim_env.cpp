// The test environment's parts that are the same on every system; the
// temporary folder's creation, the panel's line and the stdout capture are in
// sim_env_posix.cpp and sim_env_win.cpp.
#include "sim_env.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace testenv {

// Gives a test its own working folder and the waiting, framing and counting helpers that both
// systems share. A sim_folder makes its root the process's current folder until it dies, so
// folders whose lives overlap must be destroyed in reverse order. Its own file methods build paths
// from root, not from the current folder, and reads go through settle_files first when that is
// set.
fs::path utf8_path(const std::string &text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string file_text(const std::string &path)
{
    std::ifstream in(utf8_path(path), std::ios::binary);
    std::stringstream ss;
    // An empty or unopened file inserts nothing, which only sets the fail bit on ss; str() still
    // returns "".
    ss << in.rdbuf();
    return ss.str();
}

std::string config_on_port(std::string text, const std::string &port)
{
    const std::string line = "port = ttyUSB0";
    const auto at = text.find(line);
    if (at == std::string::npos)
        return "";
    return text.replace(at, line.size(), "port = " + port);
}

sim_folder::sim_folder()
{
    root = make_temp_folder();
    // Saved before the change below, since the destructor returns to it.
    old_cwd = fs::current_path().string();
    fs::create_directories(utf8_path(root) / "Resources" / "plugins");
    fs::current_path(root);
}

sim_folder::~sim_folder()
{
    // The error_code overloads report failures here instead of throwing out of a destructor.
    std::error_code ec;
    // Leave the folder before deleting it: Windows does not remove a process's current folder.
    fs::current_path(old_cwd, ec);
    // A test may have taken rights away from root; without them its entries could not be removed.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

void sim_folder::write(const std::string &rel, const std::string &text) const
{
    fs::path p = utf8_path(root) / utf8_path(rel);
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Binary mode keeps "\n" as written.
    std::ofstream(p, std::ios::binary) << text;
}

void sim_folder::write_config(const std::string &text) const
{
    write("Resources/plugins/tavu_quintrel.ini", text);
}

void (*settle_files)() = nullptr;

bool sim_folder::exists(const std::string &rel) const
{
    if (settle_files)
        settle_files();
    return fs::exists(utf8_path(root) / utf8_path(rel));
}

std::string sim_folder::read(const std::string &rel) const
{
    if (settle_files)
        settle_files();
    std::ifstream in(utf8_path(root) / utf8_path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> sim_folder::log() const
{
    std::vector<std::string> out;
    std::istringstream in(read("Resources/plugins/tavu_quintrel.log"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();  // the log is a text file: CR LF line ends on Windows
        // Drops a 20-character prefix: a line of exactly 20 gives "", one of 19 stays whole.
        out.push_back(line.size() >= 20 ? line.substr(20) : line);
    }
    return out;
}

int sim_folder::log_count(const std::string &text) const
{
    int n = 0;
    // The file is read once for the whole loop, and a message must match entirely, not just
    // contain the text.
    for (auto &l : log())
        n += l == text;
    return n;
}

void pty_panel::send_event(unsigned word) const
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", word);
    send(frame(text));
}

int stdout_capture::count(char c) const
{
    // Text still in the stdio buffer would be missing from the file and the count.
    std::fflush(stdout);
    std::ifstream in(path, std::ios::binary);
    int n = 0;
    for (char x; in.get(x);)
        n += x == c;
    return n;
}

// That frame is 1 + 2 + 8 + 1 = 12 bytes, so STX sits at size - 12 and the code at size - 11. The
// size test comes first to keep these indexes from wrapping.
bool reply_complete(const std::string &s)
{
    // The LED frame closes every reply: STX "20" eight digits ETX.
    return s.size() >= 12 && s[s.size() - 1] == '\x03' && s[s.size() - 12] == '\x02' &&
           s.compare(s.size() - 11, 2, "20") == 0;
}

watchdog::watchdog(int seconds, const std::string &what)
    : thread([this, seconds, what] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done.load()) {
            if (std::chrono::steady_clock::now() >= until) {
                std::fprintf(stderr, "still blocked after %d s: %s\n", seconds, what.c_str());
                // Runs no destructors, which could block on the stuck code too.
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    })
{ }

watchdog::~watchdog()
{
    // Must come before the join, which would otherwise last until the time limit ends the process.
    done.store(true);
    thread.join();
}

bool wait_for(const std::function<bool()> &pred, int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the clock, so even a timeout of 0 gets one check.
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

int threads_settled_to(int expected, int timeout_ms)
{
    // The result is ignored because the count is taken afresh below. A failed count of -1 also
    // ends the wait when expected is 0 or more.
    wait_for([&] { return threads_of_this_process() <= expected; }, timeout_ms);
    return threads_of_this_process();
}

}  // namespace testenv
