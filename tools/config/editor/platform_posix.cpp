#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

bool editor_file_facts_of(const std::string &path, editor_file_facts *facts, std::string *why)
{
    *facts = editor_file_facts{};
    facts->target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        *why = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link: its target, which may not be there yet.
        char *real = ::realpath(path.c_str(), nullptr);
        if (real) {
            facts->target = real;
            std::free(real);
        } else {
            char to[4096];
            const ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
            if (n <= 0) {
                *why = std::strerror(errno);
                return false;
            }
            to[n] = 0;
            const std::string dir = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
            facts->target = to[0] == '/' ? std::string(to) : dir + to;
        }
        if (::stat(facts->target.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return true;
            *why = std::strerror(errno);
            return false;
        }
    }
    facts->exists = true;
    facts->mode = st.st_mode & 07777;
    facts->uid = st.st_uid;
    facts->gid = st.st_gid;
    // Write permission as the owner meant it (root may write anything).
    facts->read_only = (st.st_mode & 0222) == 0 || (::access(facts->target.c_str(), W_OK) != 0 && errno == EACCES);
    return true;
}

bool editor_write_new(const std::string &path, const std::string &text, const editor_file_facts *like, std::string *why)
{
    // A new file of its own as the process's mask makes it; a replacement
    // private until it has the replaced file's owner and mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, like ? 0600 : 0666);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    auto failed = [&] {
        *why = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    };
    if (like && like->exists) {
        // The owner where this user may set it, at least the group.
        if (::fchown(fd, like->uid, like->gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), like->gid);
        if (::fchmod(fd, like->mode) != 0)
            return failed();
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return failed();
        done += static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0)
        return failed();
    if (::close(fd) != 0) {
        *why = std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool editor_open_browser(const std::string &url, std::string *folder)
{
    char dir[] = "/tmp/tavu-open-XXXXXX";
    if (!::mkdtemp(dir))
        return false;  // mkdtemp makes the folder 0700: the page is this user's alone
    *folder = dir;
    const std::string page = std::string(dir) + "/tavu-config.html";
    std::string why;
    const std::string html =
        "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + url +
        "\"><title>tavu configuration editor</title><a href=\"" + url + "\">tavu configuration editor</a>\n";
    if (!editor_write_new(page, html, nullptr, &why))
        return false;
    const char *argv[] = {"xdg-open", page.c_str(), nullptr};
    // The stop signals, which this program takes on a thread of its own,
    // reach the browser as usual.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    const int r = posix_spawnp(&pid, "xdg-open", nullptr, &attr, const_cast<char *const *>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (r != 0)
        return false;
    // xdg-open ends once it has handed the page on: waited for aside.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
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

int editor_socket_wait(unsigned long long sock, bool write, int ms)
{
    pollfd p{static_cast<int>(sock), static_cast<short>(write ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
}

long long editor_socket_recv(unsigned long long sock, char *buf, size_t n)
{
    for (;;) {
        const ssize_t r = ::recv(static_cast<int>(sock), buf, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

long long editor_socket_send(unsigned long long sock, const char *buf, size_t n)
{
    for (;;) {
        const ssize_t r = ::send(static_cast<int>(sock), buf, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

void editor_socket_shutdown(unsigned long long sock, bool both)
{
    ::shutdown(static_cast<int>(sock), both ? SHUT_RDWR : SHUT_WR);
}

void editor_socket_close(unsigned long long sock)
{
    ::close(static_cast<int>(sock));
}

void editor_connection_options(unsigned long long sock)
{
    const int yes = 1;
    setsockopt(static_cast<int>(sock), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

void editor_on_stop(void (*stop)(void *), void *arg)
{
    // The signals go to one thread that waits for them: the stop may then
    // take locks, which a signal handler may not.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);  // the only thread yet: its mask is every later thread's
    std::thread([set, stop, arg] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        stop(arg);
    }).detach();
}
