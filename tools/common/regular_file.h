// Reading a file the tools were given (a configuration, a script, a
// recording): a regular file only, opened without blocking, so that a FIFO or
// a device named by mistake is refused at once instead of holding the tool
// up or filling its memory. POSIX only.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace regular_file {

// Appends the whole file at PATH to *TEXT. False with the system's reason in
// *REASON, or "it is a folder" / "it is not a regular file".
inline bool read(const std::string &path, std::string *text, std::string *reason)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        close(fd);
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace regular_file
