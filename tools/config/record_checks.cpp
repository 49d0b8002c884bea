// The checks made once the files are loaded: the records in force, the names
// they use, what an aircraft's file takes over, and the settings in force.
#include "checks.h"

#include "config/config.h"
#include "key_codes.h"
#include "link/serial.h"
#include "near_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

namespace {

// Checks the records that one file gives one board. It is built as checker{run, fc, board}, and kt
// and bl are then filled from those members, so the three have to stay declared above them.
// Leaving out the board means board 1.
struct checker {
    check_run &run;
    file_check &fc;
    int board = 1;  // the board whose records are checked
    key_table_state *kt = check_keys(run, board);
    const board_lines &bl = fc.lines(board);
    void add(int line, bool error, const std::string &text) { check_add(run, fc, line, error, text); }

    void command(const char *name, int line)
    {
        const name_list &cmds = run.commands;
        if (!cmds.loaded || !name[0] || cmds.names.count(name))
            return;
        // The sim/ prefix decides the severity: a missing sim/ name is an error, while another
        // name may belong to an aircraft or a plugin and gets a warning.
        const bool sim = std::strncmp(name, "sim/", 4) == 0;
        add(line, sim,
            std::string("the simulator has no command ") + name +
                (sim ? "" : " in Commands.txt (an aircraft's or plugin's own command is not listed there)") +
                did_you_mean(name, cmds.all));
    }

    // Once the name is found, write access, type and index are checked without one ending the
    // others, so a record can get several problems. WRITTEN is false for polling records, which
    // only read.
    void dataref(const key_record &r, const record_lines &rl, bool written)
    {
        const name_list &drefs = run.datarefs;
        const int line = rl.name ? rl.name : rl.mode;
        if (!drefs.loaded || !r.name[0])
            return;
        auto it = drefs.names.find(r.name);
        if (it == drefs.names.end()) {
            const bool sim = std::strncmp(r.name, "sim/", 4) == 0;
            add(line, sim,
                std::string("the simulator has no dataref ") + r.name +
                    (sim ? "" : " in DataRefs.txt (an aircraft's or plugin's own dataref is not listed there)") +
                    did_you_mean(r.name, drefs.all));
            return;
        }
        const name_entry &e = it->second;
        if (written && !e.writable)
            add(line, true,
                std::string("the simulator's dataref ") + r.name + " is not writable" +
                    did_you_mean(r.name, drefs.writable));
        // A listed type such as float[8] splits at the bracket: base becomes float and the 8 is
        // read below as the size. Without a bracket the whole type is kept.
        const size_t bracket = e.type.find('[');
        const std::string base = e.type.substr(0, bracket);
        const char *mine = r.type == TYPE_FLOAT ? "float" : "int";
        const int type_line = rl.type ? rl.type : line;
        const std::string no_type_line = rl.type ? "" : " (this record has no type line)";
        // Once the first test fails, the base is int, float or double. The second finds a float
        // record on an int, or an int record on a float or double. A float record on a double
        // passes it and gets only the warning.
        if (base != "int" && base != "float" && base != "double")
            add(line, true, std::string(r.name) + " is of type " + e.type + ", which the plugin cannot read or write");
        else if ((r.type == TYPE_FLOAT) != (base != "int"))
            add(type_line, true,
                std::string("type ") + mine + " does not fit " + r.name + ", which DataRefs.txt lists as " + e.type +
                    ": the record does nothing" + no_type_line);
        else if (r.type == TYPE_FLOAT && base == "double")
            add(type_line, false,
                std::string(r.name) +
                    " is listed as double; a float record works only where the simulator also offers it as float");
        const int index_line = rl.index ? rl.index : line;
        if (bracket != std::string::npos) {
            // index_plus_one is 0 when no index was given. For float[8] an index of 8 is held as
            // 9, which is above 8 and reported with the range 0 to 7. A size that does not parse
            // gives 0 and turns the range test off.
            const long size = std::strtol(e.type.c_str() + bracket + 1, nullptr, 10);
            if (r.index_plus_one <= 0)
                add(line, true,
                    std::string(r.name) + " is an array (" + e.type +
                        "): give an index line, or the record reads and writes nothing");
            else if (size > 0 && r.index_plus_one > size)
                add(index_line, true,
                    "index " + std::to_string(r.index_plus_one - 1) + " is beyond the end of " + r.name + " (" +
                        e.type + ", indexes 0 to " + std::to_string(size - 1) + ")");
        } else if (r.index_plus_one > 0) {
            add(index_line, true,
                std::string(r.name) + " is a single " + e.type +
                    ", not an array: with an index the record reads and writes nothing");
        }
    }

