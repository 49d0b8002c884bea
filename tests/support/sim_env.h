// Test fixtures: a simulator-like working folder in a temporary directory,
// and a pseudo-terminal that plays the panel.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// A new empty folder under the system's temporary folder; on Windows with
// '/' as the separator, the form the simulator hands over with native paths.
std::string make_temp_folder();

// A path given in UTF-8 (the plugin's paths, the tests' folder names), on
// every system; Windows would read a plain string in the ANSI code page.
std::filesystem::path utf8_path(const std::string &text);

// The whole text of the file at PATH; "" when it cannot be read.
std::string file_text(const std::string &path);

// TEXT (a configuration such as the example) with its first
// "port = ttyUSB0" line naming PORT instead; "" when it has no such line.
std::string config_on_port(std::string text, const std::string &port);

// Called before a sim_folder reads or looks for a file, when set: a test that
// links the plugin in has the event log's queue written out first, so that
// the file shows every line logged so far.
extern void (*settle_files)();

// A fresh temporary folder with Resources/plugins/, made the working folder
// for the object's life.
struct sim_folder {
    std::string root;
    std::string old_cwd;
    sim_folder();
    ~sim_folder();
    // Writes TEXT to the file at REL (relative to the root), making folders.
    void write(const std::string &rel, const std::string &text) const;
    void write_config(const std::string &text) const;
    bool exists(const std::string &rel) const;
    std::string read(const std::string &rel) const;
    // The log's messages, timestamps removed.
    std::vector<std::string> log() const;
    // How many log messages equal TEXT.
    int log_count(const std::string &text) const;
};

// The panel's end of a pseudo-terminal; the plugin opens slave_path.
// Under wine the pseudo-terminal is on the Linux side (tests/win/run_with_pty.py
// --relay): the plugin opens its slave as a COM port, and this end is a
// second COM port whose bytes the script relays to and from the first.
struct pty_panel {
#ifdef _WIN32
    intptr_t port = -1;     // the relayed COM port (a HANDLE)
    intptr_t control = -1;  // the script's control port: hangs up the plugin's line
    int board = 1;          // whose line: a panel made beside a live one takes the next board's
#else
    int master = -1;
    int slave = -1;  // kept open so the line stays up until close_master
#endif
    std::string slave_path;
    pty_panel();
    ~pty_panel();
    void send(const std::string &bytes) const;
    // One event frame: STX, eight hex digits, ETX.
    void send_event(unsigned word) const;
    // Reads until a whole reply (ending with the LED frame) has arrived, or
    // TIMEOUT_MS passes; returns what arrived. A reply comes at once from a
    // plugin that reads: the bound only ends a test whose plugin does not,
    // and is wide so that a busy machine never reaches it.
    std::string read_reply(int timeout_ms = 20000) const;
    // Reads whatever arrives within TIMEOUT_MS.
    std::string drain(int timeout_ms) const;
    void close_master();
    // Waits until the plugin has read everything sent to it so far (false
    // after TIMEOUT_MS). Where that cannot be seen (the relay under wine),
    // it gives the plugin a moment instead.
    bool wait_taken(int timeout_ms = 20000) const;
#ifdef _WIN32
    // Sends COMMAND to run_with_pty.py's control port (CLOSE, UNPLUG, PLUG)
    // for this panel's board and waits for its answer; the panel's own port
    // stays as it is.
    void control_line(const std::string &command) const;
#endif
};

// Sends stdout to a file while alive; count() reads what was written.
struct stdout_capture {
    int saved = -1;
    std::string path;
    stdout_capture();
    ~stdout_capture();
    int count(char c) const;
};

// Ends the test process with a message when it is still alive after SECONDS:
// for code that must not block, whose failure would otherwise hang the test.
struct watchdog {
    std::atomic<bool> done{false};
    std::thread thread;
    watchdog(int seconds, const std::string &what);
    ~watchdog();
};

// True when S ends with a whole reply (its closing LED frame).
bool reply_complete(const std::string &s);

// True when the port handle H (a descriptor, a HANDLE) is no longer open in
// this process: the stop closed it. PORT_NONE is closed.
bool port_closed(intptr_t h);

// The threads of this process now (a sanitizer may add one of its own when
// the first thread starts).
int threads_of_this_process();

// The threads of this process once they are back to EXPECTED or fewer, or
// what they are after TIMEOUT_MS. A thread that has been joined may still be
// listed for a moment while the system finishes its exit, so a count taken
// just after a join can hold one that is gone by the next: a thread that
// outlived what it belongs to shows as more, never as fewer.
int threads_settled_to(int expected, int timeout_ms = 10000);

// The processor time this process has used so far, user and system, in seconds.
double process_cpu_seconds();

// Waits up to TIMEOUT_MS for PRED to hold, checking every few ms. It returns
// as soon as PRED holds: the bound is for a failure, wide so that no busy
// machine (or sanitizer) reaches it on the way to a success.
bool wait_for(const std::function<bool()> &pred, int timeout_ms = 20000);

// "\x02" + text + "\x03"
std::string frame(const std::string &text);

// Shows control bytes as <STX> and <ETX> for readable failures.
std::string visible(const std::string &bytes);

}  // namespace testenv
