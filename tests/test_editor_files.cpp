// What the editor does to the file it edits, through the running tool: a
// file with bytes that are not UTF-8 opens and keeps them, edits land on
// their record whatever another tab did, the file as opened stays in
// FILE.bak over any number of saves, a save keeps a link, the mode and the
// owner, a read-only file is refused unless forced, and what a save cut off
// left is removed at the next start.
#include "test_editor_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <thread>

namespace {

using namespace editor_test;

class EditorFiles : public ::testing::Test {
protected:
    fs::path dir, file;
    editor_process ed;
    std::unique_ptr<httplib::Client> cli;

    void SetUp() override
    {
        dir = fresh_test_dir("tavu_editor_files_");
        file = dir / "tavu_quintrel.ini";
    }

    void start()
    {
        ASSERT_TRUE(ed.start({"--edit", file.string(), "--listen", "0"})) << ed.output;
        cli = std::make_unique<httplib::Client>("127.0.0.1", ed.port);
    }

    httplib::Headers auth() const { return {{"X-Tavu-Token", ed.token}}; }

    json state()
    {
        auto r = cli->Get("/api/state", auth());
        EXPECT_TRUE(r);
        EXPECT_EQ(r ? r->status : 0, 200) << (r ? r->body : "");
        return r ? json::parse(r->body) : json();
    }

    httplib::Result edit(long long revision, const json &ops)
    {
        return cli->Post("/api/edit", auth(), json{{"revision", revision}, {"ops", ops}}.dump(), "application/json");
    }

    httplib::Result save(bool force = false)
    {
        return cli->Post("/api/save", auth(), json{{"force", force}}.dump(), "application/json");
    }

