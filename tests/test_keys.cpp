// The key table from real configuration files, and the key dispatch through
// the test host.
#include "plugin_fixture.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/drefs.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

using namespace testenv;
using xphost::phase;

namespace {

const char *HEAD = "[mode]\nlog = on\n[debug]\nkeyinfo = on\n";

// The handle of record I's binding N (its name, or a toggle's second
// command), null while not found.
void *handle_of(int i, int n)
{
    // The result is the number of entries filled in b, so n is checked against it before b[n] is
    // read; a record with one binding gives null for n = 1.
    key_binding b[KEY_BINDINGS];
    return n < dispatch_bindings(tavu_live(), i, b) ? b[n].ref : nullptr;
}

// The tests write a file, load it, press keys through pass_to_sim and read the result from the
// table, the test host's values or the log. pass_to_sim takes the input word, mode, submode, step
// and state, where 1 is a press, 0 a release and -1 an encoder step. The key code is made as mode
// * 0x1000 + submode * 0x400 + step * 0x100 + the word's low byte, so (0x01, 2, 1, 3) is key 2701.
struct keys : ::testing::Test {
    // Each test starts from a record that has loaded nothing and holds
    // nothing, whatever ran before it in this process.
    own_plugin plugin;
    sim_folder sim;
    void SetUp() override
    {
        // The reset has to come before the registrations: it starts the host afresh, and the names
        // below are what the tests' files refer to.
        xphost::reset();
        add_standard_datarefs();
        xphost::add_int("test/int", 0);
        xphost::add_float("test/float", 0.0f);
        // Four elements, so the valid indexes are 0 to 3; the type and index test relies on 3
        // fitting and 4 being past the end.
        xphost::add_int_array("test/ints", 4);
        xphost::add_float_array("test/floats", 4);
        // Commands of the tests carry the prefix test/, by which commands() tells them from others
        // in the host's log.
        xphost::add_command("test/cmd_a");
        xphost::add_command("test/cmd_b");
    }
    // Writes the file and runs both halves of a load: load_config fills the table, then
    // reload_datarefs looks its names up. The configuration is not renewed in between, so a second
    // load in one test goes over the records of the first. The ASSERT leaves this helper alone;
    // the test that called it carries on.
    void load(const std::string &keys_text)
    {
        sim.write_config(HEAD + keys_text);
        ASSERT_EQ(load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER), 1);
        reload_datarefs(tavu_live());
    }
    // Counts how often NAME has been asked of the host so far. The count keeps growing through a
    // test, so callers take it before a step and compare the difference.
    static long lookups_of(const std::string &name)
    {
        auto all = xphost::lookups();
        return std::count(all.begin(), all.end(), name);
    }
    // The test commands sent so far, in order, as phase and short name: the begin of test/cmd_a
    // becomes "begin cmd_a". Names outside test/ are left out, so a test with a command such as
    // late/cmd must read command_log() itself.
    std::vector<std::string> commands()
    {
        std::vector<std::string> out;
        for (auto &e : xphost::command_log()) {
            if (e.name.rfind("test/", 0) != 0)
                continue;
            // A phase that is neither once nor begin is shown as end.
            const char *what = e.what == phase::once ? "once " : e.what == phase::begin ? "begin " : "end ";
            out.push_back(what + e.name.substr(5));
        }
        return out;
    }
};

// --- filling -------------------------------------------------------------

TEST_F(keys, record_fields_from_a_section)
{
    // The values are odd on purpose. A number is read up to the first character that does not
    // belong to it, so 12abc gives 12 and 0.5x gives 0.5; text with no number at its start, x or
    // junk, gives 0. A sign and a bare decimal point are accepted.
    load("[Key0101]\nmode = loop\ndataref = test/int\ntype = int\nmin = -5\nmax = 12abc\n"
         "increment = +3\n0 = 7\n1 = x\nindex = 2\n"
         "[Key0102]\nmode = dataref\ntype = float\narray = test/floats\nmin = 1.5e1\n"
         "max = -.25\nincrement = 2.\n0 = junk\n1 = 0.5x\n"
         "[Key0103]\nmode = command-toggle\ncommand_0 = test/cmd_a\ncommand_1 = test/cmd_b\n");
    const key_record &a = key_table_records(&tavu_live()->config.keys)[0];
    EXPECT_EQ(a.code, 0x0101);
    EXPECT_EQ(a.mode, MODE_LOOP);
    EXPECT_STREQ(a.name, "test/int");
    EXPECT_EQ(a.int_min, -5);
    EXPECT_EQ(a.int_max, 12);
    EXPECT_EQ(a.int_increment, 3);
    EXPECT_EQ(a.int_value_0, 7);
    EXPECT_EQ(a.int_value_1, 0);
    // The index is stored one higher, so that 0 can mean a record without an index: index = 2 is
    // kept as 3.
    EXPECT_EQ(a.index_plus_one, 3);
    EXPECT_NE(handle_of(0, 0), nullptr);
    const key_record &b = key_table_records(&tavu_live()->config.keys)[1];
    EXPECT_EQ(b.type, TYPE_FLOAT);
    // The array key fills the same name field as dataref does.
    EXPECT_STREQ(b.name, "test/floats");
    EXPECT_EQ(b.float_min, 15.0f);
    EXPECT_EQ(b.float_max, -0.25f);
    EXPECT_EQ(b.float_increment, 2.0f);
    EXPECT_EQ(b.float_value_0, 0.0f);
    EXPECT_EQ(b.float_value_1, 0.5f);
    // The type line came before min, so 1.5e1 went to the float field and the int one kept its 0.
    EXPECT_EQ(b.int_min, 0);
    const key_record &c = key_table_records(&tavu_live()->config.keys)[2];
    // command_0 is another spelling of command and lands in the shared name field; command_1 has a
    // field of its own.
    EXPECT_STREQ(c.name, "test/cmd_a");
    EXPECT_STREQ(c.command_1_name, "test/cmd_b");
    EXPECT_NE(handle_of(2, 0), nullptr);
    EXPECT_NE(handle_of(2, 1), nullptr);
    EXPECT_EQ(sim.log_count("Total loaded keys: 3"), 1);
}

TEST_F(keys, fields_land_by_the_type_at_the_moment_of_the_line)
{
    // A record starts as int, so min = 2 goes to int_min although the record becomes float one
    // line later, and max = 3.5 after the type line goes to float_max. Moving the type line in a
    // file therefore changes which fields its numbers reach.
    load("[Key0101]\nmode = loop\nmin = 2\ntype = float\nmax = 3.5\ndigits_number = 5\n"
         "[Key0102]\nmode = loop\nindex = 0\n[Key0103]\nmode = loop\nindex = -1\n");
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].int_min, 2);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].float_min, 0.0f);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].float_max, 3.5f);
    // digits_number is kept in int_max whatever the type, here in a float record whose own maximum
    // is in float_max.
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].int_max, 5);
    // An index of 0 is a real index and is stored as 1, while -1 is stored as 0 and so equals
    // having no index.
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].index_plus_one, 1);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[2].index_plus_one, 0);
}

