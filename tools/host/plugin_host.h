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
std::string lay_out_folder(const std::string &root, const std::string &config_text, bool keep_config = false);

// Adds the aircraft's datarefs and commands to the host, with their effects.
// TRACE prints every dataref write and command press as it happens.
void add_aircraft(bool trace);

// Advances the aircraft by DT seconds (gear and flaps motion).
void advance_aircraft(float dt);

// Where traces go (default: standard output).
void set_output(std::FILE *out);

// A one-line summary of the aircraft's state.
std::string aircraft_summary();

}  // namespace plugin_host
