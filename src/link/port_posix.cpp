#include "link/port.h"

#include "config/config.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int READ_TIMEOUT_MS = 100;
// A port that takes no byte for this long is treated as gone: a real UART
// without flow control always drains, so only a stalled peer gets here.
constexpr int WRITE_STALL_MS = 1000;

speed_t baud_constant(int baud)
{
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 230400:
        return B230400;
    default:
        return B115200;
    }
}

int configure(int fd, int baud)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return 0;
    // Raw: no echo, no line editing, no signals, no character translation.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                          IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // 8N1, no hardware flow control, modem lines ignored, receiver on, and
    // no hang-up when we close.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    cfsetispeed(&tio, baud_constant(baud));
    cfsetospeed(&tio, baud_constant(baud));
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return 0;
    // Applied twice, as some USB adapters take the first call only in part.
    tcsetattr(fd, TCSANOW, &tio);
    return 1;
}

// Reads the one-line sysfs attribute FOLDER/NAME into OUT (SIZE bytes),
// without its line end. Returns 1 when it was read and is not empty.
int read_attribute(const char *folder, const char *name, char *out, size_t size)
{
    out[0] = '\0';
    char path[PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s/%s", folder, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return 0;
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return 0;
    ssize_t got;
    do {
        got = read(fd, out, size - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0)
        return 0;
    size_t len = static_cast<size_t>(got);
    while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\r' || out[len - 1] == ' '))
        len--;
    out[len] = '\0';
    return len > 0;
}

// Why the last port_open of this thread failed.
thread_local int last_error = 0;

// The system calls of the reading and writing functions; any thread adds.
std::atomic<uint64_t> calls{0};
std::atomic<uint64_t> quiet_waits{0};

void count_call()
{
    calls.fetch_add(1, std::memory_order_relaxed);
}

// One read of the non-blocking descriptor: 1 with the byte, 0 when none is
// there, -1 when the device went away (end of file, an error).
int read_now(int fd, unsigned char *out)
{
    count_call();
    ssize_t n = read(fd, out, 1);
    if (n == 1)
        return 1;
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1;
}

}  // namespace

int port_open(const char *name, int baud, port_handle *out)
{
    *out = PORT_NONE;
    // "/dev/ttyUSB0" is taken as it is; "ttyUSB0" is looked for under /dev.
    char path[CONFIG_PORT_MAX + 8];
    int n = name[0] == '/' ? std::snprintf(path, sizeof path, "%s", name)
                           : std::snprintf(path, sizeof path, "/dev/%s", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        last_error = ENAMETOOLONG;
        return 0;
    }

    // Non-blocking so that the open cannot hang on a modem line; reads and
    // writes are tried at once and wait with poll only when they find the
    // line empty or full.
    int fd;
    do {
        fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // EBUSY: another program holds the tty in exclusive mode.
        last_error = errno == EBUSY ? PORT_IN_USE : errno;
        return 0;
    }
    // Only a terminal is a port, and only a port is locked: a lock taken on
    // /dev/null or a file, which every program may share, would keep out the
    // next program that locks it, and tell "in use" for what is no port.
    termios probe{};
    if (tcgetattr(fd, &probe) != 0) {
        last_error = errno;
        close(fd);
        return 0;
    }
    // For this process alone, as serial tools that offer exclusive access
    // do: the lock keeps out every program that locks its ports (and a second
    // plugin), the tty's exclusive mode every other opener. The lock comes
    // first: a port that another program holds must keep its mode.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        last_error = errno == EWOULDBLOCK ? PORT_IN_USE : errno;
        close(fd);
        return 0;
    }
    ioctl(fd, TIOCEXCL);
    *out = fd;
    if (!configure(fd, baud)) {
        last_error = errno;
        return 0;
    }
    return 1;
}

int port_other_system()
{
    return PORT_NAME_WINDOWS;
}

const char *port_other_system_text()
{
    return "a Windows port name; on Linux the port is a device such as /dev/ttyUSB0 or a link in /dev/serial/by-id/";
}

int port_last_error()
{
    return last_error;
}

void port_error_text(int error, char *buf, int size)
{
    if (error == PORT_IN_USE) {
        std::snprintf(buf, static_cast<size_t>(size), "in use by another program");
        return;
    }
    char tmp[128];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char *text = strerror_r(error, tmp, sizeof tmp);
#else
    const char *text = strerror_r(error, tmp, sizeof tmp) == 0 ? tmp : "unknown error";
#endif
    std::snprintf(buf, static_cast<size_t>(size), "%s", text);
}

