// tavu-config: checks a configuration file before you fly with it.
#include "checker.h"
#ifndef TAVU_NO_EDITOR
#include "editor/editor.h"
#endif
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
        if (std::strcmp(argv[i], "--edit") == 0) {
#ifdef TAVU_NO_EDITOR
            // The Linux tool of the package is linked for old systems without
            // the HTTP library the editor is built on.
            std::fputs("tavu-config: this build has no editor (--edit); build the tools from source for it\n", stderr);
            return 2;
#else
            return editor_main(argc, argv, stdout);
#endif
        }
    return config_check_main(argc, argv, stdout);
}
