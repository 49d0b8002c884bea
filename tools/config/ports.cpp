/*
 * Prints the ports that ports_list finds, one line each with its device and holder, then advice on
 * telling which one is the panel's.
 */
#include "ports.h"

#include <cstddef>

int ports_report(std::FILE *out, const port_places &where)
{
    const std::vector<port_found> ports = ports_list(where);
    if (ports.empty()) {
        std::fputs("No serial ports found: plug the panel in (on Windows its adapter's driver must be installed), then "
                   "ask again.\n",
                   out);
        return 1;
    }
    // The longest name sets the device column of the Windows listing: with COM3 and COM10 the
    // width is 5, so COM3 gets 3 spaces after it and COM10 gets 2.
    size_t width = 0;
    for (const port_found &p : ports)
        width = p.name.size() > width ? p.name.size() : width;
    std::fputs("Serial ports:\n", out);
    for (const port_found &p : ports) {
        std::string line = "  " + p.name;
#ifdef _WIN32
        line += std::string(width - p.name.size() + 2, ' ') + p.device;
#else
        // Plain ttyUSB and ttyACM entries carry no device, so the arrow appears for by-id names.
        if (!p.device.empty())
            line += " -> " + p.device;
#endif
        if (!p.held_by.empty())
            line += "  in use by " + p.held_by;
        std::fprintf(out, "%s\n", line.c_str());
    }
#ifdef _WIN32
    std::fprintf(out, "Write the panel's as [serial] port, for example: port = %s\n", ports.front().name.c_str());
#else
    std::fputs("Write the panel's as [serial] port; a /dev/serial/by-id/ name stays the same when the cable is\n"
               "plugged in again, ttyUSB0 may become ttyUSB1.\n",
               out);
#endif
    std::fputs("Unplug the panel and ask again: the port that goes away is the panel's.\n", out);
    return 0;
}
