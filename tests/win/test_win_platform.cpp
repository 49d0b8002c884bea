// Windows platform code that needs no serial port: deleting the log (also
// read-only), the event log itself, the frame queues, event word decoding,
// file and port names in UTF-8 (or the ANSI code page) made UTF-16.
#include <gtest/gtest.h>

#include "link/event_word.h"
#include "link/frame_queue.h"
#include "link/serial.h"
#include "support/logger.h"
#include "support/platform.h"
#include "support/platform_win32.h"

#include <cstdio>
#include <cstring>
#include <direct.h>
#include <string>
#include <windows.h>

namespace {

// Makes a scratch folder the current directory for the life of one test, so the relative paths the
// code under test uses land inside it. The process id in its name keeps two runs apart; within a
// process the name is the same every time. The current directory belongs to the whole process, so
// only one of these may live at a time.
struct temp_folder {
    char old[MAX_PATH];
    std::string path;
    temp_folder()
    {
        GetCurrentDirectoryA(MAX_PATH, old);
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        path = std::string(base) + "tavu-win-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(path.c_str(), nullptr);
        SetCurrentDirectoryA(path.c_str());
        CreateDirectoryA("Resources", nullptr);
        CreateDirectoryA("Resources\\plugins", nullptr);
    }
    ~temp_folder()
    {
        // The order matters: RemoveDirectory takes only an empty folder, so the log goes first,
        // then the inner folder, then the outer. The old directory is restored before the last
        // step because Windows does not remove a folder that is a process's current directory. A
        // test that makes other files must delete them itself.
        plat_remove_file(LOG_FILE_PATH);
        RemoveDirectoryA("Resources\\plugins");
        RemoveDirectoryA("Resources");
        SetCurrentDirectoryA(old);
        RemoveDirectoryA(path.c_str());
    }
};

// True for a folder as well as a file.
bool exists(const char *p)
{
    return GetFileAttributesA(p) != INVALID_FILE_ATTRIBUTES;
}

TEST(win_platform, log_is_deleted_also_when_read_only)
{
    temp_folder t;
    EXPECT_EQ(log_remove(), 1);  // missing: no error
    log_set_switch("on");
    log_write("Plugin start....");
    ASSERT_TRUE(exists(LOG_FILE_PATH));
    // DeleteFile refuses a file with this attribute, so a plain delete would leave the log in
    // place and fail the checks below.
    ASSERT_TRUE(SetFileAttributesA(LOG_FILE_PATH, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(log_remove(), 1);
    EXPECT_FALSE(exists(LOG_FILE_PATH));
}

TEST(win_platform, log_line_format)
{
    temp_folder t;
    log_set_switch("ON");
    log_write("Aircraft path: %s", "C:\\X-Plane 12\\Aircraft\\");
    // Read as binary to keep the carriage return; text mode would fold "\r\n" into "\n" and hide
    // how the line ends on disk.
    std::FILE *f = std::fopen(LOG_FILE_PATH, "rb");
    ASSERT_NE(f, nullptr);
    char line[200] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    std::string s(line, n);
    // The stamp fills indexes 0 to 19 and changes with the clock, so only its separators are
    // compared. Twenty characters and a line end make 22, which also keeps the indexing and
    // substr(20) in range.
    ASSERT_GE(s.size(), 22u);
    EXPECT_EQ(s[2], '.');
    EXPECT_EQ(s[10], '-');
    EXPECT_EQ(s[19], ' ');
    EXPECT_EQ(s.substr(20), "Aircraft path: C:\\X-Plane 12\\Aircraft\\\r\n");  // text mode
}

TEST(win_platform, only_disk_files_are_opened_and_nothing_waits)
{
    temp_folder t;
    // A device, a folder and a pipe nobody connects to: each as a file that
    // cannot be opened, at once.
    const std::string pipe = "\\\\.\\pipe\\tavu-test-" + std::to_string(GetCurrentProcessId());
    // The pipe really exists, so its refusal below cannot be put down to a missing name.
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const char *p : {"NUL", "CON", "Resources\\plugins", pipe.c_str()})
        for (int append : {0, 1}) {
            std::FILE *f = plat_fopen_regular(p, append);
            EXPECT_EQ(f, nullptr) << p << " " << append;
            if (f)
                std::fclose(f);
        }
    CloseHandle(server);

    // With 1 as the second argument a missing file is created; with 0 it is opened for reading.
    std::FILE *w = plat_fopen_regular("Resources\\plugins\\x.ini", 1);
    ASSERT_NE(w, nullptr);
    std::fputs("[serial]\n", w);
    std::fclose(w);
    std::FILE *r = plat_fopen_regular("Resources\\plugins\\x.ini", 0);
    ASSERT_NE(r, nullptr);
    char line[32] = {};
    EXPECT_NE(std::fgets(line, sizeof line, r), nullptr);
    std::fclose(r);
    EXPECT_STREQ(line, "[serial]\n");  // text mode both ways
    // The folder's destructor removes only the log, and this file would keep Resources\plugins
    // from being removed.
    DeleteFileA("Resources\\plugins\\x.ini");
}

TEST(win_platform, queues_and_words)
{
    static pipes_queue q;  // a board's queue, as the plugin's record holds it
    pipes_create(&q);
    set_pipes_on(&q);
    // One send more than the queue holds: the first PIPES_DEPTH return the 8 bytes taken, the last
    // returns 0 and is the one counted as dropped.
    for (int i = 0; i <= PIPES_DEPTH; i++)
        EXPECT_EQ(send_to_sim(&q, "12345678", 8), i < PIPES_DEPTH ? 8 : 0);
    EXPECT_EQ(pipes_dropped(&q), 1u);
    char buf[101] = {};
    int32_t n = 0;
    int64_t received_us = 0;
    // The limit of 100 leaves the last byte of the zeroed buffer alone, so the text stays
    // terminated for ulong_hex.
    EXPECT_EQ(recv_frame_from_device_at(&q, buf, 100, &n, &received_us), 1);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(ulong_hex(buf), 0x12345678u);
    set_pipes_off(&q);
    // PIPES_DEPTH - 1 frames were never taken, yet a queue switched off hands out none of them.
    EXPECT_EQ(recv_frame_from_device_at(&q, buf, 100, &n, &received_us), 0);
    pipes_destroy(&q);

    frame_collector fc;
    fc.pos = 0;
    int frames = 0;
    // The literal is split after \x02 because a hex escape takes in every hex digit that follows
    // it. The sum counts the calls that report a whole frame: one for these ten bytes.
    for (char c : std::string("\x02"
                              "1a2b3C4d\x03"))
        frames += frame_collect(&fc, static_cast<unsigned char>(c));
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(ulong_hex(reinterpret_cast<char *>(fc.bytes)), 0x1A2B3C4Du);
}

TEST(win_platform, names_are_strict_utf8_made_utf16_and_nothing_else_is_guessed)
{
    // Expected values follow from the encoding: C3 A9 carries the bits 00011 and 101001, which
    // make E9. U+1F6E9 less 10000 is F6E9, split into 3D and 2E9, so the wide text is the two
    // units D83D DEE9.
    const struct {
        const char *text;
        const wchar_t *wide;  // null: refused
    } cases[] = {
        {"", L""},
        {"C:/X-Plane 12/Aircraft/", L"C:/X-Plane 12/Aircraft/"},
        {"Caf\xC3\xA9", L"Caf\u00E9"},
        {"\xD0\x94\xD0\xBE\xD0\xBC", L"\u0414\u043E\u043C"},
        {"\xE9\xA3\x9E\xE6\x9C\xBA", L"\u98DE\u673A"},
        {"\xF0\x9F\x9B\xA9", L"\U0001F6E9"},  // outside the basic plane: a surrogate pair
        {"Caf\xE9", nullptr},                 // Latin-1, not UTF-8
        {"\xC3", nullptr},                    // cut sequence
        {"\xC3(", nullptr},                   // no continuation byte
        {"\xC0\xAF", nullptr},                // overlong '/'
        {"\xE0\x80\xAF", nullptr},            // overlong '/'
        {"\xED\xA0\x80", nullptr},            // a surrogate half
        {"\xF4\x90\x80\x80", nullptr},        // above U+10FFFF
        {"\x80", nullptr},                    // a lone continuation byte
        {"\xFF", nullptr},
    };
    // The mode is shared by the whole process, so it is set here rather than taken over from an
    // earlier test.
    plat_set_utf8_paths(1);
    for (auto &c : cases) {
        // Starts non-empty so that the "" case proves the result is written, not just left
        // untouched.
        std::wstring w = L"x";
        // Cleared so that the error checked below can only come from this call.
        SetLastError(0);
        const int ok = plat_wide_path(c.text, &w);
        EXPECT_EQ(ok, c.wide ? 1 : 0) << c.text;
        EXPECT_EQ(plat_path_valid(c.text), c.wide ? 1 : 0) << c.text;
        if (c.wide)
            EXPECT_TRUE(w == c.wide) << c.text;
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.text;
    }
    // Legacy paths are the ANSI code page's: every byte stands for a
    // character there, so nothing is refused and the narrow reading is kept.
    plat_set_utf8_paths(0);
    std::wstring w;
    EXPECT_EQ(plat_wide_path("Caf\xE9", &w), 1);
    wchar_t narrow_reading[8] = {};
    // The expected text is worked out with the machine's own code page, since byte E9 stands for
    // different characters in different ones.
    MultiByteToWideChar(CP_ACP, 0, "Caf\xE9", -1, narrow_reading, 8);
    EXPECT_TRUE(w == narrow_reading);
    EXPECT_EQ(plat_path_valid("Caf\xE9"), 1);
    // Back to UTF-8, so later tests do not inherit the legacy reading.
    plat_set_utf8_paths(1);
}

TEST(win_platform, files_with_names_in_any_script_are_opened_and_removed)
{
    temp_folder t;
    plat_set_utf8_paths(1);
    for (const char *name : {"Resources\\plugins\\Caf\xC3\xA9.ini", "Resources/plugins/\xD0\x94\xD0\xBE\xD0\xBC.ini",
                             "Resources/plugins/\xE9\xA3\x9E\xE6\x9C\xBA.ini"}) {
        std::FILE *w = plat_fopen_regular(name, 1);
        ASSERT_NE(w, nullptr) << name;
        std::fputs("[mode]\n", w);
        std::fclose(w);
        // The very name on disk, in UTF-16.
        std::wstring wide;
        ASSERT_EQ(plat_wide_path(name, &wide), 1);
        // Looked up through the wide call on purpose: a name misread through the code page would
        // be misread the same way on reopening, and the round trip alone would still pass.
        EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << name;
        std::FILE *r = plat_fopen_regular(name, 0);
        ASSERT_NE(r, nullptr) << name;
        char line[16] = {};
        EXPECT_NE(std::fgets(line, sizeof line, r), nullptr);
        std::fclose(r);
        EXPECT_STREQ(line, "[mode]\n");
        ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
        EXPECT_EQ(plat_remove_file(name), 1);
        EXPECT_EQ(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << name;
    }
    // A name that is not UTF-8 opens nothing, creates nothing, removes nothing.
    SetLastError(0);
    // Opened with 1, the mode that creates files, so a wrongly accepted name would leave one for
    // the search below to find.
    EXPECT_EQ(plat_fopen_regular("Resources\\plugins\\Caf\xE9.ini", 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(plat_remove_file("Resources\\plugins\\Caf\xE9.ini"), 0);
    WIN32_FIND_DATAW found;
    HANDLE any = FindFirstFileW(L"Resources\\plugins\\*.ini", &found);
    // Holds only because the loop above removed each of its own files.
    EXPECT_EQ(any, INVALID_HANDLE_VALUE) << "a file was made";
    if (any != INVALID_HANDLE_VALUE)
        FindClose(any);
}

TEST(win_platform, a_port_name_that_is_not_utf8_is_refused_with_its_reason)
{
    plat_set_utf8_paths(1);
    // Left unset: a failed open must itself store PORT_NONE.
    port_handle h;
    SetLastError(0);
    EXPECT_EQ(port_open("COM\xB9", 115200, &h), 0);  // "COM¹" in Latin-1
    EXPECT_EQ(port_last_error(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(h, PORT_NONE);
    link_change c{};
    c.kind = LINK_FAILED;
    c.error = ERROR_NO_UNICODE_TRANSLATION;
    std::snprintf(c.name, sizeof c.name, "COM\xB9");
    char text[256];
    serial_describe(&c, text, sizeof text);
    // rfind from position 0 can match only at the start, so this is a prefix test. The wording of
    // the reason is not pinned; the next check asks only that some text follows.
    EXPECT_EQ(std::string(text).rfind("serial port COM\xB9 could not be opened: ", 0), 0u) << text;
    EXPECT_GT(std::strlen(text), std::strlen("serial port COM\xB9 could not be opened: ")) << "no reason given";
}

TEST(win_platform, unusable_port_names_are_refused)
{
    port_handle h;
    EXPECT_EQ(port_open("", 115200, &h), 0);
    // Relies on the machine having no port of this number.
    EXPECT_EQ(port_open("COM99", 115200, &h), 0);
    EXPECT_EQ(port_open("a-port-name-that-is-too-long-for-the-path", 115200, &h), 0);
    EXPECT_EQ(h, PORT_NONE);
}

}  // namespace
