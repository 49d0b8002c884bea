// The serial ports of a Windows system: the COM ports that the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM names (what Device Manager lists under
// "Ports (COM & LPT)"), each with its driver's device name. A port that
// another program has open refuses to be opened (Access is denied): that
// port is marked; one that opens is closed again at once.
#include "ports.h"

#include <algorithm>
#include <cstdlib>
#include <windows.h>

namespace {

std::string utf8(const wchar_t *text, int length)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

// COM3 before COM10.
unsigned long com_number(const std::string &name)
{
    return name.size() > 3 ? std::strtoul(name.c_str() + 3, nullptr, 10) : 0;
}

}  // namespace

std::vector<port_found> ports_list(const port_places &)
{
    std::vector<port_found> ports;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; i++) {
        wchar_t device[256], com[64];
        DWORD device_len = 256, com_size = sizeof com - sizeof(wchar_t), type = 0;
        const LONG r =
            RegEnumValueW(key, i, device, &device_len, nullptr, &type, reinterpret_cast<BYTE *>(com), &com_size);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        size_t chars = com_size / sizeof(wchar_t);
        com[chars] = L'\0';
        while (chars > 0 && com[chars - 1] == L'\0')
            chars--;
        ports.push_back({utf8(com, static_cast<int>(chars)), utf8(device, static_cast<int>(device_len)), ""});
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const port_found &a, const port_found &b) {
        return com_number(a.name) != com_number(b.name) ? com_number(a.name) < com_number(b.name) : a.name < b.name;
    });

    for (port_found &p : ports) {
        const std::wstring path = L"\\\\.\\" + std::wstring(p.name.begin(), p.name.end());
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            p.held_by = "another program";
    }
    return ports;
}
