// The configuration checker on one fixture per class of problem.
#include <gtest/gtest.h>

#include "checker.h"
#include "config/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The macro has to be a string literal, since it is joined to "/config/" by literal concatenation.
// The trailing slash lets the tests append a bare file name, and portable() later cuts this exact
// prefix, slash included, out of the reports.
const std::string FIX = TAVU_FIXTURES "/config/";

// What one run of the checker gave back. The tests hold STATUS to a fixed scale: 0 when no error
// is found, even if there are warnings; 1 when the input was read and an error was found in it, or
// when a key event stands for no key; 2 when the command line is wrong or an input cannot be read.
struct result {
    int status;
    std::string out;
};

// Runs the checker inside the test process by calling its main function with a made-up command
// line and a stream that writes to memory. ARGS is taken by value because the program name is put
// in front of it, so callers list just the arguments a user would type.
result run(std::vector<std::string> args)
{
    args.insert(args.begin(), "tavu-config");
    std::vector<char *> argv;
    // The loop goes by reference so that each pointer refers to the string kept in args and not to
    // a copy that ends with the iteration. For the same reason args must not grow or change after
    // this point, until the checker has returned.
    for (auto &a : args)
        argv.push_back(a.data());
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    int status = config_check_main(static_cast<int>(argv.size()), argv.data(), out);
    // open_memstream brings buf and len up to date on a flush or a close, so the stream has to be
    // closed before either is read. Reading them earlier could give a null pointer or a length
    // that is too short.
    std::fclose(out);
    // The text is copied with its length, so a NUL byte in the output does not cut it short. The
    // buffer belongs to the caller once the stream is closed, which is why it is freed by hand
    // after the copy.
    result r{status, std::string(buf, len)};
    std::free(buf);
    return r;
}

// A plain search for TEXT anywhere in the report: exact in case and spacing, and tied to no line.
// A caller that needs the start or the end of a line puts a "\n" into TEXT, as in "\n0 errors, 0
// warnings", which a report of 10 errors would not match.
bool has(const result &r, const std::string &text)
{
    return r.out.find(text) != std::string::npos;
}

// Ends the test process when the checker is still busy after SECONDS: an
// input that blocks must fail the test, not hang it.
struct watchdog {
    std::thread t;
    bool done = false;
    std::mutex m;
    std::condition_variable cv;
    // The thread is started in the body and not in an initializer: t is declared before done, m
    // and cv, so an initializer for it would run while the members the thread uses do not exist
    // yet.
    explicit watchdog(int seconds)
    {
        t = std::thread([this, seconds] {
            std::unique_lock<std::mutex> l(m);
            // The predicate covers both early cases: a wake-up without cause goes back to waiting,
            // and a DONE set before the thread got here returns at once. The result is false just
            // when the time is up and DONE is still unset.
            if (!cv.wait_for(l, std::chrono::seconds(seconds), [this] { return done; })) {
                std::fprintf(stderr, "the checker did not return: an input blocked it\n");
                // The test's own thread is stuck inside the checker and cannot be unwound from
                // here, so the process ends on the spot, without destructors or exit handlers. The
                // nonzero status is what tells the test runner of the failure.
                std::_Exit(3);
            }
        });
    }
    // Calls the guard off in a fixed order: set the flag, wake the thread, wait for it to end. The
    // join has to come last and cannot be left out, because the thread uses m and cv, which are
    // destroyed right after this body, and because destroying a std::thread that is still joinable
    // ends the program.
    ~watchdog()
    {
        {
            // DONE is changed under the mutex so that the change cannot fall between the waiter's
            // look at the flag and its going to sleep. In that gap the notification would be lost
            // and the join would last until the timeout. The inner braces release the lock before
            // the notification, so the woken thread does not run into a held mutex.
            std::lock_guard<std::mutex> l(m);
            done = true;
        }
        cv.notify_one();
        t.join();
    }
};

// A temporary folder with the odd files the checker must refuse.
struct odd_files {
    std::string dir;
    odd_files()
    {
        // mkdtemp writes the chosen name over the X characters, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/tavu-odd-XXXXXX";
        dir = mkdtemp(tmpl);
        // Opening a FIFO for reading normally blocks until somebody opens it for writing, and
        // nobody does here. A checker that simply opened its input would hang on this one.
        mkfifo((dir + "/fifo").c_str(), 0600);
        // A link to a device whose data never ends: a reader that waits for the end of the file
        // would not come back. Being a link, it also shows that the kind of file is judged by what
        // the name leads to.
        symlink("/dev/zero", (dir + "/zero").c_str());
        mkdir((dir + "/folder").c_str(), 0700);
        // The text is a sound configuration, so nothing but the permissions can be the reason for
        // a refusal. The unnamed stream is closed at the end of this statement, which puts the
        // text on disk before chmod takes all access away.
        std::ofstream(dir + "/locked") << "[serial]\nport = ttyUSB0\n";
        chmod((dir + "/locked").c_str(), 0);
    }
    ~odd_files()
    {
        // unlink removes the link "zero" itself and leaves /dev/zero alone. It also works on the
        // file of mode 0, since removal depends on the rights of the folder that holds it. The
        // outer folder can go last and not sooner: rmdir takes empty folders only.
        for (const char *f : {"/fifo", "/zero", "/locked"})
            unlink((dir + f).c_str());
        rmdir((dir + "/folder").c_str());
        rmdir(dir.c_str());
    }
};

// A file of TEXT in a temporary place, removed with the value.
struct temp_file {
    std::string path;
    // mkstemp supplies just a unique stem. Its empty file is closed and removed, and TEXT goes to
    // the stem with SUFFIX added, so that the checker is given a name ending in .ini. Use the
    // value as a local variable and do not copy it: the first copy to be destroyed would delete
    // the file under the other.
    explicit temp_file(const std::string &text, const char *suffix = ".ini")
    {
        char tmpl[] = "/tmp/tavu-check-XXXXXX";
        const int fd = mkstemp(tmpl);
        close(fd);
        unlink(tmpl);
        path = std::string(tmpl) + suffix;
        // The stream has no name, so it is flushed and closed at the end of the statement. The
        // file is complete by the time the constructor returns and a run can read it.
        std::ofstream(path) << text;
    }
    ~temp_file() { unlink(path.c_str()); }
};

TEST(checker, example_configuration_is_clean)
{
    auto r = run({TAVU_EXAMPLE_CONFIG});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "0 errors, 0 warnings")) << r.out;
    // The reload key is shown with four hexadecimal digits, the same form the records' codes have.
    EXPECT_TRUE(has(r, "reload key  0004"));
    // The two texts show how a code is read. In 0101 the first digit 0 is the radio selector at
    // COM1, the second digit 1 is step 1 with submode 0, and the last two digits, 01, are the
    // control, here the radio knob turned up.
    EXPECT_TRUE(has(r, "0101  loop sim/cockpit/radios/com1_stdby_freq_hz int from 11800 to 13697 by 1"));
    EXPECT_TRUE(has(r, "radio knob up, radio selector COM1, step 1, submode 0"));
}

// A file whose lines end in CR alone is read line by line, as the plugin
// reads it: its records and its problems on their lines.
TEST(checker, a_file_with_cr_line_ends_is_read_line_by_line)
{
    temp_file cr("[serial]\rport = ttyS1\r[Key0005]\rmode = command\rcommand = sim/a\r[Key0006]\rmode = Loop\r");
    auto r = run({cr.path});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r, "  port        ttyS1\n")) << r.out;
    EXPECT_TRUE(has(r, "  line 4    0005  command sim/a")) << r.out;
    EXPECT_TRUE(has(r, "1 key record in force")) << r.out;
    EXPECT_TRUE(has(r, "line 7: error: unknown mode \"Loop\" (did you mean loop?)")) << r.out;
    // The text stops after the comma on purpose: one error is required, and the number of warnings
    // is left open.
    EXPECT_TRUE(has(r, "1 error, ")) << r.out;

    // CR alone, CR LF and LF in one file: each ends its line.
    temp_file mixed("[serial]\r\nport = ttyS1\r[Key0005]\nmode = command\r\ncommand = sim/a\r[Key0006]\nmode = Loop\r");
    r = run({mixed.path});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r, "  port        ttyS1\n")) << r.out;
    EXPECT_TRUE(has(r, "  line 4    0005  command sim/a")) << r.out;
    EXPECT_TRUE(has(r, "1 key record in force")) << r.out;
    EXPECT_TRUE(has(r, "line 7: error: unknown mode \"Loop\" (did you mean loop?)")) << r.out;
}