// Each key of the grammar, in an int and in a float record, sets the field
// the grammar names and no other.
TEST_F(keys, every_key_sets_the_field_its_grammar_names)
{
    // Turns a field of any type into text, so that one loop can compare them all. A field added to
    // the grammar needs a case here and an entry in the list below, since the loop looks at listed
    // fields alone.
    auto field_text = [](const key_record &r, key_field f) -> std::string {
        switch (f) {
        case KEY_FIELD_NAME:
            return r.name;
        case KEY_FIELD_COMMAND_1_NAME:
            return r.command_1_name;
        case KEY_FIELD_TYPE:
            return std::to_string(r.type);
        case KEY_FIELD_INT_MIN:
            return std::to_string(r.int_min);
        case KEY_FIELD_INT_MAX:
            return std::to_string(r.int_max);
        case KEY_FIELD_INT_INCREMENT:
            return std::to_string(r.int_increment);
        case KEY_FIELD_INT_VALUE_0:
            return std::to_string(r.int_value_0);
        case KEY_FIELD_INT_VALUE_1:
            return std::to_string(r.int_value_1);
        case KEY_FIELD_FLOAT_MIN:
            return std::to_string(r.float_min);
        case KEY_FIELD_FLOAT_MAX:
            return std::to_string(r.float_max);
        case KEY_FIELD_FLOAT_INCREMENT:
            return std::to_string(r.float_increment);
        case KEY_FIELD_FLOAT_VALUE_0:
            return std::to_string(r.float_value_0);
        case KEY_FIELD_FLOAT_VALUE_1:
            return std::to_string(r.float_value_1);
        case KEY_FIELD_INDEX:
            return std::to_string(r.index_plus_one);
        case KEY_FIELD_INT_FAST_INCREMENT:
            return std::to_string(r.int_fast_increment);
        case KEY_FIELD_FLOAT_FAST_INCREMENT:
            return std::to_string(r.float_fast_increment);
        case KEY_FIELD_FAST_REPEAT:
            return std::to_string(r.fast_repeat);
        case KEY_FIELD_WRAP:
            return std::to_string(r.wrap_off);
        default:
            return "";
        }
    };
    const key_field all[] = {KEY_FIELD_NAME,
                             KEY_FIELD_COMMAND_1_NAME,
                             KEY_FIELD_TYPE,
                             KEY_FIELD_INT_MIN,
                             KEY_FIELD_INT_MAX,
                             KEY_FIELD_INT_INCREMENT,
                             KEY_FIELD_INT_VALUE_0,
                             KEY_FIELD_INT_VALUE_1,
                             KEY_FIELD_FLOAT_MIN,
                             KEY_FIELD_FLOAT_MAX,
                             KEY_FIELD_FLOAT_INCREMENT,
                             KEY_FIELD_FLOAT_VALUE_0,
                             KEY_FIELD_FLOAT_VALUE_1,
                             KEY_FIELD_INDEX,
                             KEY_FIELD_INT_FAST_INCREMENT,
                             KEY_FIELD_FLOAT_FAST_INCREMENT,
                             KEY_FIELD_FAST_REPEAT,
                             KEY_FIELD_WRAP};
    int checked = 0;
    for (const key_grammar_row &row : key_grammar) {
        // A mode line opens a new record instead of setting a field of the current one, so the
        // two-record comparison below cannot be made for it.
        if (row.int_field == KEY_FIELD_MODE)
            continue;
        for (const char *type : {"int", "float"}) {
            const bool is_float = type[0] == 'f';
            // The value has to differ from the baseline or the change would not show: wrap is on
            // unless turned off, the type is switched to the other one, and 7 differs from the 0
            // or empty text of the remaining fields.
            const std::string value = row.int_field == KEY_FIELD_WRAP   ? "off"
                                      : row.int_field != KEY_FIELD_TYPE ? "7"
                                      : is_float                        ? "int"
                                                                        : "float";
            // Two records of the type from a clean table: the first is the
            // baseline, the second differs by the key's one line.
            key_table_clear(&tavu_live()->config.keys);
            const std::string rec = std::string("mode = loop\ntype = ") + type + "\n";
            // The key's line follows the type line, because a number is filed by the type the
            // record has when its line is read.
            load("[Key0101]\n" + rec + "[Key0102]\n" + rec + row.key + " = " + value + "\n");
            // One grammar row may name different fields for int and float records; min, for
            // example, is int_min in the one and float_min in the other.
            const key_field expected = key_grammar_field(row, is_float ? TYPE_FLOAT : TYPE_INT);
            for (key_field f : all) {
                const std::string before = field_text(key_table_records(&tavu_live()->config.keys)[0], f),
                                  after = field_text(key_table_records(&tavu_live()->config.keys)[1], f);
                // The expected field must change and the others must stay, so a key that also
                // touched a second field would fail here too.
                if (f == expected)
                    EXPECT_NE(before, after) << row.key << " in a " << type << " record";
                else
                    EXPECT_EQ(before, after)
                        << row.key << " in a " << type << " record sets field " << static_cast<int>(f);
            }
            checked++;
        }
    }
    // Every row but the mode row is tried twice, once for each type. The count makes sure that the
    // loop did not skip rows.
    EXPECT_EQ(checked, 2 * (KEY_GRAMMAR_ROWS - 1));
}

TEST_F(keys, unknown_names_keep_the_field)
{
    // Mode names are case sensitive, so Loop is unknown. This load also makes record 0 a float,
    // which the checks after the later loads rely on.
    load("[Key0101]\nmode = loop\ntype = float\n[Key0102]\nmode = Loop\n");
    EXPECT_EQ(sim.log_count("Error! Unknown mode: Loop"), 1);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].mode, MODE_NOP);  // a fresh record: the table ends there
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 1);
    // Gives record 1 a valid mode, so that the next load shows what an unknown mode does to a
    // record that was in use.
    load("[Key0101]\nmode = loop\ntype = double\n[Key0102]\nmode = command\n");
    load("[Key0101]\nmode = loop\n[Key0102]\nmode = bogus\n[Key0103]\nmode = \n");
    EXPECT_EQ(sim.log_count("Error! Unknown type: double"), 1);
    EXPECT_EQ(sim.log_count("Error! Unknown mode: bogus"), 1);
    // log_count compares whole lines: this text is the message for the empty mode of Key0103 and
    // does not count the line for bogus, which begins the same way.
    EXPECT_EQ(sim.log_count("Error! Unknown mode: "), 1);
    // The float comes from the first load. Neither the unknown type double in the second nor the
    // missing type line in the third put it back to int.
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].type, TYPE_FLOAT);  // the type keeps its value
    // Unlike a type, an unknown mode does not keep the earlier value. The record becomes a nop,
    // and as a nop ends the table, the count drops to 1.
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].mode,
              MODE_NOP);  // used before, yet mode 0: the table ends
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 1);
}

TEST_F(keys, unknown_mode_on_a_used_record_does_not_drive_the_old_loop)
{
    // A loop on button 5 from an earlier file; the new file's record at that
    // position has a mistyped mode.
    load("[Key0005]\nmode = loop\ndataref = test/int\ntype = int\nmin = 0\nmax = 9\nincrement = 1\n");
    // The file leaves out min, max and increment, so the loop's 0, 9 and 1 may still stand in the
    // record. Running it with its old mode would move the value from 4 to 5.
    load("[Key0005]\nmode = datarf\ndataref = test/int\ntype = int\n1 = 7\n");
    // The value is set before the writes are counted, so the test's own set is not taken for one
    // made by the dispatch.
    xphost::set_int("test/int", 4);
    const int writes = xphost::writes("test/int");
    for (int s : {1, 0, -1})
        pass_to_sim(0x05, 0, 0, 0, s);
    // Counting writes, rather than comparing values, also catches a write of the value that was
    // already there.
    EXPECT_EQ(xphost::writes("test/int"), writes);
    EXPECT_EQ(sim.log_count("Total loaded keys: 0"), 1);
}

