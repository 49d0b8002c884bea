/*
 * Implements the editor's system calls with the Windows API. Paths arrive as UTF-8 and are widened
 * before each file call, so a name that cannot be converted fails before anything on disk is
 * touched. File and socket errors go through one helper that turns a system code into text.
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

std::string last_error_text(DWORD code)
{
    char buf[256];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                   sizeof buf, nullptr);
    std::string s(buf, n);
    // "Access is denied.\r\n" becomes "Access is denied". A code without a message gives n = 0 and
    // so an empty string, which is reported as "error" and the number.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

}  // namespace

bool editor_random(unsigned char *buf, size_t n)
{
    // The null algorithm handle is allowed only together with this flag; 0 is the success status.
    return BCryptGenRandom(nullptr, buf, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool editor_replace(const std::string &temp, const std::string &target, std::string *why)
{
    std::wstring from, to;
    if (!plat_wide_path(temp.c_str(), &from) || !plat_wide_path(target.c_str(), &to)) {
        *why = "the name is not UTF-8";
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *why = last_error_text(GetLastError());
    return false;
}

bool editor_write_new(const std::string &path, const std::string &text, std::string *why)
{
    std::wstring wide;
    if (!plat_wide_path(path.c_str(), &wide)) {
        *why = "the name is not UTF-8";
        return false;
    }
    // CREATE_NEW fails on an existing file, so the deletion below never hits an older one.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = last_error_text(GetLastError());
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(h);
    // Saved before CloseHandle, which can overwrite it.
    const DWORD code = GetLastError();
    // The file was opened without sharing, so it must be closed before DeleteFileW can remove it.
    CloseHandle(h);
    if (!ok) {
        *why = last_error_text(code);
        DeleteFileW(wide.c_str());
        return false;
    }
    return true;
}

bool editor_open_browser(const std::string &url)
{
    std::wstring wide;
    if (!plat_wide_path(url.c_str(), &wide))
        return false;
    // The returned handle is really a number, and values above 32 mean success.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) >
           32;
}

std::string editor_socket_error()
{
    return last_error_text(static_cast<DWORD>(WSAGetLastError()));
}

void editor_listen_options(unsigned long long sock)
{
    const BOOL yes = TRUE;
    // On Windows SO_REUSEADDR would let another socket bind the same port, so exclusive use is
    // requested instead.
    setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes),
               sizeof yes);
}