TEST(checker, one_fixture_per_problem)
{
    // One row per fixture. A row with status 1 expects at least one text with "error", and the two
    // rows with status 0, duplicates.ini and type_after_values.ini, list warnings alone. Several
    // rows show one cause with two messages: an unknown mode such as "Loop" is reported as
    // unknown, leaves the record with mode 0, and mode 0 ends the table, so the records behind it
    // are reported as unused.
    const struct {
        const char *file;
        int status;
        // Texts that must each occur somewhere in the report. Their order is not checked and
        // further messages do not fail this test; the comparison of whole reports at
        // whole_reports_as_kept_beside_each_fixture covers both.
        std::vector<std::string> lines;
    } cases[] = {
        {"unknown_names.ini",
         1,
         {"line 2: error: unknown mode \"Loop\" (did you mean loop?)", "line 5: error: unknown type \"integer\""}},
        // A mistake in one mode hides none of the later ones.
        {"after_end.ini",
         1,
         {"line 2: error: unknown mode \"Loop\"", "line 2: error: this record's mode is 0",
          "2 records after it are never used",
          "line 5: warning: this record is never used: the table ends before it, on line 2",
          "line 7: error: unknown type \"integer\"", "line 9: warning: this record is never used",
          "line 13: error: the loop's minimum is above its maximum"}},
        {"section_names.ini",
         1,
         {"line 1: error: section [000C] is not a key section", "(did you mean [Key000C]?)",
          "line 3: error: section [key000C] is not a key section", "line 4: error: section [KEY000C]",
          "line 5: error: section [Led0005] is not a key section (they begin with Key, LED or IND, in that case): "
          "its lines are ignored (did you mean [LED0005]?)",
          "line 6: warning: section [Serial] is neither a settings section nor a key section: its lines are ignored "
          "(did you mean serial?)",
          "line 8: warning: section [weird] is neither"}},
        {"switches.ini",
         1,
         {"line 2: warning: log = On leaves the event log off: only on or ON switch it on",
          "line 4: warning: keyinfo = ON leaves the key lines off",
          "line 6: warning: indication = custom selects nothing",
          "line 8: warning: [serial] has no setting Port; the line is ignored (did you mean port?)",
          "line 11: warning: key comand means nothing in a key section; the line is ignored (did you mean command",
          "line 10: error: this command record names no command",
          "line 13: warning: reconnect = On leaves reconnecting off"}},
        {"before_first_mode.ini", 1, {"line 2: error: dataref comes before the first mode line"}},
        {"nop_ends_early.ini",
         1,
         {"line 5: error: this record's mode is 0", "the table ends here and the 1 record after it is never used"}},
        {"value_before_type.ini",
         1,
         {"line 5: error: max is given before type = float: it was stored in the int field",
          "line 4: error: min is given before type = float"}},
        {"loop_limits.ini",
         1,
         {"line 6: error: the loop's minimum is above its maximum", "line 7: warning: the loop's increment is 0"}},
        {"bad_codes.ini",
         1,
         {"line 2: error: no panel event produces key code 0801: the second hexadecimal digit",
          "line 5: error: no panel event produces key code 10101: a key code has four hexadecimal digits",
          "line 8: error: no panel event produces key code 0205: only the radio knob carries a step",
          "line 11: error: no panel event produces key code 0040: control 64 is above 63",
          "line 14: error: a polling record's code is its indication slot, 0 to 31"}},
        {"settings_twice.ini",
         1,
         {"line 3: warning: [serial] port is given again (first on line 2)",
          "line 5: error: reload_key \"none\" is not a hexadecimal key code"}},
        {"long_name.ini", 1, {"line 3: error: dataref is 86 characters long; names hold at most 79"}},
        {"malformed.ini",
         1,
         {"line 1: error: section header without \"]\"", "line 5: error: line without \"=\" or \":\""}},
        // A line longer than the parser's pieces: its rest is a line of its own.
        {"long_lines.ini",
         1,
         {"  port        ttyS9\n",
          "line 3: error: this comment is 211 characters long: the parser reads 199 characters of a line at a time "
          "and reads the rest, \"port = ttyS9\", as a line of its own",
          "line 6: error: this line is 207 characters long", "line 6: error: line without \"=\" or \":\""}},
        {"duplicates.ini",
         0,
         {"line 4: warning: section [Key0005] has the code 0005 of section [Key0005] on line 1: the key performs "
          "the records of both sections",
          "line 15: warning: section [Key0x5] has the code 0005 of section [Key0005] on line 1",
          "line 9: warning: line 13 gives dataref again in this record: this line's value is lost",
          "line 12: warning: line 14 gives 1 again in this record: this line's value is lost"}},
        {"type_after_values.ini",
         0,
         {"line 4: warning: min is given before type = int: it went to the int field only because a fresh "
          "record's type is int",
          "line 5: warning: max is given before type = int"}},
        // A code that runs into a letter binds nothing; a labelled code binds.
        {"typo_codes.ini",
         1,
         {"line 1: error: section [Key1O05] binds nothing: its code runs straight into \"O05\", which is not "
          "hexadecimal",
          "line 4: error: section [Key00G5] binds nothing", "  line 8    0101  loop sim/cockpit/radios/com1",
          "line 14: error: section [Key] has no hexadecimal code after its prefix",
          "line 18: error: reload_key \"0O04\" is not a hexadecimal key code: no key reloads the configuration",
          "  reload key  none\n", "1 key record in force"}},
        // A port name is kept whole up to what a line holds; beyond, the line
        // is cut and the name with it.
        {"port_line_too_long.ini",
         1,
         {"line 2: error: this line is 202 characters long: the parser reads 199 characters of a line at a time "
          "and reads the rest"}},
        // In ADF the radio display moves step 0 to 1 before the knob is read.
        {"adf_step_0.ini",
         1,
         {"line 2: error: no panel event produces key code 4001: in ADF mode the radio display moves step 0 to "
          "step 1"}},
    };
    // The whole report is added to each failure message, since a missing text is most often
    // explained by the text that stands there instead.
    for (auto &c : cases) {
        auto r = run({FIX + c.file});
        EXPECT_EQ(r.status, c.status) << c.file << "\n" << r.out;
        for (auto &l : c.lines)
            EXPECT_TRUE(has(r, l)) << c.file << " lacks: " << l << "\n" << r.out;
    }
}

TEST(checker, names_against_the_simulators_lists)
{
    auto r = run({FIX + "names.ini", "--datarefs", FIX + "DataRefs.txt", "--commands", FIX + "Commands.txt"});
    EXPECT_EQ(r.status, 1);
    // Rules out key codes as a source of errors in this fixture, so that the status of 1 comes
    // from checking the names against the lists. The three texts below cover a dataref that exists
    // but is read-only, an absent command and an absent dataref.
    EXPECT_FALSE(has(r, "no panel event produces")) << r.out;
    EXPECT_TRUE(has(r, "line 3: error: the simulator's dataref sim/read/only is not writable")) << r.out;
    EXPECT_TRUE(has(r, "line 9: error: the simulator has no command sim/no/such/command")) << r.out;
    EXPECT_TRUE(has(r, "line 12: error: the simulator has no dataref sim/no/such/dataref")) << r.out;
}

TEST(checker, sim_folder_gives_the_lists)
{
    // --sim FOLDER reads the lists of FOLDER's plugins folder, as the editor does.
    const std::string sim = std::filesystem::temp_directory_path() / ("tavu-sim-" + std::to_string(getpid()));
    std::filesystem::create_directories(sim + "/Resources/plugins");
    // Copies that overwrite, because a run that ended early may have left a folder with the same
    // process id behind, and copy_file would otherwise throw on the existing file.
    for (const char *list : {"DataRefs.txt", "Commands.txt"})
        std::filesystem::copy_file(FIX + list, sim + "/Resources/plugins/" + list,
                                   std::filesystem::copy_options::overwrite_existing);
    const auto by_lists =
        run({FIX + "names.ini", "--datarefs", FIX + "DataRefs.txt", "--commands", FIX + "Commands.txt"});
    const auto by_sim = run({FIX + "names.ini", "--sim", sim});
    EXPECT_EQ(by_sim.status, 1) << by_sim.out;
    // Equality of the whole output is a stronger demand than it looks: the lists lie at different
    // paths in the two runs, so the report must not mention where they were read from.
    EXPECT_EQ(by_sim.out, by_lists.out);
    // A list that cannot be read stops the run with status 2 instead of a check without names. The
    // message has to give the full path built from the folder, so that the user can see where the
    // checker looked.
    const auto missing = run({FIX + "names.ini", "--sim", sim + "/nowhere"});
    EXPECT_EQ(missing.status, 2) << missing.out;
    EXPECT_TRUE(has(missing, "cannot read the dataref list " + sim + "/nowhere/Resources/plugins/DataRefs.txt"))
        << missing.out;
    std::filesystem::remove_all(sim);
}