    // The header line of the section that holds LINE (0 when none does).
    int section_of(int line) const
    {
        auto it = fc.headers.upper_bound(line);
        return it == fc.headers.begin() ? 0 : std::prev(it)->first;
    }

    // Two sections of this file whose records have one code: the key (or the
    // indication slot) performs both, which two copies of one section rarely
    // mean.
    void duplicate_sections()
    {
        // The polled flag is part of the key because a polling record's code is an indication
        // slot: slot 3 and key code 3 must not count as duplicates.
        std::map<std::pair<int32_t, bool>, int> first;  // (code, polled) -> its first section's line
        std::set<std::pair<int, int>> told;
        for (int i = 0; i < bl.opened; i++) {
            const key_record &r = *key_table_file_record(kt, i);
            const int section = section_of(bl.rec[i].mode);
            if (!section || r.mode == MODE_NOP)
                continue;
            auto f = first.emplace(std::make_pair(r.code, r.mode == MODE_DATAREF_POLL), section);
            const int earlier = f.first->second;
            if (f.second || earlier == section || !told.insert({earlier, section}).second)
                continue;
            char text[300];
            std::snprintf(text, sizeof text, "section [%s] has the code %04X of section [%s] on line %d: %s",
                          fc.headers[section].c_str(), static_cast<unsigned>(r.code), fc.headers[earlier].c_str(),
                          earlier,
                          r.mode == MODE_DATAREF_POLL ? "the indication slot is polled for both"
                                                      : "the key performs the records of both sections");
            add(section, false, text);
        }
    }