TEST_F(keys, sections_and_mode_lines_open_records)
{
    // A record is opened by a mode line, not by a section, and takes the code of the section it
    // stands in. Key0202 has no mode line, so its dataref goes to the record still open, that of
    // 0101. The indented line is passed on by the INI parser as another value of mode, which opens
    // one more record of code 0404.
    load("[Key0101]\nmode = loop\n[Key0202]\ndataref = test/int\n"  // no mode: previous record
         "[Key0303]\nmode = command\nmode = dataref\n"              // two records, one code
         "[Key0404]\nmode = loop\n  command\n");                    // continuation: another mode
    // The five are 0101, 0303 twice and 0404 twice.
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 5);
    EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[0].name, "test/int");
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].code, 0x0101);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].code, 0x0303);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[2].code, 0x0303);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[2].mode, MODE_DATAREF);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[4].code, 0x0404);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[4].mode, MODE_COMMAND);
}

TEST_F(keys, a_shorter_file_leaves_the_old_records_in_force)
{
    std::string ten, six;
    // The digits are read as hexadecimal: the codes run from 0x0110 to 0x0119, and those of the
    // shorter file from 0x0210 to 0x0215.
    for (int i = 0; i < 10; i++)
        ten += "[Key01" + std::to_string(10 + i) + "]\nmode = loop\n";
    for (int i = 0; i < 6; i++)
        six += "[Key02" + std::to_string(10 + i) + "]\nmode = command\n";
    load(ten);
    load(six);
    // Files are loaded by position. The six new records take positions 0 to 5, and positions 6 to
    // 9 keep what the longer file put there, so position 6 is still 0x0116, a loop.
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 10);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[5].code, 0x0215);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[6].code, 0x0116);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[6].mode, MODE_LOOP);
}

// By key code: a code's records take the places of its earlier ones, in
// order; more of them follow its last earlier record, fewer take the rest
// away, a nop takes them all; new codes join at the end. Each change is told.
TEST_F(keys, a_file_loaded_by_key_code_replaces_the_records_of_its_codes)
{
    // Each call makes exactly three lines; the line numbers in the expected report below depend on
    // that.
    auto command = [](const char *code, const char *name) {
        return std::string("[Key") + code + "]\nmode = command\ncommand = " + name + "\n";
    };
    load(command("0001", "a") + command("0002", "b") + command("0002", "b2") + command("0003", "c") +
         command("0009", "keep"));
    // The codes stand in another order than in the first file and each shows one case: 0002 has
    // fewer records than before, 0004 is new, 0003 is a nop and 0001 has more than before.
    sim.write("Aircraft/tavu_quintrel.ini", std::string("[mode]\noverlay = key\n") + command("0002", "x") +
                                                command("0004", "d") + "[Key0003]\nmode = nop\n" +
                                                command("0001", "y1") + command("0001", "y2"));
    // Called directly instead of through load(), which would write the default file again. The
    // names are not looked up, as the test needs the table alone.
    ASSERT_EQ(load_config(&tavu_live()->config, (sim.root + "/Aircraft/").c_str()), 1);
    std::vector<std::string> names;
    for (int i = 0; i < key_table_count(&tavu_live()->config.keys); i++)
        names.push_back(key_table_records(&tavu_live()->config.keys)[i].name);
    // y1 takes the place of a and y2 follows it, x takes the place of b while b2 goes, the nop
    // removes c, keep is not named in the file and stays, and d joins at the end.
    EXPECT_EQ(names, (std::vector<std::string>{"y1", "y2", "x", "keep", "d"}));
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].type, TYPE_INT);
    std::vector<std::string> told;
    for (int i = 0; i < key_overlay_count(&tavu_live()->config.keys); i++)
        told.push_back(key_overlay_line(&tavu_live()->config.keys, i));
    const std::string file = sim.root + "/Aircraft/tavu_quintrel.ini";
    // The counts follow from the table: a and b replaced, y2 and d added, b2 and c removed, keep
    // staying. A record's line is that of its mode line. For 0009 that is 18: four lines of HEAD,
    // four commands of three lines, its section on 17, its mode on 18. In the aircraft's file the
    // two 0001 records have theirs on 12 and 15.
    EXPECT_EQ(told,
              (std::vector<std::string>{
                  file + " loaded over 5 records in force, overlay by key code: 2 replaced, 2 added, 2 removed, "
                         "1 earlier record stays in force",
                  "  record 1: 0001 -> 0001",
                  "  record 2: added, 0001",
                  "  record 3: 0002 -> 0002",
                  "  earlier record 3: 0002 removed",
                  "  earlier record 4: 0003 removed",
                  "  record 5: added, 0004",
                  "  earlier records that stay, from Resources/plugins/tavu_quintrel.ini: record 4 (0009, line 18)",
                  "  key 0001 is served by 2 records: " + file + " line 12, " + file + " line 15",
              }));
    // The next file, without the line, is loaded by position again.
    load(command("0007", "p"));
    // Loaded by position, p takes record 0 whatever its code is, and y2 stays in record 1.
    EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[0].name, "p");
    EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[1].name, "y2");
    EXPECT_EQ(key_table_overlay(&tavu_live()->config.keys), OVERLAY_POSITION);
}

TEST_F(keys, limits_of_the_table_are_refused_with_a_message)
{
    // No record is open yet at this dataref line, so it has nothing to go to. It is refused with a
    // message and does not make a record.
    std::string text = "[Key0100]\ndataref = test/int\n";  // before any mode line
    // Two sections more than the table holds: 0000 to 00FF fill records 0 to 255, and 0100 and
    // 0101 are left over.
    for (int i = 0; i < 258; i++) {
        char sec[32];
        std::snprintf(sec, sizeof sec, "[Key%04X]\n", i);
        text += std::string(sec) + "mode = loop\ndataref = test/int\n";
    }
    load(text);
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 256);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[255].code, 0x00FF);
    EXPECT_EQ(sim.log_count("Error! No mode line before dataref = test/int in key section 0100: line ignored"), 1);
    // Sections 0100 and 0101 have no room: their four lines, told once.
    EXPECT_EQ(sim.log_count("Error! Key table full (256 records): 4 lines of key sections ignored"), 1);
    EXPECT_EQ(sim.log_count("Total loaded keys: 256"), 1);
}

TEST_F(keys, a_huge_file_reports_the_full_table_once_per_load)
{
    std::string text;
    // Of the 3000 sections 256 find room. The other 2744 have three lines each, which gives the
    // 8232 ignored lines in the message.
    for (int i = 0; i < 3000; i++) {
        char sec[32];
        std::snprintf(sec, sizeof sec, "[Key%04X]\n", i);
        text += std::string(sec) + "mode = loop\ndataref = test/int\ntype = int\n";
    }
    text += "[debug]\nkeyinfo = after\n";  // settings after the overflow still apply
    load(text);
    load(text);
    // Counted by the start of the line, so a second message with another number of lines would be
    // noticed as well. Two loads may give two messages.
    int full = 0;
    for (auto &line : sim.log())
        full += line.rfind("Error! Key table full", 0) == 0;
    EXPECT_EQ(full, 2);
    EXPECT_EQ(sim.log_count("Error! Key table full (256 records): 8232 lines of key sections ignored"), 2);
    // HEAD has set keyinfo to on, so the value after shows that the later line was read and took
    // its place.
    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "after");
}

TEST_F(keys, names_that_do_not_fit_are_refused_whole)
{
    // The longest name that fits and the shortest that does not.
    const std::string fits(79, 'n'), too_long(80, 'n');
    // The second record gets a valid name first, so the check at the end can tell a refused name
    // that clears the field from one that leaves the old name standing.
    load("[Key0101]\nmode = loop\ndataref = " + fits +
         "\n[Key0102]\nmode = loop\n"
         "dataref = test/int\ndataref = " +
         too_long + "\n");
    EXPECT_EQ(std::string(key_table_records(&tavu_live()->config.keys)[0].name), fits);
    EXPECT_EQ(sim.log_count("Error! Name too long (80 characters, at most 79) for dataref: " + too_long), 1);
    EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[1].name,
                 "");  // refused: nothing of the earlier name stays
}

