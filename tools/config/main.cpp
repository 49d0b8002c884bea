// tavu-config: checks a configuration file before you fly with it.
#include "checker.h"
#include "editor/editor.h"
#include "tavu_version.h"

#include <cstdio>
#include <cstring>

#include "../utf8_args.h"

int main(int argc, char **argv)
{
    tool_utf8::take_arguments(&argc, &argv);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("tavu-config " TAVU_VERSION);
        return 0;
    }
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--edit") == 0)
            return editor_main(argc, argv, stdout);
    return config_check_main(argc, argv, stdout);
}
