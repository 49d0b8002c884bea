// The checker's command line.
#pragma once

#include <cstdio>
#include <string>

struct check_options {
    std::string file, base, datarefs, commands, key, state = "0,0,0,0,0", learn, system;
    std::string board = "1";  // --key's board, 1 to CONFIG_BOARDS
    bool has_datarefs = false, has_commands = false, has_base = false, has_key = false, has_learn = false;
    bool json = false, help = false, ports = false;
    // --edit FILE: the editor in the browser, with the simulator's folder or
    // lists, the panel's port for learning by pressing, the port to listen on.
    std::string edit, sim, port, listen;
    bool has_edit = false, has_sim = false, has_port = false, open = false;
};

// Reads ARGV into OPTS. Returns true when they can be run; false with the
// reason in WHY ("" when only the usage is to be shown).
bool options_read(int argc, char **argv, check_options *opts, std::string *why);

void options_usage(std::FILE *out);

// options_read for a command's start: when the arguments cannot be run, the
// reason (if any) and the usage go to OUT and it returns false.
bool options_take(int argc, char **argv, check_options *opts, std::FILE *out);