TEST(checker, dataref_types_and_near_names)
{
    auto r = run({FIX + "dataref_types.ini", "--datarefs", FIX + "DataRefs.txt", "--commands", FIX + "Commands.txt"});
    EXPECT_EQ(r.status, 1);
    // The list mixes two degrees. A name under sim/ that is missing from the lists is an error and
    // comes with the nearest known name, while laminar/a320/own_dataref, which is outside sim/,
    // gets a warning. The other errors are about the fit between record and dataref: the wrong
    // type, an array without an index, and an index on a single value.
    for (const char *l : {
             "line 4: error: type int does not fit sim/cockpit/autopilot/heading_mag, which DataRefs.txt lists as "
             "float: the record does nothing",
             "line 10: error: sim/cockpit2/switches/landing_lights_switch is an array (float[16]): give an index line",
             "line 14: error: the simulator has no dataref sim/cockpit/radios/com1_freq_hx (did you mean "
             "sim/cockpit/radios/com1_freq_hz?)",
             "line 17: warning: the simulator has no dataref laminar/a320/own_dataref in DataRefs.txt",
             "line 20: error: the simulator has no command sim/radios/com1_standby_flip (did you mean "
             "sim/radios/com1_standy_flip?)",
             "line 24: error: sim/cockpit/radios/com1_freq_hz is a single int, not an array",
         })
        EXPECT_TRUE(has(r, l)) << "lacks: " << l << "\n" << r.out;
    // The totals agree with the six texts above, five errors and the one warning for the laminar
    // name, so they also show that the fixture raises nothing else.
    EXPECT_TRUE(has(r, "5 errors, 1 warning")) << r.out;
}

TEST(checker, aircraft_file_loaded_after_the_plugins_folders_file)
{
    auto r = run({FIX + "aircraft.ini", "--base", FIX + "base.ini"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "port        ttyUSB0   (from " + FIX + "base.ini line 2)")) << r.out;
    EXPECT_TRUE(has(r, "3 key records in force")) << r.out;
    EXPECT_TRUE(has(r, "  line 2    0101  loop sim/x float from 0 to 5 by 1")) << r.out;
    EXPECT_TRUE(has(r, "  " + FIX + "base.ini line 11 0003  command sim/b")) << r.out;
    EXPECT_TRUE(has(r, "line 2: warning: no type line: this record keeps type float from " + FIX + "base.ini line 6"))
        << r.out;
    EXPECT_TRUE(has(r, "line 2: warning: 2 records of " + FIX +
                           "base.ini (lines 11 to 14) stay in force after this "
                           "file's last record"))
        << r.out;

    // Ending the aircraft's table with a nop record stops the earlier records.
    r = run({FIX + "aircraft_nop.ini", "--base", FIX + "base.ini"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "1 key record in force")) << r.out;
    EXPECT_TRUE(has(r, "0 errors, 0 warnings")) << r.out;
}

// An aircraft's file over the example, by position and by key code: --base
// shows the rule, the records in force with their files, and what the file
// did to the example's records, as the plugin tells it.
TEST(checker, base_shows_the_overlay_rule_and_what_the_file_replaced)
{
    // Two records whose codes also occur in the example configuration, 3039 as its record 49 and
    // 0005 as its record 62. That makes the two overlay rules give different results for the same
    // text. Their mode lines are 2 and 9, the line numbers the reports give for them.
    const std::string records = "[Key3039]\nmode = loop\ndataref = twin/hdg\ntype = int\nmin = 0\nmax = 359\n"
                                "increment = 1\n[Key0005]\nmode = command\ncommand = twin/gear\n";
    temp_file by_position(records);
    auto r = run({by_position.path, "--base", TAVU_EXAMPLE_CONFIG});
    EXPECT_TRUE(has(r, "  overlay     by position (each record replaces the earlier record in its place)\n")) << r.out;
    // By position the two new records land on records 1 and 2, whatever codes those had, and 65 -
    // 2 = 63 stay. The report lists 20 of them, records 3 to 22, and counts the other 43. The old
    // 3039 and 0005 are among those that stay, so each of these keys now has two records. The
    // texts name records and lines of the example, so an edit to the example that moves them has
    // to be followed here.
    EXPECT_TRUE(has(r, "\n" + by_position.path +
                           " loaded over 65 records in force, overlay by position: 2 replaced, 63 earlier records "
                           "stay in force\n  record 1: 0001 -> 3039\n  record 2: 0000 -> 0005\n"
                           "  earlier records that stay, from " TAVU_EXAMPLE_CONFIG ": record 3 (0101, line 47), "
                           "record 4 (0100, line 54), record 5 (0003, line 62), record 6 (1001, line 67), record 7 "
                           "(1000, line 74), record 8 (1101, line 81), record 9 (1100, line 88), record 10 (1003, line "
                           "95), record 11 (2001, line 134), record 12 (2000, line 141), record 13 (2101, line 148), "
                           "record 14 (2100, line 155), record 15 (2003, line 162), record 16 (3001, line 167), record "
                           "17 (3000, line 174), record 18 (3101, line 181), record 19 (3100, line 188), record 20 "
                           "(3003, line 195), record 21 (4101, line 202), record 22 (4100, line 209) and 43 more\n"
                           "  key 3039 is served by 2 records: " +
                           by_position.path +
                           " line 2, " TAVU_EXAMPLE_CONFIG " line 412\n"
                           "  key 0005 is served by 2 records: " +
                           by_position.path + " line 9, " TAVU_EXAMPLE_CONFIG " line 473\n"))
        << r.out;

    // The overlay line comes after the records in the file and still governs them, so the rule
    // cannot be applied while the records are being read one by one from the top.
    temp_file by_key(records + "[mode]\noverlay = key\n");
    r = run({by_key.path, "--base", TAVU_EXAMPLE_CONFIG});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "  overlay     by key code (each record replaces the earlier records of its code)\n")) << r.out;
    // The total stays at 65, since both codes were found and replaced and nothing was added.
    EXPECT_TRUE(has(r, "\n65 key records in force\n")) << r.out;
    // Now the new records land on 49 and 62, the places of their own codes, and the list of those
    // that stay starts at record 1: 20 are named, 43 counted, 63 together. The blank line at the
    // end shows that no "served by 2 records" lines follow.
    EXPECT_TRUE(has(r, "\n" + by_key.path +
                           " loaded over 65 records in force, overlay by key code: 2 replaced, 63 earlier records "
                           "stay in force\n  record 49: 3039 -> 3039\n  record 62: 0005 -> 0005\n"
                           "  earlier records that stay, from " TAVU_EXAMPLE_CONFIG ": record 1 (0001, line 33), "
                           "record 2 (0000, line 40), record 3 (0101, line 47), record 4 (0100, line 54), record 5 "
                           "(0003, line 62), record 6 (1001, line 67), record 7 (1000, line 74), record 8 (1101, line "
                           "81), record 9 (1100, line 88), record 10 (1003, line 95), record 11 (2001, line 134), "
                           "record 12 (2000, line 141), record 13 (2101, line 148), record 14 (2100, line 155), record "
                           "15 (2003, line 162), record 16 (3001, line 167), record 17 (3000, line 174), record 18 "
                           "(3101, line 181), record 19 (3100, line 188), record 20 (3003, line 195) and 43 more\n\n"))
        << r.out;
    // Each record in its place, from its file.
    EXPECT_TRUE(has(r, "  line 2    3039  loop twin/hdg int from 0 to 359 by 1")) << r.out;
    EXPECT_TRUE(has(r, "  " TAVU_EXAMPLE_CONFIG " line 419 3038  loop sim/cockpit/autopilot/heading_mag")) << r.out;
    // The warning about left-over records belongs to the overlay by position, where a short file
    // leaves the tail of the earlier table in force without being asked to. With the rule by key
    // code that is the intended result.
    EXPECT_FALSE(has(r, "stay in force after this file's last record")) << r.out;
    // A rule the plugin does not know is an error.
    temp_file unknown(records + "[mode]\noverlay = code\n");
    r = run({unknown.path});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r, "error: overlay = code names no rule (key or position): the file's records are loaded by "
                       "position"))
        << r.out;
}