    // COUNT is the number of records in force, so a record of the file at that index is the one
    // that ended the table. Records after the end still have their contents checked; a nop record
    // does not.
    void records(int count)
    {
        duplicate_sections();
        const auto &producible = producible_codes();
        // By key code a nop record ends nothing: it takes its code's records away.
        if (key_table_overlay(kt) == OVERLAY_KEY)
            count = KEY_TABLE_SIZE;
        for (int i = 0; i < bl.opened; i++) {
            const key_record &r = *key_table_file_record(kt, i);
            const record_lines &rl = bl.rec[i];
            // With 5 records opened and a count of 2, the record at index 2 ended the table and 5
            // - 2 - 1 = 2 records after it are lost: it gets the error, and those at 3 and 4 a
            // warning each. A nop in last place loses nothing and is not reported.
            if (i == count && count + 1 < bl.opened) {
                const int after = bl.opened - count - 1;
                add(rl.mode, true,
                    "this record's mode is 0 (nop or an unknown mode): the table ends here and the " +
                        std::to_string(after) + (after == 1 ? " record after it is" : " records after it are") +
                        " never used");
            } else if (i > count) {
                add(rl.mode, false,
                    "this record is never used: the table ends before it, on line " +
                        std::to_string(bl.rec[count].mode));
            }
            if (r.mode == MODE_NOP)
                continue;
            // The code has two meanings: for a polling record it is a slot number, held to the
            // slot range; for the other modes it is a key code that some panel event has to
            // produce.
            if (r.mode == MODE_DATAREF_POLL) {
                if (r.code < 0 || r.code >= KEY_POLL_SLOTS)
                    add(rl.mode, true,
                        "a polling record's code is its indication slot, 0 to " + std::to_string(KEY_POLL_SLOTS - 1) +
                            "; this one is never polled");
            } else if (!producible.count(r.code)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(r.code));
                add(rl.mode, true,
                    std::string("no panel event produces key code ") + buf + ": " + why_unproducible(r.code));
            }
            // The word chosen relies on the order of the mode constants: MODE_COMMAND and those
            // above it count as command modes, so a new mode has to fit that order.
            if (!r.name[0])
                add(rl.mode, true,
                    std::string("this ") + mode_name(r.mode) + " record names no " +
                        (r.mode >= MODE_COMMAND ? "command" : "dataref") + ": it does nothing");
            if (r.mode == MODE_COMMAND_TOGGLE && !r.command_1_name[0])
                add(rl.mode, true, "this command-toggle record has no command_1 line: its second command does nothing");
            if (r.mode == MODE_LOOP) {
                const bool f = r.type == TYPE_FLOAT;
                if (f ? r.float_min > r.float_max : r.int_min > r.int_max)
                    add(rl.max ? rl.max : rl.min ? rl.min : rl.mode, true, "the loop's minimum is above its maximum");
                if (f ? r.float_increment == 0.0f : r.int_increment == 0)
                    add(rl.increment ? rl.increment : rl.mode, false,
                        "the loop's increment is 0: the value never changes");
            }
            if (rl.wrap && r.mode != MODE_LOOP)
                add(rl.wrap, false,
                    std::string("wrap means something in a loop record only; this ") + mode_name(r.mode) +
                        " record ignores it");
            if (r.mode == MODE_COMMAND || r.mode == MODE_COMMAND_TOGGLE)
                command(r.name, rl.name ? rl.name : rl.mode);
            if (r.mode == MODE_COMMAND_TOGGLE)
                command(r.command_1_name, rl.name_1 ? rl.name_1 : rl.mode);
            if (r.mode == MODE_LOOP || r.mode == MODE_DATAREF || r.mode == MODE_DATAREF_POLL)
                dataref(r, rl, r.mode != MODE_DATAREF_POLL);
        }
    }
};

// The file whose line set setting ID, and that line (0 when neither did).
std::pair<file_check *, int> setting_line(check_run &run, const char *id)
{
    if (run.main->settings_seen.count(id) || !run.base || !run.base->settings_seen.count(id))
        return {run.main.get(), run.main->settings_seen.count(id) ? run.main->settings_seen.at(id) : 0};
    return {run.base.get(), run.base->settings_seen.at(id)};
}

}  // namespace

// The file's label is stored, not its path. The reports take an empty label to mean the checked
// file.
void check_add(check_run &run, const file_check &fc, int line, bool error, const std::string &text)
{
    run.problems.push_back({fc.label, line, error, text});
}

// The table shows what has been loaded so far, so it changes with the second file. check_all makes
// a new configuration for each run: fetch the table again after that instead of keeping the
// pointer.
key_table_state *check_keys(check_run &run, int board)
{
    return config_board_keys(run.config.get(), board);
}

// Bit b of the mask stands for board b, so board 2 is the value 4. Either file may be absent.
// Callers handle board 1 whatever its bit says.
unsigned check_boards_named(const check_run &run)
{
    return (run.main ? run.main->boards_named : 0) | (run.base ? run.base->boards_named : 0);
}

// Whether the earlier file has BOARD's reader running before the aircraft's file is loaded. Board
// 1 needs only the file; a higher board needs a port name that is not empty.
bool check_base_serves(const check_run &run, int board)
{
    if (board == 1)
        return run.base != nullptr;
    if (!run.base)
        return false;
    auto it = run.base->board_ports.find(board);
    return it != run.base->board_ports.end() && !it->second.first.empty();
}

