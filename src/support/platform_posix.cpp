#include "support/platform.h"

#include <cerrno>
#include <unistd.h>

int plat_remove_file(const char *path)
{
    // unlink needs write permission on the folder only, so a read-only file
    // goes as well.
    if (unlink(path) == 0 || errno == ENOENT)
        return 1;
    return 0;
}

void plat_localtime(std::time_t t, std::tm *out)
{
    localtime_r(&t, out);
}