TEST(checker, unreadable_file_and_json)
{
    // A file that cannot be opened gives 2, apart from the 1 for a file that was read and found
    // wrong, so that scripts can tell the two apart.
    EXPECT_EQ(run({FIX + "no-such.ini"}).status, 2);
    // The JSON form must keep the status of the text form. The fixture has one error and one
    // warning, and the count of errors must not take in the warning.
    auto r = run({FIX + "loop_limits.ini", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "\"code\": \"0101\"")) << r.out;
    EXPECT_TRUE(has(r, "\"severity\": \"warning\"")) << r.out;
    EXPECT_TRUE(has(r, "\"errors\": 1")) << r.out;
}

TEST(checker, a_loop_that_does_not_wrap_is_shown_so)
{
    temp_file f("[Key3038]\nmode = loop\ndataref = sim/a\ntype = int\nmin = 0\nmax = 30000\nincrement = -100\n"
                "wrap = off\n[Key3039]\nmode = loop\ndataref = sim/a\ntype = int\nmin = 0\nmax = 30000\n"
                "increment = 100\nwrap = stop\n[Key0005]\nmode = command\ncommand = sim/b\nwrap = off\n");
    auto r = run({f.path});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r, "3038  loop sim/a int from 0 to 30000 by -100, stops at the limits (wrap off)")) << r.out;
    // The space after "by 100" matters: a record that stops at its limits would have a comma
    // there. It shows that the unknown word "stop" left the record wrapping.
    EXPECT_TRUE(has(r, "3039  loop sim/a int from 0 to 30000 by 100 ")) << r.out;
    EXPECT_TRUE(has(r, "line 16: error: unknown wrap \"stop\" (wrap: on, off): the record keeps wrapping as before"))
        << r.out;
    EXPECT_TRUE(has(r, "line 20: warning: wrap means something in a loop record only; this command record ignores it"))
        << r.out;
}

TEST(checker, learns_key_codes_from_events_and_logs)
{
    // The state is five fields, of which this test shows the first as the radio selector, the
    // third as the step and the fourth as the autopilot selector. Here 4 is ADF, the 5 in second
    // place comes out as submode 1, and the step is 2. The code 4600 follows: 4 for the selector,
    // 6 = 4 * submode 1 + step 2, and 00 for the control in the event's low byte.
    auto r = run({"--key", "20000000", "--state", "4,5,2,0,0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "key code 4600: radio knob down, radio selector ADF, step 2, submode 1")) << r.out;
    EXPECT_TRUE(has(r, "[Key4600]\nmode = command"));
    // Status 1 and not 2: the event is well formed, it just does not lead to a key code.
    EXPECT_EQ(run({"--key", "8000001A"}).status, 1);  // a direct mode button: no key

    // The plugin sends step 1 in ADF where the cursor stood at 0.
    r = run({"--key", "20000001", "--state", "ADF,0,0,HDG,0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "key code 4101: radio knob up, radio selector ADF, step 1, submode 0")) << r.out;
    EXPECT_FALSE(has(r, "4001")) << r.out;

    // The autopilot selector's positions past CRS carry no label: counted as
    // a user counts them from ALT, first; no position set is said so.
    r = run({"--key", "20000039", "--state", "COM1,0,0,5,0"});
    EXPECT_TRUE(has(r, "key code 5039: autopilot knob up, autopilot selector 6th position\n")) << r.out;
    r = run({"--key", "20000039", "--state", "COM1,0,0,8,0"});
    EXPECT_TRUE(has(r, "key code 8039: autopilot knob up, autopilot selector none selected\n")) << r.out;

    // The same kind of event with a 0x prefix and the selector in small letters: both spellings
    // are accepted.
    r = run({"--key", "0x20000001", "--state", "com2,0,1,HDG,0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "key code 1101: radio knob up, radio selector COM2, step 1")) << r.out;
    // Each entry breaks one rule: digits that are not hexadecimal, nine digits where an event has
    // at most eight, an unknown selector name, three fields instead of five, a step of 4, and a
    // field that is not a number. These are mistakes in the command line, hence status 2.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--key", "zz000001"},
                                         {"--key", "123456789"},
                                         {"--key", "20000001", "--state", "COM9,0,0,0,0"},
                                         {"--key", "20000001", "--state", "1,2,3"},
                                         {"--key", "20000001", "--state", "0,0,4,0,0"},
                                         {"--key", "20000001", "--state", "0,x,0,0,0"}}) {
        r = run(bad);
        EXPECT_EQ(r.status, 2) << bad.back() << "\n" << r.out;
        EXPECT_TRUE(has(r, "is not")) << r.out;
    }

    char path[] = "/tmp/tavu-learn-XXXXXX";
    int fd = mkstemp(path);
    const char log[] = "21.12.2024-09:05:07 Key303A: 1 (mode:3 submode:0 step:0)\n"
                       "21.12.2024-09:05:08 Key303A: 0 (mode:3 submode:0 step:0)\n";
    // The count leaves out the NUL that ends the array, which would otherwise land in the log as a
    // byte of its own. ASSERT is used because the rest of the test means nothing with a log that
    // is cut short.
    ASSERT_EQ(write(fd, log, sizeof log - 1), static_cast<ssize_t>(sizeof log - 1));
    close(fd);
    r = run({"--learn", path});
    unlink(path);
    EXPECT_TRUE(has(r, "key code 303A: a press")) << r.out;
    // The log holds the press and the release of the same key. The second search starts just
    // behind the first hit and must find nothing: both lines together give one proposal.
    EXPECT_EQ(r.out.find("key code 303A", r.out.find("key code 303A") + 1), std::string::npos);
}

// What --learn proposes: a loop record for each direction of a knob it saw
// turned, a command record for a button, and where a code is bound already
// (in the configuration beside the log, or in the file named).
TEST(checker, learning_proposes_the_record_a_control_needs)
{
    char tmpl[] = "/tmp/tavu-learn-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // Both names matter. When --learn is given a log alone, it looks for the configuration with
    // this name in the log's folder, so the pair has to lie side by side.
    const std::string log = dir + "/tavu_quintrel.log", ini = dir + "/tavu_quintrel.ini";
    // Two codes with the value -1, which are the two directions of one knob, and one button with
    // its press and release. The values are what tells an encoder from a button here: -1 for a
    // step, 1 and 0 for down and up.
    std::ofstream(log) << "21.12.2024-09:05:07 Key3039: -1 (mode:3 submode:0 step:0)\n"
                          "21.12.2024-09:05:07 Key3038: -1 (mode:3 submode:0 step:0)\n"
                          "21.12.2024-09:05:08 Key0014: 1 (mode:0 submode:0 step:0)\n"
                          "21.12.2024-09:05:08 Key0014: 0 (mode:0 submode:0 step:0)\n";
    std::ofstream(ini) << "[serial]\nport = ttyUSB0\n[Key3039]\nmode = loop\ndataref = sim/a\n"
                          "[Key0014 gear]\nmode = command\ncommand = sim/b\n";
    auto r = run({"--learn", log});
    EXPECT_EQ(r.status, 0) << r.out;
    // The whole block is matched as one text, so the order of its parts counts. The code 3039
    // splits into mode 3, step and submode 0, and control hex 39 = 57; its counterpart is 3038.
    // Both directions are proposed together, with increments 1 and -1. The line named for the
    // existing binding is 4, the mode line, while the section header is on 3.
    EXPECT_TRUE(has(r, "key code 3039: an encoder step, autopilot knob up, autopilot selector HDG\n"
                       "  (mode 3, submode bit 0, step 0, control 57 (hex 39))\n"
                       "  the knob's other direction is key code 3038\n"
                       "  already bound in " +
                           ini +
                           ": [Key3039] on line 4 (loop sim/a)\n"
                           "[Key3039]\nmode = loop\ndataref = sim/none/none\ntype = int\nmin = 0\nmax = 100\n"
                           "increment = 1\n"
                           "[Key3038]\nmode = loop\ndataref = sim/none/none\ntype = int\nmin = 0\nmax = 100\n"
                           "increment = -1\n\n"))
        << r.out;
    // The colon makes the difference. "key code 3038" also stands in the block above as the other
    // direction; with a colon it would be the heading of a second proposal for the same knob.
    EXPECT_EQ(r.out.find("key code 3038:"), std::string::npos) << "one proposal per knob\n" << r.out;
    EXPECT_TRUE(has(r, "  already bound in " + ini +
                           ": [Key0014 gear] on line 7 (command sim/b)\n"
                           "[Key0014]\nmode = command\ncommand = sim/none/none\n"))
        << r.out;
    // Against another file, named: nothing of these is bound there.
    temp_file other("[Key0101]\nmode = loop\ndataref = sim/c\n");
    r = run({"--learn", log, other.path});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r, "already bound")) << r.out;
    // A file that was asked for by name and cannot be read is a failure, not a reason to go on
    // without bindings.
    EXPECT_EQ(run({"--learn", log, dir + "/none.ini"}).status, 2);
    unlink(log.c_str());
    unlink(ini.c_str());
    rmdir(dir.c_str());
}

TEST(checker, a_float_field_without_a_finite_float_is_an_error)
{
    char path[] = "/tmp/tavu-float-XXXXXX";
    const int fd = mkstemp(path);
    // 1e39 is an ordinary double but lies beyond the largest float, about 3.4e38, so it has to be
    // judged as the float it will be stored as. The type lines come before the values, so that
    // these go to the float fields and no message about the order gets in the way.
    const char text[] = "[Key0101]\nmode = loop\ndataref = sim/cockpit/radios/com1_stdby_freq_hz\ntype = float\n"
                        "min = -1e39\nmax = 1e39\nincrement = 0.5\n[Key0014]\nmode = dataref\n"
                        "dataref = sim/cockpit/radios/com1_stdby_freq_hz\ntype = float\n0 = nan\n1 = 1\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    auto r = run({path});
    unlink(path);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char *want : {"line 5: error: min = -1e39 is not a finite number", "line 6: error: max = 1e39 is not",
                             "line 12: error: 0 = nan is not a finite number: the plugin refuses it and the field "
                             "keeps its earlier value"})
        EXPECT_TRUE(has(r, want)) << want << "\n" << r.out;
    EXPECT_FALSE(has(r, "line 7: error")) << r.out;
}

TEST(checker, a_file_the_plugin_refuses_for_its_size_is_an_error)
{
    char path[] = "/tmp/tavu-size-XXXXXX";
    const int fd = mkstemp(path);
    // Long enough for any value of the limit, since the run of semicolons alone fills it. The two
    // lines before it and the last newline add 19 bytes, so a limit of 1048576 gives a file of
    // 1048595. The message below spells the limit out in digits, so a change of CONFIG_FILE_MAX
    // has to be made there too.
    const std::string text = "[serial]\nport = x\n" + std::string(CONFIG_FILE_MAX, ';') + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    auto r = run({path});
    unlink(path);
    EXPECT_EQ(r.status, 1) << r.out;
    // The failure message is cut to 2000 characters, so that a report that quotes the huge line
    // does not flood the test log.
    EXPECT_TRUE(has(r, "error: the file is " + std::to_string(text.size()) +
                           " bytes: the plugin refuses a file of more than 1048576 (1 MiB) and reads nothing of it"))
        << r.out.substr(0, 2000);
}

TEST(checker, every_input_file_opens_as_the_plugin_opens_its_configuration)
{
    odd_files odd;
    // This fixture reads well and has an error of its own, so by itself it ends with status 1.
    // When it is the main file below, a status of 2 can therefore come from the odd path alone.
    const std::string good = FIX + "loop_limits.ini";
    const bool root = geteuid() == 0;  // root reads a file of mode 000 all the same
    // The reasons are matched word for word. The first three are the checker's own, for inputs
    // that are not regular files; the last two are the system's usual texts for a failed open.
    // "missing" is a name that odd_files does not create.
    const struct {
        const char *name;
        const char *reason;
    } files[] = {
        {"fifo", "it is a FIFO (a named pipe), not a file"},
        {"zero", "it is a device, not a file"},
        {"folder", "it is a folder, not a file"},
        {"missing", "No such file or directory"},
        {"locked", "Permission denied"},
    };
    for (auto &f : files) {
        if (root && std::string(f.name) == "locked")
            continue;
        const std::string path = odd.dir + "/" + f.name;
        // The same path is tried in each place that takes a file: as the configuration itself, as
        // the base, as either of the two lists and as the log to learn from.
        for (std::vector<std::string> args : {std::vector<std::string>{path},
                                              {good, "--base", path},
                                              {good, "--datarefs", path},
                                              {good, "--commands", path},
                                              {"--learn", path}}) {
            // Declared before the run, so it is destroyed after the run has returned, and made
            // anew each time round, so each run gets its own 20 seconds.
            watchdog w(20);
            auto r = run(args);
            EXPECT_EQ(r.status, 2) << path << " as " << args[args.size() - 2] << "\n" << r.out;
            EXPECT_TRUE(has(r, "cannot read ")) << r.out;
            EXPECT_TRUE(has(r, path + ": " + f.reason)) << r.out;
        }
    }
}

TEST(checker, command_line_mistakes_are_named)
{
    const std::string good = FIX + "loop_limits.ini";
    // Pairs of a wrong command line and the text that must name the mistake. They fall into
    // groups: an option without its value, a second file, an unknown option or value, an option
    // that belongs to another task, two tasks at once, and two ways of naming the lists. A new
    // option needs a row here for the tasks that do not take it.
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{good, "--datarefs"}, "tavu-config: --datarefs needs a value"},
        {{good, "--base"}, "tavu-config: --base needs a value"},
        {{"--learn"}, "tavu-config: --learn needs a value"},
        {{"--key"}, "tavu-config: --key needs a value"},
        {{good, FIX + "names.ini"}, "tavu-config: one FILE at a time"},
        {{good, "--frobnicate"}, "tavu-config: unknown option --frobnicate"},
        {{good, "--system", "amiga"}, "tavu-config: --system takes windows or linux, not amiga"},
        // An option the task does not use is refused, not ignored.
        {{good, "--state", "COM1,0,0,0,0"}, "tavu-config: --state is not an option of the check of a file"},
        {{good, "--open"}, "tavu-config: --open is not an option of the check of a file"},
        {{good, "--listen", "8080"}, "tavu-config: --listen is not an option of the check of a file"},
        {{"--key", "0101", "--json"}, "tavu-config: --key does not take --json"},
        {{"--key", "0101", good}, "tavu-config: --key does not take a FILE (" + good + ")"},
        {{"--learn", good, "--base", good}, "tavu-config: --learn does not take --base"},
        {{"--ports", "--sim", "x"}, "tavu-config: --ports does not take --sim"},
        {{"--edit", good, "--json"}, "tavu-config: --edit does not take --json"},
        {{"--key", "0101", "--ports"}, "tavu-config: --key and --ports are two tasks: give one at a time"},
        {{good, "--sim", "x", "--datarefs", "y"}, "--sim finds the lists itself"},
    };
    // An unreadable file also ends with status 2, so the status alone would not prove much here.
    // The text shows that the command line was the reason, and the usage lines must follow it.
    for (auto &c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.text << "\n" << r.out;
        EXPECT_TRUE(has(r, c.text)) << r.out;
        EXPECT_TRUE(has(r, "usage: tavu-config")) << r.out;
    }
}

