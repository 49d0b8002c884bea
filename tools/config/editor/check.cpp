/*
 * Checks a configuration held in memory and returns the report as JSON, with the records of the
 * board asked for. The texts go into a check_run, check_all runs on it, and the report is written
 * to a temporary file and parsed back. For a board above 1 the report's own entry is taken when it
 * lists records; otherwise that board's sections are loaded again into a separate config_state.
 * When the report cannot be made or parsed, the result holds just an error text.
 */
#include "check.h"

#include "config/config.h"
#include "config/config_value.h"
#include "report.h"

#include <cstdio>
#include <cstring>

namespace {

// Board B's records in force (B above 1) and the overlay lines of the file's
// load, as the plugin's loader reads that board's sections: the base's,
// then the file's over them by the file's overlay rule.
void board_records(const check_input &in, int board, nlohmann::json &report)
{
    auto cs = std::make_unique<config_state>();
    key_table_state *kt = config_board_keys(cs.get(), board);
    // The order of the calls matters: the file is parsed against the records that the base's load
    // has already applied, while the first load starts from an empty table. Only the key table is
    // applied here; the settings parsed into V go no further.
    auto load = [&](const std::string &path, const std::string &text) {
        key_table_begin_load(kt);
        auto v = std::make_unique<config_value>();
        config_before before = config_current(cs.get());
        before.records = key_table_records(kt);
        before.board = board;
        config_parse(v.get(), text.data(), text.size(), path.c_str(), before, nullptr);
        key_table_apply(kt, v.get());
    };
    if (in.has_base)
        load(in.base_path, in.base_text);
    load(in.path, in.text);
    nlohmann::json records = nlohmann::json::array();
    const key_record *table = key_table_records(kt);
    for (int i = 0; i < key_table_count(kt); i++) {
        // At least four hex digits, so 0x101 reads "0101".
        char code[8];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(table[i].code));
        records.push_back({{"file", key_table_origin_path(kt, i)},
                           {"line", key_table_origin_line(kt, i)},
                           {"code", code},
                           {"mode", mode_name(table[i].mode)},
                           {"text", report_record_text(table[i])},
                           {"board", board}});
    }
    report["records"] = records;
    if (in.has_base) {
        nlohmann::json lines = nlohmann::json::array();
        for (int i = 0; i < key_overlay_count(kt); i++)
            lines.push_back(key_overlay_line(kt, i));
        report["overlay_report"] = lines;
    }
}

}  // namespace

nlohmann::json editor_check(const check_input &in)
{
    check_run run;
#ifdef _WIN32
    run.system = SYSTEM_WINDOWS;
#else
    run.system = SYSTEM_LINUX;
#endif
    run.main = std::make_unique<file_check>();
    run.main->path = in.path;
    run.main->text = in.text;
    if (in.has_base) {
        run.base = std::make_unique<file_check>();
        run.base->path = run.base->label = in.base_path;
        run.base->text = in.base_text;
    }
    if (in.datarefs)
        run.datarefs = *in.datarefs;
    if (in.commands)
        run.commands = *in.commands;

    // As the command line runs it.
    check_all(run);

    // The report as the command line's --json writes it.
    std::FILE *f = std::tmpfile();
    if (!f)
        return {{"error", "no temporary file for the report"}};
    report_json(f, run);
    std::string text;
    // The position after writing is the report's length. A failed ftell (-1) gives an empty text,
    // which the parse below turns down.
    const long size = std::ftell(f);
    std::rewind(f);
    text.resize(size > 0 ? static_cast<size_t>(size) : 0);
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    // With exceptions off, bad input gives a discarded value to test for instead of a throw.
    nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (report.is_discarded())
        return {{"error", "the checker's report did not read as JSON"}};
    const settings_record &in_force = config_in_force(run.config.get());
    // A board outside 1 to CONFIG_BOARDS, such as 0, falls back to board 1.
    const int board = in.board >= 1 && in.board <= CONFIG_BOARDS ? in.board : 1;
    report["board_port"] = config_board_port(in_force, board);
    if (board == 1)
        return report;
    // The checker's own list of the board's records, where it gives one.
    if (report.contains("boards") && report["boards"].is_array())
        for (const nlohmann::json &b : report["boards"])
            if (b.value("board", 0) == board && b.contains("records")) {
                // BOARD is at least 2 here, so an entry without a number, read as 0, cannot match.
                // The entry's records take the place of the report's top-level list.
                report["records"] = b["records"];
                if (b.contains("overlay_report"))
                    report["overlay_report"] = b["overlay_report"];
                return report;
            }
    board_records(in, board, report);
    return report;
}
