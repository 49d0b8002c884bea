// The few operating-system services outside the serial port that differ by
// platform. One source file per platform implements them; the build picks one.
#pragma once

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