TEST(checker, port_names_by_system)
{
    auto r = run({FIX + "port_windows.ini", "--system", "linux"});
    EXPECT_TRUE(has(r, "line 2: warning: port COM3 is a Windows port name")) << r.out;
    // With the system set to windows the COM name is in its place. The search is for the words of
    // the port warning and not for the whole report, so other findings in the fixture would not
    // matter.
    EXPECT_EQ(run({FIX + "port_windows.ini", "--system", "windows"}).out.find("warning: port"), std::string::npos);
    r = run({TAVU_EXAMPLE_CONFIG, "--system", "windows"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "warning: port ttyUSB0 is a Linux device name")) << r.out;
    // A port name of the other system is a warning and leaves the status at 0. The exact totals
    // show that nothing else in the example depends on the chosen system.
    EXPECT_TRUE(has(r, "0 errors, 1 warning\n")) << r.out;
    EXPECT_TRUE(has(run({TAVU_EXAMPLE_CONFIG}), "0 errors, 0 warnings")) << "checked for Linux by default";

    // A name the plugin's field cannot hold whole is named with what it opens.
    r = run({FIX + "port_long.ini"});
    // This has to stay the same as the port in the fixture, because the second branch looks for it
    // in the report.
    const std::string name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    // The size of the field includes the NUL at its end, so a name that is exactly as long as the
    // field does not fit either, hence >= and not >. The name has 62 characters and needs a field
    // of 63 bytes. The test follows the size the header gives, so it holds for both a short and a
    // long field.
    if (name.size() >= sizeof settings_record::port) {
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r, "line 2: error: port is 62 characters long; the plugin keeps")) << r.out;
    } else {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r, "  port        " + name + "\n")) << r.out;
    }
}

