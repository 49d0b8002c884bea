// What the editor needs of the system, one source per system
// (platform_posix.cpp, platform_win.cpp).
#pragma once

#include <cstddef>
#include <string>

// Fills BUF with N bytes from the system's random generator. False when it
// cannot.
bool editor_random(unsigned char *buf, size_t n);

// Replaces TARGET by TEMP (both in one folder) in one step: TARGET is the
// old file or the new one, never missing or half written. False with the
// reason in WHY.
bool editor_replace(const std::string &temp, const std::string &target, std::string *why);

// Writes TEXT to PATH and flushes it to the disk. False with the reason in WHY.
bool editor_write_new(const std::string &path, const std::string &text, std::string *why);

// Opens URL in the system's browser, without a shell. False when it cannot.
bool editor_open_browser(const std::string &url);

// The listening socket's options: the port is this program's alone (no
// second listener may share it), and free again at once after a stop.
void editor_listen_options(unsigned long long sock);

// The reason of the last failed socket call.
std::string editor_socket_error();
