/*
 * Parses the arguments in one pass over two tables of member pointers, then judges the
 * combination. The pass stores each value and notes which modes accept it. Only after it is the
 * mode settled, so options may come in any order, and each noted option is tested against that
 * mode as a bit mask. The value checks and the paths derived from --sim come last. options_take
 * wraps this and turns a refusal into printed text.
 */
#include "options.h"

#include "config/key_grammar.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// The checker's modes, and which of them take each option.
enum : unsigned { CHECK = 1, KEY = 2, LEARN = 4, PORTS = 8, EDIT = 16 };

// Expects a single mode bit other than CHECK, which has no option of its own and would come out as
// "--edit". Both callers rule CHECK out first.
const char *mode_option(unsigned mode)
{
    return mode == KEY ? "--key" : mode == LEARN ? "--learn" : mode == PORTS ? "--ports" : "--edit";
}

}  // namespace

// Fields that no argument sets keep what the caller passed in, so OPTS should be freshly
// constructed for its defaults to hold. On false it may be partly filled.
bool options_read(int argc, char **argv, check_options *o, std::string *why)
{
    why->clear();
    // A new option that takes a value needs a row here, its fields in check_options and its line
    // in the usage text. A null GIVEN means that no has_ flag records the option: its default or
    // an empty string stands for "not given".
    const struct {
        const char *name;
        std::string check_options::*value;
        bool check_options::*given;
        unsigned modes;  // the modes that take the option
    } valued[] = {
        {"--datarefs", &check_options::datarefs, &check_options::has_datarefs, CHECK | EDIT},
        {"--commands", &check_options::commands, &check_options::has_commands, CHECK | EDIT},
        {"--base", &check_options::base, &check_options::has_base, CHECK | EDIT},
        {"--key", &check_options::key, &check_options::has_key, KEY},
        {"--state", &check_options::state, nullptr, KEY},
        {"--board", &check_options::board, nullptr, KEY},
        {"--learn", &check_options::learn, &check_options::has_learn, LEARN},
        {"--system", &check_options::system, nullptr, CHECK},
        {"--edit", &check_options::edit, &check_options::has_edit, EDIT},
        {"--sim", &check_options::sim, &check_options::has_sim, CHECK | EDIT},
        {"--port", &check_options::port, &check_options::has_port, EDIT},
        {"--listen", &check_options::listen, nullptr, EDIT},
    };
    const struct {
        const char *name;
        bool check_options::*on;
        unsigned modes;
    } flags[] = {
        {"--open", &check_options::open, EDIT},
        {"--json", &check_options::json, CHECK},
        {"--ports", &check_options::ports, PORTS},
    };
    // Each option given, with the modes that take it: checked once the mode is known.
    std::vector<std::pair<std::string, unsigned>> given;
    // Kept apart from o->file, since an empty argument also counts as a FILE.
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
            // The ++i consumes the value, so the loop never reads it as an option or a FILE, even
            // when it begins with "-". A repeated option overwrites the earlier value.
            o->*v.value = argv[++i];
            if (v.given)
                o->*v.given = true;
            given.emplace_back(a, v.modes);
            done = true;
            break;
        }
        for (auto &f : flags) {
            if (done || a != f.name)
                continue;
            o->*f.on = true;
            given.emplace_back(a, f.modes);
            done = true;
        }
        if (done)
            continue;
        // The loop goes on after --help, so an unknown option later in the line is still refused.
        if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a.size() > 1 && a[0] == '-') {
            *why = "unknown option " + a;
            return false;
        } else if (have_file) {
            *why = "one FILE at a time: " + o->file + " and " + a + " are given";
            return false;
        } else {
            o->file = a;
            have_file = true;
            // --learn takes FILE beside its log. --edit gets its file as its own value, so a
            // separate FILE does not fit that mode.
            given.emplace_back(a, CHECK | LEARN);
        }
    }
    // Help skips every check below, so --help is accepted without a FILE or beside options that
    // clash.
    if (o->help)
        return true;
    unsigned mode = CHECK;
    // CHECK doubles as "no task found yet", so a second task is caught when mode has already moved
    // off it. The message follows this list's order, not the command line's: "--learn L --key K"
    // reports "--key and --learn".
    for (unsigned m : {KEY, LEARN, PORTS, EDIT}) {
        const bool on = m == KEY ? o->has_key : m == LEARN ? o->has_learn : m == PORTS ? o->ports : o->has_edit;
        if (!on)
            continue;
        if (mode != CHECK) {
            *why = std::string(mode_option(mode)) + " and " + mode_option(m) + " are two tasks: give one at a time";
            return false;
        }
        mode = m;
    }
    if (mode == CHECK && !have_file)
        return false;  // nothing to do: the usage
    // An option the task does not use is a mistake, not something to ignore.
    for (const auto &[name, modes] : given) {
        // For "--key 0101 --json" the mode is KEY (2) and --json carries CHECK (1): 2 & 1 is 0, so
        // it is refused. --base carries CHECK | EDIT (17), and 17 & 16 lets it pass with --edit.
        // The first misfit in command line order is the one reported.
        if (modes & mode)
            continue;
        const bool is_file = name.empty() || name[0] != '-';
        if (mode == CHECK)
            *why = name + " is not an option of the check of a file";
        else if (is_file && mode == EDIT)
            *why = "--edit takes the file to edit: " + o->edit + " and " + name + " are given";
        else
            *why = std::string(mode_option(mode)) + " does not take " + (is_file ? "a FILE (" + name + ")" : name);
        return false;
    }
    if (!o->system.empty() && o->system != "windows" && o->system != "linux") {
        *why = "--system takes windows or linux, not " + o->system;
        return false;
    }
    // The size test comes first, so board[0] is read only from a one-character string. The
    // comparison works on single digits and so needs CONFIG_BOARDS to be at most 9. With 4 boards
    // "4" passes, while "5", "0" and "12" are refused. The default "1" passes when --board is
    // absent.
    if (o->board.size() != 1 || o->board[0] < '1' || o->board[0] > '0' + CONFIG_BOARDS) {
        *why = "--board takes a board's number, 1 to " + std::to_string(CONFIG_BOARDS) + ", not " + o->board;
        return false;
    }
    // Must stay ahead of the block below, which sets the same two flags: after it, --sim alone
    // would be refused as a clash.
    if (o->has_sim && (o->has_datarefs || o->has_commands)) {
        *why = "--sim finds the lists itself: give --sim or --datarefs and --commands";
        return false;
    }
    // --sim names the simulator's folder: its lists are the ones its plugins folder holds.
    if (o->has_sim && mode == CHECK) {
        // The paths are only put together here, not opened, so a wrong folder goes unnoticed at
        // this point. In EDIT mode o->sim is left for the editor to use.
        o->datarefs = o->sim + "/Resources/plugins/DataRefs.txt";
        o->commands = o->sim + "/Resources/plugins/Commands.txt";
        o->has_datarefs = o->has_commands = true;
    }
    return true;
}

