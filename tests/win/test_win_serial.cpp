// The Windows serial port against a pseudo-terminal that wine maps to a COM
// port. run_with_pty.py plays the peer: it echoes what it receives, answers
// "?TERMIOS" with the line settings it sees, and on "!CLOSE" hangs up.
#include <gtest/gtest.h>

#include "link/port.h"
#include "link/serial.h"
#include "support/platform.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <thread>
#include <windows.h>

namespace {

std::string com()
{
    const char *c = std::getenv("TAVU_TEST_COM");
    return c ? c : "COM7";
}

std::string read_some(port_handle h, size_t want)
{
    std::string got;
    for (int tries = 0; tries < 40 && got.size() < want; tries++) {
        unsigned char b;
        if (port_read_byte(h, &b) == 1)
            got += static_cast<char>(b);
    }
    return got;
}

void write_all(port_handle h, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        int n = port_write(h, s.data() + off, static_cast<int>(s.size() - off));
        ASSERT_GT(n, 0);
        off += static_cast<size_t>(n);
    }
}

// The process's CPU time so far, user and kernel, in seconds.
double cpu_seconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    auto ticks = [](const FILETIME &f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
}

// Leaves the port as a program before us may have: software flow control on.
void switch_xon_xoff_on()
{
    std::string path = "\\\\.\\" + com();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.fOutX = 1;
    dcb.fInX = 1;
    ASSERT_TRUE(SetCommState(h, &dcb));
    CloseHandle(h);
}

// One process, in order: settings, bytes both ways, time-out, hang-up.
TEST(win_serial, port_against_a_pseudo_terminal)
{
    switch_xon_xoff_on();
    port_handle h = PORT_NONE;
    ASSERT_EQ(port_open(com().c_str(), 115200, &h), 1) << com();
    HANDLE wh = reinterpret_cast<HANDLE>(h);

    // The port is opened without sharing, which Windows keeps for COM ports
    // anyway (wine does not: a second open here would succeed). What a user
    // then reads when another program holds the port:
    char why[256];
    port_error_text(ERROR_ACCESS_DENIED, why, sizeof why);
    EXPECT_NE(std::string(why).find(" (in use by another program)"), std::string::npos) << why;
    EXPECT_GT(std::string(why).find(" (in use"), 0u) << "the system's own text comes first";

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(wh, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);  // a pseudo-terminal has no modem lines to show RTS and DTR
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    COMMTIMEOUTS to{};
    ASSERT_TRUE(GetCommTimeouts(wh, &to));
    EXPECT_EQ(to.ReadIntervalTimeout, 50u);
    EXPECT_EQ(to.ReadTotalTimeoutConstant, 100u);
    EXPECT_EQ(to.WriteTotalTimeoutConstant, 1000u);  // a stalled write gives up after a second

    // The line as the other side sees it: 115200 8N1, no XON/XOFF.
    write_all(h, "?TERMIOS\n");
    EXPECT_EQ(read_some(h, 3), "OK\n");

    // An XOFF byte from the panel's side is data, and replies still go out.
    write_all(h, "!XOFF\n");
    EXPECT_EQ(read_some(h, 1), "\x13");

    // Bytes both ways, control bytes included.
    const std::string frame = "\x02"
                              "0020000001\x03";
    write_all(h, frame);
    EXPECT_EQ(read_some(h, frame.size()), frame);

    // Nothing arrives: the read comes back empty after its time-out.
    auto t0 = std::chrono::steady_clock::now();
    unsigned char b;
    EXPECT_EQ(port_read_byte(h, &b), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    port_close(h);

    // The reader thread on a port that then goes away: it keeps turning about
    // ten times a second (counted by its dots) without burning the processor
    // inside its reads (the process's CPU time), and the stop completes.
    int saved = _dup(1);
    char dots_path[MAX_PATH];
    GetTempPathA(MAX_PATH, dots_path);
    std::string dots_file = std::string(dots_path) + "tavu-dots.txt";
    int fd = _open(dots_file.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY, 0644);
    std::fflush(stdout);
    _dup2(fd, 1);
    plat_stdout_hold();  // as the plugin's start does: the dots go to this file

    static serial_work sws;
    std::snprintf(sws.port_name, sizeof sws.port_name, "%s", com().c_str());
    sws.thread = new std::thread(serial_thread, &sws);
    // Waits on the open, however long a busy machine takes (the bound ends a
    // reader that never opens).
    for (int i = 0; i < 1000 && sws.port.load() == PORT_NONE; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(sws.port.load(), PORT_NONE);
    port_write(sws.port.load(), "!CLOSE\n", 7);  // written from here only to reach the peer
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fflush(stdout);
    long before = _lseek(fd, 0, SEEK_END);
    double cpu_before = cpu_seconds();
    auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu = cpu_seconds() - cpu_before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    std::fflush(stdout);
    long dots = _lseek(fd, 0, SEEK_END) - before;
    auto stop_begin = std::chrono::steady_clock::now();
    serial_stop(&sws);
    plat_stdout_release();
    double stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_begin).count();
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(fd);
    DeleteFileA(dots_file.c_str());
    std::printf("device gone: %.3f s CPU in %.2f s (%.1f%% of a core), %ld turns, stop %.2f s\n", cpu, wall,
                100 * cpu / wall, dots, stop_s);
    EXPECT_LT(cpu, 0.05 * wall) << "the reader burns the processor on a vanished port";
    // About ten turns a second: at least a few however busy the machine is,
    // and no more than the time allows, where a spinning reader makes thousands.
    EXPECT_GE(dots, 2);
    EXPECT_LE(dots, 10 + static_cast<long>(15 * wall)) << "the reader spins on a vanished port";
    EXPECT_EQ(sws.port.load(), PORT_NONE);
}

}  // namespace
