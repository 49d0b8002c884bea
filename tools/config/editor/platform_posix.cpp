/*
 * Implements the editor's system calls with POSIX and Linux functions. Failure comes back as the
 * return value, and the file functions also put the errno text in WHY. A new file is written in
 * full and flushed before success is reported, and a failed write or flush removes it again.
 */
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <unistd.h>

extern char **environ;

bool editor_random(unsigned char *buf, size_t n)
{
    size_t got = 0;
    // getrandom can be interrupted or return fewer bytes than asked, so the loop goes on from what
    // it has.
    while (got < n) {
        const ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool editor_replace(const std::string &temp, const std::string &target, std::string *why)
{
    if (std::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    *why = std::strerror(errno);
    return false;
}

bool editor_write_new(const std::string &path, const std::string &text, std::string *why)
{
    // O_EXCL makes an existing file an error, so the unlink calls below only concern a file
    // created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        // The reason is taken before close and unlink, which can change errno.
        if (w <= 0) {
            *why = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        *why = std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool editor_open_browser(const std::string &url)
{
    const char *argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid;
    return posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char *const *>(argv), environ) == 0;
}

std::string editor_socket_error()
{
    return std::strerror(errno);
}

void editor_listen_options(unsigned long long sock)
{
    const int yes = 1;
    // Without this, bind can fail while connections of an earlier run are still in TIME_WAIT.
    setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}
