// The few operating-system services outside the serial port that differ by
// platform. One source file per platform implements them; the build picks one.
#pragma once

#include <cstdio>
#include <ctime>

// Deletes a file, also when it is read-only. A missing file is no error.
// Returns 1 when the file is gone afterwards, 0 otherwise. Any thread.
int plat_remove_file(const char *path);

// Thread-safe conversion of a time to local calendar time. Any thread.
void plat_localtime(std::time_t t, std::tm *out);

// Writes one progress character to standard output only when it can be taken
// at once; otherwise it is dropped. Never waits: a standard output that
// nobody reads must not hold up the caller. Any thread.
void plat_stdout_put_nowait(char c);

// Opens PATH as a stdio stream, for reading (APPEND 0) or for appending,
// created when missing (APPEND 1), in text mode. Only a regular file is
// opened, and the open itself never waits: a FIFO, a device (a link to
// /dev/zero, a console, a pipe), a directory or a missing file gives nullptr,
// as a file that cannot be opened. Any thread.
std::FILE *plat_fopen_regular(const char *path, int append);
