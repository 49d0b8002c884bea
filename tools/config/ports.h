// tavu-config --ports: the serial ports the system has, to find the panel's.
// One source file per system lists them (ports_posix.cpp, ports_win32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct port_found {
    std::string name;     // what [serial] port takes: COM3, /dev/ttyUSB0, /dev/serial/by-id/...
    std::string device;   // Windows: the driver's device (\Device\VCP0); Linux: where a by-id name leads
    std::string held_by;  // "" when no other program is seen to hold it; else "another program (...)"
};

// Where Linux keeps what is listed: the system's folders, or a test's. Not
// used on Windows, where the registry names the ports.
struct port_places {
    std::string by_id = "/dev/serial/by-id", dev = "/dev", proc = "/proc";
    long self = 0;  // the process whose own use of a port does not count; 0: this one
};

// The ports in the order they are listed: on Linux the by-id names, then the
// ttyUSB and ttyACM devices; on Windows the COM ports by number.
std::vector<port_found> ports_list(const port_places &where);

// Prints the list for a user. Returns the exit status: 0 when a port was
// found, 1 when none was.
int ports_report(std::FILE *out, const port_places &where);
