// Learning key codes: the key section to write for an event word in a panel
// state (--key), or for every key line of an event log (--learn).
#pragma once

#include <cstdio>
#include <string>

// Prints the key section EVENT gives in STATE (RADIO,SUBMODE,STEP,AP,SWITCH)
// on board BOARD (1 to 4: [Key0101], [Board2.Key0101], ...). Returns 0, 1
// when the event gives no key, 2 when an argument is not valid.
int learn_key(std::FILE *out, const std::string &event, const std::string &state, int board = 1);

// Prints a key section for each key code of the event log at PATH, once for
// each board it came from (the log's "Board2.Key0101" lines are board 2's):
// a loop record for each direction of a knob whose steps it has, a command
// record for a button. Each code already bound on its board in CONFIG_PATH (or, when that
// is empty, in the tavu_quintrel.ini beside the log, if there is one) is
// named with its section and line. Returns 0, or 2 when the log or the named
// configuration cannot be read.
int learn_log(std::FILE *out, const std::string &path, const std::string &config_path);
