// The editor's HTTP API against the running tavu-config --edit on loopback:
// the token, the Host and Origin checks, the body limit, bad JSON, unknown
// paths, edits, completion, and saves (the backup, a file changed on disk).
#include "test_editor_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <fstream>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the real editor as a child process, sends it HTTP requests and compares the JSON answers
// and the files on disk with what is expected. A fixture test prepares its files, calls start(),
// and from then on uses the port and token that the process gave. Edits carry a revision number
// which each accepted edit replaces, so their order matters. TearDown asks the editor to quit and
// checks its exit code before the folder is removed. The EditorStart tests run the process without
// the fixture, because most of them expect it to end during startup.
extern char **environ;

namespace {

using namespace editor_test;

// A test must call start() before its first request, since cli is null until then. What the editor
// should find at startup, such as a base file or a missing configuration, has to be arranged
// before that call.
class EditorApi : public ::testing::Test {
protected:
    // The configuration lies inside dir, so the backup written beside it is removed with the
    // folder.
    fs::path dir, file;
    editor_process ed;
    // Null until start() has succeeded, which TearDown uses to tell whether there is an editor to
    // stop.
    std::unique_ptr<httplib::Client> cli;

    // Leaves the editor unstarted, so that a test can still rewrite or remove the file and choose
    // its arguments.
    void SetUp() override
    {
        dir = fresh_test_dir("tavu_editor_api_");
        file = dir / "tavu_quintrel.ini";
        // The editor works on a copy, so a save cannot alter the fixture that other tests compare
        // with.
        spit(file, slurp(fs::path(TAVU_FIXTURES) / "editor" / "edit_base.ini"));
    }

    // Returns void because the ASSERT macros need it. Port 0 lets the system pick a free port, so
    // that runs side by side do not collide; ed.port then holds the port to connect to.
    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--edit", file.string(), "--listen", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(ed.start(args)) << ed.output;
        // The token cases rely on this length: 32 zeros are a wrong token of the right size, and
        // the first 31 characters are one too short.
        ASSERT_EQ(ed.token.size(), 32u);
        // Made last, so a client exists only once the process is up and its token has the expected
        // size.
        cli = std::make_unique<httplib::Client>("127.0.0.1", ed.port);
    }

    // Builds a new set of headers on each call, so a test can add Host or Origin to its copy
    // without changing later requests.
    httplib::Headers auth() const { return {{"X-Tavu-Token", ed.token}}; }

    // The result is empty when no HTTP answer came, so callers check it before reading the status.
    // Bodies that are not valid JSON go through cli->Post directly, as a json value cannot hold
    // them.
    httplib::Result post(const std::string &path, const json &body)
    {
        return cli->Post(path.c_str(), auth(), body.dump(), "application/json");
    }

    // Edits made on the last revision this test saw.
    long long revision = 1;
    // Sends the ops under the last known revision and takes over the new one from a 200 answer. A
    // refused edit leaves revision as it was, so the next call still names the last accepted
    // state.
    httplib::Result edit(const json &ops)
    {
        auto r = post("/api/edit", {{"revision", revision}, {"ops", ops}});
        if (r && r->status == 200)
            revision = json::parse(r->body)["revision"];
        return r;
    }

