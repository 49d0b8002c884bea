// A pseudo-terminal that a tool, a benchmark or a test hands the plugin as
// its serial port, raw from the start (no echo, no line editing), before
// the plugin sets the line up itself. POSIX only.
#pragma once

#include <pty.h>
#include <string>
#include <termios.h>

namespace raw_pty {

// Sets the terminal FD raw.
inline void make_raw(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Opens a pseudo-terminal: the panel's end in *MASTER, the end the plugin
// opens in *SLAVE (kept open, so that the line stays up), made raw, and its
// name in *NAME. False when the system has none to give.
inline bool open(int *master, int *slave, std::string *name)
{
    char path[256];
    if (openpty(master, slave, path, nullptr, nullptr) != 0)
        return false;
    make_raw(*slave);
    *name = path;
    return true;
}

}  // namespace raw_pty