TEST_F(keys, refused_name_leaves_nothing_bound_from_an_earlier_load)
{
    const std::string too_long(85, 'd');
    // Each case binds button 5 in a first load, then gives the same record a name that is too
    // long, by way of dataref, array, command and the second command of a toggle. The danger
    // covered is a key that goes on driving the earlier target.
    const struct {
        const char *first;  // the earlier load's record on button 5
        std::string second;
        const char *field;
    } cases[] = {
        {"mode = dataref\ndataref = test/int\ntype = int\n1 = 7\n",
         "mode = dataref\ndataref = " + too_long + "\ntype = int\n1 = 7\n", "name"},
        {"mode = dataref\narray = test/ints\nindex = 1\ntype = int\n1 = 7\n",
         "mode = dataref\narray = " + too_long + "\ntype = int\n1 = 7\n", "name"},
        {"mode = command\ncommand = test/cmd_a\n", "mode = command\ncommand = " + too_long + "\n", "name"},
        {"mode = command-toggle\ncommand_0 = test/cmd_a\ncommand_1 = test/cmd_b\n",
         "mode = command-toggle\ncommand_0 = test/cmd_a\ncommand_1 = " + too_long + "\n", "command_1_name"},
    };
    for (auto &c : cases) {
        load(std::string("[Key0005]\n") + c.first);
        // The earlier record is bound, so that what follows shows it undone.
        const bool bound = std::string(c.field) == "name" ? handle_of(0, 0) != nullptr : handle_of(0, 1) != nullptr;
        EXPECT_TRUE(bound) << c.first;
        // Goes over the same record: both files have one section, so both fill position 0.
        load("[Key0005]\n" + c.second);
        // The refused name is empty, so the message ends after the colon. The log keeps the lines
        // of the earlier cases, which is why the count is compared with this one plus 1.
        const int told = sim.log_count("dref/command is not assigned: ");
        const key_record &r = key_table_records(&tavu_live()->config.keys)[0];
        EXPECT_STREQ(std::string(c.field) == "name" ? r.name : r.command_1_name, "") << c.second;
        // A value that no record here could write: a press would give 7 and a release 0.
        xphost::set_int("test/int", 12180);
        xphost::set_int_at("test/ints", 1, 12180);
        xphost::clear_command_log();
        pass_to_sim(0x05, 0, 0, 0, 1);
        pass_to_sim(0x05, 0, 0, 0, 0);
        EXPECT_EQ(xphost::get_int("test/int"), 12180) << c.second;
        EXPECT_EQ(xphost::get_int_at("test/ints", 1), 12180) << c.second;
        // In the toggle's case command_0 names a command that exists, yet the release does not
        // send it: a toggle with one of its two names missing acts on neither press nor release.
        EXPECT_TRUE(commands().empty()) << c.second;
        // Press and release together give one message, not two.
        EXPECT_EQ(sim.log_count("dref/command is not assigned: "), told + 1) << c.second;
    }
}

TEST_F(keys, resolution_logs_missing_names_and_stops_at_nop)
{
    // The nop in third place ends the table. The two records before it are counted although a name
    // of each is missing, and the name after it is not looked up at all.
    load("[Key0101]\nmode = loop\ndataref = no/such\n[Key0102]\nmode = command-toggle\n"
         "command = test/cmd_a\ncommand_1 = no/cmd\n[Key0103]\nmode = nop\n"
         "[Key0104]\nmode = command\ncommand = never/looked/up\n");
    EXPECT_EQ(sim.log_count("Could not found dataref: no/such"), 1);
    EXPECT_EQ(sim.log_count("Could not found command: no/cmd"), 1);
    EXPECT_EQ(sim.log_count("Total loaded keys: 2"), 1);
    auto looked = xphost::lookups();
    EXPECT_EQ(std::count(looked.begin(), looked.end(), "never/looked/up"), 0);
}

TEST_F(keys, custom_indication_switch)
{
    // Written without HEAD, so the file carries its own log = on for the message checked below.
    sim.write_config("[mode]\nlog = on\n[operation]\nindication = CUSTOM_INDICATION\n");
    load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
    reload_datarefs(tavu_live());
    EXPECT_EQ(key_custom_indication(tavu_live()), 1);
    EXPECT_EQ(sim.log_count("AP free data mode enabled"), 1);
    // The value is case sensitive: in lower case it does not turn the mode on, and this load takes
    // back what the first one set.
    sim.write_config("[operation]\nindication = custom_indication\n");
    load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
    reload_datarefs(tavu_live());
    EXPECT_EQ(key_custom_indication(tavu_live()), 0);
}

// --- dispatch ------------------------------------------------------------

TEST_F(keys, int_loop_wraps_at_the_limits)
{
    // The rule is start + inc, with a result above max giving min and one below min giving max. So
    // 8 + 4 = 12 passes 10 and gives 0, while 6 + 4 = 10 is still within. With an increment of 0,
    // a start of 1 lies below the minimum of 2 and gives 5. In the limit cases the sum does not
    // fit 32 bits: 2147483000 + 1000 has to count as above 100.
    const struct {
        int min, max, inc, start, expected;
    } cases[] = {
        {0, 3, 1, 3, 0},
        {0, 3, -1, 0, 3},
        {0, 10, 4, 8, 0},
        {0, 10, 4, 6, 10},
        {2, 5, 0, 3, 3},
        {2, 5, 0, 1, 5},
        {0, 3, 1, 2, 3},
        // At the machine's limits the loop's own rule holds: never a wrap
        // through the other end of the 32-bit range.
        {0, INT_MAX, 1, INT_MAX, 0},
        {INT_MIN, 0, -1, INT_MIN, 0},
        {0, 100, 1000, 2147483000, 0},
        {-100, 100, INT_MIN, -5, 100},
        {0, INT_MAX, INT_MAX, INT_MAX, 0},
        {INT_MIN, INT_MAX, 1, INT_MAX, INT_MIN},
        {INT_MIN, INT_MAX, -1, INT_MIN, INT_MAX},
    };
    for (auto &c : cases) {
        load("[Key0101]\nmode = loop\ndataref = test/int\ntype = int\nmin = " + std::to_string(c.min) +
             "\nmax = " + std::to_string(c.max) + "\nincrement = " + std::to_string(c.inc) + "\n");
        xphost::set_int("test/int", c.start);
        int writes = xphost::writes("test/int");
        // Low byte 01 and step 1 give the code 0101; -1 is one encoder step.
        pass_to_sim(0x01, 0, 0, 1, -1);
        EXPECT_EQ(xphost::get_int("test/int"), c.expected) << c.start << " + " << c.inc;
        // One step makes one write, even where the value stays the same, as with 3 + 0.
        EXPECT_EQ(xphost::writes("test/int"), writes + 1);
    }
}

