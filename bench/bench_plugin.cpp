// The main thread's cost per simulator cycle, the reply's composition and the
// key dispatch, through the test host. Allocations are counted for the whole
// process (alloc_count.h).
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "fs_calls.h"
#include "plugin_host.h"
#include "xphost.h"

#include "config/config.h"
#include "config/config_value.h"
#include "config/key_table.h"
#include "core/plugin.h"
#include "core/drefs.h"
#include "core/status_window.h"
#include "core/key_dispatch.h"
#include "core/tavu.h"
#include "link/frame_queue.h"
#include "panel/decoder.h"
#include "core/reply_source.h"
#include "panel/display.h"
#include "support/logger.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A plugin started with its queues on and no serial port; CONFIG goes into
// the plugins folder first.
void boot(const std::string &config)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/tavu-bench-XXXXXX";
    fs::current_path(mkdtemp(tmpl));
    xphost::reset();
    plugin_host::lay_out_folder(".", config);
    plugin_host::add_aircraft(false);
    xphost::keep_records(false);
    char a[256], b[256], c[256];
    XPluginStart(a, b, c);
    XPluginEnable();
}

// The example configuration as shipped (event log and per-key line on), or
// with both switched off. Either way the file names both switches.
std::string example(bool as_shipped = false)
{
    std::ifstream in(TAVU_EXAMPLE_CONFIG);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!as_shipped)
        text += "\n[mode]\nlog = off\n[debug]\nkeyinfo = off\n";
    return text;
}

// Loads CONFIG into the running plugin, as a reload does.
void use_config(const std::string &config)
{
    std::ofstream("Resources/plugins/tavu_quintrel.ini") << config;
    load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
    reload_datarefs(tavu_live());
}

// 256 records: custom indication polls, the rest of the example's loops.
std::string full_table()
{
    std::string s = "[operation]\nindication = CUSTOM_INDICATION\n";
    for (int i = 0; i < 32; i++) {
        char sec[16];  // section codes are hexadecimal: IND0 .. IND1F
        std::snprintf(sec, sizeof sec, "[IND%X]\n", i);
        s += std::string(sec) + "mode = datarefPoll\ndataref = sim/cockpit/autopilot/altitude\ntype = float\n";
    }
    for (int i = 32; i < 256; i++) {
        char sec[32];
        std::snprintf(sec, sizeof sec, "[Key%04X]\n", 0x0100 + (i % 2));
        s += std::string(sec) + "mode = loop\ndataref = sim/cockpit/radios/com1_stdby_freq_hz\ntype = int\n"
                                "min = 11800\nmax = 13697\nincrement = 1\n";
    }
    return s;
}

void load_full_table()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    use_config(full_table());
}

void counters(benchmark::State &state, long calls0, long allocs0)
{
    state.counters["host_calls_per_cycle"] =
        benchmark::Counter(static_cast<double>(xphost::host_calls() - calls0), benchmark::Counter::kAvgIterations);
    state.counters["allocs_per_cycle"] =
        benchmark::Counter(static_cast<double>(allocations() - allocs0), benchmark::Counter::kAvgIterations);
}

void BM_cycle_idle(benchmark::State &state)
{
    boot(example());
    long calls = xphost::host_calls(), allocs = allocations();
    for (auto _ : state)
        main_callback(1.0f / 60, 1.0f / 60, 0, tavu_live());
    counters(state, calls, allocs);
}
BENCHMARK(BM_cycle_idle);