const char *check_port(const check_run &run, int board)
{
    return config_board_port(config_in_force(run.config.get()), board);
}

// Code 1A (hexadecimal) gives [Key001A] on board 1 and [Board2.Key001A] on board 2. The longest
// result, with 11 characters of number and 8 of code, is 30 characters and fits.
std::string check_section_name(int board, int32_t code)
{
    char section[32];
    if (board > 1)
        std::snprintf(section, sizeof section, "[Board%d.Key%04X]", board, static_cast<unsigned>(code));
    else
        std::snprintf(section, sizeof section, "[Key%04X]", static_cast<unsigned>(code));
    return section;
}

// Has to run right after FC is loaded, while the tables hold that file's records. The counts are
// stored for each board, named or not, and the second file's call replaces the first's;
// check_merge and the reports use the last ones.
void check_records(check_run &run, file_check &fc)
{
    for (int b = 1; b <= CONFIG_BOARDS; b++) {
        run.counts[b - 1] = key_table_count(check_keys(run, b));
        if (b == 1 || (check_boards_named(run) & (1u << b)))
            checker{run, fc, b}.records(run.counts[b - 1]);
    }
}

namespace {

// What LATER takes over from EARLIER unsaid, among board BOARD's records.
void merge_board(check_run &run, file_check &later, const file_check &earlier, int board)
{
    checker c{run, later, board};
    // By key code the file's records are filled fresh and no earlier record
    // stays unsaid: the report of the overlay tells what it did.
    if (key_table_overlay(c.kt) == OVERLAY_KEY)
        return;
    const int count = run.counts[board - 1];
    const board_lines &ll = later.lines(board), &eb = earlier.lines(board);
    // Record i of the later file lands on record i of the earlier one, so only places that both
    // opened and that are in force can mix. r is the mixed result and rl the lines the later file
    // wrote: a value in r without its line in rl was left by the earlier file.
    for (int i = 0; i < ll.opened && i < eb.opened && i < count; i++) {
        const key_record &r = key_table_records(c.kt)[i];
        const record_lines &rl = ll.rec[i], &el = eb.rec[i];
        const std::string from = " from " + earlier.path + " line ";
        if (!rl.type && r.type != TYPE_INT)
            c.add(rl.mode, false,
                  "no type line: this record keeps type float" + from + std::to_string(el.type ? el.type : el.mode));
        if (!rl.index && r.index_plus_one > 0)
            c.add(rl.mode, false,
                  "no index line: this record keeps index " + std::to_string(r.index_plus_one - 1) + from +
                      std::to_string(el.index ? el.index : el.mode));
        if (!rl.name && r.name[0])
            c.add(rl.mode, false,
                  std::string("no dataref or command line: this record keeps ") + r.name + from +
                      std::to_string(el.name ? el.name : el.mode));
    }
    // A later file with 3 records and a count of 5 leaves n = 2 of the earlier file's, at indexes
    // 3 and 4. If its third record is a nop, the count is at most 2 and nothing is told.
    if (count > ll.opened) {
        const int first = ll.opened, n = count - first;
        char text[500];
        if (board == 1)
            std::snprintf(text, sizeof text,
                          "%d record%s of %s (lines %d to %d) stay%s in force after this file's last record: "
                          "end this file with a record whose mode is nop to stop %s",
                          n, n == 1 ? "" : "s", earlier.path.c_str(), eb.rec[first].mode, eb.rec[count - 1].mode,
                          n == 1 ? "s" : "", n == 1 ? "it" : "them");
        else
            std::snprintf(text, sizeof text,
                          "board %d: %d record%s of %s (lines %d to %d) stay%s in force after this file's last "
                          "record of board %d: end board %d's records in this file with a record whose mode is nop "
                          "to stop %s",
                          board, n, n == 1 ? "" : "s", earlier.path.c_str(), eb.rec[first].mode, eb.rec[count - 1].mode,
                          n == 1 ? "s" : "", board, board, n == 1 ? "it" : "them");
        c.add(ll.opened ? ll.rec[ll.opened - 1].mode : 0, false, text);
    }
}

}  // namespace

