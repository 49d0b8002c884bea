#include "support/platform.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

int plat_remove_file(const char *path)
{
    DWORD attrs = GetFileAttributesA(path);
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return 1;  // nothing there
    // DeleteFile refuses read-only files: clear the attribute first.
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesA(path, attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (DeleteFileA(path))
        return 1;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
}

void plat_localtime(std::time_t t, std::tm *out)
{
    localtime_s(out, &t);
}

void plat_stdout_put_nowait(char c)
{
    // Only a console or a file takes a byte without waiting; a pipe that
    // nobody drains would block the write, so pipes (and devices) get nothing.
    // The handle behind the C runtime's descriptor 1, which follows a
    // redirection made with _dup2.
    intptr_t osf = _get_osfhandle(_fileno(stdout));
    HANDLE h = reinterpret_cast<HANDLE>(osf);
    if (osf == -1 || h == nullptr || h == INVALID_HANDLE_VALUE)
        return;
    DWORD type = GetFileType(h);
    DWORD mode = 0;
    if (type != FILE_TYPE_DISK && !(type == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)))
        return;
    DWORD done = 0;
    WriteFile(h, &c, 1, &done, nullptr);
}

std::FILE *plat_fopen_regular(const char *path, int append)
{
    // CreateFile does not open a folder (that needs backup semantics) and
    // does not wait on a pipe's other end; GetFileType then tells a disk file
    // from a device (console, NUL, a port) or a pipe.
    HANDLE h = CreateFileA(path, append ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           append ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                             append ? _O_WRONLY | _O_APPEND | _O_TEXT : _O_RDONLY | _O_TEXT);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, append ? "a" : "r");
    if (!f)
        _close(fd);  // closes the handle too
    return f;
}
