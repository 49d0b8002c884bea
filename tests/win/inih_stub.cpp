// Stands in for inih where no Windows build of it is at hand: every file is
// one that cannot be opened. Only the Windows tests link it, never a module.
#include <ini.h>

extern "C" int ini_parse(const char *, ini_handler, void *)
{
    return -1;
}

extern "C" int ini_parse_stream(ini_reader, void *, ini_handler, void *)
{
    return -1;
}

extern "C" int ini_parse_file(FILE *, ini_handler, void *)
{
    return -1;
}
