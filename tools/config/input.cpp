/*
 * Reads a whole file into a string in pieces of 64 KiB and, when that fails, finds a reason a user
 * can act on. After a failed open the system's reason is taken first, then the path is looked at
 * again, and what it turns out to be replaces that reason.
 */
#include "input.h"

#include "support/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include "support/platform_win32.h"

#include <windows.h>

#include <string>
#endif

namespace {

// Why a path that exists is not a file to read, or "" when it is one.
std::string kind_refused(const std::string &path)
{
#ifdef _WIN32
    // The name as the open took it: UTF-8, turned into UTF-16.
    std::wstring wide;
    if (!plat_wide_path(path.c_str(), &wide))
        return "";
    // Folders are told by their attributes, because CreateFileW does not open one without a
    // special flag.
    const DWORD attr = GetFileAttributesW(wide.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
        return "it is a folder, not a file";
    // Access 0 asks only for information about the object, so no right to read its data is needed.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type == FILE_TYPE_PIPE)
        return "it is a pipe, not a file";
    if (type != FILE_TYPE_DISK)
        return "it is a device, not a file";
    return "";
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return "";
    if (S_ISDIR(st.st_mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(st.st_mode))
        return "it is a FIFO (a named pipe), not a file";
    if (S_ISSOCK(st.st_mode))
        return "it is a socket, not a file";
    return "it is a device, not a file";
#endif
}

// Must be called right after the failure: a later system call may overwrite the error it reads.
std::string system_reason()
{
#ifdef _WIN32
    const DWORD e = GetLastError();
    char buf[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, buf, sizeof buf,
                             nullptr);
    // Windows ends its messages with a full stop and CR LF, which would break up the caller's
    // line.
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.'))
        buf[--n] = '\0';
    if (n == 0)
        std::snprintf(buf, sizeof buf, "system error %lu", static_cast<unsigned long>(e));
    return buf;
#else
    return std::strerror(errno);
#endif
}

}  // namespace

bool input_read(const std::string &path, std::string *text, std::string *why)
{
    text->clear();
    errno = 0;
    std::FILE *f = plat_fopen_regular(path.c_str(), 0);
    if (!f) {
        // Saved before kind_refused, whose own system calls would change the error.
        const std::string reason = system_reason();
        const std::string kind = kind_refused(path);
        *why = kind.empty() ? reason : kind;
        return false;
    }
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, got);
    // A read error also ends the loop; TEXT then holds only the part read so far.
    const bool failed = std::ferror(f) != 0;
    if (failed)
        *why = system_reason();
    std::fclose(f);
    return !failed;
}