// Needs the counts that check_records stored for LATER, so it comes after that call: with the
// earlier file's counts, the records said to stay in force would be wrong.
void check_merge(check_run &run, file_check &later, const file_check &earlier)
{
    for (int b = 1; b <= CONFIG_BOARDS; b++)
        if (b == 1 || (check_boards_named(run) & (1u << b)))
            merge_board(run, later, earlier, b);
}

namespace {

// "serial.port", "serial2.port", ...
std::string port_id(int board)
{
    return board == 1 ? "serial.port" : "serial" + std::to_string(board) + ".port";
}

// Checks the reload key in force, whichever file set it. Text that is not a key code ends the
// checks, as the rest need the code and board read from it; the others run on and can each add a
// problem.
void check_reload_key(check_run &run)
{
    const char *text = config_in_force(run.config.get()).reload_key;
    if (!text[0])
        return;
    auto at = setting_line(run, "operation.reload_key");
    int32_t code = -1;
    int board = 1;
    checker c{run, *at.first};
    if (config_reload_code(text, &code, &board) < 0) {
        c.add(at.second, true,
              "reload_key \"" + std::string(text) +
                  "\" is not a hexadecimal key code: no key reloads the configuration");
        return;
    }
    if (!producible_codes().count(code))
        c.add(at.second, true,
              "no panel event produces the reload key " + std::string(text) + ": " + why_unproducible(code));
    if (board > 1 && !check_port(run, board)[0])
        c.add(at.second, true,
              "reload_key " + std::string(text) + " is a code of board " + std::to_string(board) +
                  ", whose port is not opened (no [serial" + std::to_string(board) +
                  "] port, or another board's): no key reloads the configuration");
    const key_record *table = key_table_records(check_keys(run, board));
    for (int i = 0; i < KEY_TABLE_SIZE && table[i].mode != MODE_NOP; i++) {
        // A polling record's code is a slot number, so an equal number there is no clash with the
        // key. The search ends at the first real clash.
        if (table[i].code != code || table[i].mode == MODE_DATAREF_POLL)
            continue;
        c.add(at.second, false,
              "reload_key " + std::string(text) + " is also bound by " + check_section_name(board, code) +
                  ": a press performs that record and reloads the configuration");
        break;
    }
}

// A port that the aircraft's file names for one board and the plugins
// folder's file for another (each file's own pairs are told as it loads):
// the plugin opens it for the lower-numbered board only.
void check_ports_across_files(check_run &run)
{
    if (!run.base)
        return;
    const auto &mine = run.main->board_ports, &base = run.base->board_ports;
    for (const auto &[b, named] : mine)
        for (const auto &[a, earlier] : base) {
            // A board that the aircraft's file names itself does not use the earlier file's port,
            // so mine.count(a) rules that pair out. Case does not matter: with COM3 for board 1 in
            // the earlier file and com3 for board 2 in the aircraft's, board 2 is told as not
            // opened.
            if (a == b || mine.count(a) || named.first.empty() || lower(named.first) != lower(earlier.first))
                continue;
            checker{run, *run.main}.add(named.second, true,
                                        "port " + named.first + " is named for board " + std::to_string(a) + " too (" +
                                            run.base->path + " line " + std::to_string(earlier.second) + "): board " +
                                            std::to_string(std::max(a, b)) + "'s port is not opened");
        }
}

}  // namespace

