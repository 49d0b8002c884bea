// The checker's report on the text being edited: the same loads and checks
// that tavu-config FILE runs, on the text in memory, as the checker's own
// JSON report.
#pragma once

#include "checks.h"

#include <nlohmann/json.hpp>
#include <string>

struct check_input {
    std::string path, text;  // the file being edited, as it stands in the editor
    bool has_base = false;   // --base: the plugins folder's file, loaded first
    std::string base_path, base_text;
    const name_list *datarefs = nullptr, *commands = nullptr;
};

// Runs the checker over IN (its state is the process's own: one check at a
// time) and returns its JSON report.
nlohmann::json editor_check(const check_input &in);
