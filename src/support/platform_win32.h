// What only the Windows sources need of the platform layer beside
// support/platform.h.
#pragma once

#include <string>

// PATH converted to UTF-16 for the wide file functions: from UTF-8, or from
// the ANSI code page while the host hands over legacy paths. Returns 0, with
// the thread's last error ERROR_NO_UNICODE_TRANSLATION, for a text that is
// not valid UTF-8 in UTF-8 mode. Any thread.
int plat_wide_path(const char *path, std::wstring *out);