// Needs the final settings and the reconnect switches, so check_all calls it last. With two files,
// an aircraft's port gets a warning where the earlier file serves that board and its switch is
// off.
void check_settings(check_run &run)
{
    check_reload_key(run);
    check_ports_across_files(run);
    if (run.base && run.main->settings_seen.count("serial.port") && !run.reconnect[0])
        checker{run, *run.main}.add(run.main->settings_seen.at("serial.port"), false,
                                    "the plugin opens the port of the plugins folder's file when it starts; "
                                    "an aircraft's port is taken only with reconnect = on there");
    for (int b = 2; b <= CONFIG_BOARDS; b++) {
        const std::string id = port_id(b), section = "[serial" + std::to_string(b) + "]";
        if (check_base_serves(run, b) && run.main->settings_seen.count(id) && !run.reconnect[b - 1])
            checker{run, *run.main}.add(run.main->settings_seen.at(id), false,
                                        "the plugin opens board " + std::to_string(b) +
                                            "'s port of the plugins folder's file when it starts; an aircraft's "
                                            "port for it is taken only with " +
                                            section + " reconnect = on there");
    }
    for (int b = 1; b <= CONFIG_BOARDS; b++) {
        const std::string port = check_port(run, b);
        if (port.empty())
            continue;
        auto at = setting_line(run, port_id(b).c_str());
        checker c{run, *at.first};
        const char *checked = run.system == SYSTEM_WINDOWS ? "this is checked for Windows (--system linux checks "
                                                             "for Linux)"
                                                           : "this is checked for Linux (--system windows checks "
                                                             "for Windows)";
        // The plugin's own rule of which system a name is written for.
        const int written_for = serial_port_name_system(port.c_str());
        // Only a name written for the other system is told, and as a warning, at the line that set
        // the port; any other result of the rule passes.
        if (run.system == SYSTEM_WINDOWS && written_for == PORT_NAME_LINUX)
            c.add(at.second, false,
                  "port " + port +
                      " is a Linux device name (ttyUSB0, /dev/...): on Windows the "
                      "port is named COM1, COM2, ... as the Device Manager shows it; " +
                      checked);
        else if (run.system == SYSTEM_LINUX && written_for == PORT_NAME_WINDOWS)
            c.add(at.second, false,
                  "port " + port +
                      " is a Windows port name (COM1, COM2, ...): on Linux the port "
                      "is a device, such as ttyUSB0 or /dev/serial/by-id/...; " +
                      checked);
    }
}

namespace {

// The reconnect switch of each board whose reader starts now, as the
// settings in force hold it: at the start every board with a port (board 1
// always); at an aircraft's load the boards whose port it names first.
void reconnect_switches(check_run &run, bool at_start)
{
    // At the start each board's switch is set. Later a board that the earlier file serves is
    // skipped, and so keeps the switch read before the aircraft's file was loaded.
    for (int b = 1; b <= CONFIG_BOARDS; b++) {
        if (!at_start && check_base_serves(run, b))
            continue;
        run.reconnect[b - 1] = config_board_reconnect_on(run.config.get(), b) != 0;
    }
}

}  // namespace

// The order of the steps matters. The earlier file's records are checked while the tables hold
// nothing else, and its reconnect switches are read before the aircraft's file can change them.
// The second check_records then renews the counts for check_merge, and check_settings comes last,
// when settings and switches are final.
void check_all(check_run &run)
{
    // Each run starts from a freshly loaded plugin: empty table and settings.
    run.config = std::make_shared<config_state>();
    // The plugins folder's file is loaded first; the aircraft's file on top.
    if (run.base) {
        check_load(run, *run.base);
        check_records(run, *run.base);
    }
    // Read when a board's reader starts: from the plugins folder's file,
    // when the plugin starts, for board 1 and each board it gives a port.
    if (run.base)
        reconnect_switches(run, true);
    check_load(run, *run.main);
    // A file checked alone is the one read at the start, so !run.base makes this call set each
    // board's switch.
    reconnect_switches(run, !run.base);
    check_records(run, *run.main);
    if (run.base)
        check_merge(run, *run.main, *run.base);
    check_settings(run);
}
