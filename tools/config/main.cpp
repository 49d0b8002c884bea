// tavu-config: checks a configuration file before you fly with it.
#include "checker.h"
#include "options.h"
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
    check_options opt;
    if (!options_take(argc, argv, &opt, stdout))
        return 2;
    if (opt.has_edit) {
#ifdef TAVU_NO_EDITOR
        // Configured without cpp-httplib's whole header, which the editor is built on.
        std::fputs("tavu-config: this build has no editor (--edit): it was configured without cpp-httplib's whole "
                   "header; configure again with -DTAVU_HTTPLIB_SOURCE_DIR= the folder scripts/httplib_source.sh "
                   "prints (or vcpkg's cpp-httplib) for it\n",
                   stderr);
        return 2;
#else
        return editor_main(opt, stdout);
#endif
    }
    return config_check_run(opt, stdout);
}
