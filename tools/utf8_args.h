// The tools' arguments and console output in UTF-8 on every system, for
// their main functions (it brings in the system's headers). On Windows a
// program's narrow arguments are in the ANSI code page, which cannot hold
// every folder name: there the arguments are taken as UTF-16 from the system
// and turned into UTF-8, and the console is told that the output is UTF-8.
// On POSIX all of it is bytes as they are. File names: utf8_paths.h.
#pragma once

#include "utf8_paths.h"

#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <cstdlib>
#endif

namespace tool_utf8 {

#ifdef _WIN32
inline std::string from_wide(const wchar_t *w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

inline unsigned console_code_page_before = 0;
inline void restore_console_code_page()
{
    SetConsoleOutputCP(console_code_page_before);
}
#endif

// Replaces *ARGC and *ARGV with the program's arguments in UTF-8: on Windows
// read as UTF-16 from the system (the narrow ones are in the ANSI code page),
// elsewhere left as they are. The texts live until the program ends. Also
// sets a Windows console to show UTF-8 output, until the program ends. Call
// first thing in main.
inline void take_arguments(int *argc, char ***argv)
{
#ifdef _WIN32
    int n = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide) {
        static std::vector<std::string> texts;
        static std::vector<char *> pointers;
        for (int i = 0; i < n; i++)
            texts.push_back(from_wide(wide[i]));
        LocalFree(wide);
        for (auto &t : texts)
            pointers.push_back(t.data());
        pointers.push_back(nullptr);
        *argc = n;
        *argv = pointers.data();
    }
    const UINT before = GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        console_code_page_before = before;
        std::atexit(restore_console_code_page);
    }
#else
    (void)argc;
    (void)argv;
#endif
}

}  // namespace tool_utf8