    void TearDown() override
    {
        if (cli && ed.pid > 0) {
            auto r = cli->Post("/api/quit", auth(), "{}", "application/json");
            EXPECT_TRUE(r);
            EXPECT_EQ(ed.finish(), 0) << ed.output;
        }
        fs::remove_all(dir);
    }
};

int record_of(const json &st, const std::string &name)
{
    for (const auto &s : st["sections"])
        if (s["name"] == name)
            return s["id"];
    return -1;
}

json section_named(const json &st, const std::string &name)
{
    for (const auto &s : st["sections"])
        if (s["name"] == name)
            return s;
    return json();
}

TEST_F(EditorFiles, AFileInAnOlderEncodingOpensAndKeepsItsBytes)
{
    // cp1252: "für" and "Übung" as one byte each, as older Windows editors save them.
    const std::string text = "[mode]\r\nlog = on\r\n; Notizen f\xfcr die Cessna\r\n[Key0001]\r\nmode = command\r\n"
                             "command = sim/\xdc"
                             "bung\r\n[Key0002]\r\nmode = command\r\n";
    const std::string key2 = "n\xf6te = 1\r\n";  // a key of its own in cp1252
    spit(file, text + key2);
    start();
    json st = state();
    EXPECT_EQ(st["latin1_lines"], json::array({3, 6, 9}));
    const json k1 = section_named(st, "Key0001");
    EXPECT_EQ(k1["keys"][1]["value"], "sim/\xc3\x9c"
                                      "bung");  // U+00DC, shown
    EXPECT_TRUE(k1["keys"][1]["latin1"].get<bool>());
    // An edit that fails changes nothing.
    auto r = edit(st["revision"], {{{"op", "set"}, {"record", record_of(st, "Key0002")}, {"key", "a"}, {"value", "x"}},
                                   {{"op", "set"}, {"record", 999}, {"key", "a"}, {"value", "x"}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NO_THROW((void)json::parse(r->body)["error"].get<std::string>());
    EXPECT_FALSE(state()["changed"].get<bool>());
    // An edit of another record, a save: every other byte as it was.
    // The key shown in Latin-1 names the file's own key.
    r = edit(st["revision"], {{{"op", "set"},
                               {"record", record_of(st, "Key0002")},
                               {"key", "command"},
                               {"value", "sim/radios/com1_standy_flip"}},
                              {{"op", "remove_key"}, {"record", record_of(st, "Key0002")}, {"key", "n\xc3\xb6te"}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    st = json::parse(r->body);
    r = save();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(slurp(file), text + "command = sim/radios/com1_standy_flip\r\n");
    EXPECT_EQ(slurp(dir / "tavu_quintrel.ini.bak"), text + key2);
    // A value typed over the shown one is written as typed (UTF-8).
    r = edit(st["revision"], {{{"op", "set"},
                               {"record", record_of(st, "Key0001")},
                               {"key", "command"},
                               {"value", "sim/\xc3\x9c"
                                         "b"}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_EQ(save()->status, 200);
    EXPECT_NE(slurp(file).find("command = sim/\xc3\x9c"
                               "b\r\n"),
              std::string::npos);
    EXPECT_NE(slurp(file).find("; Notizen f\xfcr die Cessna\r\n"), std::string::npos);
}

TEST_F(EditorFiles, AnEditLandsOnItsRecordWhateverAnotherTabDid)
{
    spit(file, "[Key0001]\nmode = command\ncommand = sim/one\n[Key0002]\nmode = command\ncommand = sim/two\n"
               "[Key0003]\nmode = command\ncommand = sim/three\n");
    start();
    const json a = state();  // tab A's view
    const long long seen = a["revision"];
    // Tab B removes the first record and edits the second.
    auto r = edit(seen, {{{"op", "remove_section"}, {"record", record_of(a, "Key0001")}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    r = edit(json::parse(r->body)["revision"],
             {{{"op", "set"}, {"record", record_of(a, "Key0002")}, {"key", "command"}, {"value", "sim/b"}}});
    ASSERT_EQ(r->status, 200) << r->body;
    // Tab A, on its old revision: the third record is its own still.
    r = edit(seen, {{{"op", "set"}, {"record", record_of(a, "Key0003")}, {"key", "command"}, {"value", "sim/a"}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(section_named(json::parse(r->body), "Key0003")["keys"][1]["value"], "sim/a");
    // The second was changed since A saw it, the first removed: 409, with the file as it is now.
    for (const char *name : {"Key0002", "Key0001"}) {
        r = edit(seen, {{{"op", "set"}, {"record", record_of(a, name)}, {"key", "command"}, {"value", "sim/lost"}}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 409) << name << " " << r->body;
        const json body = json::parse(r->body);
        EXPECT_EQ(section_named(body["state"], "Key0002")["keys"][1]["value"], "sim/b") << name;
    }
    ASSERT_EQ(save()->status, 200);
    EXPECT_EQ(slurp(file), "[Key0002]\nmode = command\ncommand = sim/b\n[Key0003]\nmode = command\ncommand = sim/a\n");
}

TEST_F(EditorFiles, TheFileAsOpenedStaysInTheBackupOverEverySave)
{
    const std::string original = "[Key0001]\nmode = command\ncommand = sim/one\n";
    spit(file, original);
    start();
    long long rev = state()["revision"];
    const int id = record_of(state(), "Key0001");
    for (const char *v : {"sim/a", "sim/b"}) {
        auto r = edit(rev, {{{"op", "set"}, {"record", id}, {"key", "command"}, {"value", v}}});
        ASSERT_EQ(r->status, 200) << r->body;
        rev = json::parse(r->body)["revision"];
        ASSERT_EQ(save()->status, 200);
    }
    // Ten saves at once, each on a connection of its own: one after another.
    auto r = edit(rev, {{{"op", "set"}, {"record", id}, {"key", "command"}, {"value", "sim/last"}}});
    ASSERT_EQ(r->status, 200);
    std::vector<std::thread> savers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 10; i++)
        savers.emplace_back([&] {
            httplib::Client c("127.0.0.1", ed.port);
            auto s = c.Post("/api/save", auth(), "{}", "application/json");
            ok += s && s->status == 200;
        });
    for (auto &t : savers)
        t.join();
    EXPECT_EQ(ok, 10);
    EXPECT_EQ(slurp(file), "[Key0001]\nmode = command\ncommand = sim/last\n");
    EXPECT_EQ(slurp(dir / "tavu_quintrel.ini.bak"), original);
    int files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        files++;
    EXPECT_EQ(files, 2);
}

TEST_F(EditorFiles, ASaveWritesALinksTargetWithItsModeAndOwner)
{
    const fs::path real = dir / "profiles" / "c172.ini";
    fs::create_directories(real.parent_path());
    spit(real, "[Key0001]\nmode = command\ncommand = sim/one\n");
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    // Another group where the user may give one (root may).
    const gid_t group = getuid() == 0 ? 4242 : getgid();
    ASSERT_EQ(chown(real.c_str(), static_cast<uid_t>(-1), group), 0);
    fs::create_symlink(fs::path("profiles") / "c172.ini", file);
    start();
    const json st = state();
    auto r = edit(st["revision"],
                  {{{"op", "set"}, {"record", record_of(st, "Key0001")}, {"key", "command"}, {"value", "sim/two"}}});
    ASSERT_EQ(r->status, 200) << r->body;
    r = save();
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(slurp(real), "[Key0001]\nmode = command\ncommand = sim/two\n");
    struct stat s;
    ASSERT_EQ(stat(real.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    EXPECT_EQ(s.st_gid, group);
    // The backup is as private as the file.
    ASSERT_EQ(stat((dir / "tavu_quintrel.ini.bak").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(EditorFiles, AReadOnlyFileIsRefusedWithTheReasonUnlessForced)
{
    spit(file, "[Key0001]\nmode = command\ncommand = sim/one\n");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    start();
    const json st = state();
    auto r = edit(st["revision"],
                  {{{"op", "set"}, {"record", record_of(st, "Key0001")}, {"key", "command"}, {"value", "sim/two"}}});
    ASSERT_EQ(r->status, 200) << r->body;
    r = save();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_NE(r->body.find("read-only"), std::string::npos) << r->body;
    EXPECT_EQ(slurp(file), "[Key0001]\nmode = command\ncommand = sim/one\n");
    r = save(true);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(slurp(file), "[Key0001]\nmode = command\ncommand = sim/two\n");
    struct stat s;
    ASSERT_EQ(stat(file.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0444u);
}

TEST_F(EditorFiles, ASaveThatCannotWriteTheFileChangesNothing)
{
    // The new file cannot be made (its name is taken by a folder another
    // program made): the reason comes back, and neither the file nor the
    // backup of an earlier run has changed.
    spit(file, "[Key0001]\nmode = command\ncommand = sim/one\n");
    spit(dir / "tavu_quintrel.ini.bak", "an earlier run's backup\n");
    start();
    fs::create_directories(dir / "tavu_quintrel.ini.tavu-new" / "taken");
    const json st = state();
    auto r = edit(st["revision"],
                  {{{"op", "set"}, {"record", record_of(st, "Key0001")}, {"key", "command"}, {"value", "sim/two"}}});
    ASSERT_EQ(r->status, 200) << r->body;
    r = save();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_NE(r->body.find("tavu_quintrel.ini.tavu-new"), std::string::npos) << r->body;
    EXPECT_EQ(slurp(file), "[Key0001]\nmode = command\ncommand = sim/one\n");
    EXPECT_EQ(slurp(dir / "tavu_quintrel.ini.bak"), "an earlier run's backup\n");
    EXPECT_FALSE(fs::exists(dir / "tavu_quintrel.ini.bak.tavu-new"));
    // Once the name is free the save goes through, the backup the file as opened.
    fs::remove_all(dir / "tavu_quintrel.ini.tavu-new");
    r = save();
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(slurp(file), "[Key0001]\nmode = command\ncommand = sim/two\n");
    EXPECT_EQ(slurp(dir / "tavu_quintrel.ini.bak"), "[Key0001]\nmode = command\ncommand = sim/one\n");
}

TEST_F(EditorFiles, WhatACutOffSaveLeftIsRemovedAtTheNextStart)
{
    spit(file, "[mode]\nlog = on\n");
    spit(dir / "tavu_quintrel.ini.tavu-new", "[mode]\nlog = o");
    spit(dir / "tavu_quintrel.ini.bak.tavu-new", "[mo");
    start();
    EXPECT_NE(ed.output.find("removed " + (dir / "tavu_quintrel.ini.tavu-new").string() + ", left by a save"),
              std::string::npos)
        << ed.output;
    EXPECT_NE(ed.output.find("removed " + (dir / "tavu_quintrel.ini.bak.tavu-new").string()), std::string::npos)
        << ed.output;
    EXPECT_FALSE(fs::exists(dir / "tavu_quintrel.ini.tavu-new"));
    EXPECT_FALSE(fs::exists(dir / "tavu_quintrel.ini.bak.tavu-new"));
    EXPECT_EQ(slurp(file), "[mode]\nlog = on\n");
}

TEST_F(EditorFiles, StoppingWithEditsNotSavedSaysWhichOnTheConsole)
{
    spit(file, "[Key0001]\nmode = command\ncommand = sim/one\n[Key0002]\nmode = nop\n");
    start();
    const json st = state();
    auto r = edit(st["revision"],
                  {{{"op", "set"}, {"record", record_of(st, "Key0001")}, {"key", "command"}, {"value", "sim/two"}},
                   {{"op", "remove_section"}, {"record", record_of(st, "Key0002")}}});
    ASSERT_EQ(r->status, 200) << r->body;
    kill(ed.pid, SIGINT);
    EXPECT_EQ(ed.finish(), 0);
    EXPECT_NE(ed.output.find("NOT SAVED to " + file.string() + ": [Key0001] changed; [Key0002] removed"),
              std::string::npos)
        << ed.output;
    EXPECT_EQ(slurp(file), "[Key0001]\nmode = command\ncommand = sim/one\n[Key0002]\nmode = nop\n");
}

}  // namespace

namespace {

TEST(EditorOpen, TheBrowserIsGivenAPrivatePageNotTheTokenAndIsWaitedFor)
{
    const fs::path dir = fs::temp_directory_path() / ("tavu_editor_open_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    // A browser opener that tells what it was given. Its signal mask is read
    // first, by the shell's builtins: a shell blocks signals for a moment
    // while it starts a command, which a command it starts could see.
    const fs::path seen = dir / "seen.txt";
    spit(dir / "bin" / "xdg-open",
         "#!/bin/sh\nwhile read -r line; do case \"$line\" in SigBlk*) blk=\"$line\";; esac; done < /proc/$$/status\n"
         "{ echo \"args: $*\"; ls -ld \"$(dirname \"$1\")\" | cut -c1-10; cat \"$1\"; "
         "echo; echo \"$blk\"; echo end; } > " +
             seen.string() + "\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);
    editor_process ed;
    ASSERT_TRUE(ed.start({"--edit", (dir / "t.ini").string(), "--open"})) << ed.output;
    setenv("PATH", path.c_str(), 1);
    for (int i = 0; i < 400 && slurp(seen).find("end") == std::string::npos; i++)
        usleep(5000);
    const std::string got = slurp(seen);
    const std::string args = got.substr(0, got.find('\n'));
    EXPECT_EQ(args.find(ed.token), std::string::npos) << got;
    EXPECT_NE(got.find("drwx------"), std::string::npos) << got;
    // The opener gets no blocked signal from the editor.
    EXPECT_NE(got.find("SigBlk:\t0000000000000000"), std::string::npos) << got;
    EXPECT_NE(got.find("url=http://127.0.0.1:" + std::to_string(ed.port) + "/?token=" + ed.token), std::string::npos)
        << got;
    // The opener, ended, is reaped: no child of the editor is left a zombie.
    bool zombie = true;
    for (int i = 0; i < 400 && zombie; i++) {
        zombie = false;
        for (const auto &e : fs::directory_iterator("/proc")) {
            const std::string stat = slurp(e.path() / "stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || stat.size() < close + 4)
                continue;
            zombie |= stat[close + 2] == 'Z' && std::atoi(stat.c_str() + close + 4) == ed.pid;
        }
        if (zombie)
            usleep(5000);
    }
    EXPECT_FALSE(zombie);
    const std::string folder = args.substr(args.find("/tmp/"), args.rfind('/') - args.find("/tmp/"));
    httplib::Client cli("127.0.0.1", ed.port);
    ASSERT_TRUE(cli.Post("/api/quit", {{"X-Tavu-Token", ed.token}}, "{}", "application/json"));
    EXPECT_EQ(ed.finish(), 0) << ed.output;
    EXPECT_FALSE(fs::exists(folder)) << folder;
    fs::remove_all(dir);
}

}  // namespace