// FRAMES frames waiting on each of boards 1 to BOARDS (the reader's puts
// counted with the cycle), one cycle, for every iteration of STATE.
void cycles_with_waiting_frames(benchmark::State &state, int boards, int frames)
{
    long calls = 0, allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        long c0 = xphost::host_calls(), a0 = allocations();
        for (int n = 1; n <= boards; n++)
            for (int i = 0; i < frames; i++)
                send_to_sim(&tavu_live_board(n)->queue, "20000001", 8);  // the reader thread's part
        state.ResumeTiming();
        main_callback(1.0f / 60, 1.0f / 60, 0, tavu_live());
        state.PauseTiming();
        calls += xphost::host_calls() - c0;
        allocs += allocations() - a0;
        state.ResumeTiming();
    }
    state.counters["host_calls_per_cycle"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    state.counters["allocs_per_cycle"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

// N frames waiting, one cycle.
void BM_cycle_with_waiting_frames(benchmark::State &state)
{
    boot(example());
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 3, 0);
    cycles_with_waiting_frames(state, 1, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_cycle_with_waiting_frames)->Arg(1)->Arg(PIPES_DEPTH);

// The example with its key sections given to boards 2 to N as well.
std::string example_boards(int boards)
{
    const std::string one = example();
    std::string text = one;
    for (int n = 2; n <= boards; n++) {
        bool key_section = false;
        size_t at = 0;
        while (at < one.size()) {
            size_t end = one.find('\n', at);
            end = end == std::string::npos ? one.size() : end + 1;
            const std::string line = one.substr(at, end - at);
            at = end;
            if (!line.empty() && line[0] == '[') {
                key_section = config_is_key_section(line.c_str() + 1) != 0;
                if (key_section)
                    text += "[Board" + std::to_string(n) + "." + line.substr(1);
            } else if (key_section) {
                text += line;
            }
        }
    }
    return text;
}

// PIPES_DEPTH frames waiting on each of N boards, one cycle: the cost per
// frame with four boards, beside one board's above. Boards 2 to 4 are served
// without a port, each with the example's records.
void BM_cycle_with_waiting_frames_boards(benchmark::State &state)
{
    boot(example());
    const int boards = static_cast<int>(state.range(0));
    use_config(example_boards(boards));
    for (int n = 1; n <= boards; n++) {
        tavu_board *b = tavu_live_board(n);
        panel_state_set(&b->panel, 0, 0, 1, 0, 3, 0);
        if (!b->served) {
            b->served = true;
            set_pipes_on(&b->queue);
        }
    }
    cycles_with_waiting_frames(state, boards, PIPES_DEPTH);
    for (int n = 2; n <= boards; n++) {  // as before for the benchmarks after this one
        set_pipes_off(&tavu_live_board(n)->queue);
        tavu_live_board(n)->served = false;
    }
    use_config(example());
    state.counters["frames_per_cycle"] = boards * PIPES_DEPTH;
}
BENCHMARK(BM_cycle_with_waiting_frames_boards)->Arg(1)->Arg(4);

// One encoder step against the example's table: with the log and the
// per-key line off (0), and as shipped, both on (1). Allocations and
// file-system calls are the main thread's own (the log's writer thread opens
// the file and allocates its stream); lines the writer could not take in time
// are counted as dropped.
void BM_key_event_example(benchmark::State &state)
{
    boot(example());
    const bool shipped = state.range(0) != 0;
    use_config(example(shipped));
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 3, 0);
    log_flush();
    const long calls = xphost::host_calls(), allocs = allocations_on_this_thread();
    const uint32_t dropped = log_dropped();
    fs_calls_count_this_thread();
    for (auto _ : state)
        on_input_event(0x20000001);
    const int fs = fs_calls_stop();
    state.counters["host_calls_per_cycle"] =
        benchmark::Counter(static_cast<double>(xphost::host_calls() - calls), benchmark::Counter::kAvgIterations);
    state.counters["main_allocs_per_event"] = benchmark::Counter(
        static_cast<double>(allocations_on_this_thread() - allocs), benchmark::Counter::kAvgIterations);
    state.counters["main_fs_calls"] = fs;
    state.counters["lines_dropped_per_event"] =
        benchmark::Counter(static_cast<double>(log_dropped() - dropped), benchmark::Counter::kAvgIterations);
    state.SetLabel(shipped ? "log and keyinfo on" : "log off");
    log_flush();
    use_config(example());
}
BENCHMARK(BM_key_event_example)->Arg(0)->Arg(1);

// As shipped (1), at a pace the writer keeps up with: each event, then the
// time the writer needs to put its line in the file. Only the event is timed,
// on the main thread's clock: the cost of a line queued for a writer that
// sleeps, waking it included. With the log and the per-key line off (0), the
// same pace: what the event itself costs after such a pause.
void BM_key_event_example_paced(benchmark::State &state)
{
    boot(example());
    const bool shipped = state.range(0) != 0;
    use_config(example(shipped));
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 3, 0);
    log_flush();
    const long allocs = allocations_on_this_thread();
    const uint32_t dropped = log_dropped();
    long fs = 0;
    for (auto _ : state) {
        fs_calls_count_this_thread();
        const auto t0 = std::chrono::steady_clock::now();
        on_input_event(0x20000001);
        const auto t1 = std::chrono::steady_clock::now();
        fs += fs_calls_stop();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        log_flush();
    }
    state.counters["main_allocs_per_event"] = benchmark::Counter(
        static_cast<double>(allocations_on_this_thread() - allocs), benchmark::Counter::kAvgIterations);
    state.counters["main_fs_calls"] = static_cast<double>(fs);
    state.counters["lines_dropped"] = log_dropped() - dropped;
    state.SetLabel(shipped ? "log and keyinfo on" : "log off");
    use_config(example());
}
BENCHMARK(BM_key_event_example_paced)->Arg(0)->Arg(1)->UseManualTime();

