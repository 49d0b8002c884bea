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

// What a save must know of the file it replaces.
struct editor_file_facts {
    bool exists = false;     // the file (a link's target) is there
    bool read_only = false;  // its permissions forbid writing it
    std::string target;      // the file itself: a symbolic link followed to its target
    unsigned mode = 0;       // its permission bits and owner (POSIX)
    unsigned uid = 0, gid = 0;
};

// The facts of PATH. False with the reason in WHY when they cannot be had.
bool editor_file_facts_of(const std::string &path, editor_file_facts *facts, std::string *why);

// Writes TEXT to PATH, a new file, and flushes it to the disk; with LIKE,
// the new file has LIKE's mode and owner where the system allows. False
// with the reason in WHY.
bool editor_write_new(const std::string &path, const std::string &text, const editor_file_facts *like,
                      std::string *why);

// Opens URL in the system's browser, without a shell and without URL (its
// token) on any command line: the browser is given a page in a private
// folder, FOLDER, that leads to URL (the caller removes FOLDER once the
// browser had it). The program started is waited for. False when it cannot.
bool editor_open_browser(const std::string &url, std::string *folder);

// The listening socket's options: the port is this program's alone (no
// second listener may share it), and free again at once after a stop.
void editor_listen_options(unsigned long long sock);

// The reason of the last failed socket call.
std::string editor_socket_error();

// A connection's socket (as the server library gives it).
// Waits up to MS milliseconds for SOCK to take bytes (WRITE) or give them:
// 1 when it does (or is closed), 0 when the time ran out, -1 on an error.
int editor_socket_wait(unsigned long long sock, bool write, int ms);
// One recv or send: the bytes moved, 0 at the end, -1 on an error.
long long editor_socket_recv(unsigned long long sock, char *buf, size_t n);
long long editor_socket_send(unsigned long long sock, const char *buf, size_t n);
// Ends the sending side, or (BOTH) both: a thread waiting on it wakes.
void editor_socket_shutdown(unsigned long long sock, bool both);
void editor_socket_close(unsigned long long sock);
// A connection's options: each answer sent at once (no delay for the
// client's acknowledgement).
void editor_connection_options(unsigned long long sock);

// Calls STOP on a thread of its own when the user stops the program
// (Ctrl+C, SIGTERM). Before any other thread starts.
void editor_on_stop(void (*stop)(void *), void *arg);
