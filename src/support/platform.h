// The few operating-system services outside the serial port that differ by
// platform. One source file per platform implements them; the build picks one.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <ctime>
#if !defined(_WIN32)
#include <pthread.h>
#endif

// Deletes a file, also when it is read-only. A missing file is no error.
// Returns 1 when the file is gone afterwards, 0 otherwise. Any thread.
int plat_remove_file(const char *path);

// Thread-safe conversion of a time to local calendar time. Any thread.
void plat_localtime(std::time_t t, std::tm *out);

// Takes hold of the standard output as it is now, before anything of ours
// is opened: plat_stdout_put_nowait writes to that one only. A standard output
// that is closed now is never written, even when a descriptor (or handle) of
// ours later takes its number. Call once before the writer starts; release
// after it has ended. Main thread.
void plat_stdout_hold();
void plat_stdout_release();

// Writes one progress character to the standard output held by
// plat_stdout_hold, only when it can be taken at once; otherwise (or when
// none is held) it is dropped. Never waits: a standard output that nobody
// reads must not hold up the caller. One call of the system where the held
// output allows (POSIX: a non-blocking descriptor of its own for a pipe, a
// terminal or a device, the descriptor itself for a file); a thread that
// calls it on POSIX has called plat_block_broken_pipe. Any thread.
void plat_stdout_put_nowait(char c);

// How many calls of the system plat_stdout_put_nowait has made in this
// process so far. Any thread.
uint64_t plat_stdout_calls();

// Keeps a write to a pipe whose reader is gone from raising SIGPIPE on the
// calling thread: the write fails instead. Nothing to do on Windows. Called
// at the start of a thread that writes the held standard output.
void plat_block_broken_pipe();

// Opens PATH as a stdio stream, for reading (APPEND 0) or for appending,
// created when missing (APPEND 1), in text mode. Only a regular file is
// opened, and the open itself never waits: a FIFO, a device (a link to
// /dev/zero, a console, a pipe), a directory or a missing file gives nullptr,
// as a file that cannot be opened. Any thread.
std::FILE *plat_fopen_regular(const char *path, int append);

// As plat_fopen_regular; when no stream comes back, WHY (SIZE bytes) gets the
// reason in words: the system's ("No such file or directory", "Is a
// directory") or "not a regular file". *MISSING, when given, is set to 1 for
// a file that is not there at all, else 0. Any thread.
std::FILE *plat_fopen_regular_why(const char *path, int append, char *why, size_t size, int *missing);

// Writes N bytes to the file of F (a stream from plat_fopen_regular, written
// only through this function) past the stream's buffer, in its mode (text
// mode on Windows writes each line end as CR LF). Returns how many of the N
// bytes the system took; when fewer, WHY (SIZE bytes) gets the system's
// reason ("No space left on device"). Any thread.
size_t plat_fwrite_direct(std::FILE *f, const char *bytes, size_t n, char *why, size_t size);

// A lock and a condition for the threads of one queue. A condition's timed
// wait counts on the monotonic clock: setting the system's clock back or
// forward neither holds a waiter up nor wakes it early.
#if defined(_WIN32)
struct plat_lock {
    void *opaque;  // an SRWLOCK
};
struct plat_cond {
    void *opaque;  // a CONDITION_VARIABLE
};
#define PLAT_LOCK_INIT                                                                                                 \
    {                                                                                                                  \
        nullptr                                                                                                        \
    }
#else
struct plat_lock {
    pthread_mutex_t mutex;
};
struct plat_cond {
    pthread_cond_t cond;
};
#define PLAT_LOCK_INIT                                                                                                 \
    {                                                                                                                  \
        PTHREAD_MUTEX_INITIALIZER                                                                                      \
    }
#endif

// Makes C ready, once before any other use (its clock chosen). Any thread.
void plat_cond_init(plat_cond *c);
void plat_lock_take(plat_lock *l);
void plat_lock_give(plat_lock *l);
// With L held: waits until C is signalled, or at most TIMEOUT_MS on the
// monotonic clock (a negative TIMEOUT_MS waits with no time-out). Returns 0
// when the time ran out, 1 otherwise (a waiter may also wake without a
// signal). L is held again on return.
int plat_cond_wait(plat_cond *c, plat_lock *l, int timeout_ms);
void plat_cond_signal(plat_cond *c);
void plat_cond_broadcast(plat_cond *c);

// How the plugin's paths and the port name are encoded: 1 UTF-8 (the
// default, and what the host hands over with native paths on), 0 the
// system's legacy narrow encoding (on Windows the ANSI code page, for a host
// without native paths). POSIX paths are bytes in either case. Main thread,
// at start, before the reader thread runs.
void plat_set_utf8_paths(int on);

// 1 when PATH can be handed to the system's file functions in the current
// encoding; 0 for a path that is not valid UTF-8 while paths are UTF-8 on
// Windows, where every name is converted to UTF-16 and nothing may be
// guessed. Always 1 on POSIX, where a name is bytes. Any thread.
int plat_path_valid(const char *path);

// The host's feature functions, each null where the host lacks it (an older
// simulator): the module must not import them, or such a host could not load
// it. On Windows they are looked up in XPLM_64.dll, else in the program
// itself (a host linked into it, as in the tests); elsewhere weak references
// do the same. Main thread.
struct plat_feature_functions {
    int (*has)(const char *feature);
    int (*is_enabled)(const char *feature);
    void (*enable)(const char *feature, int on);
};
plat_feature_functions plat_host_features();