int port_wait_byte(port_handle h, unsigned char *out)
{
    int fd = static_cast<int>(h);
    pollfd p{fd, POLLIN, 0};
    count_call();
    int r = poll(&p, 1, READ_TIMEOUT_MS);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0) {
        quiet_waits.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (p.revents & POLLIN)
        return read_now(fd, out);
    return -1;  // POLLHUP, POLLERR, POLLNVAL
}

int port_read_byte(port_handle h, unsigned char *out)
{
    // The descriptor is non-blocking: a byte that waits is read at once, and
    // only a read that finds none waits for one.
    int got = read_now(static_cast<int>(h), out);
    if (got != 0)
        return got;
    return port_wait_byte(h, out);
}

int port_write(port_handle h, const void *bytes, int len)
{
    int fd = static_cast<int>(h);
    for (;;) {
        count_call();
        ssize_t n = write(fd, bytes, static_cast<size_t>(len));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return -1;
        pollfd p{fd, POLLOUT, 0};
        count_call();
        int r = poll(&p, 1, WRITE_STALL_MS);
        if (r == 0)
            return 0;
        if (r < 0 && errno != EINTR)
            return -1;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return -1;
    }
}

void port_cancel_io(port_handle) { }

void port_close(port_handle h)
{
    if (h == PORT_NONE)
        return;
    // The exclusive mode stays with the tty while any other descriptor of it
    // is open: it is given up first, the lock goes with the descriptor.
    ioctl(static_cast<int>(h), TIOCNXCL);
    close(static_cast<int>(h));
}

int port_identify_in(const char *sysfs_root, unsigned major, unsigned minor, port_identity *out)
{
    *out = port_identity{};
    char root[PATH_MAX], entry[PATH_MAX], folder[PATH_MAX];
    if (!realpath(sysfs_root, root))
        return 0;
    int n = std::snprintf(entry, sizeof entry, "%s/dev/char/%u:%u", root, major, minor);
    if (n < 0 || static_cast<size_t>(n) >= sizeof entry || !realpath(entry, folder))
        return 0;  // no entry: a pseudo-terminal, or no sysfs
    // From the tty's folder up to the USB device's (a tty of a USB adapter
    // sits below the adapter's interface, which sits below the device), never
    // above the tree's root.
    const size_t root_len = std::strlen(root);
    if (std::strncmp(folder, root, root_len) != 0 || folder[root_len] != '/')
        return 0;
    for (;;) {
        port_identity id{};
        if (read_attribute(folder, "idVendor", id.vendor, sizeof id.vendor) &&
            read_attribute(folder, "idProduct", id.product, sizeof id.product)) {
            read_attribute(folder, "serial", id.serial, sizeof id.serial);
            *out = id;
            return 1;
        }
        char *slash = std::strrchr(folder, '/');
        if (!slash || static_cast<size_t>(slash - folder) <= root_len)
            return 0;
        *slash = '\0';
    }
}

int port_identify_name(const char *name, port_identity *out)
{
    *out = port_identity{};
    char path[CONFIG_PORT_MAX + 8];
    int n = name[0] == '/' ? std::snprintf(path, sizeof path, "%s", name)
                           : std::snprintf(path, sizeof path, "/dev/%s", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return -1;
    // O_PATH finds the device without opening it: its driver is not asked.
    int fd;
    do {
        fd = open(path, O_PATH | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    const int got = fstat(fd, &st);
    close(fd);
    if (got != 0)
        return -1;
    if (!S_ISCHR(st.st_mode))
        return 0;
    return port_identify_in("/sys", major(st.st_rdev), minor(st.st_rdev), out);
}

int port_identify(port_handle h, port_identity *out)
{
    *out = port_identity{};
    struct stat st;
    if (h == PORT_NONE || fstat(static_cast<int>(h), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return port_identify_in("/sys", major(st.st_rdev), minor(st.st_rdev), out);
}

uint64_t port_calls()
{
    return calls.load(std::memory_order_relaxed);
}

uint64_t port_quiet_waits()
{
    return quiet_waits.load(std::memory_order_relaxed);
}
