#include "support/platform.h"
#include "support/platform_win32.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// Set once at start, before the reader thread runs; read by both threads.
std::atomic<int> utf8_paths{1};

// Strict UTF-8: no overlong forms, no surrogate halves, nothing above
// U+10FFFF, no cut sequence. The system's own check differs between
// versions, so the decision is made here, the same everywhere.
bool valid_utf8(const unsigned char *s)
{
    while (*s) {
        const unsigned c = *s++;
        if (c < 0x80)
            continue;
        int more;
        unsigned min, cp;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        for (; more > 0; more--) {
            if ((*s & 0xC0) != 0x80)
                return false;  // also the terminator: a cut sequence
            cp = (cp << 6) | (*s++ & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    }
    return true;
}

}  // namespace

void plat_set_utf8_paths(int on)
{
    utf8_paths.store(on ? 1 : 0, std::memory_order_relaxed);
}

int plat_path_valid(const char *path)
{
    if (!utf8_paths.load(std::memory_order_relaxed))
        return 1;
    return valid_utf8(reinterpret_cast<const unsigned char *>(path)) ? 1 : 0;
}

int plat_wide_path(const char *path, std::wstring *out)
{
    out->clear();
    const bool utf8 = utf8_paths.load(std::memory_order_relaxed) != 0;
    if (utf8 && !valid_utf8(reinterpret_cast<const unsigned char *>(path))) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // The legacy form is what the narrow functions would read: the ANSI
    // code page, where every byte stands for some character.
    const UINT cp = utf8 ? CP_UTF8 : CP_ACP;
    const int n = MultiByteToWideChar(cp, 0, path, -1, nullptr, 0);
    if (n <= 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    out->resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(cp, 0, path, -1, out->data(), n) != n) {
        out->clear();
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    out->resize(static_cast<size_t>(n - 1));  // without the terminator
    return 1;
}

namespace {

// The host function NAME, or null.
void *host_function(const char *name)
{
    HMODULE host = GetModuleHandleW(L"XPLM_64.dll");
    FARPROC f = host ? GetProcAddress(host, name) : nullptr;
    if (!f)
        f = GetProcAddress(GetModuleHandleW(nullptr), name);
    return reinterpret_cast<void *>(f);
}

}  // namespace

plat_feature_functions plat_host_features()
{
    plat_feature_functions f;
    f.has = reinterpret_cast<int (*)(const char *)>(host_function("XPLMHasFeature"));
    f.is_enabled = reinterpret_cast<int (*)(const char *)>(host_function("XPLMIsFeatureEnabled"));
    f.enable = reinterpret_cast<void (*)(const char *, int)>(host_function("XPLMEnableFeature"));
    return f;
}

int plat_remove_file(const char *path)
{
    std::wstring wide;
    if (!plat_wide_path(path, &wide))
        return 0;  // a name that cannot be meant: nothing of it is touched
    DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return 1;  // nothing there
    // DeleteFile refuses read-only files: clear the attribute first.
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(wide.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (DeleteFileW(wide.c_str()))
        return 1;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
}

void plat_localtime(std::time_t t, std::tm *out)
{
    localtime_s(out, &t);
}

namespace {

// The handle behind descriptor 1 when the plugin started; null when none,
// and null too when it is neither a console nor a file: a pipe that nobody
// drains would block the write, so pipes (and devices) get nothing.
std::atomic<HANDLE> held_stdout{nullptr};

// The system calls of plat_stdout_put_nowait; any thread adds.
std::atomic<uint64_t> stdout_calls{0};

}  // namespace

void plat_stdout_hold()
{
    intptr_t osf = _get_osfhandle(_fileno(stdout));
    HANDLE h = reinterpret_cast<HANDLE>(osf);
    if (osf == -1 || h == nullptr || h == INVALID_HANDLE_VALUE) {
        held_stdout.store(nullptr);
        return;
    }
    // Only a console or a file takes a byte without waiting. A handle's kind
    // does not change: it is asked once, here, and not for every dot.
    DWORD type = GetFileType(h);
    DWORD mode = 0;
    const bool at_once = type == FILE_TYPE_DISK || (type == FILE_TYPE_CHAR && GetConsoleMode(h, &mode));
    held_stdout.store(at_once ? h : nullptr);
}

void plat_stdout_release()
{
    held_stdout.store(nullptr);
}

void plat_stdout_put_nowait(char c)
{
    // The handle behind the C runtime's descriptor 1, and only while it is
    // still the one held at the start: a descriptor of ours that took
    // descriptor 1 after the standard output closed is never written.
    const HANDLE held = held_stdout.load(std::memory_order_relaxed);
    if (held == nullptr)
        return;
    intptr_t osf = _get_osfhandle(_fileno(stdout));
    HANDLE h = reinterpret_cast<HANDLE>(osf);
    if (osf == -1 || h != held)
        return;
    DWORD done = 0;
    stdout_calls.fetch_add(1, std::memory_order_relaxed);
    WriteFile(h, &c, 1, &done, nullptr);
}

uint64_t plat_stdout_calls()
{
    return stdout_calls.load(std::memory_order_relaxed);
}

void plat_block_broken_pipe()
{
    // Windows has no SIGPIPE: a write to a broken pipe fails.
}

namespace {

// The system's words for the error CODE into OUT, without the line end and
// the full stop that the system puts after them.
void system_reason(DWORD code, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    char buf[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.'))
        n--;
    if (n == 0) {
        std::snprintf(out, size, "system error %lu", static_cast<unsigned long>(code));
        return;
    }
    buf[n] = '\0';
    std::snprintf(out, size, "%s", buf);
}

void say(char *out, size_t size, const char *text)
{
    if (out && size > 0)
        std::snprintf(out, size, "%s", text);
}

}  // namespace

std::FILE *plat_fopen_regular(const char *path, int append)
{
    return plat_fopen_regular_why(path, append, nullptr, 0, nullptr);
}

std::FILE *plat_fopen_regular_why(const char *path, int append, char *why, size_t size, int *missing)
{
    if (missing)
        *missing = 0;
    // CreateFile does not open a folder (that needs backup semantics) and
    // does not wait on a pipe's other end; GetFileType then tells a disk file
    // from a device (console, NUL, a port) or a pipe.
    std::wstring wide;
    if (!plat_wide_path(path, &wide)) {
        system_reason(GetLastError(), why, size);
        return nullptr;
    }
    HANDLE h = CreateFileW(wide.c_str(), append ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           append ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        const DWORD attrs = GetFileAttributesW(wide.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            say(why, size, "Is a directory");
        } else {
            system_reason(err, why, size);
            if (missing)
                *missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        }
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        say(why, size, "not a regular file");
        return nullptr;
    }
    int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), append ? _O_WRONLY | _O_APPEND | _O_TEXT : _O_RDONLY | _O_TEXT);
    if (fd == -1) {
        system_reason(GetLastError(), why, size);
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, append ? "a" : "r");
    if (!f) {
        say(why, size, "the C runtime could not open a stream");
        _close(fd);  // closes the handle too
    }
    return f;
}

size_t plat_fwrite_direct(std::FILE *f, const char *bytes, size_t n, char *why, size_t size)
{
    // The C runtime's own write: in text mode it writes each line end as CR
    // LF, as the stream would have.
    const int fd = _fileno(f);
    size_t done = 0;
    while (done < n) {
        const size_t left = n - done;
        const unsigned piece = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
        const int w = _write(fd, bytes + done, piece);
        if (w <= 0) {
            if (w < 0 && errno == ENOSPC)
                say(why, size, "No space left on device");
            else if (w < 0)
                std::snprintf(why, size, "%s", std::strerror(errno));
            else
                say(why, size, "nothing was written");
            break;
        }
        done += static_cast<size_t>(w);
    }
    return done;
}

static_assert(sizeof(SRWLOCK) == sizeof(void *), "an SRWLOCK fits the lock's place");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void *), "a CONDITION_VARIABLE fits the condition's place");

void plat_cond_init(plat_cond *c)
{
    // The system's conditions time their waits on the tick count, which
    // setting the clock does not move.
    InitializeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&c->opaque));
}

void plat_lock_take(plat_lock *l)
{
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&l->opaque));
}

void plat_lock_give(plat_lock *l)
{
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&l->opaque));
}

int plat_cond_wait(plat_cond *c, plat_lock *l, int timeout_ms)
{
    const DWORD ms = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    if (SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&c->opaque),
                                  reinterpret_cast<PSRWLOCK>(&l->opaque), ms, 0))
        return 1;
    return GetLastError() == ERROR_TIMEOUT ? 0 : 1;
}

void plat_cond_signal(plat_cond *c)
{
    WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&c->opaque));
}

void plat_cond_broadcast(plat_cond *c)
{
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&c->opaque));
}