// A loop that does not wrap stays at the limit it would pass, at either
// end, int and float; without the line, or with wrap = on, it wraps as ever.
TEST_F(keys, a_loop_with_wrap_off_stays_at_its_limits)
{
    // A null wrap leaves the line out of the file. With wrap off, 29950 + 100 = 30050 is held at
    // 30000 and 0.9 + 0.25 = 1.15 at 1.0; a step that stays inside, 100 + 100, is not affected.
    const struct {
        const char *type, *wrap;
        double inc, start, expected;
    } cases[] = {
        {"int", "off", 100, 29950, 30000}, {"int", "off", 100, 30000, 30000},   {"int", "off", -100, 0, 0},
        {"int", "off", -100, 50, 0},       {"int", "off", 100, 100, 200},       {"int", "on", -100, 0, 30000},
        {"int", nullptr, -100, 0, 30000},  {"int", nullptr, 100, 30000, 0},     {"float", "off", 0.25, 1.0, 1.0},
        {"float", "off", 0.25, 0.9, 1.0},  {"float", "off", -0.25, 0.0, 0.0},   {"float", "off", -0.25, 0.1, 0.0},
        {"float", "off", 0.25, 0.25, 0.5}, {"float", nullptr, -0.25, 0.0, 1.0},
    };
    for (auto &c : cases) {
        const bool f = c.type[0] == 'f';
        const std::string dref = f ? "test/float" : "test/int";
        const std::string max = f ? "1.0" : "30000";
        // A stream writes 100 as "100" and 0.25 as "0.25", so the same table can serve the int and
        // the float files.
        std::ostringstream inc;
        inc << c.inc;
        load("[Key0101]\nmode = loop\ndataref = " + dref + "\ntype = " + c.type + "\nmin = 0\nmax = " + max +
             "\nincrement = " + inc.str() + "\n" + (c.wrap ? std::string("wrap = ") + c.wrap + "\n" : ""));
        if (f)
            xphost::set_float(dref, static_cast<float>(c.start));
        else
            xphost::set_int(dref, static_cast<int>(c.start));
        pass_to_sim(0x01, 0, 0, 1, -1);
        const double got = f ? static_cast<double>(xphost::get_float(dref)) : xphost::get_int(dref);
        EXPECT_FLOAT_EQ(got, c.expected) << c.type << " " << (c.wrap ? c.wrap : "-") << " " << c.start << " + "
                                         << c.inc;
    }
    // A new record in the place of one that did not wrap wraps again.
    load("[Key0101]\nmode = loop\ndataref = test/int\ntype = int\nmin = 0\nmax = 3\nincrement = 1\n");
    xphost::set_int("test/int", 3);
    pass_to_sim(0x01, 0, 0, 1, -1);
    EXPECT_EQ(xphost::get_int("test/int"), 0);
    // A value that is neither on nor off is told and changes nothing.
    load("[Key0101]\nmode = loop\ndataref = test/int\ntype = int\nwrap = no\n");
    // The unknown value is reported and the loop goes on wrapping.
    EXPECT_EQ(sim.log_count("Error! Unknown wrap: no (on or off)"), 1);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].wrap_off, 0);
}

// Each record's type and index against what the host reports for its
// dataref, at every resolution: the text told, and nothing written.
TEST_F(keys, a_type_or_index_the_dataref_lacks_is_told_and_nothing_written)
{
    // The texts name the dataref by its last part and the record by its section. An array of 4
    // ends at index 3, so index 4 is told and index 3 fits. Where the dataref offers several
    // types, one match is enough; a dataref that offers double alone does not fit a float record.
    const struct {
        const char *lines;
        const char *told;  // "" when the record fits
    } cases[] = {
        {"dataref = test/float\ntype = int\n", "[Key0101] float is float, the record is int"},
        {"dataref = test/int\ntype = float\n", "[Key0101] int is int, the record is float"},
        {"dataref = test/floats\ntype = float\n", "[Key0101] floats is a float array of 4, the record has no index"},
        {"dataref = test/floats\ntype = int\nindex = 1\n", "[Key0101] floats is a float array of 4, the record is int"},
        {"dataref = test/int\ntype = int\nindex = 1\n", "[Key0101] int is int, not an array: the record has index 1"},
        {"dataref = test/ints\ntype = int\nindex = 4\n",
         "[Key0101] ints is an int array of 4, the record's index 4 is past its end"},
        {"dataref = test/ints\ntype = int\nindex = 3\n", ""},
        {"dataref = test/float\ntype = float\n", ""},
        // As the simulator offers them: a float also as double, a switch as
        // int, float and double.
        {"dataref = test/float_double\ntype = int\n", "[Key0101] float_double is float, the record is int"},
        {"dataref = test/all\ntype = float\n", ""},
        {"dataref = test/double\ntype = float\n", "[Key0101] double is double, the record is float"},
    };
    xphost::add_float("test/float_double");
    // add_float registers a plain float; set_types then replaces the types the host reports for
    // it, which is what the record is checked against.
    xphost::set_types("test/float_double", xplmType_Float | xplmType_Double);
    xphost::add_float("test/all");
    xphost::set_types("test/all", xplmType_Int | xplmType_Float | xplmType_Double);
    xphost::add_float("test/double");
    xphost::set_types("test/double", xplmType_Double);
    for (auto &c : cases) {
        key_table_clear(&tavu_live()->config.keys);
        // min, max and increment stand before the type line, so they are filed by the type the
        // record starts with. For the float cases the test depends on a write being made, not on
        // its value.
        load(std::string("[Key0101]\nmode = loop\nmin = 0\nmax = 9\nincrement = 1\n") + c.lines);
        // Adds up the writes of all the datarefs used by the cases, so a write to a wrong one is
        // noticed as well.
        auto all_writes = [] {
            int n = 0;
            for (const char *d :
                 {"test/int", "test/float", "test/ints", "test/floats", "test/float_double", "test/all", "test/double"})
                n += xphost::writes(d);
            return n;
        };
        const int writes = all_writes();
        pass_to_sim(0x01, 0, 0, 1, -1);
        const int after = all_writes();
        char text[256];
        drefs_misfit_text(tavu_live(), 0, text, sizeof text);
        EXPECT_EQ(std::string(text), c.told) << c.lines;
        // A record that fits makes one write for the step, and one that does not makes none.
        EXPECT_EQ(after, writes + (c.told[0] ? 0 : 1)) << c.lines;
        if (c.told[0]) {
            EXPECT_EQ(sim.log_count(c.told), 1) << c.lines;
        }
    }
}

TEST_F(keys, float_loop_and_array_elements)
{
    load("[Key0101]\nmode = loop\ndataref = test/float\ntype = float\nmin = 0.0\nmax = 1.0\n"
         "increment = 0.25\n"
         "[Key0102]\nmode = loop\ndataref = test/ints\ntype = int\nindex = 2\nmin = 0\nmax = 9\n"
         "increment = 1\n"
         "[Key0103]\nmode = loop\ndataref = test/floats\ntype = float\nindex = 1\nmin = 0\n"
         "max = 9\nincrement = 0.5\n");
    // The steps are quarters, which a float holds exactly, so the results can be compared without
    // a tolerance. 1.0 + 0.25 passes the maximum and gives 0.0, while 0.75 + 0.25 lands on it and
    // stays.
    const struct {
        float start, expected;
    } floats[] = {{1.0f, 0.0f}, {0.75f, 1.0f}, {0.0f, 0.25f}};
    for (auto &c : floats) {
        xphost::set_float("test/float", c.start);
        pass_to_sim(0x01, 0, 0, 1, 1);
        pass_to_sim(0x01, 0, 0, 1, 0);  // a released loop does nothing
        EXPECT_EQ(xphost::get_float("test/float"), c.expected);
    }
    xphost::set_int_at("test/ints", 2, 4);
    pass_to_sim(0x02, 0, 0, 1, -1);
    EXPECT_EQ(xphost::get_int_at("test/ints", 2), 5);
    // The neighbours on both sides are checked, so an index that is one off would show.
    EXPECT_EQ(xphost::get_int_at("test/ints", 1), 0);
    EXPECT_EQ(xphost::get_int_at("test/ints", 3), 0);
    pass_to_sim(0x03, 0, 0, 1, -1);
    EXPECT_EQ(xphost::get_float_at("test/floats", 1), 0.5f);
    EXPECT_EQ(xphost::get_float_at("test/floats", 0), 0.0f);
}

