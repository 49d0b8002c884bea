// tavu-config: reads a configuration file with the plugin's own loader and
// key table, and reports what the plugin will do with it and what is wrong.
#pragma once

#include <cstdio>

struct check_options;

// Runs the checker with command-line arguments; writes to OUT. Returns the
// exit status: 0 no errors, 1 errors found, 2 the file cannot be read.
int config_check_main(int argc, char **argv, std::FILE *out);

// The same with the arguments already read (options_take).
int config_check_run(const check_options &opt, std::FILE *out);