TEST(checker, reconnect_is_shown_and_read_from_the_plugins_folder_only)
{
    auto r = run({TAVU_EXAMPLE_CONFIG});
    EXPECT_TRUE(has(r, "\n  reconnect   on\n")) << r.out;
    EXPECT_TRUE(has(run({TAVU_EXAMPLE_CONFIG, "--json"}), "\"reconnect\": true"));
    r = run({FIX + "aircraft_reconnect.ini", "--base", FIX + "base_reconnect.ini"});
    EXPECT_TRUE(has(r, "  reconnect   off   (from " + FIX + "base_reconnect.ini line 3)")) << r.out;
    EXPECT_TRUE(has(r, "line 2: warning: reconnect is read only from the plugins folder's file")) << r.out;
    EXPECT_TRUE(has(run({FIX + "aircraft_reconnect.ini", "--base", FIX + "base_reconnect.ini", "--json"}),
                    "\"reconnect\": false"));
}

TEST(checker, json_takes_bytes_that_are_not_utf8)
{
    auto r = run({FIX + "not_utf8.ini", "--json"});
    EXPECT_TRUE(has(r, "sim/gear_\\u00ff\\u00fe")) << r.out;
    EXPECT_TRUE(has(r, "sim/caf\xC3\xA9")) << "well-formed UTF-8 stays as it is";
    // Every byte of the output is ASCII or part of well-formed UTF-8.
    for (size_t i = 0; i < r.out.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(r.out[i]);
        if (c < 0x80)
            continue;
        // C3 A9 is the one sequence beyond ASCII that is let through, the accented letter of the
        // fixture's sim/café. Any other high byte fails the test, so a fixture that gains another
        // such letter needs a wider condition here. The increment below steps over the second
        // byte, which would be refused if it were looked at by itself.
        ASSERT_TRUE(c == 0xC3 && i + 1 < r.out.size() && static_cast<unsigned char>(r.out[i + 1]) == 0xA9)
            << "byte " << i;
        i++;
    }
}

// The whole report of each fixture, text and JSON, against the one kept
// beside it (NAME.expected.txt, NAME.expected.json): an extra, missing or
// reordered line fails. The fixtures' folder is written as "" in them, the
// example configuration as "examples/tavu_quintrel.ini". TAVU_UPDATE_GOLDEN=1
// writes the files anew from the checker's output (review them before use).
std::string portable(std::string text)
{
    const std::pair<std::string, std::string> paths[] = {{FIX, ""},
                                                         {TAVU_EXAMPLE_CONFIG, "examples/tavu_quintrel.ini"}};
    // Each replacement is followed by a new search from the start of the text. The loop ends
    // because a replacement does not bring the searched path back; a pair whose second part
    // contained its first would keep it going forever.
    for (auto &p : paths)
        for (size_t at; (at = text.find(p.first)) != std::string::npos;)
            text.replace(at, p.first.size(), p.second);
    return text;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that cannot be opened gives a text that names it, which then shows up in the failed
    // comparison. An empty file gives an empty string, since the state of the input stream decides
    // and not the amount of text read.
    return in ? ss.str() : std::string("(missing: ") + path + ")";
}

TEST(checker, whole_reports_as_kept_beside_each_fixture)
{
    // The options and paths are separate elements, in the order in which they go on the command
    // line, so that a row can append the four of them to its fixture.
    const std::string lists[] = {"--datarefs", FIX + "DataRefs.txt", "--commands", FIX + "Commands.txt"};
    const struct {
        const char *name;  // the golden files' name; the fixture is NAME.ini unless ARGS say otherwise
        // Empty for the rows that need nothing but their fixture; the loop then fills in NAME.ini.
        // Rows with a base, with lists or with a system give the full command line, fixture
        // included.
        std::vector<std::string> args;
    } cases[] = {
        {"example", {TAVU_EXAMPLE_CONFIG}},
        {"adf_step_0", {}},
        {"after_end", {}},
        {"aircraft", {FIX + "aircraft.ini", "--base", FIX + "base.ini"}},
        {"aircraft_nop", {FIX + "aircraft_nop.ini", "--base", FIX + "base.ini"}},
        {"aircraft_reconnect", {FIX + "aircraft_reconnect.ini", "--base", FIX + "base_reconnect.ini"}},
        {"bad_codes", {}},
        {"base", {}},
        {"bom_long_comment", {}},  // the byte-order mark counts in the first piece
        {"before_first_mode", {}},
        {"dataref_types", {FIX + "dataref_types.ini", lists[0], lists[1], lists[2], lists[3]}},
        {"display_settings", {}},
        {"duplicates", {}},
        {"long_lines", {}},
        {"long_name", {}},
        {"loop_limits", {}},
        {"malformed", {}},
        {"names", {FIX + "names.ini", lists[0], lists[1], lists[2], lists[3]}},
        {"nop_ends_early", {}},
        {"not_utf8", {}},
        {"numbers_and_reload_key", {}},
        {"port_long", {}},
        {"port_line_too_long", {}},
        {"port_windows", {FIX + "port_windows.ini", "--system", "linux"}},
        {"section_names", {}},
        {"settings_twice", {}},
        {"switches", {}},
        {"type_after_values", {}},
        {"typo_codes", {}},
        {"unknown_names", {}},
        {"value_before_type", {}},
    };
    // The variable counts as set whatever its value, so TAVU_UPDATE_GOLDEN=0 also writes the files
    // anew. It has to be unset for a real comparison.
    const bool update = std::getenv("TAVU_UPDATE_GOLDEN") != nullptr;
    for (auto &c : cases) {
        std::vector<std::string> args = c.args;
        if (args.empty())
            args.push_back(FIX + c.name + ".ini");
        // Each row is run twice, as text and as JSON, and the form is also the ending of the kept
        // file. Just the output is compared here; the status is a matter for the other tests.
        for (const char *form : {"txt", "json"}) {
            std::vector<std::string> a = args;
            if (std::string(form) == "json")
                a.push_back("--json");
            // The paths are made portable before the text is written or compared, so the kept
            // files do not depend on where the sources lie.
            const std::string got = portable(run(a).out);
            const std::string path = FIX + c.name + ".expected." + form;
            // After an update the file is read back by the comparison below, which therefore
            // passes unless the writing failed. The unnamed stream is closed at the end of its
            // statement, before that reading starts.
            if (update)
                std::ofstream(path, std::ios::binary) << got;
            EXPECT_EQ(got, read_file(path)) << path;
        }
    }
}

}  // namespace

namespace {

// A file with boards 2 to 4 is checked as the plugin reads it: their
// sections are accepted, a misspelt board mark and a port named for two
// boards are named at their lines.
TEST(checker, boards_beside_board_one)
{
    // Board 3 is left out on purpose: the boards in use need not follow one another without a gap.
    temp_file ok("[serial]\nport = /dev/ttyUSB0\n[serial2]\nport = /dev/ttyUSB1\n[serial4]\nport = /dev/ttyUSB3\n"
                 "[Key0001]\nmode = command\ncommand = sim/a\n[Board2.Key0001]\nmode = command\ncommand = sim/b\n"
                 "[Board4.Key0101]\nmode = command\ncommand = sim/c\n");
    const result clean = run({ok.path});
    EXPECT_EQ(clean.status, 0) << clean.out;
    // The colon keeps the summary out of the search: "0 errors, 0 warnings" contains neither
    // "error:" nor "warning:".
    EXPECT_FALSE(has(clean, "error:")) << clean.out;
    EXPECT_FALSE(has(clean, "warning:")) << clean.out;

    // The lines are numbered at the side because the expected texts name them. Boards 2 to 4
    // exist, so [serial5] and [Board5.Key0001] name no board, just as the misspelt Bord2 does. The
    // section of board 3 is valid, and the mistake inside it gets the same message as in a section
    // of board 1.
    temp_file bad("[serial]\nport = /dev/ttyUSB0\n[serial2]\nport = /dev/ttyUSB0\n[serial5]\nport = x\n"  // 1-6
                  "[Bord2.Key0001]\nmode = command\n[Board5.Key0001]\nmode = command\n"                   // 7-10
                  "[Board3.Key0001]\nmode = command\ncomand = sim/x\n");                                  // 11-13
    const result r = run({bad.path});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char *line : {
             "line 4: error: port /dev/ttyUSB0 is named for board 1 too (line 2): board 2's port is not opened",
             "line 5: error: section [serial5] names no board",
             "line 7: error: section [Bord2.Key0001] names no board: boards 2 to 4 are [serial2] ... and "
             "[Board2.Key0101] ..., board 1 is [serial] and [Key0101]: its lines are ignored",
             "line 9: error: section [Board5.Key0001] names no board",
             "line 13: warning: key comand means nothing in a key section; the line is ignored (did you mean "
             "command?)",
         })
        EXPECT_TRUE(has(r, line)) << line << "\n" << r.out;
}

}  // namespace

