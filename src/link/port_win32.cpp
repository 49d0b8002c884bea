#include "link/port.h"

#include "config/config.h"
#include "support/platform.h"
#include "support/platform_win32.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <windows.h>

namespace {

// The system calls of the reading and writing functions; any thread adds.
std::atomic<uint64_t> calls{0};
std::atomic<uint64_t> quiet_waits{0};

void count_call()
{
    calls.fetch_add(1, std::memory_order_relaxed);
}

// The port's state: false when the port failed. On a vanished device
// ReadFile may busy-wait through its whole time-out and then report "no
// byte" like an idle line, while ClearCommError fails at once
// (ERROR_BAD_COMMAND, or the handle's error).
bool port_alive(HANDLE h)
{
    DWORD errors = 0;
    COMSTAT stat{};
    count_call();
    return ClearCommError(h, &errors, &stat) != 0;
}

// One ReadFile of a byte, which waits up to the read time-out: 1 with the
// byte, 0 when none came, -1 when the read failed.
int read_one(HANDLE h, unsigned char *out)
{
    DWORD got = 0;
    count_call();
    BOOL ok = ReadFile(h, out, 1, &got, nullptr);
    if (got == 1)
        return 1;
    if (!ok)
        return -1;
    quiet_waits.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

}  // namespace

int port_open(const char *name, int baud, port_handle *out)
{
    *out = PORT_NONE;
    // The name is put behind the device namespace prefix ("COM3" becomes
    // "\\.\COM3", which also reaches COM10 and above). Every name the
    // settings keep fits.
    char path[CONFIG_PORT_MAX + 8];
    int n = std::snprintf(path, sizeof path, "\\\\.\\%s", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }

    // The name is converted as every path is (UTF-8 with native paths): a
    // name that is not valid UTF-8 is refused, with the system's reason.
    std::wstring wide;
    if (!plat_wide_path(path, &wide))
        return 0;
    // Not shared: the port is this process's alone while it is open.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    *out = reinterpret_cast<port_handle>(h);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        return 0;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // No software flow control, whatever a program before us left on: the
    // line is binary, and a 0x13 byte from the panel must not stop our replies.
    dcb.fOutX = 0;
    dcb.fInX = 0;
    if (!SetCommState(h, &dcb))
        return 0;
    SetCommState(h, &dcb);  // applied twice; the second result is not needed

    COMMTIMEOUTS to{};
    to.ReadIntervalTimeout = 50;
    to.ReadTotalTimeoutMultiplier = 0;
    to.ReadTotalTimeoutConstant = 100;
    // A write that the line does not take within a second gives up, as on
    // POSIX: a panel that stops reading (a USB device whose firmware hangs)
    // must not hold the reader, and with it the simulator's quit, for ever.
    to.WriteTotalTimeoutMultiplier = 0;
    to.WriteTotalTimeoutConstant = 1000;
    return SetCommTimeouts(h, &to) ? 1 : 0;
}

int port_other_system()
{
    return PORT_NAME_LINUX;
}

const char *port_other_system_text()
{
    return "a Linux device name; on Windows the port is named as the Device Manager shows it, such as COM3";
}

int port_last_error()
{
    return static_cast<int>(GetLastError());
}

void port_error_text(int error, char *buf, int size)
{
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, buf, static_cast<DWORD>(size), nullptr);
    if (n == 0) {
        std::snprintf(buf, static_cast<size_t>(size), "system error %d", error);
        return;
    }
    // The system's texts end in ".\r\n": one line, without its full stop.
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.'))
        buf[--n] = '\0';
    // A COM port that another program has open answers "Access is denied".
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        std::snprintf(buf + n, static_cast<size_t>(size) - n, " (in use by another program)");
}

int port_wait_byte(port_handle ph, unsigned char *out)
{
    HANDLE h = reinterpret_cast<HANDLE>(ph);
    // The port's state first, after a quiet line: a failed check is a failed
    // port, and ReadFile is not called.
    if (!port_alive(h))
        return -1;
    return read_one(h, out);
}

int port_read_byte(port_handle ph, unsigned char *out)
{
    HANDLE h = reinterpret_cast<HANDLE>(ph);
    // While bytes come, the read alone: a byte that waits is taken at once.
    // Only a read that finds nothing (it waited its time-out) asks whether
    // the port failed, so that a vanished device is still told.
    int got = read_one(h, out);
    if (got != 0)
        return got;
    return port_alive(h) ? 0 : -1;
}

int port_write(port_handle ph, const void *bytes, int len)
{
    HANDLE h = reinterpret_cast<HANDLE>(ph);
    DWORD done = 0;
    count_call();
    if (!WriteFile(h, bytes, static_cast<DWORD>(len), &done, nullptr))
        return -1;
    return static_cast<int>(done);
}

void port_cancel_io(port_handle ph)
{
    // The write time-out should end a stalled write, but not every driver
    // keeps to it; cancelling the handle's I/O ends it for certain.
    if (ph != PORT_NONE)
        CancelIoEx(reinterpret_cast<HANDLE>(ph), nullptr);
}

void port_close(port_handle ph)
{
    if (ph != PORT_NONE)
        CloseHandle(reinterpret_cast<HANDLE>(ph));
}

int port_identify(port_handle, port_identity *out)
{
    // A COM port's number stays with its adapter: nothing to compare.
    *out = port_identity{};
    return 0;
}

int port_identify_name(const char *, port_identity *out)
{
    *out = port_identity{};
    return -1;
}

int port_identify_in(const char *, unsigned, unsigned, port_identity *out)
{
    *out = port_identity{};
    return 0;
}

uint64_t port_calls()
{
    return calls.load(std::memory_order_relaxed);
}

uint64_t port_quiet_waits()
{
    return quiet_waits.load(std::memory_order_relaxed);
}
