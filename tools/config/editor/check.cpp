/*
 * Runs the checker on text held in memory and returns its report as JSON. The input is copied into
 * a fresh check_run, and since report_json() writes to a stdio stream, the report goes through a
 * temporary file that is read back and parsed. A failure on that way comes back as an object with
 * an "error" member.
 */
#include "check.h"

#include "config/config.h"
#include "report.h"

#include <cstdio>
#include <cstring>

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
    // The position after writing is the report's length; a failed ftell() gives -1, which becomes
    // an empty text and then fails to parse.
    const long size = std::ftell(f);
    std::rewind(f);
    text.resize(size > 0 ? static_cast<size_t>(size) : 0);
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
    if (report.is_discarded())
        return {{"error", "the checker's report did not read as JSON"}};
    return report;
}