    // Stops the editor through its own API, so every fixture test that started one also checks a
    // normal exit with code 0. The folder goes last, after the process has ended.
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

// Each row is one GET with the status it must give. The rows that are refused differ from an
// accepted one in the token or the Host, and the 404 rows carry the right token, so that the path
// alone decides.
TEST_F(EditorApi, EveryRequestNeedsTheTokenAndTheLoopbackHost)
{
    // Comes before the table, because the rows are built from the token and port of the running
    // editor.
    start();
    struct {
        const char *what;
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", "/api/state", {}, 403},
        {"wrong token", "/api/state", {{"X-Tavu-Token", std::string(32, '0')}}, 403},
        {"short token", "/api/state", {{"X-Tavu-Token", ed.token.substr(0, 31)}}, 403},
        {"page without token", "/", {}, 403},
        {"page with wrong token", "/?token=00", {}, 403},
        {"page's file under a wrong token", "/s/0123/app.js", {}, 403},
        {"foreign Host",
         "/api/state",
         {{"X-Tavu-Token", ed.token}, {"Host", "evil.example:" + std::to_string(ed.port)}},
         403},
        {"Host of another port", "/api/state", {{"X-Tavu-Token", ed.token}, {"Host", "127.0.0.1:1"}}, 403},
        // Not "localhost": it may name [::1], where another program can listen.
        {"localhost Host",
         "/api/state",
         {{"X-Tavu-Token", ed.token}, {"Host", "localhost:" + std::to_string(ed.port)}},
         403},
        {"token", "/api/state", {{"X-Tavu-Token", ed.token}}, 200},
        {"page", "/?token=" + ed.token, {}, 200},
        {"unknown path", "/api/nothing", {{"X-Tavu-Token", ed.token}}, 404},
        {"unknown page file", "/s/" + ed.token + "/none.js", {}, 404},
        {"path out of the folder", "/s/" + ed.token + "/../../etc/passwd", {}, 404},
    };
    for (auto &c : cases) {
        // Where a row gives no Host, httplib fills in the address and port it connects to, which
        // is the accepted form.
        auto r = cli->Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << " " << r->body;
        // These headers are required on the 403 and 404 answers as well as on the 200 ones.
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << c.what;
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'")
            << c.what;
    }
}

// Both requests carry the right token, so the Origin decides: a foreign one gives 403, the
// editor's own address with its port gives 200.
TEST_F(EditorApi, APostFromAnotherSiteIsRefused)
{
    start();
    httplib::Headers h = auth();
    h.emplace("Origin", "http://evil.example");
    auto r = cli->Post("/api/save", h, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // Headers is a multimap, so another emplace would add a second Origin beside the foreign one.
    // Starting again from auth() leaves just one.
    h = auth();
    h.emplace("Origin", "http://127.0.0.1:" + std::to_string(ed.port));
    // An empty list of ops is a valid edit, which lets the request succeed without changing the
    // configuration.
    r = cli->Post("/api/edit", h, R"({"revision": 1, "ops": []})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(EditorApi, BodiesOverOneMebibyteAndBadJsonAreRefusedWithTheReason)
{
    start();
    // 1048577 bytes, one over the limit. The body is also not JSON, so 413 rather than 400 shows
    // that the size is judged before the content.
    auto r = cli->Post("/api/edit", auth(), std::string(1024 * 1024 + 1, ' '), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    r = cli->Post("/api/edit", auth(), R"({"ops": [)", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(json::parse(r->body)["error"].get<std::string>().find("not JSON"), std::string::npos) << r->body;
    // The reason is a part of the expected answer, searched for in the body, so the wording around
    // it is free to change.
    struct {
        const char *body, *reason;
    } bad[] = {
        {R"([1, 2])", "JSON object"},
        {R"({"revision": 1, "ops": 3})", "array"},
        {R"({"ops": []})", "revision"},
        {R"({"revision": 1, "ops": [{"op": "set", "record": 99, "key": "a", "value": "b"}]})", "identity of a record"},
        {R"({"revision": 1, "ops": [{"op": "set", "section": 1, "key": "a", "value": "b"}]})", "identity of a record"},
        {R"({"revision": 1, "ops": [{"op": "set", "record": 1, "key": "a", "value": "b\nc"}]})", "line break"},
        {R"({"revision": 1, "ops": [{"op": "set", "record": 1, "key": "a=b", "value": "c"}]})", "cannot be a key"},
        {R"({"revision": 1, "ops": [{"op": "run", "record": 1}]})", "unknown edit"},
        {R"({"revision": 1, "ops": [{"op": "add_section", "name": "Key]0001"}]})", "cannot be a key"},
    };
    // The word "yes" is a string, and force takes only a JSON boolean; a loose reading here could
    // overwrite a file changed on disk.
    r = cli->Post("/api/save", auth(), R"({"force": "yes"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("true or false"), std::string::npos) << r->body;
    for (auto &b : bad) {
        r = cli->Post("/api/edit", auth(), b.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << b.body;
        EXPECT_NE(r->body.find(b.reason), std::string::npos) << b.body << " -> " << r->body;
    }
    // Nothing of the refused edits is kept.
    r = cli->Get("/api/state", auth());
    ASSERT_TRUE(r);
    // A single op applied before its request was refused would show here as an unsaved change.
    EXPECT_FALSE(json::parse(r->body)["changed"].get<bool>());
}

// The index of the section named NAME in a state.
int section_of(const json &state, const std::string &name)
{
    // The index is the section's place in the array, so callers can use it in
    // state["sections"][k]. With equal names the first one wins.
    for (const auto &s : state["sections"])
        if (s["name"] == name)
            return s["index"];
    // Callers compare with -1 to check that a section is absent, and with "greater than 0" to
    // check that it is there.
    return -1;
}

// The identity of the record named NAME in a state.
int record_of(const json &state, const std::string &name)
{
    // This is the id that an edit passes as "record". It is a different field from the index,
    // which edits do not accept in its place.
    for (const auto &s : state["sections"])
        if (s["name"] == name)
            return s["id"];
    return -1;
}

// An edit with a bad value is still accepted with 200 and the fault listed in the report; a second
// edit then corrects it before the save.
TEST_F(EditorApi, AnEditIsCheckedAndASaveKeepsTheBackup)
{
    start();
    // Read before any edit, to compare with the backup after the save.
    const std::string before = slurp(file);
    auto r = cli->Get("/api/state", auth());
    ASSERT_TRUE(r);
    json st = json::parse(r->body);
    const int k = section_of(st, "Key0001"), id = record_of(st, "Key0001");
    ASSERT_GT(k, 0);
    EXPECT_EQ(st["sections"][k]["code"], "0001");
    // A value the checker refuses stands beside its field.
    r = edit({{{"op", "set"}, {"record", id}, {"key", "type"}, {"value", "integer"}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    st = json::parse(r->body);
    bool placed = false;
    // A problem may lack a section or key, so value() supplies defaults. The default of -1 cannot
    // match k, which was checked to be above 0.
    for (const auto &p : st["report"]["problems"])
        placed |= p.value("section", -1) == k && p.value("key", "") == "type";
    EXPECT_TRUE(placed) << st["report"].dump();
    // Two ops in one request, sent under the revision that edit() took from the answer before.
    r = edit({{{"op", "set"}, {"record", id}, {"key", "type"}, {"value", "int"}},
              {{"op", "set"}, {"record", id}, {"key", "increment"}, {"value", "25"}}});
    ASSERT_TRUE(r);
    // json::object() is sent as {}, while a default json value would be sent as null.
    r = post("/api/save", json::object());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(slurp(file), slurp(fs::path(TAVU_FIXTURES) / "editor" / "set_field.expected.ini"));
    EXPECT_EQ(slurp(dir / "tavu_quintrel.ini.bak"), before);
    // Only the file and its backup are written.
    int files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        files++;
    EXPECT_EQ(files, 2);
}

TEST_F(EditorApi, ASaveRacingAChangeOnDiskIsRefusedUnlessForced)
{
    start();
    // Keys are an ordered list of pairs. Written with plain braces, nlohmann would turn pairs that
    // start with a string into an object, so json::array is spelled out.
    const json keys =
        json::array({json::array({"mode", "command"}), json::array({"command", "sim/radios/com2_standy_flip"})});
    auto r = edit({{{"op", "add_section"}, {"name", "Key0002"}, {"keys", keys}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // Written after the editor has read the file and holds an unsaved edit, so both sides now have
    // changes that the other lacks.
    const std::string theirs = slurp(file) + "; changed by another program\n";
    spit(file, theirs);
    r = post("/api/save", json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_NE(r->body.find("changed on disk"), std::string::npos) << r->body;
    // The refused save must leave the other program's text exactly as it was.
    EXPECT_EQ(slurp(file), theirs);
    r = post("/api/save", {{"force", true}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(slurp(file), slurp(fs::path(TAVU_FIXTURES) / "editor" / "add_record.expected.ini"));
    // The backup takes what was on disk at the moment of the save, not what the editor had loaded,
    // so a forced save still keeps the other program's version.
    EXPECT_EQ(slurp(dir / "tavu_quintrel.ini.bak"), theirs);
}

TEST_F(EditorApi, AMissingFileStartsWithTheExamplesSerialAndModeSections)
{
    // Must come before start(), as the editor reads the file when it starts.
    fs::remove(file);
    start();
    auto r = cli->Get("/api/state", auth());
    ASSERT_TRUE(r);
    const json st = json::parse(r->body);
    // True without any edit, because the starting sections exist in the editor but not yet on
    // disk.
    EXPECT_TRUE(st["changed"].get<bool>());
    EXPECT_GT(section_of(st, "serial"), 0);
    EXPECT_GT(section_of(st, "mode"), 0);
    EXPECT_EQ(section_of(st, "Key0001"), -1);
    EXPECT_FALSE(fs::exists(file));
    r = post("/api/save", json::object());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_NE(slurp(file).find("[serial]"), std::string::npos);
    // There was no earlier file, so the save has nothing to back up.
    EXPECT_FALSE(fs::exists(dir / "tavu_quintrel.ini.bak"));
}

// The checks read items[0], so they cover the order of the answer as well as its content.
TEST_F(EditorApi, CompletionFromTheSimulatorsLists)
{
    start({"--datarefs", (fs::path(TAVU_FIXTURES) / "config" / "DataRefs.txt").string(), "--commands",
           (fs::path(TAVU_FIXTURES) / "config" / "Commands.txt").string()});
    auto r = cli->Get("/api/complete?kind=dataref&q=COM1", auth());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json items = json::parse(r->body)["items"];
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0]["name"], "sim/cockpit/radios/com1_freq_hz");
    EXPECT_EQ(items[0]["type"], "int");
    EXPECT_TRUE(items[0]["writable"].get<bool>());
    EXPECT_EQ(items[0]["description"], "COM1 frequency");
    // Fuzzy: the letters in order.
    r = cli->Get("/api/complete?kind=dataref&q=lndlgt", auth());
    ASSERT_TRUE(r);
    items = json::parse(r->body)["items"];
    ASSERT_FALSE(items.empty());
    // The query's letters l, n, d, l, g, t occur in this order in landing_lights, with other
    // letters between them.
    EXPECT_EQ(items[0]["name"], "sim/cockpit2/switches/landing_lights_switch");
    EXPECT_EQ(items[0]["type"], "float");
    EXPECT_EQ(items[0]["array_size"], 16);
    r = cli->Get("/api/complete?kind=command&q=sim/radios/com1", auth());
    ASSERT_TRUE(r);
    items = json::parse(r->body)["items"];
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0]["name"], "sim/radios/com1_standy_flip");
    r = cli->Get("/api/complete?kind=shell&q=x", auth());
    ASSERT_TRUE(r);
    // An unknown kind is an error, not an empty list of items.
    EXPECT_EQ(r->status, 400);
}

// The folder given to --sim is enough: both lists are looked up under Resources/plugins. The space
// in its name checks that the path arrives as one argument.
TEST_F(EditorApi, SimFindsTheListsOfAnXPlaneFolder)
{
    const fs::path plugins = dir / "X-Plane 12" / "Resources" / "plugins";
    fs::create_directories(plugins);
    fs::copy_file(fs::path(TAVU_FIXTURES) / "config" / "DataRefs.txt", plugins / "DataRefs.txt");
    fs::copy_file(fs::path(TAVU_FIXTURES) / "config" / "Commands.txt", plugins / "Commands.txt");
    start({"--sim", (dir / "X-Plane 12").string()});
    auto r = cli->Get("/api/panel", auth());
    ASSERT_TRUE(r);
    const json lists = json::parse(r->body)["lists"];
    EXPECT_GT(lists["datarefs"].get<int>(), 0);
    EXPECT_GT(lists["commands"].get<int>(), 0);
    r = cli->Get("/api/complete?kind=command&q=flip", auth());
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["items"][0]["name"], "sim/radios/com1_standy_flip");
}

TEST_F(EditorApi, ANameTheListMarksAsReplacedIsShownSo)
{
    const fs::path list = dir / "DataRefs.txt";
    // After the header, the fields of a line are separated by tabs: name, type, y for writable,
    // unit and description. Here the mark of a replaced name is in the description.
    spit(list, "2 1200 header\n"
               "sim/cockpit/autopilot/heading_mag\tfloat\ty\tdegm\tDeprecated: replaced by the cockpit2 dataref\n"
               "sim/cockpit2/autopilot/heading_dial_deg_mag_pilot\tfloat\ty\tdegm\tThe heading bug\n");
    start({"--datarefs", list.string()});
    auto r = cli->Get("/api/complete?kind=dataref&q=heading", auth());
    ASSERT_TRUE(r);
    const json items = json::parse(r->body)["items"];
    ASSERT_EQ(items.size(), 2u);
    // Checks both entries whatever their order: replaced must be true for the old name and false
    // for the other.
    for (const auto &it : items)
        EXPECT_EQ(it["replaced"].get<bool>(), it["name"] == "sim/cockpit/autopilot/heading_mag") << it.dump();
}

TEST(EditorStart, ASimFolderWithoutTheListsIsAnErrorWithTheReason)
{
    editor_process ed;
    // The process id in the name keeps test runs at the same time apart.
    const fs::path f = fs::temp_directory_path() / ("tavu_editor_nosim_" + std::to_string(getpid()) + ".ini");
    const bool started = ed.start({"--edit", f.string(), "--sim", "/nonexistent-sim"});
    // An editor that did start would keep serving, and finish() would wait for it. The signal lets
    // the test fail instead of hang.
    if (started)
        kill(ed.pid, SIGTERM);
    EXPECT_FALSE(started);
    EXPECT_EQ(ed.finish(), 2);
    // The message gives the full path derived from the --sim folder, so the user can see which
    // file was looked for.
    EXPECT_NE(ed.output.find("cannot read the dataref list /nonexistent-sim/Resources/plugins/DataRefs.txt"),
              std::string::npos)
        << ed.output;
}

// The codes depend on the panel state given in the query, while /api/panel describes the controls
// and lamps themselves and takes no state.
TEST_F(EditorApi, TheKeyCodesComeFromThePluginsDecoder)
{
    start();
    auto r = cli->Get("/api/codes?state=ADF,1,0,HDG,2", auth());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json c = json::parse(r->body);
    // In ADF the display moves step 0 to 1 before the knob is read.
    EXPECT_EQ(c["controls"][1]["turn"], "4501");
    EXPECT_EQ(c["controls"][57]["turn"], "3039");
    EXPECT_EQ(c["controls"][8]["press"], "2008");
    EXPECT_EQ(c["controls"][5]["press"], "0005");
    // A control without a press code in this state gives null, not an empty string.
    EXPECT_TRUE(c["controls"][24]["press"].is_null());
    r = cli->Get("/api/panel", auth());
    ASSERT_TRUE(r);
    const json p = json::parse(r->body);
    EXPECT_EQ(p["controls"].size(), 64u);
    EXPECT_EQ(p["controls"][0]["role"], "radio_knob");
    EXPECT_EQ(p["controls"][26]["name"], "radio mode button NAV1");
    EXPECT_EQ(p["radio_positions"][4], "ADF");
    // The lamps by bit, as the LED word carries them.
    ASSERT_EQ(p["lamps"].size(), 19u);
    EXPECT_EQ(p["ap_positions"][5], "6th position");
    EXPECT_EQ(p["ap_positions"][8], "none selected");
    // The gear lamps by their leg, in the order the panel draws them.
    EXPECT_EQ(p["lamps"][0]["name"], "gear down L");
    EXPECT_EQ(p["lamps"][1]["name"], "gear down N");
    EXPECT_EQ(p["lamps"][2]["name"], "gear down R");
    EXPECT_EQ(p["lamps"][3]["name"], "gear moving");
    EXPECT_EQ(p["lamps"][8]["group"], "flaps");
    EXPECT_EQ(p["lamps"][15]["bit"], 15);
    EXPECT_EQ(p["lamps"][15]["name"], "HDG");
    EXPECT_EQ(p["lamps"][18]["group"], "autopilot");
}

TEST_F(EditorApi, WithABaseTheBasesRecordsInForceAreReported)
{
    const fs::path base = dir / "base.ini";
    spit(base,
         "[Key0004]\nmode = command\ncommand = sim/base/four\n[Key0001]\nmode = command\ncommand = sim/base/one\n");
    // An aircraft's file without key records keeps the base's in force.
    spit(file, "[mode]\nlog = on\n");
    start({"--base", base.string()});
    auto r = cli->Get("/api/state", auth());
    ASSERT_TRUE(r);
    const json st = json::parse(r->body);
    EXPECT_EQ(st["report"]["base"], base.string());
    // Collects every file reported for a code. Comparing with a list of one file then also fails
    // if the same code is reported twice.
    std::map<std::string, std::vector<std::string>> files_of;
    for (const auto &rec : st["report"]["records"])
        files_of[rec["code"]].push_back(rec["file"]);
    EXPECT_EQ(files_of["0004"], std::vector<std::string>{base.string()});
    EXPECT_EQ(files_of["0001"], std::vector<std::string>{base.string()});
    r = cli->Get("/api/panel", auth());
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["base"], base.string());
}

// What the state with board B chosen lists of one board: its sections'
// codes, its port, its records in force.
struct board_view {
    std::vector<std::string> sections, records;
    std::string port;
    // Kept as json because both can be null, as for board 3, which has no port line and no reload
    // key.
    json port_line, reload;
};

// The state lists the sections of all boards, so they are filtered here by board number. The
// records need no filter, since the report covers the chosen board.
board_view view_of(const json &st)
{
    board_view v;
    const int board = st["board"]["number"];
    for (const auto &s : st["sections"])
        if (s["board"] == board && !s["code"].is_null())
            v.sections.push_back(s["name"].get<std::string>() + " " + s["code"].get<std::string>());
    for (const auto &r : st["report"]["records"])
        v.records.push_back(r["code"].get<std::string>() + " " + r["text"].get<std::string>() + " line " +
                            std::to_string(r["line"].get<int>()));
    v.port = st["board"]["port"];
    v.port_line = st["board"]["port_line"];
    v.reload = st["board"]["reload_code"];
    return v;
}

TEST_F(EditorApi, EachBoardShowsAndBindsItsOwnSections)
{
    const fs::path fixtures = fs::path(TAVU_FIXTURES) / "editor";
    const std::string before = slurp(fixtures / "boards_base.ini");
    spit(file, before);
    start();
    // Read: each board its own sections, port, reload key and records;
    // [Board1.Key0007] is board 1's.
    const struct {
        int board;
        std::vector<std::string> sections, records;
        const char *port;
        json port_line, reload;
    } reads[] = {
        {1,
         {"Key0005 0005", "Board1.Key0007 0007"},
         {"0005 command sim/one/five line 13", "0007 command sim/one/seven line 22"},
         "ttyUSB0",
         3,
         nullptr},
        {2, {"Board2.Key0005 0005"}, {"0005 command sim/two/five line 18"}, "ttyUSB1", 6, "0006"},
        {3, {}, {}, "", nullptr, nullptr},
    };
    // Declared outside the loop because the checks below go on with the last state read. That is
    // board 3's, yet it still lists the sections of the other boards.
    json st;
    for (const auto &c : reads) {
        auto r = cli->Get(("/api/state?board=" + std::to_string(c.board)).c_str(), auth());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        st = json::parse(r->body);
        const board_view v = view_of(st);
        EXPECT_EQ(v.sections, c.sections) << c.board;
        EXPECT_EQ(v.records, c.records) << c.board;
        EXPECT_EQ(v.port, c.port) << c.board;
        EXPECT_EQ(v.port_line, c.port_line) << c.board;
        EXPECT_EQ(v.reload, c.reload) << c.board;
    }
    // The misspelt mark belongs to no board, and the checker says so at it.
    const int astray = section_of(st, "Bord2.Key0006");
    ASSERT_GT(astray, 0);
    EXPECT_EQ(st["sections"][astray]["board"], 0);
    EXPECT_TRUE(st["sections"][astray]["code"].is_null());
    bool told = false;
    for (const auto &p : st["report"]["problems"])
        told |= p.value("section", -1) == astray &&
                p["text"].get<std::string>().find("names no board") != std::string::npos;
    EXPECT_TRUE(told) << st["report"]["problems"].dump();
    // 22 starts with a valid board number, so it would pass a check that read just the first
    // digit.
    for (const char *bad : {"0", "5", "two", "22"}) {
        auto r = cli->Get((std::string("/api/state?board=") + bad).c_str(), auth());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }
    // In an edit the board must be a JSON number, so the string "2" is refused, although the ops
    // are empty and the revision is right.
    auto r = post("/api/edit", {{"revision", revision}, {"ops", json::array()}, {"board", "2"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;

    // Edit and add on board 2, add on boards 1 and 3; the state answered is
    // the board's the edit names.
    const json cmd = json::array({json::array({"mode", "command"})});
    const struct {
        int board;
        json op;
        std::vector<std::string> records;
    } edits[] = {
        {2,
         {{"op", "set"},
          {"record", record_of(st, "Board2.Key0005")},
          {"key", "command"},
          {"value", "sim/two/five/flip"}},
         {"0005 command sim/two/five/flip line 18"}},
        {2,
         {{"op", "add_section"},
          {"name", "Board2.Key0006"},
          {"keys", json::array({json::array({"mode", "command"}), json::array({"command", "sim/two/six"})})}},
         {"0005 command sim/two/five/flip line 18", "0006 command sim/two/six line 21"}},
        {1,
         {{"op", "add_section"}, {"name", "Key0008"}, {"keys", cmd}},
         {"0005 command sim/one/five line 13", "0007 command sim/one/seven line 25", "0008 command  line 29"}},
        {3,
         {{"op", "add_section"}, {"name", "Board3.Key0001"}, {"keys", json::array({json::array({"mode", "loop"})})}},
         {"0001 loop  int from 0 to 0 by 0 line 32"}},
    };
    // Tracks the revision itself, since edit() sends no board. A request under an old revision
    // would not be made on the state just read.
    for (const auto &e : edits) {
        r = post("/api/edit", {{"revision", revision}, {"ops", json::array({e.op})}, {"board", e.board}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        st = json::parse(r->body);
        revision = st["revision"];
        EXPECT_EQ(st["board"]["number"], e.board);
        EXPECT_EQ(view_of(st).records, e.records) << e.op.dump();
    }
    // Saved: the board's sections in their places, every other line as it was.
    r = post("/api/save", {{"board", 3}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // The save names board 3, but the whole file is compared, so the edits made on boards 1 and 2
    // must have been written too.
    EXPECT_EQ(slurp(file), slurp(fixtures / "boards_edited.expected.ini"));
    EXPECT_EQ(slurp(dir / "tavu_quintrel.ini.bak"), before);
}

TEST_F(EditorApi, WithABaseEachBoardsRecordsLieOnTheBasesOfTheSameBoard)
{
    const fs::path base = dir / "base.ini";
    spit(base, "[serial2]\nport = ttyUSB1\n[Key0001]\nmode = command\ncommand = sim/base/one\n"
               "[Board2.Key0001]\nmode = command\ncommand = sim/base/two\n");
    // By position: this file's first record of board 2 takes the base's
    // first of board 2; board 1's stays.
    spit(file, "[Board2.Key0005]\nmode = command\ncommand = sim/mine/two\n");
    start({"--base", base.string()});
    auto r = cli->Get("/api/state?board=2", auth());
    ASSERT_TRUE(r);
    json st = json::parse(r->body);
    // One record, not two: the file's record takes the place of the base's instead of being added
    // to it.
    ASSERT_EQ(st["report"]["records"].size(), 1u) << st["report"].dump();
    EXPECT_EQ(st["report"]["records"][0]["file"], file.string());
    EXPECT_EQ(st["report"]["records"][0]["code"], "0005");
    // The file has no serial section, so board 2's port comes from [serial2] in the base.
    EXPECT_EQ(st["board"]["port"], "ttyUSB1");
    std::string overlay;
    // Joined into one text so that a single search covers all lines of the report.
    for (const auto &l : st["report"]["overlay_report"])
        overlay += l.get<std::string>() + "\n";
    EXPECT_NE(overlay.find("record 1: 0001 -> 0005"), std::string::npos) << overlay;
    // Without a board in the query the state is board 1's. The file has nothing for that board, so
    // the base's record remains in force.
    r = cli->Get("/api/state", auth());
    ASSERT_TRUE(r);
    st = json::parse(r->body);
    ASSERT_EQ(st["report"]["records"].size(), 1u) << st["report"].dump();
    EXPECT_EQ(st["report"]["records"][0]["file"], base.string());
    EXPECT_EQ(st["report"]["records"][0]["text"], "command sim/base/one");
}

TEST(EditorStart, CtrlCStopsTheEditorAndWritesNothing)
{
    editor_process ed;
    const fs::path f = fs::temp_directory_path() / ("tavu_editor_stop_" + std::to_string(getpid()) + ".ini");
    ASSERT_TRUE(ed.start({"--edit", f.string()}));
    // Once the server answers.
    httplib::Client cli("127.0.0.1", ed.port);
    auto r = cli.Get("/api/state", httplib::Headers{{"X-Tavu-Token", ed.token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    kill(ed.pid, SIGINT);
    EXPECT_EQ(ed.finish(), 0);
    EXPECT_NE(ed.output.find("tavu-config: stopped"), std::string::npos) << ed.output;
    // The file was missing at the start, so the editor held unsaved starting sections. Stopping by
    // signal must not write them out.
    EXPECT_FALSE(fs::exists(f));
}

TEST(EditorStart, APortInUseIsAnErrorWithTheReason)
{
    // A port another program listens on, without sharing options.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    // Zeroed, so sin_port stays 0 and bind lets the system choose a free port; getsockname below
    // tells which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    editor_process ed;
    const fs::path f = fs::temp_directory_path() / ("tavu_editor_port_" + std::to_string(getpid()) + ".ini");
    const bool started = ed.start({"--edit", f.string(), "--listen", std::to_string(port)});
    if (started)
        kill(ed.pid, SIGTERM);
    EXPECT_FALSE(started);
    EXPECT_EQ(ed.finish(), 2);
    // The text after the last colon is the system's reason and is left out of the comparison.
    EXPECT_NE(ed.output.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": "), std::string::npos)
        << ed.output;
    EXPECT_FALSE(fs::exists(f));
    // Closed last, because the port has to stay taken while the editor tries to listen on it.
    close(holder);
}

// The panel's port is opened during startup, so a bad path ends the editor with code 2 instead of
// leaving it running without a panel.
TEST(EditorStart, APanelPortThatCannotBeOpenedIsAnErrorWithTheReason)
{
    editor_process ed;
    const fs::path f = fs::temp_directory_path() / ("tavu_editor_noport_" + std::to_string(getpid()) + ".ini");
    // A path in the temporary folder where no device is expected, so that opening it fails with
    // the system's "No such file or directory".
    const std::string port = (fs::temp_directory_path() / "tavu-no-such-tty").string();
    const bool started = ed.start({"--edit", f.string(), "--port", port});
    if (started)
        kill(ed.pid, SIGTERM);
    EXPECT_FALSE(started);
    EXPECT_EQ(ed.finish(), 2);
    EXPECT_NE(ed.output.find("cannot open the panel's port " + port + ": No such file or directory"), std::string::npos)
        << ed.output;
}

}  // namespace
