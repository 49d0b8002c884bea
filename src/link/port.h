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

// Reads one byte: a byte that is already there is taken at once, with one
// call of the system; only when none is there does it wait, at most 100 ms.
// Returns 1 with the byte, 0 when none arrived in time, -1 when the port
// failed (a vanished device).
int port_read_byte(port_handle h, unsigned char *out);

// The same for a caller that expects no byte to be there yet (it has just
// answered a frame, or the line was quiet): it waits first and then reads,
// which saves the read that would find nothing.
int port_wait_byte(port_handle h, unsigned char *out);

// Writes up to LEN bytes, waiting while the port is busy. Returns the count
// the port accepted (> 0), 0 when it took nothing for a long while, -1 on error.
int port_write(port_handle h, const void *bytes, int len);

// Makes a write of another thread that the port holds up return now (it
// fails). Main thread, at the stop, while the reader may still be in a write.
// POSIX writes give up on their own after a second; nothing to do there.
void port_cancel_io(port_handle h);

// Closes the port. Main thread, after the reader has ended.
void port_close(port_handle h);

// Who made the device behind a port, as the system tells it for a USB
// serial adapter: the vendor's and product's numbers (four hexadecimal
// digits each, "0403") and the device's serial number (empty for an adapter
// that has none). A device without such an identity (a pseudo-terminal, a
// built-in port) has vendor empty.
#define PORT_ID_TEXT 64
struct port_identity {
    char vendor[8];
    char product[8];
    char serial[PORT_ID_TEXT];
};

// The identity of the open port's device: 1 with it in *OUT, 0 (and *OUT
// empty) for a device without one, and always 0 where the system does not
// tell it (Windows). Reader thread, right after port_open.
int port_identify(port_handle h, port_identity *out);

// The same for the device the port NAME (as port_open takes it) leads to
// now, without opening it: 1 with an identity, 0 for a device without one,
// -1 when nothing is there under the name (or on Windows).
int port_identify_name(const char *name, port_identity *out);

// The same for the character device MAJOR:MINOR as the sysfs tree under
// SYSFS_ROOT ("/sys" for the system's own) tells it: the device's entry
// (SYSFS_ROOT/dev/char/MAJOR:MINOR) and the first folder above it that has
// the USB numbers (idVendor, idProduct, and serial when there is one).
// Any thread.
int port_identify_in(const char *sysfs_root, unsigned major, unsigned minor, port_identity *out);

// How many calls of the system port_read_byte, port_wait_byte and port_write
// have made in this process so far (reads, waits, writes, state checks),
// counted as they are made. Any thread.
uint64_t port_calls();

// How many of the waits of port_read_byte and port_wait_byte have ended
// with no byte in this process so far: the time-outs of a quiet line, each
// a turn of the reader with nothing to read. Any thread.
uint64_t port_quiet_waits();
