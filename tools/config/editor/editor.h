// tavu-config --edit: the configuration editor in the browser.
#pragma once

#include <cstdio>

struct check_options;

// Runs the editor with the command line's options (options_take, --edit
// given); messages go to OUT. Returns 0 when it was stopped, 2 when it could
// not start.
int editor_main(const check_options &opt, std::FILE *out);
