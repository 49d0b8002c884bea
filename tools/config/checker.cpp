/*
 * Turns one command line into one job and an exit status. The arguments become a check_options,
 * and the first of help, key, learn and ports that is set runs alone and ends the call. Otherwise
 * the input files are gathered into a check_run, check_all works on that, and the same check_run
 * is then handed to the text or the JSON report.
 */
#include "checker.h"

#include "checks.h"
#include "config/config.h"
#include "input.h"
#include "learn.h"
#include "options.h"
#include "ports.h"
#include "report.h"

#include <cstring>

namespace {

// Reads PATH into FC; false, with the reason written, when it cannot be read.
bool read_file(std::FILE *out, const std::string &path, const std::string &what, std::string *text)
{
    std::string why;
    if (input_read(path, text, &why))
        return true;
    // WHAT brings its own trailing space, so an empty one leaves just the path: "cannot read
    // a.ini: ...".
    std::fprintf(out, "tavu-config: cannot read %s%s: %s\n", what.c_str(), path.c_str(), why.c_str());
    return false;
}

bool read_list(std::FILE *out, const std::string &path, bool datarefs, name_list *list)
{
    std::string text;
    if (!read_file(out, path, datarefs ? "the dataref list " : "the command list ", &text))
        return false;
    name_list_read(text, datarefs, list);
    return true;
}

}  // namespace

int config_check_main(int argc, char **argv, std::FILE *out)
{
    check_options opt;
    if (!options_take(argc, argv, &opt, out))
        return 2;
    return config_check_run(opt, out);
}

int config_check_run(const check_options &opt, std::FILE *out)
{
    if (opt.help) {
        options_usage(out);
        return 0;
    }
    // Only the first character of the board option counts: "2" gives '2' - '0' = 2.
    if (opt.has_key)
        return learn_key(out, opt.key, opt.state, opt.board[0] - '0');
    if (opt.has_learn)
        return learn_log(out, opt.learn, opt.file);
    if (opt.ports)
        return ports_report(out, port_places{});

    check_run run;
#ifdef _WIN32
    // Any value but "linux", an empty one included, means the system the tool was built for.
    run.system = opt.system == "linux" ? SYSTEM_LINUX : SYSTEM_WINDOWS;
#else
    run.system = opt.system == "windows" ? SYSTEM_WINDOWS : SYSTEM_LINUX;
#endif
    // Every input is read before anything is checked: one that cannot be
    // read stops the run.
    run.main = std::make_unique<file_check>();
    run.main->path = opt.file;
    if (!read_file(out, opt.file, "", &run.main->text))
        return 2;
    if (opt.has_base) {
        run.base = std::make_unique<file_check>();
        run.base->path = run.base->label = opt.base;
        if (!read_file(out, opt.base, "", &run.base->text))
            return 2;
    }
    if (opt.has_datarefs && !read_list(out, opt.datarefs, true, &run.datarefs))
        return 2;
    if (opt.has_commands && !read_list(out, opt.commands, false, &run.commands))
        return 2;

    check_all(run);

    if (opt.json)
        report_json(out, run);
    else
        report_text(out, run);
    // Folded to 1, so that errors found are never mistaken for status 2, which stands for refused
    // options or an unreadable input.
    return report_errors(run) ? 1 : 0;
}