TEST_F(keys, each_mode_on_press_release_and_encoder_step)
{
    load("[Key0005]\nmode = dataref\ndataref = test/int\ntype = int\n0 = 10\n1 = 11\n"
         "[Key0006]\nmode = command\ncommand = test/cmd_a\n"
         "[Key0007]\nmode = command-toggle\ncommand = test/cmd_a\ncommand_1 = test/cmd_b\n"
         "[Key0008]\nmode = datarefPoll\ndataref = test/int\n"
         "[Key0009]\nmode = loop\ndataref = test/int\ntype = int\nmin = 0\nmax = 99\nincrement = 1\n");
    std::vector<int> values;
    // The three states in turn: press, release, encoder step. A step has no release, so each mode
    // treats it as one complete action.
    for (int s : {1, 0, -1}) {
        pass_to_sim(0x05, 0, 0, 0, s);
        values.push_back(xphost::get_int("test/int"));
    }
    // A press and an encoder step write the value of key 1, and a release writes that of key 0.
    EXPECT_EQ(values, (std::vector<int>{11, 10, 11}));

    for (int s : {1, 0, -1})
        pass_to_sim(0x06, 0, 0, 0, s);
    // A command is held from press to release, while an encoder step sends it once.
    EXPECT_EQ(commands(), (std::vector<std::string>{"begin cmd_a", "end cmd_a", "once cmd_a"}));
    xphost::clear_command_log();
    for (int s : {1, 0, -1})
        pass_to_sim(0x07, 0, 0, 0, s);
    // A toggle does not hold anything: press and step send command_1 once, release sends command
    // once.
    EXPECT_EQ(commands(), (std::vector<std::string>{"once cmd_b", "once cmd_a", "once cmd_b"}));

    int writes = xphost::writes("test/int");
    pass_to_sim(0x08, 0, 0, 0, 1);  // polling record: nothing here
    pass_to_sim(0x09, 0, 0, 0, 0);  // released loop: nothing
    EXPECT_EQ(xphost::writes("test/int"), writes);
    pass_to_sim(0x09, 0, 0, 0, 1);
    // The dataref record's last write left 11, so a press of the loop gives 12; a loop steps on a
    // press as it does on an encoder step.
    EXPECT_EQ(xphost::get_int("test/int"), 12);
}

TEST_F(keys, all_matching_records_in_table_order_up_to_nop)
{
    // The first and the last record send the same command. Its single appearance in the result
    // shows that the record behind the nop was not reached.
    load("[Key0005]\nmode = command\ncommand = test/cmd_b\n"
         "[Key0005]\nmode = dataref\ndataref = test/int\ntype = int\n1 = 3\n"
         "[Key0005]\nmode = command\ncommand = test/cmd_a\n"
         "[Key0000]\nmode = nop\n"
         "[Key0005]\nmode = command\ncommand = test/cmd_b\n");
    pass_to_sim(0x05, 0, 0, 0, -1);
    EXPECT_EQ(commands(), (std::vector<std::string>{"once cmd_b", "once cmd_a"}));
    EXPECT_EQ(xphost::get_int("test/int"), 3);
}

TEST_F(keys, a_new_load_moves_the_records_to_their_new_codes)
{
    load("[Key0005]\nmode = command\ncommand = test/cmd_a\n[Key0006]\nmode = command\ncommand = test/cmd_b\n"
         "[Key0105]\nmode = command\ncommand = test/cmd_a\n");
    // The codes change places, so a record found through the codes of the earlier load would send
    // the wrong command. Key 0005 must now give cmd_b, and key 0006 cmd_a and then cmd_b, from its
    // two records.
    load("[Key0006]\nmode = command\ncommand = test/cmd_a\n[Key0005]\nmode = command\ncommand = test/cmd_b\n"
         "[Key0006]\nmode = command\ncommand = test/cmd_b\n[Key0000]\nmode = nop\n");
    pass_to_sim(0x05, 0, 0, 0, -1);
    pass_to_sim(0x06, 0, 0, 0, -1);
    pass_to_sim(0x05, 0, 0, 1, -1);  // 0105: after the end of the table now
    EXPECT_EQ(commands(), (std::vector<std::string>{"once cmd_b", "once cmd_a", "once cmd_b"}));
}

TEST_F(keys, codes_no_input_can_form_never_match)
{
    // A key code has no place for the bit 0x0800, as the step takes the two bits below the
    // submode's. 10101 is wider than the 16 bits an input can form.
    load("[Key0801]\nmode = command\ncommand = test/cmd_a\n"
         "[Key10101]\nmode = command\ncommand = test/cmd_a\n");
    // The code is kept whole. Cut to 16 bits it would be 0101, which the loop below does form with
    // mode 0 and step 1.
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].code, 0x10101);
    // Both records could act: only their codes keep them still.
    EXPECT_NE(handle_of(0, 0), nullptr);
    EXPECT_NE(handle_of(1, 0), nullptr);
    for (int mode = 0; mode < 16; mode++)
        for (int sub = 0; sub < 2; sub++)
            for (int step = 0; step < 16; step++)
                pass_to_sim(0x01, mode, sub, step, -1);
    EXPECT_TRUE(commands().empty());
}

// A press or a step looks up the missing names of its own records, each once,
// and is performed as soon as they exist: a dataref an aircraft's plugin
// makes after the load's 30 passes is written at the first press after it.
// A release looks nothing up; the messages are told once per load.
TEST_F(keys, a_press_looks_up_the_missing_names_of_its_records_and_acts_once_they_exist)
{
    load("[Key0005]\nmode = loop\ndataref = late/int\ntype = int\nincrement = 1\nmax = 9\n"
         "[Key0005]\nmode = dataref\ndataref = late/int\ntype = int\n1 = 7\n"
         "[Key0006]\nmode = command-toggle\ncommand = test/cmd_a\ncommand_1 = late/cmd\n"
         "[Key0007]\nmode = dataref\ndataref = late/other\ntype = int\n");
    drefs_late_begin(tavu_live());
    for (int i = 0; i < 30; i++)
        drefs_late_cycle(tavu_live(), 1.0f);  // the window after the load: 30 passes, then closed
    // Taken after the window has closed, so that the differences below come from the presses and
    // the pass they ask for.
    const long looked = lookups_of("late/int");
    for (int i = 0; i < 3; i++) {
        pass_to_sim(0x05, 0, 0, 0, 1);
        pass_to_sim(0x05, 0, 0, 0, 0);
        pass_to_sim(0x06, 0, 0, 0, 1);
        pass_to_sim(0x06, 0, 0, 0, 0);
    }
    // Once a press, for the two records that share the name; no release asks.
    EXPECT_EQ(lookups_of("late/int"), looked + 3);
    EXPECT_EQ(lookups_of("late/other"), 30 + 1);  // the load's and the window's: no other record's name
    const std::pair<const char *, int> told[] = {
        {"Could not found dataref: late/int", 2},  // once for each record
        {"Could not found command: late/cmd", 1},
        {"dref/command is not assigned: late/int", 2},
        {"dref/command is not assigned: late/cmd", 1},
    };
    for (auto &[m, n] : told)
        EXPECT_EQ(sim.log_count(m), n) << m;

    // The inputs asked for a pass as well: it comes a second of the flight
    // loop after the last, and looks the missing name up once.
    drefs_late_cycle(tavu_live(), 0.5f);
    EXPECT_EQ(lookups_of("late/int"), looked + 3);
    // The two half seconds add up to the one second that has to pass, so this call makes the
    // lookup and the one before it did not.
    drefs_late_cycle(tavu_live(), 0.5f);
    EXPECT_EQ(lookups_of("late/int"), looked + 4);
    drefs_late_cycle(tavu_live(), 5.0f);  // nothing asked since: no pass
    EXPECT_EQ(lookups_of("late/int"), looked + 4);

    // Made now by the aircraft's plugin: the next press finds it and acts,
    // both records, and later inputs look nothing up.
    xphost::add_int("late/int", 4);
    xphost::add_command("late/cmd");
    xphost::clear_command_log();
    pass_to_sim(0x05, 0, 0, 0, 1);
    EXPECT_EQ(xphost::get_int("late/int"), 7);  // the loop's 5, then the dataref record's 1 value
    pass_to_sim(0x05, 0, 0, 0, 0);
    // On the release the loop does nothing, and the dataref record writes its value for key 0,
    // which the file leaves at 0.
    EXPECT_EQ(xphost::get_int("late/int"), 0);
    pass_to_sim(0x06, 0, 0, 0, 1);
    // Read from the host's log directly, because commands() leaves out names that do not begin
    // with test/. The press of the toggle sends its second command, the one that was found late.
    EXPECT_EQ(xphost::command_log().size(), 1u);
    EXPECT_EQ(sim.log_count("found late: late/int"), 1);
    EXPECT_EQ(sim.log_count("found late: late/cmd"), 1);
    const long found = lookups_of("late/int");
    pass_to_sim(0x05, 0, 0, 0, 1);
    pass_to_sim(0x05, 0, 0, 0, 0);
    // Once the name is bound, neither a press nor a release asks the host for it again.
    EXPECT_EQ(lookups_of("late/int"), found);

    for (int i = 0; i < 2; i++) {
        pass_to_sim(0x07, 0, 0, 0, 1);
        pass_to_sim(0x07, 0, 0, 0, 0);
    }
    EXPECT_EQ(sim.log_count("dref/command is not assigned: late/other"), 1);
    // This file fills record 0 alone. The later records stay in force by position, so late/other
    // is still on key 0007, is looked up again by this load and is reported again.
    load("[Key0005]\nmode = loop\n");  // a new load tells them again
    pass_to_sim(0x07, 0, 0, 0, 1);
    EXPECT_EQ(sim.log_count("Could not found dataref: late/other"), 2);
    EXPECT_EQ(sim.log_count("dref/command is not assigned: late/other"), 2);
}