// A reload of the example configuration as the menu item does it (the
// aircraft folder has no file of its own: the plugins folder's is read).
void BM_reload_example(benchmark::State &state)
{
    boot(example());
    use_config(example());
    for (auto _ : state)
        re_register_all();
    state.counters["records"] = key_table_count(&tavu_live()->config.keys);
}
BENCHMARK(BM_reload_example)->Unit(benchmark::kMicrosecond);

// A file of N sections of six lines each (119 bytes a section): 100,000
// make 11.9 MB, 8,800 about 1 MiB, the most a file may hold.
std::string sections_text(int sections)
{
    std::string text;
    char sec[160];
    for (int i = 0; i < sections; i++) {
        std::snprintf(sec, sizeof sec,
                      "[Key%04X]\nmode = loop\ndataref = sim/cockpit/radios/com1_stdby_freq_hz\ntype = int\n"
                      "min = 11800\nmax = 13697\nincrement = 1\n",
                      i & 0xFFFF);
        text += sec;
    }
    return text;
}

// A load of a file of N sections.
void BM_load_sections(benchmark::State &state)
{
    boot(example());
    const std::string text = sections_text(static_cast<int>(state.range(0)));
    std::ofstream("Resources/plugins/tavu_quintrel.ini") << text;
    int loaded = 0;
    for (auto _ : state)
        loaded = load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["loaded"] = loaded;
    state.counters["records"] = key_table_count(&tavu_live()->config.keys);
    use_config(example());
}
BENCHMARK(BM_load_sections)->Arg(8800)->Arg(100000)->Unit(benchmark::kMillisecond);

