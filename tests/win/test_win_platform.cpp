// Windows platform code that needs no serial port: deleting the log (also
// read-only), the event log itself, the frame queues, event word decoding.
#include <gtest/gtest.h>

#include "link/misc_utils.h"
#include "link/pipes.h"
#include "link/serial.h"
#include "support/logger.h"
#include "support/platform.h"

#include <cstdio>
#include <direct.h>
#include <string>
#include <windows.h>

namespace {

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
        plat_remove_file(LOG_FILE_PATH);
        RemoveDirectoryA("Resources\\plugins");
        RemoveDirectoryA("Resources");
        SetCurrentDirectoryA(old);
        RemoveDirectoryA(path.c_str());
    }
};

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
    ASSERT_TRUE(SetFileAttributesA(LOG_FILE_PATH, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(log_remove(), 1);
    EXPECT_FALSE(exists(LOG_FILE_PATH));
}

TEST(win_platform, log_line_format)
{
    temp_folder t;
    log_set_switch("ON");
    log_write("Aircraft path: %s", "C:\\X-Plane 12\\Aircraft\\");
    std::FILE *f = std::fopen(LOG_FILE_PATH, "rb");
    ASSERT_NE(f, nullptr);
    char line[200] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    std::string s(line, n);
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
    DeleteFileA("Resources\\plugins\\x.ini");
}

TEST(win_platform, queues_and_words)
{
    pipes_create();
    set_pipes_on();
    for (int i = 0; i <= PIPES_DEPTH; i++)
        EXPECT_EQ(send_to_sim("12345678", 8), i < PIPES_DEPTH ? 8 : 0);
    EXPECT_EQ(pipes_dropped(), 1u);
    char buf[101] = {};
    EXPECT_EQ(recv_from_device(buf, 100), 8);
    EXPECT_EQ(ulong_hex(buf), 0x12345678u);
    set_pipes_off();
    EXPECT_EQ(recv_from_device(buf, 100), 0);
    pipes_destroy();

    frame_collector fc;
    fc.pos = 0;
    int frames = 0;
    for (char c : std::string("\x02" "1a2b3C4d\x03"))
        frames += frame_collect(&fc, static_cast<unsigned char>(c));
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(ulong_hex(reinterpret_cast<char *>(fc.bytes)), 0x1A2B3C4Du);
}

TEST(win_platform, unusable_port_names_are_refused)
{
    port_handle h;
    EXPECT_EQ(port_open("", 115200, &h), 0);
    EXPECT_EQ(port_open("COM99", 115200, &h), 0);
    EXPECT_EQ(port_open("a-port-name-that-is-too-long-for-the-path", 115200, &h), 0);
    EXPECT_EQ(h, PORT_NONE);
}

}  // namespace
