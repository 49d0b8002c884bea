// tavu-config --edit: the configuration editor in the browser.
#pragma once

#include <cstdio>

// Runs the editor with the command line ARGV; messages go to OUT. Returns
// 0 when it was stopped, 2 when it could not start.
int editor_main(int argc, char **argv, std::FILE *out);
