// File names in UTF-8 on every system, for the tools. On Windows a narrow
// name is read in the ANSI code page, which cannot hold every folder name (a
// user name in another script, say): these open files by their UTF-16 names
// instead. On POSIX a name is bytes as they are. No system header here, so
// that any source may include it.
#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace tool_utf8 {

// A file system path from a UTF-8 name, on every system.
inline std::filesystem::path path(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The UTF-8 name of a file system path, on every system.
inline std::string text(const std::filesystem::path &p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// std::fopen for a UTF-8 name.
inline std::FILE *open_file(const std::string &utf8, const char *mode)
{
#ifdef _WIN32
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    try {
        return _wfopen(path(utf8).c_str(), wmode.c_str());
    } catch (const std::exception &) {
        return nullptr;  // not UTF-8: no such file can be meant
    }
#else
    return std::fopen(utf8.c_str(), mode);
#endif
}

}  // namespace tool_utf8