TEST_F(keys, many_unknown_names_on_one_button_cost_no_lookup_per_press)
{
    std::string text;
    // One record short of a full table, all on the same button and each with a name of its own, so
    // that each record has its own message.
    for (int i = 0; i < 255; i++)
        text += "[Key0005]\nmode = dataref\ndataref = no/such/" + std::to_string(i) + "\ntype = int\n";
    load(text);
    const long looked = lookups_of("late/int");
    const size_t lines = sim.log().size();
    pass_to_sim(0x05, 0, 0, 0, 1);
    EXPECT_EQ(sim.log_count("dref/command is not assigned: no/such/254"), 1);
    const size_t after_first = sim.log().size();
    EXPECT_EQ(after_first - lines, 1u + 255u);  // keyinfo, one per record
    pass_to_sim(0x05, 0, 0, 0, 0);
    pass_to_sim(0x05, 0, 0, 0, 1);
    // Later inputs: the diagnostic line alone.
    EXPECT_EQ(sim.log().size() - after_first, 2u);
    EXPECT_EQ(lookups_of("late/int"), looked);
}

TEST_F(keys, diagnostic_line_shows_the_arguments_as_passed)
{
    load("");
    // Steps 2 and 6 differ only above the step's two bits, so both calls give the code 4600, while
    // the text shows the step that was passed.
    pass_to_sim(0x00, 4, 1, 2, -1);
    pass_to_sim(0x00, 4, 1, 6, -1);
    pass_to_sim(0xABCD1234, 17, 3, 0, 1);
    EXPECT_EQ(sim.log_count("Key4600: -1 (mode:4 submode:1 step:2)"), 1);
    EXPECT_EQ(sim.log_count("Key4600: -1 (mode:4 submode:1 step:6)"), 1);
    // The low byte 34 of the word, mode 17 cut to 1 and submode 3 cut to 1 give 0x1000 + 0x400 +
    // 0x34 = 1434. The text shows the mode as 17, but the submode already cut to its one bit.
    EXPECT_EQ(sim.log_count("Key1434: 1 (mode:17 submode:1 step:0)"), 1);
    sim.write_config("[debug]\nkeyinfo = ON\n");
    load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
    pass_to_sim(0x00, 4, 1, 2, -1);
    // The count is still 1: after the load of a file with keyinfo = ON and no log line, the same
    // input added no line.
    EXPECT_EQ(sim.log_count("Key4600: -1 (mode:4 submode:1 step:2)"), 1);
}

TEST_F(keys, an_unreadable_reload_key_on_the_first_load_reloads_nothing)
{
    for (const char *text : {"none", "0O04"}) {
        SCOPED_TRACE(text);
        renew_config(tavu_live());  // as the plugin starts: the reload key's code is 0
        load(std::string("[operation]\nreload_key = ") + text + "\n[Key0000]\nmode = command\ncommand = test/cmd_a\n");
        // The code -1 cannot be formed by an input. Had the 0 from the start stayed, key 0000, a
        // real knob position, would reload the configuration.
        EXPECT_EQ(config_in_force(&tavu_live()->config).reload_key_code, -1);
        xphost::clear_command_log();
        pass_to_sim(0x20000000, 0, 0, 0, 1);  // radio knob down, COM1, step 0
        EXPECT_EQ(commands(), (std::vector<std::string>{"begin cmd_a"}));
        // The press above has no release, so the command it began is let go here before the next
        // text is tried.
        release_held_keys(tavu_live());
        EXPECT_EQ(sim.log_count("Reload key 0000 has been pressed. Going to reload config)"), 0);
    }
}

TEST_F(keys, reload_key_reloads_first_then_performs_the_new_table)
{
    load("[operation]\nreload_key = 0x2701\n[Key2701]\nmode = command\ncommand = test/cmd_a\n");
    // The file on disk changes but is not loaded, so cmd_b can come only from a reload made by the
    // key itself. The two files also show that the code is read with and without 0x.
    sim.write_config(std::string(HEAD) + "[operation]\nreload_key = 2701\n"
                                         "[Key2701]\nmode = command\ncommand = test/cmd_b\n");
    pass_to_sim(0x01, 2, 1, 3, 1);
    EXPECT_EQ(commands(), (std::vector<std::string>{"begin cmd_b"}));
    auto log = sim.log();
    // The position of a line in the log, for checking the order: the reload's lines come before
    // the line of the key that caused it.
    auto at = [&](const std::string &m) { return std::find(log.begin(), log.end(), m) - log.begin(); };
    EXPECT_LT(at("Reload key 2701 has been pressed. Going to reload config)"),
              at("Will start XPLMGetNthAircraftModel()"));
    EXPECT_LT(at("Will start XPLMGetNthAircraftModel()"), at("Key2701: 1 (mode:2 submode:1 step:3)"));

    xphost::clear_command_log();
    pass_to_sim(0x01, 2, 1, 3, 0);  // release: no reload, the records still run
    // The count of 1 is the reload made by the press; the release adds none.
    EXPECT_EQ(sim.log_count("Will start XPLMGetNthAircraftModel()"), 1);
    EXPECT_EQ(commands(), (std::vector<std::string>{"end cmd_b"}));
}

