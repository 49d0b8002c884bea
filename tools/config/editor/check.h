// The checker's report on the text being edited: the same loads and checks
// that tavu-config FILE runs, on the text in memory, as the checker's own
// JSON report, with the records in force of the board the page shows.
#pragma once

#include "checks.h"

#include <nlohmann/json.hpp>
#include <string>

struct check_input {
    std::string path, text;  // the file being edited, as it stands in the editor
    bool has_base = false;   // --base: the plugins folder's file, loaded first
    std::string base_path, base_text;
    const name_list *datarefs = nullptr, *commands = nullptr;
    int board = 1;  // the board whose records the report lists, 1 to CONFIG_BOARDS
};

// Runs the checker over IN (its state is the process's own: one check at a
// time) and returns its JSON report. For a board other than 1 the report's
// records and overlay lines are that board's, as the plugin's own loader
// lays them (base first, then the file); "board_port" is its port in force.
nlohmann::json editor_check(const check_input &in);
