// tavu-config --edit run as a user runs it, for the editor's tests: its
// address and token read from its output, its files read and written whole.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace editor_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// An empty folder of the running test's own, named PREFIX, the process and
// the test.
inline fs::path fresh_test_dir(const std::string &prefix)
{
    const fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// One tavu-config --edit, started with ARGS; its address read from its output.
struct editor_process {
    pid_t pid = -1;
    int out = -1;
    int port = 0;
    std::string token, output;

    // Reads the tool's output up to its address line; false when it ends first.
    bool start(const std::vector<std::string> &args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<std::string> all{TAVU_CONFIG_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int r = posix_spawn(&pid, TAVU_CONFIG_PATH, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out = fds[0];
        if (r != 0)
            return false;
        char buf[256];
        for (;;) {
            const size_t at = output.find("http://127.0.0.1:");
            if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
                const std::string line = output.substr(at, output.find('\n', at) - at);
                port = std::atoi(line.c_str() + 17);
                token = line.substr(line.find("token=") + 6);
                return true;
            }
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            output.append(buf, static_cast<size_t>(n));
        }
    }

    // The rest of the output once the tool has ended; its exit status.
    int finish()
    {
        char buf[256];
        for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;)
            output.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        close(out);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~editor_process()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            finish();
        }
    }
};

}  // namespace editor_test
