// The configuration file tavu_quintrel.ini: the settings record and its loader.
// Everything here runs on the simulator's main thread.
#pragma once

#include "config/key_grammar.h"
#include "support/logger.h"

#include <cstdint>

// The configuration in force (config/config_value.h): the plugin's record,
// or a tool's own.
struct config_state;

#define CONFIG_FILE_NAME "tavu_quintrel.ini"
#define CONFIG_DEFAULT_FOLDER "Resources/plugins/"
// The largest configuration file a load reads (1 MiB); a larger one is
// refused as a file that cannot be read.
#define CONFIG_FILE_MAX (1024 * 1024)
// Profiles kept outside the aircraft folders: NAME.ini for the aircraft file NAME.acf.
#define CONFIG_PROFILES_FOLDER "Resources/plugins/tavu_profiles/"

// Main thread: the settings in force, read only; a load changes them.
const settings_record &config_in_force(const config_state *cs);

// Reads FOLDER + "tavu_quintrel.ini" (FOLDER ends in a separator, or is
// empty for the working folder). Returns 1 when the file was opened and read,
// 0 when it cannot be opened, holds more than CONFIG_FILE_MAX bytes (nothing
// of it is read then) or its path does not fit. A load overwrites only what
// the file names.
int32_t load_config(config_state *cs, const char *folder);

// Reads the configuration file at PATH, as load_config does with its folder's.
int32_t load_config_file(config_state *cs, const char *path);

// Reads the plugins folder's file over nothing, as the start does: every
// setting and record of earlier loads is gone, and what the file sets is
// kept as the base of the loads after it. Returns 1 when it was read. When
// it cannot be read, the base as the last read left it (nothing before the
// first) is made the configuration in force, and 0 returned; a missing
// file is told in the simulator's log only when TELL_MISSING (no other
// file follows it).
int32_t config_load_base(config_state *cs, int tell_missing);
// 1 once config_load_base has read the file in this start.
int config_base_read(const config_state *cs);

// Main thread, at the plugin's start: the next load's event log lines are
// kept as they are written, and config_tell_start_lines writes them once
// more in the event log, where the start has always told its
// configuration: the event log begins after the load that settles its
// switch, and the lines written before went to the file the start then
// removes. The simulator's log has its lines once, as they are told.
void config_keep_start_lines(config_state *cs);
void config_tell_start_lines(config_state *cs);

// [mode] overlay: how the key records of one file land on the records in
// force before it. By position (the default): its first record replaces the
// table's first, and so on, and the records after its last stay. By key code
// (overlay = key): each of its records replaces the earlier record with the
// same code, or joins the table after the last record in force; every other
// earlier record stays as it was. The rule is the file's own: a file that
// does not name it is loaded by position, whatever the file before said.
enum { OVERLAY_POSITION = 0, OVERLAY_KEY = 1 };
// The rule a value names; -1 for a value that names none ("" is by position).
int32_t config_overlay_value(const char *value);
// 1 when the [serial] reconnect setting is exactly "on" (lower case only).
int config_reconnect_on(const config_state *cs);
// The same of board N's (1 to CONFIG_BOARDS) switch: [serialN] reconnect.
int config_board_reconnect_on(const config_state *cs, int board);

// 1 when the [radio] com_833 setting is exactly "on" (lower case only).
int config_com_833_on(const config_state *cs);

// 1 when SECTION is a key section (its name begins with Key, LED or IND).
int config_is_key_section(const char *section);

// 1 when (SECTION, KEY) is one of the settings the record holds.
int config_is_setting(const char *section, const char *key);

// 1 when SECTION holds at least one of those settings.
int config_is_settings_section(const char *section);

// Main thread: the next load writes its problem lines to the simulator's log
// even when they repeat the last load's (a reload is always told).
void config_report_next_load(config_state *cs);

// What the last load met that the user must mend: unknown modes and types,
// refused names, bad key sections, a bad reload key, a full table, lines
// before any mode line. One line each, "FILE, line N, [SECTION]: TEXT" (the
// line left out where it is not known), at most 20 and then "FILE: and N
// more"; load_config also writes them to the simulator's log, headed
// "QuintrelIO: ", unless they repeat the load before word for word and no
// reload asked for them. A load
// whose file cannot be opened leaves them as they were.
int config_problem_count(const config_state *cs);
const char *config_problem(const config_state *cs, int i);  // "" beyond the count

// The file the last successful load_config read; "" before the first.
const char *config_loaded_path(const config_state *cs);

// The plugin's name, which heads each of its lines in the simulator's log.
#define PLUGIN_NAME "QuintrelIO"

// Where a message is told: the simulator's log, as one line headed
// "QuintrelIO: "; the event log, while it is on; the problem list of a
// parse (config_value_tell only).
enum { TELL_SIM = 1, TELL_LOG = 2, TELL_PROBLEM = 4 };
#define TELL_TEXT_MAX 4096  // the longest text told whole

// Main thread: tells one message in the simulator's log and the event log,
// as WHERE names them. Returns -1.
int tell(int where, const char *fmt, ...) TAVU_PRINTF(2, 3);

// A key section's code, from the characters after its prefix: leading
// blanks, an optional 0x or 0X, then the run of hexadecimal digits, which a
// blank or another separator may follow ([Key0101 COM1 fine]). Returns 1 and
// stores the code; 0 when there is no digit; -1 when a letter or digit
// follows the run directly ([Key1O05]): the section binds nothing.
int config_section_code(const char *section, int32_t *out);

// The board a key section belongs to: 1 to CONFIG_BOARDS, with *NAME the
// section's name after its board mark ([Board2.Key0101]: 2, "Key0101"; an
// unmarked [Key0101] and [Board1.Key0101]: 1, "Key0101"); 0 for a misspelt
// mark ([Bord2.Key0101], [Board5.Key0101], [board2.Key0101]), whose lines
// bind nothing. A section that is not a key section: 1 and itself.
int config_key_board(const char *section, const char **name);

// The board of a port section: 1 for [serial], 2 to CONFIG_BOARDS for
// [serial2] ...; 0 for a misspelt one ([serial1], [serial5], [Serial2]);
// -1 for a section that is none of these.
int config_serial_board(const char *section);

// The reload key's text: 1 and the code when it is wholly a hexadecimal code
// (blanks around it and a 0x allowed), 0 when it is empty, -1 otherwise. A
// code of board N is marked as its sections are (Board2.0004); *BOARD (when
// given) gets the board, 1 for an unmarked code.
int config_reload_code(const char *text, int32_t *out, int *board = nullptr);

// Reads a hexadecimal number as the configuration writes codes: leading
// blanks, an optional 0x or 0X, digits up to the first other character.
// Returns 1 and stores the value (saturated at 0xFFFFFFFF, as int32 bits)
// when at least one digit was read; 0 otherwise.
int parse_hex_code(const char *text, int32_t *out);

// [encoder] fast_interval_ms: two steps of one encoder the same way closer
// than this are a fast spin. Its row's fallback (60) unless the file sets
// it; 0 means never fast.
int32_t config_fast_interval_ms(const config_state *cs);