namespace {

// Boards 2 to 4's records get every check board 1's get, each board a table
// of its own; a message that names a section names it as written.
TEST(checker, each_boards_records_are_checked_as_board_ones)
{
    const std::string ports = "[serial]\nport = /dev/ttyUSB0\n[serial2]\nport = /dev/ttyUSB1\n";  // lines 1-4
    const struct {
        std::string records;  // from line 5 on
        std::vector<std::string> told;
        // Whether the case contains an error, and so whether status 1 or 0 is due. Cases that
        // produce warnings alone have false.
        bool errors;
    } cases[] = {
        {"[Board2.Key0101]\nmode = lop\n", {"line 6: error: unknown mode \"lop\" (did you mean nop, loop?)"}, true},
        {"[Board2.Key0102]\nmode = command\ncommand = sim/a\n",
         {"line 6: error: no panel event produces key code 0102: only the radio knob carries a step or submode"},
         true},
        {"[Board3.Key3039]\nmode = loop\ndataref = sim/a\nmin = 5\nmax = 1\n",
         {"line 9: error: the loop's minimum is above its maximum",
          "line 6: warning: the loop's increment is 0: the value never changes"},
         true},
        {"[Board4.Key0005]\nmode = command-toggle\ncommand = sim/a\ntype = flot\n",
         {"line 6: error: this command-toggle record has no command_1 line",
          "line 8: error: unknown type \"flot\" (types: int, float)"},
         true},
        {"[Board2.Key0005]\nmode = command\ncommand = sim/a\ncommand = sim/b\n[Board2.Key0005 again]\nmode = "
         "command\ncommand = sim/c\n",
         {"line 7: warning: line 8 gives command again in this record: this line's value is lost",
          "line 9: warning: section [Board2.Key0005 again] has the code 0005 of section [Board2.Key0005] on line 5: "
          "the key performs the records of both sections"},
         false},
        {"[Board2.Key0005]\nmode = nop\n[Board2.Key0006]\nmode = command\ncommand = sim/a\n[Board2.Key0007]\nmode = "
         "command\ncommand = sim/a\n",
         {"line 6: error: this record's mode is 0 (nop or an unknown mode): the table ends here and the 2 records "
          "after it are never used",
          "line 11: warning: this record is never used: the table ends before it, on line 6",
          "board 2: 0 key records in force"},
         true},
        {"[Board2.Key0101]\nmode = loop\ndataref = sim/a\nincrement = 1\ntype = int\n",
         {"line 8: warning: increment is given before type = int: it went to the int field only because a fresh "
          "record's type is int"},
         false},
        {"[Board2.key0005]\nmode = command\n[Board3.0006]\nmode = command\n",
         {"line 5: error: section [Board2.key0005] is not a key section (they begin with Key, LED or IND, in that "
          "case): its lines are ignored (did you mean [Board2.Key0005]?)",
          "line 7: error: section [Board3.0006] is not a key section", "(did you mean [Board3.Key0006]?)"},
         true},
        // One code on two boards is two keys, not one served twice.
        {"[Key0005]\nmode = command\ncommand = sim/a\n[Board2.Key0005]\nmode = command\ncommand = sim/b\n",
         {"board 2: 1 key record in force; port /dev/ttyUSB1, reconnect off\n"
          "  line 9    0005  command sim/b                            button 5 (hex 05) pressed\n",
          "\n0 errors, 0 warnings"},
         false},
    };
    // The cases go through the same kinds of mistake the fixtures cover for board 1: unknown
    // words, impossible codes, loop limits, missing or repeated lines, a nop that ends the table,
    // values before the type and misspelt sections. An early end counts for its own board: a nop
    // on board 2 leaves "board 2: 0 key records in force".
    for (const auto &c : cases) {
        temp_file f(ports + c.records);
        const result r = run({f.path});
        EXPECT_EQ(r.status, c.errors ? 1 : 0) << c.records << r.out;
        for (const std::string &line : c.told)
            EXPECT_TRUE(has(r, line)) << line << "\n" << r.out;
    }

    // Each board's table holds KEY_TABLE_SIZE records of its own.
    std::string full = ports;
    // Board 1 gets exactly as many records as its table holds, and board 2 gets one more: an empty
    // mark adds 0 to the count, "Board2." adds 1. If the boards shared one table, the refusal
    // would come much earlier, at board 2's first record.
    for (const char *mark : {"", "Board2."})
        for (int i = 0; i < KEY_TABLE_SIZE + (*mark ? 1 : 0); i++)
            full += std::string("[") + mark + "Key0005]\nmode = command\ncommand = sim/a\n";
    temp_file f(full);
    const result r = run({f.path});
    const int refused = 4 + 3 * (2 * KEY_TABLE_SIZE) + 2;  // board 2's 257th mode line
    EXPECT_TRUE(has(r, "line " + std::to_string(refused) + ": error: more than 256 records")) << r.out;
    // The first and the last hit are the same place, so the message occurs once: board 2
    // overflows, and board 1, which is exactly full, does not.
    EXPECT_EQ(r.out.find("error: more than 256"), r.out.rfind("error: more than 256")) << r.out;
    EXPECT_TRUE(has(r, "\n256 key records in force\n")) << r.out;
    EXPECT_TRUE(has(r, "\nboard 2: 256 key records in force;")) << r.out;
}

// The settings of boards 2 to 4: the reload key may be another board's
// code, a board's port is checked for the system as board 1's is.
TEST(checker, reload_key_and_ports_of_other_boards)
{
    const std::string boards = "[serial]\nport = /dev/ttyUSB0\n[serial2]\nport = /dev/ttyUSB1\n"
                               "[Board2.Key0004]\nmode = command\ncommand = sim/a\n[operation]\n";  // lines 1-8
    const struct {
        std::string lines;  // from line 9 on
        // SHOWN is the setting as the report prints it, TOLD the message about it. They differ in
        // what a mistake does: a code that cannot be read leaves the reload key at none, while a
        // readable one is shown even if no press can produce it. Board2.0x0005 is shown in its
        // plain form, Board2.0005.
        std::string shown, told;
        int status;
    } cases[] = {
        {"reload_key = Board2.0004\n", "  reload key  Board2.0004\n",
         "line 9: warning: reload_key Board2.0004 is also bound by [Board2.Key0004]: a press performs that record and "
         "reloads the configuration",
         0},
        {"reload_key = Board2.0x0005\n", "  reload key  Board2.0005\n", "\n0 errors, 0 warnings", 0},
        {"reload_key = 0004\n", "  reload key  0004\n", "\n0 errors, 0 warnings", 0},
        {"reload_key = Board3.0004\n", "  reload key  Board3.0004\n",
         "line 9: error: reload_key Board3.0004 is a code of board 3, whose port is not opened (no [serial3] port, or "
         "another board's): no key reloads the configuration",
         1},
        {"reload_key = Board5.0004\n", "  reload key  none\n",
         "line 9: error: reload_key \"Board5.0004\" is not a hexadecimal key code", 1},
        {"reload_key = board2.0004\n", "  reload key  none\n", "is not a hexadecimal key code", 1},
        {"reload_key = Board2.0102\n", "  reload key  Board2.0102\n",
         "line 9: error: no panel event produces the reload key Board2.0102", 1},
        {"[serial3]\nport = COM4\n", "board 3: 0 key records in force; port COM4, reconnect off\n",
         "line 10: warning: port COM4 is a Windows port name", 0},
    };
    for (const auto &c : cases) {
        temp_file f(boards + c.lines);
        // The system is fixed so that the COM4 of the last case is foreign to it and gets its
        // warning wherever the test runs.
        const result r = run({f.path, "--system", "linux"});
        EXPECT_EQ(r.status, c.status) << c.lines << r.out;
        EXPECT_TRUE(has(r, c.shown)) << c.shown << "\n" << r.out;
        EXPECT_TRUE(has(r, c.told)) << c.told << "\n" << r.out;
    }
    temp_file f(boards + "reload_key = Board2.0004\n");
    const result r = run({f.path, "--json"});
    // In JSON the board and the code are separate numbers, 2 and 4, so a reader does not have to
    // take "Board2.0004" apart.
    EXPECT_TRUE(has(r, "\"reload_key_code\": 4, \"custom_indication\": false, \"reload_key_board\": 2}")) << r.out;
}

// --base per board: board N's records of the aircraft's file land on board
// N's of the plugins folder's file, by position or by key code, and what
// they did is told for each board.
TEST(checker, base_lays_each_boards_records_on_the_same_boards)
{
    // Board 1 has one record and board 2 has two, with different codes and line numbers, so that a
    // record laid on the wrong board would change the counts and lines in the reports.
    temp_file base("[serial]\nport = /dev/ttyUSB0\n[serial2]\nport = /dev/ttyUSB1\nreconnect = on\n"  // 1-5
                   "[Key0001]\nmode = command\ncommand = sim/a\n"                                     // 6-8
                   "[Board2.Key0001]\nmode = loop\ndataref = sim/b\ntype = float\n"                   // 9-12
                   "[Board2.Key0005]\nmode = command\ncommand = sim/c\n");                            // 13-15
    const std::string records = "[Board2.Key3039]\nmode = loop\ndataref = sim/d\nmin = 0\nmax = 9\nincrement = 1\n";
    const struct {
        std::string text;
        // The counts follow the rule in force. By position the new record replaces the first of
        // board 2's two, and 2 remain in force. By key code 3039 matches neither 0001 nor 0005, so
        // it is added and makes 3. "%F" stands for the path of the case's own file, which does not
        // exist yet when this table is built.
        std::vector<std::string> told;
    } cases[] = {
        {records,
         {"\nboard 2: 2 key records in force; port /dev/ttyUSB1   (from " + base.path + " line 4), reconnect on\n",
          "\nboard 2: %F loaded over 2 records in force, overlay by position: 1 replaced, 1 earlier record stays in "
          "force\n  record 1: 0001 -> 3039\n",
          "line 2: warning: no type line: this record keeps type float from " + base.path + " line 12",
          "line 2: warning: board 2: 1 record of " + base.path +
              " (lines 14 to 14) stays in force after this file's last record of board 2",
          // Board 1's records are told as ever.
          "\n1 key record in force\n  " + base.path + " line 7 0001  command sim/a"}},
        {records + "[mode]\noverlay = key\n",
         {"\nboard 2: 3 key records in force;",
          "\nboard 2: %F loaded over 2 records in force, overlay by key code: 0 replaced, 1 added, 2 earlier "
          "records stay in force\n  record 3: added, 3039\n"}},
        {"[Board2.Key0001]\nmode = nop\n",
         {"\nboard 2: 0 key records in force;", "  record 1: 0001 -> nop, the table ends here\n"}},
        {"[serial3]\nport = /dev/ttyUSB0\n",
         {"line 2: error: port /dev/ttyUSB0 is named for board 1 too (" + base.path +
              " line 2): board 3's port is not opened",
          "\nboard 3: 0 key records in force; no port: the board is not served, reconnect off\n"}},
        // A board the plugins folder's file gives no port starts at the
        // aircraft's load, with the aircraft's switch; another keeps its own.
        {"[serial3]\nport = /dev/ttyUSB7\nreconnect = on\n[serial2]\nreconnect = off\n",
         {"\nboard 3: 0 key records in force; port /dev/ttyUSB7, reconnect on\n",
          "\nboard 2: 2 key records in force; port /dev/ttyUSB1   (from " + base.path + " line 4), reconnect on\n",
          "line 5: warning: reconnect is read only from the plugins folder's file"}},
    };
    for (const auto &c : cases) {
        temp_file f(c.text);
        const result r = run({f.path, "--base", base.path});
        // The text is taken by value because the mark in it is replaced. One replacement is made
        // per text, so a text may hold "%F" once.
        for (std::string line : c.told) {
            if (const size_t at = line.find("%F"); at != std::string::npos)
                line.replace(at, 2, f.path);
            EXPECT_TRUE(has(r, line)) << line << "\n" << r.out;
        }
    }
    // The same pair of files with and without reconnect = on in the earlier one. Without it the
    // warning must appear, since the aircraft's port for board 2 is not taken; with it the port is
    // taken and the warning must be absent, hence the comparison with !taken.
    for (const bool taken : {false, true}) {
        temp_file earlier(std::string("[serial2]\nport = /dev/ttyUSB1\n") + (taken ? "reconnect = on\n" : ""));
        temp_file later("[serial2]\nport = /dev/ttyUSB2\n");
        const result r = run({later.path, "--base", earlier.path});
        EXPECT_EQ(has(r, "line 2: warning: the plugin opens board 2's port of the plugins folder's file when it "
                         "starts; an aircraft's port for it is taken only with [serial2] reconnect = on there"),
                  !taken)
            << r.out;
    }
    temp_file f(records);
    const result r = run({f.path, "--base", base.path, "--json"});
    // The text runs across several lines of the JSON, so it fixes the order of the fields and the
    // indentation as well. The port and the switch are the base's, while the first record is the
    // aircraft's.
    EXPECT_TRUE(has(r, "  \"boards\": [\n    {\"board\": 2, \"port\": \"/dev/ttyUSB1\", \"reconnect\": true, "
                       "\"records\": [\n      {\"file\": \"" +
                           f.path + "\", \"line\": 2, \"code\": \"3039\", \"mode\": \"loop\""))
        << r.out;
    EXPECT_TRUE(has(r, "\"overlay_report\": [\n      \"" + f.path + " loaded over 2 records in force")) << r.out;
}

// --key names the board's section; --learn reads every board's key lines
// and compares each code with the records of the board it came from.
TEST(checker, learning_knows_the_board_a_code_came_from)
{
    // Board 1's section carries no board mark, the others do. The newline in front of each text
    // matters for board 1: without it the search would have no hold on where the section name
    // begins.
    for (const auto &[board, section] : std::vector<std::pair<std::string, std::string>>{
             {"1", "\n[Key0005]\n"}, {"2", "\n[Board2.Key0005]\n"}, {"4", "\n[Board4.Key0005]\n"}}) {
        const result r = run({"--key", "40000005", "--board", board});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r, section)) << r.out;
    }
    // The values just outside the range on both sides, a letter, nothing at all, and 12, which
    // must not pass as board 1 with something behind it.
    for (const char *bad : {"0", "5", "x", "12", ""}) {
        const result r = run({"--key", "40000005", "--board", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(has(r, "--board takes a board's number, 1 to 4")) << r.out;
    }
    EXPECT_EQ(run({"--learn", "x.log", "--board", "2"}).status, 2);

    char tmpl[] = "/tmp/tavu-learn-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string log = dir + "/tavu_quintrel.log", ini = dir + "/tavu_quintrel.ini";
    // The code 0005 comes from boards 1 and 2, so the board has to be part of what is learned.
    // Board 9 does not exist, and its line must leave no trace in the proposals.
    std::ofstream(log) << "21.12.2024-09:05:07 Key0005: 1 (mode:0 submode:0 step:0)\n"
                          "21.12.2024-09:05:07 Board2.Key0005: 1 (mode:0 submode:0 step:0)\n"
                          "21.12.2024-09:05:08 Board2.Key0005: 0 (mode:0 submode:0 step:0)\n"
                          "21.12.2024-09:05:08 Board3.Key3039: -1 (mode:3 submode:0 step:0)\n"
                          "21.12.2024-09:05:08 Board9.Key0006: 1 (mode:0 submode:0 step:0)\n";
    // Boards 2 and 3 both bind 0005, but just boards 1 and 2 sent it. A match by code alone would
    // therefore show up as a binding too many.
    std::ofstream(ini) << "[serial]\nport = ttyUSB0\n[Board2.Key0005 gear]\nmode = command\ncommand = sim/b\n"
                          "[Board3.Key0005]\nmode = command\ncommand = sim/c\n";
    const result r = run({"--learn", log});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string &told : std::vector<std::string>{
             "key code 0005: a press, button 5 (hex 05) pressed\n  (mode 0, submode bit 0, step 0, control 5 (hex "
             "05))\n[Key0005]\n",
             "key code 0005 of board 2: a press, button 5 (hex 05) pressed\n  (mode 0, submode bit 0, step 0, "
             "control 5 (hex 05))\n  already bound in " +
                 ini + ": [Board2.Key0005 gear] on line 4 (command sim/b)\n[Board2.Key0005]\n",
             "key code 3039 of board 3: an encoder step, autopilot knob up, autopilot selector HDG\n",
             "[Board3.Key3039]\nmode = loop\n",
             "[Board3.Key3038]\nmode = loop\n",
         })
        EXPECT_TRUE(has(r, told)) << told << "\n" << r.out;
    // First and last hit are the same, so the press and the release on board 2 were joined into
    // one proposal.
    EXPECT_EQ(r.out.find("of board 2"), r.out.rfind("of board 2")) << "once per board and code\n" << r.out;
    EXPECT_FALSE(has(r, "0006")) << "no board 9\n" << r.out;
    unlink(log.c_str());
    unlink(ini.c_str());
    rmdir(dir.c_str());
}

}  // namespace
