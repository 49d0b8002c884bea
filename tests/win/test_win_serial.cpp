// The Windows serial port against a pseudo-terminal that wine maps to a COM
// port. run_with_pty.py plays the peer: it echoes what it receives, answers
// "?TERMIOS" with the line settings it sees, and on "!CLOSE" hangs up.
#include <gtest/gtest.h>

#include "link/port.h"
#include "link/serial.h"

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

// One process, in order: settings, bytes both ways, time-out, hang-up.
TEST(win_serial, port_against_a_pseudo_terminal)
{
    port_handle h = PORT_NONE;
    ASSERT_EQ(port_open(com().c_str(), 115200, &h), 1) << com();
    HANDLE wh = reinterpret_cast<HANDLE>(h);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(wh, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);  // a pseudo-terminal has no modem lines to show RTS and DTR
    COMMTIMEOUTS to{};
    ASSERT_TRUE(GetCommTimeouts(wh, &to));
    EXPECT_EQ(to.ReadIntervalTimeout, 50u);
    EXPECT_EQ(to.ReadTotalTimeoutConstant, 100u);
    EXPECT_EQ(to.WriteTotalTimeoutConstant, 0u);

    // The line as the other side sees it: 115200 8N1.
    write_all(h, "?TERMIOS\n");
    EXPECT_EQ(read_some(h, 3), "OK\n");

    // Bytes both ways, control bytes included.
    const std::string frame = "\x02" "0020000001\x03";
    write_all(h, frame);
    EXPECT_EQ(read_some(h, frame.size()), frame);

    // Nothing arrives: the read comes back empty after its time-out.
    auto t0 = std::chrono::steady_clock::now();
    unsigned char b;
    EXPECT_EQ(port_read_byte(h, &b), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    port_close(h);

    // The reader thread on a port that then goes away: it keeps turning about
    // ten times a second (counted by its dots), and the stop completes.
    int saved = _dup(1);
    char dots_path[MAX_PATH];
    GetTempPathA(MAX_PATH, dots_path);
    std::string dots_file = std::string(dots_path) + "tavu-dots.txt";
    int fd = _open(dots_file.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY, 0644);
    std::fflush(stdout);
    _dup2(fd, 1);

    static serial_work sws;
    std::snprintf(sws.port_name, sizeof sws.port_name, "%s", com().c_str());
    sws.thread = new std::thread(serial_thread, &sws);
    for (int i = 0; i < 100 && opened.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(opened.load(), 1);
    port_write(sws.port.load(), "!CLOSE\n", 7);  // written from here only to reach the peer
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fflush(stdout);
    long before = _lseek(fd, 0, SEEK_END);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::fflush(stdout);
    long dots = _lseek(fd, 0, SEEK_END) - before;
    serial_stop(&sws);
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(fd);
    DeleteFileA(dots_file.c_str());
    EXPECT_GE(dots, 2);
    EXPECT_LE(dots, 14) << "the reader spins on a vanished port";
    EXPECT_EQ(opened.load(), 0);
    EXPECT_EQ(sws.port.load(), PORT_NONE);
}

}  // namespace
