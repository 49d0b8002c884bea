/*
 * Carries out the editor's file, browser, socket and stop requests through Win32 and Winsock.
 * Paths arrive as UTF-8 and are widened before each file call, so a name that cannot be converted
 * fails early with its own reason. A save first writes a new file with editor_write_new and then
 * moves it into place with editor_replace. Failure reasons come from last_error_text, which serves
 * system and socket codes alike.
 */
#include "platform.h"

#include "support/platform.h"
#include "support/platform_win32.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <cstdio>

namespace {

// FormatMessageA gives the length without the terminating NUL, or 0 when it has no text for the
// code. The trailing period and line end are cut so the reason fits inside a longer message:
// "Access is denied.\r\n" becomes "Access is denied", and a code without text becomes "error N".
std::string last_error_text(DWORD code)
{
    char buf[256];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                   sizeof buf, nullptr);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

}  // namespace

bool editor_random(unsigned char *buf, size_t n)
{
    // A null algorithm handle is valid only together with this flag; status 0 is success.
    return BCryptGenRandom(nullptr, buf, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool editor_replace(const std::string &temp, const std::string &target, std::string *why)
{
    std::wstring from, to;
    if (!plat_wide_path(temp.c_str(), &from) || !plat_wide_path(target.c_str(), &to)) {
        *why = "the name is not UTF-8";
        return false;
    }
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // which could be seen half done.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *why = last_error_text(GetLastError());
    return false;
}

bool editor_file_facts_of(const std::string &path, editor_file_facts *facts, std::string *why)
{
    *facts = editor_file_facts{};
    facts->target = path;
    std::wstring wide;
    if (!plat_wide_path(path.c_str(), &wide)) {
        *why = "the name is not UTF-8";
        return false;
    }
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // A missing file or folder is an answer, not a failure: the result is true with exists
        // left false.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return true;
        *why = last_error_text(code);
        return false;
    }
    facts->exists = true;
    facts->read_only = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

bool editor_write_new(const std::string &path, const std::string &text, const editor_file_facts *, std::string *why)
{
    std::wstring wide;
    if (!plat_wide_path(path.c_str(), &wide)) {
        *why = "the name is not UTF-8";
        return false;
    }
    // CREATE_NEW fails if the name is already taken, so a leftover must be removed first. Share
    // mode 0 keeps others from opening the file until it is closed.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = last_error_text(GetLastError());
        return false;
    }
    DWORD written = 0;
    // The flush comes before success is reported, so the data is on disk before a caller renames
    // the file over the old one.
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(h);
    // Taken before CloseHandle, which may overwrite the thread's last error. The handle must also
    // be closed before DeleteFileW, as it shares no delete access.
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) {
        *why = last_error_text(code);
        DeleteFileW(wide.c_str());
        return false;
    }
    return true;
}

bool editor_open_browser(const std::string &url, std::string *folder)
{
    // A page in a folder of the user's own temporary folder leads the
    // browser to URL: the token is on no command line.
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    unsigned char r[8];
    if (n == 0 || n > MAX_PATH || !editor_random(r, sizeof r))
        return false;
    std::wstring dir(temp, n);
    dir += L"tavu-open-";
    // Each byte gives two hex digits, high half first: 0x3f adds "3f", so 8 bytes make a 16-digit
    // suffix. CreateDirectoryW fails if that name exists.
    for (unsigned char c : r)
        dir += L"0123456789abcdef"[c >> 4], dir += L"0123456789abcdef"[c & 15];
    if (!CreateDirectoryW(dir.c_str(), nullptr))
        return false;
    const std::wstring page = dir + L"\\tavu-config.html";
    std::string page_utf8, why;
    // With length -1 the count includes the terminating NUL.
    const int len = WideCharToMultiByte(CP_UTF8, 0, page.c_str(), -1, nullptr, 0, nullptr, nullptr);
    page_utf8.resize(len > 0 ? static_cast<size_t>(len) : 0);
    if (len <= 0 || !WideCharToMultiByte(CP_UTF8, 0, page.c_str(), -1, page_utf8.data(), len, nullptr, nullptr))
        return false;
    // Drops that NUL; then the 17 characters of "\tavu-config.html" are cut off to leave the
    // folder. It is handed out before the page is written, so the caller has it even if a later
    // step fails.
    page_utf8.pop_back();
    *folder = page_utf8.substr(0, page_utf8.size() - 17);
    const std::string html =
        "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + url +
        "\"><title>tavu configuration editor</title><a href=\"" + url + "\">tavu configuration editor</a>\n";
    if (!editor_write_new(page_utf8, html, nullptr, &why))
        return false;
    // ShellExecuteW reports success as a value above 32.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) >
           32;
}

std::string editor_socket_error()
{
    return last_error_text(static_cast<DWORD>(WSAGetLastError()));
}

void editor_listen_options(unsigned long long sock)
{
    // On Windows SO_REUSEADDR would let another socket bind the same port, so the exclusive option
    // is used instead. It has to be set before the bind.
    const BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes),
               sizeof yes);
}

int editor_socket_wait(unsigned long long sock, bool write, int ms)
{
    WSAPOLLFD p{static_cast<SOCKET>(sock), static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM), 0};
    const int r = WSAPoll(&p, 1, ms);
    // A hang-up or socket error also counts as ready; the next recv or send then reports it.
    return r == SOCKET_ERROR ? -1 : r > 0 ? 1 : 0;
}

long long editor_socket_recv(unsigned long long sock, char *buf, size_t n)
{
    // Winsock takes an int length, so a larger request is capped at 1 << 30 bytes. Callers must go
    // by the returned count, not by n.
    const int r = recv(static_cast<SOCKET>(sock), buf, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
    return r == SOCKET_ERROR ? -1 : r;
}

long long editor_socket_send(unsigned long long sock, const char *buf, size_t n)
{
    const int r = send(static_cast<SOCKET>(sock), buf, static_cast<int>(n > 1 << 30 ? 1 << 30 : n), 0);
    return r == SOCKET_ERROR ? -1 : r;
}

void editor_socket_shutdown(unsigned long long sock, bool both)
{
    shutdown(static_cast<SOCKET>(sock), both ? SD_BOTH : SD_SEND);
}

void editor_socket_close(unsigned long long sock)
{
    closesocket(static_cast<SOCKET>(sock));
}

void editor_connection_options(unsigned long long sock)
{
    const BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(sock), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&yes), sizeof yes);
}

namespace {

// The console's handler has no argument of its own: what it calls is kept
// here, set once before it can run.
struct stop_call {
    void (*fn)(void *) = nullptr;
    void *arg = nullptr;
};
stop_call &the_stop()
{
    static stop_call call;
    return call;
}

BOOL WINAPI on_console_stop(DWORD)
{
    // The system runs this on a thread of its own.
    if (the_stop().fn)
        the_stop().fn(the_stop().arg);
    // TRUE marks the event as handled, so the default handler does not end the process on Ctrl+C
    // while the stop is under way.
    return TRUE;
}

}  // namespace

void editor_on_stop(void (*stop)(void *), void *arg)
{
    // Stored before the handler is registered, so an event arriving at once finds both the
    // function and its argument.
    the_stop() = {stop, arg};
    SetConsoleCtrlHandler(on_console_stop, TRUE);
}
