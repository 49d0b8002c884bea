#include "support/platform.h"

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
