// Reading the checker's input files: the configuration files, the simulator's
// name lists and event logs. Each opens as the plugin opens its configuration:
// a regular file only, and the open never waits (a FIFO, a device, a folder
// is refused at once).
#pragma once

#include <string>

// Reads the whole of PATH into TEXT (in text mode: CR LF becomes LF on
// Windows). Returns false with the system's reason in WHY when the file
// cannot be read or is not a regular file.
bool input_read(const std::string &path, std::string *text, std::string *why);