// The text is written by hand, not built from the tables in options_read, so a change to an option
// or to the board limit has to be made here too.
void options_usage(std::FILE *out)
{
    std::fputs(
        "usage: tavu-config FILE [--base FILE] [--sim FOLDER | --datarefs DataRefs.txt --commands Commands.txt]\n"
        "                        [--json] [--system windows|linux]\n"
        "       tavu-config --key EVENT [--state RADIO,SUBMODE,STEP,AP,SWITCH] [--board N]\n"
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
        "Resources/plugins/tavu_quintrel.ini. --sim names an X-Plane folder whose\n"
        "Resources/plugins/DataRefs.txt and Commands.txt the names are checked against, as --datarefs and\n"
        "--commands do. Each task takes only its own options: any other is refused. --system names the system\n"
        "the port is checked for (by default the one this runs on). --key prints the key code an event word "
        "(hexadecimal) gives in a\n"
        "panel state, with a key section to start from; the state's radio and autopilot positions\n"
        "are numbers or names (COM1,0,1,HDG,0); --board N (1 to 4) names the board whose section it\n"
        "is ([Board2.Key0101]). --learn does the same for every diagnostic line of an event log, of\n"
        "every board, with a loop record for each knob and a command record for each button, and names\n"
        "the section and line of FILE (by default the tavu_quintrel.ini beside the log) that binds a\n"
        "code already on the same board. --ports lists the serial ports the system has, marking each that another\n"
        "program holds. --edit serves an editor for FILE on http://127.0.0.1:N/ (--listen N, any\n"
        "free port by default) and prints its address; --sim names an X-Plane folder whose lists\n"
        "complete the names; --port names the panel's port: a control pressed there is selected on\n"
        "the page; --open opens the address in the browser; Ctrl+C or the page's Quit stops it.\n",
        out);
}

bool options_take(int argc, char **argv, check_options *opts, std::FILE *out)
{
    std::string why;
    if (options_read(argc, argv, opts, &why))
        return true;
    // An empty reason means there was no FILE and no task, and then the usage alone is printed.
    if (!why.empty())
        std::fprintf(out, "tavu-config: %s\n", why.c_str());
    options_usage(out);
    return false;
}
