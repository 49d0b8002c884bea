// Loads a plugin module the way the simulator does and runs its life cycle
// against the in-process host, with a small simulated aircraft behind it.
#pragma once

#include <cstdio>
#include <string>

namespace plugin_host {

struct module {
    void *handle = nullptr;
    int (*start)(char *, char *, char *) = nullptr;
    void (*stop)() = nullptr;
    int (*enable)() = nullptr;
    void (*disable)() = nullptr;
    void (*message)(int, int, void *) = nullptr;
};

// Loads PATH (dlopen; LoadLibrary on Windows) and resolves the five entry
// points; false (and ERROR) on failure.
bool load(const std::string &path, module *m, std::string *error);
// dlclose (FreeLibrary); returns true when the module was unloaded.
bool unload(module *m);

// Lays out ROOT as a simulator folder: Resources/plugins/ with CONFIG_TEXT as
// tavu_quintrel.ini, and Aircraft/Demo/demo.acf. Returns the aircraft path.
// KEEP_CONFIG leaves a tavu_quintrel.ini that is already there as it is.
// An empty result (with ERROR, when given) when the folder cannot be made or
// written.
std::string lay_out_folder(const std::string &root, const std::string &config_text, bool keep_config = false,
                           std::string *error = nullptr);

// Makes the aircraft file ACF (a path below ROOT, as the simulator names the
// user's aircraft) and its folders where they are missing; a file already
// there stays as it is. Returns the aircraft's absolute path, or an empty
// one (with ERROR) when it cannot be made.
std::string lay_out_aircraft(const std::string &root, const std::string &acf, std::string *error);

// Adds the aircraft's datarefs and commands to the host, with their effects.
// TRACE prints every dataref write and command press as it happens.
void add_aircraft(bool trace);

// The simulator's own name lists, as it ships them in Resources/plugins/:
// DataRefs.txt (a version line, then per line a name, its type, "y" when
// writable, units, description) and Commands.txt (per line a name and its
// description). Every name of the lists that the host lacks is added:
// datarefs of type int, float or double (as float), int[N] or float[N]
// (double[N] as float[N]), writable as the list says; commands without an
// effect. Names the aircraft has keep their values and effects; byte and
// data datarefs, which the plugin cannot read, are left out and counted.
struct name_list_counts {
    int datarefs = 0;  // datarefs added
    int commands = 0;  // commands of the list
    int left_out = 0;  // datarefs of a type the host does not hold
};
// An empty path skips its list. False, with ERROR, when a list cannot be read.
bool add_name_lists(const std::string &datarefs_path, const std::string &commands_path, name_list_counts *counts,
                    std::string *error);

// Advances the aircraft by DT seconds (gear and flaps motion).
void advance_aircraft(float dt);

// Where traces go (default: standard output).
void set_output(std::FILE *out);

// A one-line summary of the aircraft's state.
std::string aircraft_summary();

}  // namespace plugin_host