// The parse alone of the same text, in memory: no file read, nothing applied.
void BM_parse_sections(benchmark::State &state)
{
    boot(example());
    const std::string text = sections_text(static_cast<int>(state.range(0)));
    auto value = std::make_unique<config_value>();
    for (auto _ : state) {
        config_parse(value.get(), text.data(), text.size(), "tavu_quintrel.ini", config_current(&tavu_live()->config),
                     nullptr);
        benchmark::DoNotOptimize(value->opened);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["records"] = value->opened;
}
BENCHMARK(BM_parse_sections)->Arg(8800)->Unit(benchmark::kMillisecond);

void BM_cycle_full_table_polling(benchmark::State &state)
{
    boot(example());
    load_full_table();
    long calls = xphost::host_calls(), allocs = allocations();
    for (auto _ : state)
        main_callback(1.0f / 60, 1.0f / 60, 0, tavu_live());
    counters(state, calls, allocs);
    state.counters["records"] = key_table_count(&tavu_live()->config.keys);
}
BENCHMARK(BM_cycle_full_table_polling);

void BM_compose_reply(benchmark::State &state)
{
    boot(example());
    main_callback(0.1f, 0.1f, 0, tavu_live());
    const int rb = static_cast<int>(state.range(0)), ap = static_cast<int>(state.range(1));
    char buf[REPLY_CAPACITY];
    int n = 0;
    panel_state_set(&tavu_live_board()->panel, rb, 1, 1, 0, ap, 0);
    reply_publish(tavu_live(), tavu_live_board());
    long allocs = allocations();
    for (auto _ : state) {
        n = reply_compose(tavu_live_board(), buf,
                          sizeof buf);  // as the reader does: the snapshot loaded, the reply composed
        benchmark::DoNotOptimize(buf);
    }
    state.counters["bytes"] = n;
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations() - allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_compose_reply)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 8}});

// The main thread's publication of the reply snapshot: whole, as at each
// cycle's end (arg 0: nothing changed since the last; arg 1: the radio step
// moved each time), and the panel state alone, as after each event.
void BM_reply_publish(benchmark::State &state)
{
    boot(example());
    main_callback(0.1f, 0.1f, 0, tavu_live());
    const bool changed = state.range(0) != 0;
    int32_t step = 1;
    for (auto _ : state) {
        if (changed)
            step = step % 3 + 1;
        panel_state_set(&tavu_live_board()->panel, 0, 0, step, 0, 3, 0);
        reply_publish(tavu_live(), tavu_live_board());
    }
}
BENCHMARK(BM_reply_publish)->Arg(0)->Arg(1);

void BM_reply_publish_panel(benchmark::State &state)
{
    boot(example());
    main_callback(0.1f, 0.1f, 0, tavu_live());
    int32_t step = 1;
    for (auto _ : state) {
        step = step % 3 + 1;
        panel_state_set(&tavu_live_board()->panel, 0, 0, step, 0, 3, 0);
        reply_publish_panel(tavu_live_board());
    }
}
BENCHMARK(BM_reply_publish_panel);

// The reader's load of the snapshot alone.
void BM_reply_load(benchmark::State &state)
{
    boot(example());
    main_callback(0.1f, 0.1f, 0, tavu_live());
    reply_snapshot s;
    for (auto _ : state) {
        reply_load(&tavu_live_board()->reply, &s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_reply_load);

void BM_event_dispatch_full_table(benchmark::State &state)
{
    boot(example());
    load_full_table();
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 3, 0);
    long calls = xphost::host_calls(), allocs = allocations();
    for (auto _ : state)
        on_input_event(0x20000001);  // matches the 112 loop records on 0101
    counters(state, calls, allocs);
}
BENCHMARK(BM_event_dispatch_full_table);

// A reload of the full table: the file read (its overlay rule first), the
// report of what it replaced, and every record resolved and its type checked.
void BM_reload_full_table(benchmark::State &state)
{
    boot(example());
    load_full_table();
    long calls = xphost::host_calls(), allocs = allocations();
    for (auto _ : state) {
        load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
        reload_datarefs(tavu_live());
    }
    counters(state, calls, allocs);
}
BENCHMARK(BM_reload_full_table);

// The status window: a cycle while it is shown, and one frame's drawing with
// ten events listed, the text built again for every frame (0, the worst case)
// or as the window does, at most ten times a second (1). The test host's own
// recording of each string is counted with the drawing.
void BM_status_cycle_window_shown(benchmark::State &state)
{
    boot(example());
    xphost::choose_menu_item("Status window");
    long calls = xphost::host_calls(), allocs = allocations();
    for (auto _ : state)
        main_callback(1.0f / 60, 1.0f / 60, 0, tavu_live());
    counters(state, calls, allocs);
    xphost::choose_menu_item("Status window");
}
BENCHMARK(BM_status_cycle_window_shown);

void BM_status_window_draw(benchmark::State &state)
{
    boot(example());
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 3, 0);
    for (int i = 0; i < 10; i++)
        on_input_event(i % 2 ? 0x20000001 : 0x80000005);
    xphost::choose_menu_item("Status window");
    const bool every_frame = state.range(0) == 0;
    long allocs = allocations();
    for (auto _ : state) {
        if (every_frame)
            status_window_refresh(tavu_live());
        xphost::draw_windows();
    }
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations() - allocs), benchmark::Counter::kAvgIterations);
    state.counters["strings"] = static_cast<double>(xphost::drawn().size());
    state.SetLabel(every_frame ? "text built every frame" : "text built at most 10 times a second");
    xphost::choose_menu_item("Status window");
}
BENCHMARK(BM_status_window_draw)->Arg(0)->Arg(1);