TEST_F(keys, custom_indication_poll)
{
    // IND0 to IND7 each show one case: floats around 0.5, a negative float, an int, a value that
    // is not a number, a missing dataref, and the second spelling of the mode with an index on a
    // plain int. IND32 lies outside the slots that are read back.
    sim.write_config("[operation]\nindication = CUSTOM_INDICATION\n"
                     "[IND0]\nmode = datarefPoll\ndataref = f/a\ntype = float\n"
                     "[IND1]\nmode = datarefPoll\ndataref = f/b\ntype = float\n"
                     "[IND2]\nmode = datarefPoll\ndataref = f/c\ntype = float\n"
                     "[IND3]\nmode = datarefPoll\ndataref = f/d\ntype = float\n"
                     "[IND4]\nmode = datarefPoll\ndataref = i/a\ntype = int\n"
                     "[IND5]\nmode = datarefPoll\ndataref = f/nan\ntype = float\n"
                     "[IND32]\nmode = datarefPoll\ndataref = i/a\ntype = int\n"
                     "[IND6]\nmode = datarefPoll\ndataref = not/there\ntype = int\n"
                     "[IND7]\nmode = dataref-poll\ndataref = i/a\ntype = int\nindex = 3\n");
    const struct {
        const char *name;
        float value;
    } floats[] = {{"f/a", 0.49f}, {"f/b", 0.5f}, {"f/c", 2.7f}, {"f/d", -3.0f}, {"f/nan", NAN}};
    for (auto &f : floats)
        xphost::add_float(f.name, f.value);
    xphost::add_int("i/a", -1);
    load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
    reload_datarefs(tavu_live());
    // Put there beforehand to show that a slot whose dataref is missing keeps its value when
    // polled.
    key_custom_value_set(tavu_live(), 6, 77);
    poll_free_dataref(tavu_live());
    // Bits 1, 2, 4 and 7 are lit. A float lights its lamp at 0.5 but not at 0.49, nor when it is
    // negative or not a number; the int -1 lights its lamp. Bit 0 stays dark, so IND32 did not
    // wrap round to the first lamp.
    EXPECT_EQ(key_custom_lamps(tavu_live()), 0b10010110u);
    // Floats lose their fraction, so 0.5 gives 0 although its lamp is lit, and 2.7 gives 2. Not a
    // number gives 0, and the last slot reads the plain int in spite of its index.
    const int slots[] = {0, 0, 2, -3, -1, 0, 77, -1};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(key_custom_value(tavu_live(), i), slots[i]) << i;
}

}  // namespace

// --- what dispatch returns -------------------------------------------------

// One outcome per record acted on, in table order, the first three kept and
// every one counted; each carries what it did, so that the status window
// and the event log need not work it out again.
TEST_F(keys, dispatch_returns_what_each_record_did)
{
    load("[Key0005]\nmode = loop\ndataref = test/int\ntype = int\nmin = 0\nmax = 1\nincrement = 1\nwrap = off\n"
         "[Key0005]\nmode = dataref\ndataref = test/float\ntype = float\n0 = 0.5\n1 = 2.5\n"
         "[Key0005]\nmode = command\ncommand = no/such/cmd\n"
         "[Key0005]\nmode = dataref\ndataref = test/int\ntype = float\n"
         "[Key0006]\nmode = command\ncommand = test/cmd_a\n"
         "[Key0007]\nmode = dataref\ndataref = test/ints\ntype = int\nindex = 9\n");
    dispatch_result out;
    // The event is decoded through the board's panel state, which remembers presses. The releases
    // further down depend on what was pressed through the same state.
    const panel_event press = panel_key_event(&tavu_live_board()->panel, 0x05, 0, 0, 0, 1);
    dispatch_event(tavu_live(), press, &out);
    // Four records match, but kept holds three outcomes, so the fourth, a float record on an int
    // dataref, shows in the count alone. Entries from the count or from 3 upwards, whichever is
    // lower, must not be read.
    ASSERT_EQ(out.count, 4);
    EXPECT_EQ(out.kept[0].kind, OUT_LOOP);
    EXPECT_EQ(out.kept[0].type, TYPE_INT);
    EXPECT_EQ(out.kept[0].before, 0.0);
    EXPECT_EQ(out.kept[0].after, 1.0);
    // The limit is named as soon as the value lies on it: 0 + 1 = 1 is the maximum itself, and
    // nothing had to be held back.
    EXPECT_STREQ(out.kept[0].limit, "max");
    EXPECT_STREQ(out.kept[0].name, "test/int");
    EXPECT_EQ(out.kept[1].kind, OUT_SET);
    EXPECT_EQ(out.kept[1].type, TYPE_FLOAT);
    EXPECT_EQ(out.kept[1].after, 2.5);
    EXPECT_STREQ(out.kept[1].name, "test/float");
    EXPECT_EQ(out.kept[2].kind, OUT_NOT_ASSIGNED);
    EXPECT_STREQ(out.kept[2].name, "no/such/cmd");

    // A release of a command that its press never began; a record whose index
    // does not fit; a press that began it and its release.
    dispatch_event(tavu_live(), panel_key_event(&tavu_live_board()->panel, 0x06, 0, 0, 0, 0), &out);
    // The same result object is used again, and its count is 1 and not 5: each dispatch starts it
    // afresh.
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.kept[0].kind, OUT_NOT_HELD);
    EXPECT_STREQ(out.kept[0].name, "test/cmd_a");
    dispatch_event(tavu_live(), panel_key_event(&tavu_live_board()->panel, 0x07, 0, 0, 0, 1), &out);
    ASSERT_EQ(out.count, 1);
    // The array has 4 elements, so index 9 does not fit. This differs from OUT_NOT_ASSIGNED, where
    // the name itself was not found.
    EXPECT_EQ(out.kept[0].kind, OUT_NOT_WRITTEN);
    dispatch_event(tavu_live(), panel_key_event(&tavu_live_board()->panel, 0x06, 0, 0, 0, 1), &out);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.kept[0].kind, OUT_COMMAND_BEGIN);
    dispatch_event(tavu_live(), panel_key_event(&tavu_live_board()->panel, 0x06, 0, 0, 0, 0), &out);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.kept[0].kind, OUT_COMMAND_END);
    release_held_keys(tavu_live());
}

// The decoder's record of a release carries its press's key, whatever the
// modes did in between; a second press before the release is marked, and
// begins nothing.
TEST_F(keys, a_release_is_decoded_with_its_press_key)
{
    load("[Key0016]\nmode = command\ncommand = test/cmd_a\n");
    const panel_event press = panel_key_event(&tavu_live_board()->panel, 0x80000016, 0, 0, 0, 1);
    EXPECT_EQ(press.key_code, 0x0016);
    EXPECT_EQ(press.repeated, 0);
    dispatch_result out;
    dispatch_event(tavu_live(), press, &out);
    // The same button with other modes and no release in between. The panel state knows the button
    // as pressed, which is what marks this event as repeated.
    const panel_event again = panel_key_event(&tavu_live_board()->panel, 0x80000016, 3, 1, 2, 1);
    EXPECT_EQ(again.repeated, 1);
    dispatch_event(tavu_live(), again, &out);
    EXPECT_EQ(out.count, 0);
    // From its own arguments, mode 3, submode 1 and step 2, this release would get the code 3616.
    // No record has that code, and the command begun by the press would stay held.
    const panel_event release = panel_key_event(&tavu_live_board()->panel, 0x40000016, 3, 1, 2, 0);
    EXPECT_EQ(release.key_code, 0x0016);
    // The class is the top digit of the word, 4 for a release where the press had 8, and the
    // control is its low byte.
    EXPECT_EQ(release.cls, 0x4u);
    EXPECT_EQ(release.control, 0x16u);
    // The modes are those of the press as well, so the event agrees with its key code.
    EXPECT_EQ((std::vector<int>{release.mode, release.submode, release.step}), (std::vector<int>{0, 0, 0}));
    dispatch_event(tavu_live(), release, &out);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.kept[0].kind, OUT_COMMAND_END);
    EXPECT_EQ(commands(), (std::vector<std::string>{"begin cmd_a", "end cmd_a"}));
}
