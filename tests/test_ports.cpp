// tavu-config --ports on Linux: a pseudo-terminal stands for the panel's
// adapter, linked under a by-id name and as ttyUSB and ttyACM devices in
// folders of the test's own; /proc is the system's, or one of the test's
// where a lock of another user's process is to be seen.
#include <gtest/gtest.h>

#include "checker.h"
#include "ports.h"

#include "../tools/common/raw_pty.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *BY_ID_NAME = "usb-Quintrel_Panel_Q1_0001-if00-port0";

struct port_list : ::testing::Test {
    fs::path dir;
    int master = -1, slave = -1;
    std::string tty;  // the pty's slave, /dev/pts/N
    port_places where;

    void SetUp() override
    {
        char tmpl[] = "/tmp/tavu-ports-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_TRUE(raw_pty::open(&master, &slave, &tty));
        fs::create_directories(dir / "by-id");
        fs::create_directories(dir / "dev");
        fs::create_symlink(tty, dir / "by-id" / BY_ID_NAME);
        fs::create_symlink(dir / "dev" / "gone", dir / "by-id" / "usb-Unplugged_0002-if00-port0");
        fs::create_symlink(tty, dir / "dev" / "ttyUSB7");
        fs::create_symlink(tty, dir / "dev" / "ttyACM0");
        fs::create_symlink(tty, dir / "dev" / "ttyS0");  // a built-in port: not listed
        std::ofstream(dir / "dev" / "null-like");
        where.by_id = (dir / "by-id").string();
        where.dev = (dir / "dev").string();
    }

    void TearDown() override
    {
        close(master);
        close(slave);
        fs::remove_all(dir);
    }

    std::string report()
    {
        char *buf = nullptr;
        size_t len = 0;
        std::FILE *out = open_memstream(&buf, &len);
        const int status = ports_report(out, where);
        std::fclose(out);
        std::string text(buf, len);
        std::free(buf);
        return std::to_string(status) + "\n" + text;
    }
};

TEST_F(port_list, by_id_names_with_their_device_then_the_usb_and_acm_devices)
{
    const std::vector<port_found> ports = ports_list(where);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, where.by_id + "/" + BY_ID_NAME);
    EXPECT_EQ(ports[0].device, tty);
    EXPECT_EQ(ports[1].name, where.dev + "/ttyACM0");
    EXPECT_EQ(ports[2].name, where.dev + "/ttyUSB7");
    EXPECT_EQ(ports[1].device, "");
    // This process holds the pty itself: that is no other program.
    for (const port_found &p : ports)
        EXPECT_EQ(p.held_by, "") << p.name;

    EXPECT_EQ(report(),
              "0\nSerial ports:\n"
              "  " +
                  where.by_id + "/" + BY_ID_NAME + " -> " + tty +
                  "\n"
                  "  " +
                  where.dev +
                  "/ttyACM0\n"
                  "  " +
                  where.dev +
                  "/ttyUSB7\n"
                  "Write the panel's as [serial] port; a /dev/serial/by-id/ name stays the same when the cable is\n"
                  "plugged in again, ttyUSB0 may become ttyUSB1.\n"
                  "Unplug the panel and ask again: the port that goes away is the panel's.\n");
}

TEST_F(port_list, marks_the_port_another_program_has_open)
{
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program with the port open, as a serial monitor would.
        close(ready[0]);
        close(done[1]);
        const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
        char c = fd >= 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0)
            _exit(2);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);

    const std::vector<port_found> ports = ports_list(where);
    ASSERT_EQ(ports.size(), 3u);
    const std::string held = "another program (" + name + ", process " + std::to_string(child) + ")";
    for (const port_found &p : ports)
        EXPECT_EQ(p.held_by, held) << p.name;
    EXPECT_NE(report().find("  " + where.dev + "/ttyUSB7  in use by " + held + "\n"), std::string::npos);

    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(ready[0]);
    // Let go: free again.
    for (const port_found &p : ports_list(where))
        EXPECT_EQ(p.held_by, "") << p.name;
}

TEST_F(port_list, marks_the_port_a_process_of_another_user_has_locked)
{
    // Such a process's open files are not to be seen; its lock on the port
    // is, in /proc/locks: here a /proc of the test's own holding only that.
    struct stat st { };
    ASSERT_EQ(stat(tty.c_str(), &st), 0);
    fs::create_directories(dir / "proc" / "4242");
    std::ofstream(dir / "proc" / "4242" / "comm") << "X-Plane-x86_64\n";
    char line[160];
    std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE 4242 %02x:%02x:%lu 0 EOF\n", major(st.st_dev),
                  minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
    std::ofstream(dir / "proc" / "locks") << "2: POSIX  ADVISORY  WRITE 77 00:01:1 0 EOF\n"
                                          << "2: -> FLOCK  ADVISORY  WRITE 4343 00:01:1 0 EOF\n"
                                          << line;
    where.proc = (dir / "proc").string();
    const std::vector<port_found> ports = ports_list(where);
    ASSERT_EQ(ports.size(), 3u);
    for (const port_found &p : ports)
        EXPECT_EQ(p.held_by, "another program (X-Plane-x86_64, process 4242)") << p.name;

    // The lock is this process's own: not another program's.
    where.self = 4242;
    for (const port_found &p : ports_list(where))
        EXPECT_EQ(p.held_by, "") << p.name;
}

TEST_F(port_list, no_ports_is_told_with_status_1)
{
    where.by_id = (dir / "no-such-folder").string();
    where.dev = (dir / "by-id").string();
    EXPECT_EQ(report(), "1\nNo serial ports found: plug the panel in (on Windows its adapter's driver must be "
                        "installed), then ask again.\n");
}

TEST(port_list_option, runs_from_the_command_line)
{
    char prog[] = "tavu-config", opt[] = "--ports";
    char *argv[] = {prog, opt};
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    const int status = config_check_main(2, argv, out);
    std::fclose(out);
    const std::string text(buf, len);
    std::free(buf);
    // Whatever this machine has: a list, or that it has none.
    EXPECT_TRUE((status == 0 && text.rfind("Serial ports:\n", 0) == 0) ||
                (status == 1 && text.rfind("No serial ports found", 0) == 0))
        << status << " " << text;
}

}  // namespace