// A key whose record names a dataref the simulator lacks, in a table of 256
// records (the autopilot knob in its VS position; the other records as in
// full_table): what each event on it costs while the name stays missing.
void BM_key_missing_name_full_table(benchmark::State &state)
{
    boot(example());
    std::string s = full_table();
    s.resize(s.rfind("[Key"));  // room for the missing one: 256 records in all
    s += "[Key3038]\nmode = loop\ndataref = no/such/dataref\ntype = int\nmin = 0\nmax = 9\nincrement = 1\n";
    use_config(s);
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 3, 0);  // the autopilot knob's key: 3038
    long calls = xphost::host_calls(), allocs = allocations();
    for (auto _ : state)
        on_input_event(0x20000038);
    counters(state, calls, allocs);
    state.counters["records"] = key_table_count(&tavu_live()->config.keys);
    use_config(example());
}
BENCHMARK(BM_key_missing_name_full_table);

// A button press and its release on a record whose dataref (arg 0) or
// command (arg 1) the simulator still lacks, in the example's table: what an
// input costs while its name stays missing.
void BM_press_missing_name(benchmark::State &state)
{
    boot(example());
    std::string s = example();
    s += state.range(0) ? "[Key000B]\nmode = command\ncommand = no/such/command\n"
                        : "[Key000B]\nmode = dataref\ndataref = no/such/dataref\ntype = int\n";
    use_config(s);
    long calls = xphost::host_calls(), allocs = allocations();
    for (auto _ : state) {
        on_input_event(0x8000000B);
        on_input_event(0x4000000B);
    }
    counters(state, calls, allocs);
    state.SetLabel(state.range(0) ? "command, press and release" : "dataref, press and release");
    use_config(example());
}
BENCHMARK(BM_press_missing_name)->Arg(0)->Arg(1);

// One late-lookup pass over a table of N records whose names (all different)
// the simulator lacks, the display tables found: the window opened again
// before each pass, so that every iteration makes one.
void BM_late_lookup_pass(benchmark::State &state)
{
    boot(example());
    const int records = static_cast<int>(state.range(0));
    std::string s;
    for (int i = 0; i < records; i++) {
        char sec[160];
        std::snprintf(sec, sizeof sec, "[Key%04X]\nmode = command\ncommand = no/such/command_%d\n", i, i);
        s += sec;
    }
    if (records < KEY_TABLE_SIZE)
        s += "[Key0000]\nmode = nop\n";  // the table ends here, whatever an earlier load left
    use_config(s);
    long calls = xphost::host_calls(), allocs = allocations();
    for (auto _ : state) {
        drefs_late_begin(tavu_live());
        drefs_late_cycle(tavu_live(), 1.0f);
    }
    counters(state, calls, allocs);
    state.counters["records"] = key_table_count(&tavu_live()->config.keys);
    use_config(example());
}
BENCHMARK(BM_late_lookup_pass)->Arg(64)->Arg(128)->Arg(256);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    XPluginDisable();
    XPluginStop();
    return 0;
}
