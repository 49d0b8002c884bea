// The serial port as the reader needs it, one implementation per platform
// (port_posix.cpp, port_win32.cpp). The reader logic above it has no
// platform code. All functions but port_close run on the reader thread.
#pragma once

#include <cstdint>

typedef intptr_t port_handle;
constexpr port_handle PORT_NONE = -1;

// port_last_error's code when another program holds the port: it is opened
// for this process alone.
constexpr int PORT_IN_USE = -2;

// The systems a port name can be written for.
enum { PORT_NAME_ANY = 0, PORT_NAME_WINDOWS = 1, PORT_NAME_LINUX = 2 };

// The other system's form of port name (PORT_NAME_WINDOWS on Linux,
// PORT_NAME_LINUX on Windows), and how a name of that form is told. Any thread.
int port_other_system();
const char *port_other_system_text();

// Opens the port NAME at BAUD, 8 data bits, no parity, one stop bit, raw,
// without flow control, reads timing out after 100 ms, for this process
// alone: a port that another program holds is not opened (PORT_IN_USE, or the
// system's own code for it), and no other program opens it while we hold it.
// Stores the handle in *OUT whenever the device was opened, also when its
// settings then fail. Returns 1 when the port is open and configured, 0
// otherwise.
int port_open(const char *name, int baud, port_handle *out);

// The system's code for why port_open failed on this thread (errno,
// GetLastError). Read it right after the failed call.
int port_last_error();

// The system's text for such a code ("No such file or directory"), without
// a line end; a code that means another program holds the port says so
// ("in use by another program"). Any thread.
void port_error_text(int error, char *buf, int size);

// Reads one byte, waiting at most 100 ms. Returns 1 with the byte, 0 when
// none arrived in time, -1 when the port failed (a vanished device).
int port_read_byte(port_handle h, unsigned char *out);

// Writes up to LEN bytes, waiting while the port is busy. Returns the count
// the port accepted (> 0), 0 when it took nothing for a long while, -1 on error.
int port_write(port_handle h, const void *bytes, int len);

// Makes a write of another thread that the port holds up return now (it
// fails). Main thread, at the stop, while the reader may still be in a write.
// POSIX writes give up on their own after a second; nothing to do there.
void port_cancel_io(port_handle h);

// Closes the port. Main thread, after the reader has ended.
void port_close(port_handle h);
