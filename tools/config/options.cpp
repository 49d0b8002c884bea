/*
 * Turns the argument list into a check_options and decides whether there is something to run.
 * Options with a value are matched against a table of member pointers, plain switches by an if
 * chain, and a remaining word is the file. Combinations are tested only after the whole list is
 * read, so the order of the options does not matter. A refusal carries its reason in a string, and
 * an empty reason means that the usage alone answers.
 */
#include "options.h"

#include <cstring>

bool options_read(int argc, char **argv, check_options *o, std::string *why)
{
    // Cleared first because an empty reason has a meaning of its own to options_take.
    why->clear();
    // Each row names the string an option fills and the flag that records its presence. A null
    // flag marks an option without one: state has a default to fall back on, and an empty system
    // skips the check of its value.
    const struct {
        const char *name;
        std::string check_options::*value;
        bool check_options::*given;
    } valued[] = {
        {"--datarefs", &check_options::datarefs, &check_options::has_datarefs},
        {"--commands", &check_options::commands, &check_options::has_commands},
        {"--base", &check_options::base, &check_options::has_base},
        {"--key", &check_options::key, &check_options::has_key},
        {"--state", &check_options::state, nullptr},
        {"--learn", &check_options::learn, &check_options::has_learn},
        {"--system", &check_options::system, nullptr},
        {"--edit", &check_options::edit, &check_options::has_edit},
        {"--sim", &check_options::sim, &check_options::has_sim},
        {"--port", &check_options::port, &check_options::has_port},
        {"--listen", &check_options::listen, nullptr},
    };
    bool have_file = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        bool done = false;
        for (auto &v : valued) {
            if (a != v.name)
                continue;
            if (i + 1 >= argc) {
                *why = a + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even when it begins with a dash, and the
            // index moves past it. An option given twice keeps its last value.
            o->*v.value = argv[++i];
            if (v.given)
                o->*v.given = true;
            done = true;
            break;
        }
        if (done)
            continue;
        if (a == "--open") {
            o->open = true;
        } else if (a == "--json") {
            o->json = true;
        } else if (a == "--ports") {
            o->ports = true;
        } else if (a == "--help" || a == "-h") {
            // Reading goes on after this, so an unknown option later in the list still makes the
            // call fail.
            o->help = true;
        } else if (a.size() > 1 && a[0] == '-') {
            *why = "unknown option " + a;
            return false;
        } else if (have_file) {
            *why = "one FILE at a time: " + o->file + " and " + a + " are given";
            return false;
        } else {
            // A lone "-" ends up here as a file name, because the unknown option test wants more
            // than one character.
            o->file = a;
            have_file = true;
        }
    }
    if (!o->system.empty() && o->system != "windows" && o->system != "linux") {
        *why = "--system takes windows or linux, not " + o->system;
        return false;
    }
    // The file to edit is the value of --edit itself, so a separate FILE would leave two
    // candidates.
    if (o->has_edit && have_file) {
        *why = "--edit takes the file to edit: " + o->edit + " and " + o->file + " are given";
        return false;
    }
    if (o->has_sim && (o->has_datarefs || o->has_commands)) {
        *why = "--sim finds the lists itself: give --sim or --datarefs and --commands";
        return false;
    }
    // Switches such as --json or --base only modify a run: given alone they end here, with the
    // reason still empty. --help counts as something to run and returns true.
    if (!o->help && !o->has_key && !o->has_learn && !o->ports && !have_file && !o->has_edit)
        return false;  // nothing to do: the usage
    return true;
}

void options_usage(std::FILE *out)
{
    std::fputs("usage: tavu-config FILE [--base FILE] [--datarefs DataRefs.txt] [--commands Commands.txt] [--json]\n"
               "                        [--system windows|linux]\n"
               "       tavu-config --key EVENT [--state RADIO,SUBMODE,STEP,AP,SWITCH]\n"
               "       tavu-config --learn LOGFILE [FILE]\n"
               "       tavu-config --ports\n"
               "       tavu-config --edit FILE [--base FILE] [--sim FOLDER | --datarefs F --commands F]\n"
               "                          [--port PORT] [--listen N] [--open]\n"
               "Checks a tavu_quintrel.ini; exit status 0 when it has no errors, 1 when it has, 2 when it\n"
               "cannot be read. --base checks an aircraft's file as the plugin uses it: loaded after the\n"
               "plugins folder's file, by position or, with [mode] overlay = key, by key code, and shows\n"
               "what it replaced and which keys more than one record serves. On each aircraft load the\n"
               "plugin reads the first of the aircraft folder's tavu_quintrel.ini,\n"
               "Resources/plugins/tavu_profiles/NAME.ini (NAME the aircraft's .acf file without .acf) and\n"
               "Resources/plugins/tavu_quintrel.ini. --system names the system\n"
               "the port is checked for (by default the one this runs on). --key prints the key code an event word "
               "(hexadecimal) gives in a\n"
               "panel state, with a key section to start from; the state's radio and autopilot positions\n"
               "are numbers or names (COM1,0,1,HDG,0). --learn does the same for every diagnostic line of\n"
               "an event log, with a loop record for each knob and a command record for each button, and names\n"
               "the section and line of FILE (by default the tavu_quintrel.ini beside the log) that binds a\n"
               "code already. --ports lists the serial ports the system has, marking each that another\n"
               "program holds. --edit serves an editor for FILE on http://127.0.0.1:N/ (--listen N, any\n"
               "free port by default) and prints its address; --sim names an X-Plane folder whose lists\n"
               "complete the names; --port names the panel's port: a control pressed there is selected on\n"
               "the page; --open opens the address in the browser; Ctrl+C or the page's Quit stops it.\n",
               out);
}

bool options_take(int argc, char **argv, check_options *opts, std::FILE *out)
{
    std::string why;
    // On success nothing is printed, and the options are left in OPTS for the caller.
    if (options_read(argc, argv, opts, &why))
        return true;
    // For "--port" without a value this prints "tavu-config: --port needs a value" before the
    // usage.
    if (!why.empty())
        std::fprintf(out, "tavu-config: %s\n", why.c_str());
    options_usage(out);
    return false;
}
