/*
 * Turns the link figures, the configuration in force, the last panel events and the time spent
 * into the lines of one status_text. Events go into a ring: status_event opens a record, and its
 * final panel state is filled in when the next event arrives, or for display while it is still the
 * newest. Reply times and counts come from the reader thread through atomics, and cycle times are
 * summed between status_cycle_begin and status_cycle_end. status_build then reads all of this and
 * writes section after section through line(), which does the bounds checking for the text.
 */
#include "core/status_text.h"

#include "config/config.h"
#include "core/drefs.h"
#include "core/plugin.h"
#include "core/tavu.h"
#include "link/frame_queue.h"
#include "panel/decoder.h"
#include "support/logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// For figures that are read each for itself. Where one store must be seen before another, the code
// names acquire or release instead.
constexpr auto rlx = std::memory_order_relaxed;
constexpr int64_t NS_PER_S = 1000000000;

// --- main thread -----------------------------------------------------------

using outcome = status_outcome;
using panel_snapshot = status_panel;
using event_record = status_event_record;

// The position may come straight from an event word or a panel state, so it is checked before it
// indexes the table; an unknown one reads "?".
const char *radio_name(int32_t m)
{
    return m >= 0 && m < PANEL_POSITIONS ? radio_position_names[m] : "?";
}

const char *ap_name(int32_t m)
{
    return m >= 0 && m < PANEL_POSITIONS ? ap_position_names[m] : "?";
}

panel_snapshot panel_now(const tavu_board *b)
{
    const panel_state s = panel_state_get(&b->panel);  // one call for the five values
    return {s.rb_mode, s.rb_submode, s.rb_step, s.ap_mode, s.sw_mode};
}

// Fixes the state the newest event left. An empty ring or a record already closed is left alone,
// so a second call cannot overwrite the first one's state.
void close_newest(status_state &st, const panel_snapshot &now)
{
    if (st.newest >= 0 && st.events[st.newest].open) {
        st.events[st.newest].after = now;
        st.events[st.newest].open = false;
    }
}

// A board number out of range falls back to the first board, so the reference returned is always
// to an element of the array.
const tavu_board &board_of(const tavu_plugin *p, const event_record &e)
{
    return p->boards[e.board >= 0 && e.board < CONFIG_BOARDS ? e.board : 0];
}

// Closes the newest event with the present state of the board it came from. The test is needed
// here too, since the argument below indexes the ring with newest, which is -1 while the ring is
// empty.
void close_newest(tavu_plugin *p)
{
    status_state &st = p->status;
    if (st.newest >= 0 && st.events[st.newest].open)
        close_newest(st, panel_now(&board_of(p, st.events[st.newest])));
}

// Starts the record of a new event and closes the one before it. The closing must come before
// newest moves on, as close_newest finds its record through that index.
event_record &open_event(tavu_plugin *p, uint32_t word, const panel_state &at, int board)
{
    // The state the last event left is the state this one is decoded in,
    // when it came from the same board; another board's state is as the
    // last event left it.
    status_state &st = p->status;
    const panel_snapshot now = {at.rb_mode, at.rb_submode, at.rb_step, at.ap_mode, at.sw_mode};
    if (st.newest >= 0 && st.events[st.newest].board != board)
        close_newest(p);
    // After an event from another board this does nothing: the call above has closed that record
    // with its own board's state, and NOW, which belongs to this board, must not replace it.
    close_newest(st, now);
    // With 10 records the index goes from 9 back to 0, over the oldest event; from -1, the empty
    // ring, it goes to 0.
    st.newest = st.newest + 1 < STATUS_EVENTS ? st.newest + 1 : 0;
    if (st.event_count < STATUS_EVENTS)
        st.event_count++;
    event_record &e = st.events[st.newest];
    e.word = word;
    // Key -1 and no outcomes describe an event that reached no key; status_event fills them in
    // otherwise. The out array keeps what an older event left there, so it may be read only as far
    // as outcomes allows.
    e.key = -1;
    e.open = true;
    e.at = now;
    e.after = now;
    e.outcomes = 0;
    e.board = board;
    return e;
}

// Cuts the name to the room there is, with one byte kept for the NUL. A null name becomes an empty
// one; the "" stands in because memcpy must not be given a null pointer, even for 0 bytes.
void copy_name(outcome *o, const char *name)
{
    const size_t n = name ? strnlen(name, sizeof o->name - 1) : 0;
    std::memcpy(o->name, name ? name : "", n);
    o->name[n] = '\0';
}

// Appends one formatted line; lines past STATUS_LINES are dropped, a line
// longer than STATUS_LINE_MAX is cut.
void line(status_text *t, int style, const char *fmt, ...) TAVU_PRINTF(3, 4);
void line(status_text *t, int style, const char *fmt, ...)
{
    if (t->count >= STATUS_LINES)
        return;
    status_line &l = t->line[t->count++];
    l.style = style;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(l.text, sizeof l.text, fmt, ap);
    va_end(ap);
}

// Floats are written with up to six significant digits (118.5 gives "118.5"), all other types as
// whole numbers (7 gives "7"), though both are held as doubles.
void format_value(char *buf, size_t size, int type, double v)
{
    if (type == TYPE_FLOAT)
        std::snprintf(buf, size, "%g", v);
    else
        std::snprintf(buf, size, "%.0f", v);
}

// Words one outcome. A loop shows the value before and after and, when limit is set, the end it
// stands at; a set shows only the value after. The value buffers are filled only in the cases that
// use them.
int format_outcome(char *buf, size_t size, const outcome &o)
{
    char a[32], b[32];
    switch (o.kind) {
    case OUT_LOOP:
        format_value(a, sizeof a, o.type, o.before);
        format_value(b, sizeof b, o.type, o.after);
        if (o.limit)
            return std::snprintf(buf, size, "loop %s %s -> %s, at its %s (wrap off)", o.name, a, b, o.limit);
        return std::snprintf(buf, size, "loop %s %s -> %s", o.name, a, b);
    case OUT_SET:
        format_value(a, sizeof a, o.type, o.after);
        return std::snprintf(buf, size, "set %s = %s", o.name, a);
    case OUT_COMMAND_BEGIN:
        return std::snprintf(buf, size, "command begin %s", o.name);
    case OUT_COMMAND_END:
        return std::snprintf(buf, size, "command end %s", o.name);
    case OUT_COMMAND_ONCE:
        return std::snprintf(buf, size, "command once %s", o.name);
    case OUT_NOT_ASSIGNED:
        return std::snprintf(buf, size, "not assigned: %s", o.name);
    case OUT_RELOAD:
        return std::snprintf(buf, size, "reload key: configuration reloaded");
    case OUT_NOT_HELD:
        return std::snprintf(buf, size, "nothing to end: %s was not begun by its press", o.name);
    case OUT_NOT_WRITTEN:
        return std::snprintf(buf, size, "set %s not written", o.name);
    case OUT_LOOP_NOT_WRITTEN:
        return std::snprintf(buf, size, "loop %s not written", o.name);
    case OUT_LET_GO:
        return std::snprintf(buf, size, "nothing: its press was let go, %s left as it is", o.name);
    default:
        return std::snprintf(buf, size, "?");
    }
}

// Outcomes drawn as problems: what the simulator was not given.
bool is_problem(int kind)
{
    // The other ways of doing nothing, OUT_NOT_HELD and OUT_LET_GO, are drawn as plain text.
    return kind == OUT_NOT_ASSIGNED || kind == OUT_NOT_WRITTEN || kind == OUT_LOOP_NOT_WRITTEN;
}

// Whether a record in force bears KEY: asked only for a key that did nothing,
// when the text is built, so that the dispatch itself pays nothing for it.
bool key_has_record(tavu_plugin *p, int board, int32_t key)
{
    // Events count boards from 0, the configuration from 1. The first MODE_NOP record ends the
    // table's list, and poll records are passed over because their code is an indication's number
    // and not a key's.
    const key_record *key_config = key_table_records(config_board_keys(&p->config, board + 1));
    for (int i = 0; i < KEY_TABLE_SIZE && key_config[i].mode != MODE_NOP; i++)
        if (key_config[i].code == key && key_config[i].mode != MODE_DATAREF_POLL)
            return true;
    return false;
}

// What an event that reached no key did to the panel state.
void format_state_change(const tavu_board *b, char *buf, size_t size, const event_record &e)
{
    // The order of the tests matters: the class is checked first, then come the events whose
    // effect the comparison of the two states would not tell rightly, and only then the comparison
    // itself.
    const uint32_t cls = event_class(e.word);
    const control_role role = control_role_of(e.word & 0xFFFF);
    if (cls != EVENT_SELECTORS && cls != EVENT_ENCODER && cls != EVENT_PRESS && cls != EVENT_RELEASE) {
        std::snprintf(buf, size, "ignored: no such event class");
        return;
    }
    const panel_snapshot &a = e.after;
    if (cls == EVENT_SELECTORS) {
        std::snprintf(buf, size, "panel state set");
        return;
    }
    // The units are not among the five values of a status_panel, so this case must come before the
    // comparison, which would report that nothing happened.
    if (cls == EVENT_ENCODER && role == ROLE_RADIO_KNOB && e.at.rb_mode == RB_SETTINGS) {
        std::snprintf(buf, size, "DME units now %s", get_current_dme_units(&b->panel) ? "km" : "nm");
        return;
    }
    // Comparing bytes is the same as comparing fields here: a status_panel is five int32_t with no
    // padding between them.
    if (std::memcmp(&e.at, &e.after, sizeof a) == 0) {
        std::snprintf(buf, size, "nothing: no action for this control");
        return;
    }
    std::snprintf(buf, size, "now %s step %d submode %d, autopilot %s, switch %d", radio_name(a.rb_mode), a.rb_step,
                  a.rb_submode, ap_name(a.ap_mode), a.sw_mode);
}

// Writes one event as a main line and, for each further outcome kept, a line of its own. The main
// line has the word, the control, the key if there is one, and the first outcome or the reason
// there is none.
void build_event(tavu_plugin *p, status_text *t, const event_record &e)
{
    const tavu_board *b = &board_of(p, e);
    const board_mark_text mark = board_mark_of(e.board);
    const char *of = mark.text;
    char control[96];
    // The control is described with the state the event was decoded in, not the present one, so an
    // old knob turn still names the mode it acted on.
    status_control_words(e.word, e.at.rb_mode, e.at.rb_submode, e.at.rb_step, e.at.ap_mode, e.at.sw_mode, control,
                         sizeof control);
    char what[STATUS_LINE_MAX];
    int style = STYLE_TEXT;
    if (e.key < 0) {
        format_state_change(b, what, sizeof what, e);
    } else if (e.outcomes == 0) {
        // A key that did nothing is a problem only when no record bears it. With a record, there
        // was just nothing assigned to do for this event, and the line stays plain.
        if (key_has_record(p, e.board, e.key)) {
            std::snprintf(what, sizeof what, "nothing to do in this direction");
        } else {
            std::snprintf(what, sizeof what, "no record for key %s%04X", of, static_cast<unsigned>(e.key));
            style = STYLE_PROBLEM;
        }
    } else {
        format_outcome(what, sizeof what, e.out[0]);
        if (is_problem(e.out[0].kind))
            style = STYLE_PROBLEM;
    }
    char from[24] = "";
    if (e.board > 0)
        std::snprintf(from, sizeof from, "board %d  ", e.board + 1);
    if (e.key >= 0)
        line(t, style, "  %08X  %s%s  key %s%04X  %s", static_cast<unsigned>(e.word), from, control, of,
             static_cast<unsigned>(e.key), what);
    else
        line(t, style, "  %08X  %s%s  %s", static_cast<unsigned>(e.word), from, control, what);
    // The outcomes are all counted but only the first STATUS_OUTCOMES are stored, so the loop
    // stops at the stored ones. With two more counted than stored, the last line says "and 2
    // more".
    const int kept = std::min(e.outcomes, STATUS_OUTCOMES);
    for (int i = 1; i < kept; i++) {
        format_outcome(what, sizeof what, e.out[i]);
        line(t, is_problem(e.out[i].kind) ? STYLE_PROBLEM : STYLE_TEXT, "            and %s", what);
    }
    if (e.outcomes > kept)
        line(t, STYLE_TEXT, "            and %d more", e.outcomes - kept);
}

// One board's link: its lines start with WHO ("" for board 1 alone).
void build_link(const tavu_board *b, status_text *t, int64_t now, const char *who)
{
    const serial_work &sws = b->sws;
    const link_figures &f = b->figures;
    const link_change &link_state = f.link_state;
    const char *port = sws.wanted_name[0] ? sws.wanted_name : "(none set)";
    // Three stages are told apart: no reader thread, a thread that has not yet reported a change,
    // and a last change that can be described. Only the last has a link_state worth reading.
    if (!sws.thread) {
        line(t, STYLE_PROBLEM, "  %sport %s: the link is not running", who, port);
    } else if (!f.link_seen) {
        line(t, STYLE_TEXT, "  %sport %s: opening", who, port);
    } else {
        char said[256];
        serial_describe(&link_state, said, sizeof said);
        const bool bad =
            link_state.kind == LINK_FAILED || link_state.kind == LINK_AWAY || link_state.kind == LINK_OTHER_DEVICE;
        if (bad && sws.reconnect)
            line(t, STYLE_PROBLEM, "  %s%s; waiting to reconnect", who, said);
        else
            line(t, bad ? STYLE_PROBLEM : STYLE_TEXT, "  %s%s", who, said);
    }
    // The acquire pairs with the release in status_reply_written: the time of each reply counted
    // here is then visible when build_cost reads the samples later on this thread.
    line(t, STYLE_TEXT, "  %sframes received %u, replies sent %u, panel events dropped %u", who,
         f.frames_received.load(rlx), f.replies_written.load(std::memory_order_acquire), pipes_dropped(&b->queue));
    // 0 stands for no frame at all, which is why status_frame_received never stores it.
    const int64_t at = f.last_frame_at.load(rlx);
    if (at == 0)
        line(t, STYLE_TEXT, "  %sno frame received yet", who);
    else
        line(t, STYLE_TEXT, "  %slast frame %.1f s ago", who, static_cast<double>(now - at) / NS_PER_S);
}

// The records whose dataref or command the simulator does not know.
void build_missing(tavu_plugin *p, status_text *t)
{
    // Counts all records with an unknown name but lists only the first STATUS_MISSING_SHOWN. With
    // 11 missing, 8 are listed and the closing line says 3 more.
    int missing = 0;
    for (int i = dispatch_next_record(p, -1); i >= 0; i = dispatch_next_record(p, i)) {
        const key_record &r = dispatch_record(p, i);
        // Record numbers run through the boards' tables one after another, KEY_TABLE_SIZE to each,
        // so the division gives the board, counted from 0.
        const board_mark_text mark = board_mark_of(i / KEY_TABLE_SIZE);
        const char *of = mark.text;
        key_binding b[KEY_BINDINGS];
        const int n = dispatch_bindings(p, i, b);
        const char *name = nullptr;
        const char *what = "dataref";
        // The first binding without a ref names the record and ends the search, so a record with
        // several unknown names still takes one line and counts once.
        for (int k = 0; k < n && !name; k++) {
            if (!b[k].ref) {
                name = b[k].name;
                what = b[k].command ? "command" : "dataref";
            }
        }
        if (!name)
            continue;
        if (++missing > STATUS_MISSING_SHOWN)
            continue;
        if (r.mode == MODE_DATAREF_POLL)
            line(t, STYLE_PROBLEM, "  not found: %sIND%X %s %s", of, static_cast<unsigned>(r.code), what, name);
        else
            line(t, STYLE_PROBLEM, "  not found: %sKey%04X %s %s", of, static_cast<unsigned>(r.code), what, name);
    }
    if (missing > STATUS_MISSING_SHOWN)
        line(t, STYLE_PROBLEM, "  ... and %d more not found", missing - STATUS_MISSING_SHOWN);
    if (missing == 0)
        line(t, STYLE_TEXT, "  every dataref and command was found");
}

// What the last load did to the records of an earlier file, as the
// simulator's log has it: the window shows the first records of each kind.
void build_overlay(tavu_plugin *p, status_text *t, int board)
{
    // BOARD counts from 1 here, and board 1's lines carry no prefix.
    key_table_state *kt = config_board_keys(&p->config, board);
    char who[24] = "";
    if (board > 1)
        std::snprintf(who, sizeof who, "board %d: ", board);
    // One pass over the lines for each kind groups them in this order, whatever their order in the
    // table. Summaries are never held back; each other kind has its own limit, so 10 record lines
    // give 8 shown and "2 more".
    for (int kind : {OVERLAY_LINE_SUMMARY, OVERLAY_LINE_RECORD, OVERLAY_LINE_STAY, OVERLAY_LINE_SERVED}) {
        int shown = 0, left = 0;
        for (int i = 0; i < key_overlay_count(kt); i++) {
            if (key_overlay_kind_of(kt, i) != kind)
                continue;
            if (kind != OVERLAY_LINE_SUMMARY && shown >= STATUS_MISSING_SHOWN) {
                left++;
                continue;
            }
            line(t, kind == OVERLAY_LINE_SERVED ? STYLE_PROBLEM : STYLE_TEXT, "  %s%s", who, key_overlay_line(kt, i));
            shown++;
        }
        if (left > 0)
            line(t, kind == OVERLAY_LINE_SERVED ? STYLE_PROBLEM : STYLE_TEXT, "    ... and %d more lines in Log.txt",
                 left);
    }
}

// The records whose type or index does not fit their dataref.
void build_misfits(tavu_plugin *p, status_text *t)
{
    // As in build_missing, the count goes on past the limit for the closing line. When all records
    // fit, nothing is written.
    int shown = 0, misfits = 0;
    for (int i = dispatch_next_record(p, -1); i >= 0; i = dispatch_next_record(p, i)) {
        char text[STATUS_LINE_MAX];
        if (!drefs_misfit_text(p, i, text, sizeof text))
            continue;
        if (++misfits > STATUS_MISSING_SHOWN)
            continue;
        line(t, STYLE_PROBLEM, "  %s", text);
        shown++;
    }
    if (misfits > shown)
        line(t, STYLE_PROBLEM, "  ... and %d more whose type or index does not fit", misfits - shown);
}

void build_config(tavu_plugin *p, status_text *t)
{
    line(t, STYLE_HEADING, "Configuration");
    // A load that finds no file leaves the last file's settings in force.
    const char *path = config_loaded_path(&p->config);
    if (!path[0])
        line(t, STYLE_PROBLEM, "  file in force: none found (" CONFIG_FILE_NAME " in the aircraft or plugins folder)");
    else if (std::strncmp(path, CONFIG_PROFILES_FOLDER, std::strlen(CONFIG_PROFILES_FOLDER)) == 0)
        line(t, STYLE_TEXT, "  file in force: profiles folder, %s", path);
    else if (std::strncmp(path, CONFIG_DEFAULT_FOLDER, std::strlen(CONFIG_DEFAULT_FOLDER)) == 0)
        line(t, STYLE_TEXT, "  file in force: plugins folder, %s", path);
    else
        line(t, STYLE_TEXT, "  file in force: aircraft folder, %s", path);
    char reload[32];
    const settings_record &in_force = config_in_force(&p->config);
    // A reload key is shown only when it has both a valid code and a text. Its board counts from
    // 1, while board_mark_of takes it from 0.
    if (in_force.reload_key_code >= 0 && in_force.reload_key[0])
        std::snprintf(reload, sizeof reload, "%s%04X", board_mark_of(in_force.reload_key_board - 1).text,
                      static_cast<unsigned>(in_force.reload_key_code));
    else
        std::snprintf(reload, sizeof reload, "none");
    line(t, STYLE_TEXT, "  records in force %d, reload key %s, log %s, keyinfo %s", key_table_count(&p->config.keys),
         reload, log_is_on() ? "on" : "off",
         std::strcmp(config_in_force(&p->config).keyinfo, "on") == 0 ? "on" : "off");
    // Board 1's count is in the line above. Another board gets a line if it has records or is
    // served, so a served board with an empty table shows 0.
    for (int b = 2; b <= CONFIG_BOARDS; b++)
        if (const int n = key_table_count(config_board_keys(&p->config, b)); n > 0 || p->boards[b - 1].served)
            line(t, STYLE_TEXT, "  board %d: records in force %d", b, n);
    // The panel shows nothing while the power setting's dataref reads 0.
    if (config_in_force(&p->config).power[0] && !drefs_power_on(p))
        line(t, STYLE_PROBLEM, "  displays off: %s reads 0", config_in_force(&p->config).power);
    for (int b = 1; b <= CONFIG_BOARDS; b++)
        build_overlay(p, t, b);
    char lost[320];
    if (log_failure_text(lost, sizeof lost))
        line(t, STYLE_PROBLEM, "  %s", lost);
    // The last load's problems, as the simulator's log has them.
    const int problems = config_problem_count(&p->config);
    if (problems == 0)
        line(t, STYLE_TEXT, "  no problems in the last load");
    for (int i = 0; i < problems; i++)
        line(t, STYLE_PROBLEM, "  %s", config_problem(&p->config, i));
    build_misfits(p, t);
    build_missing(p, t);
}

void build_events(tavu_plugin *p, status_text *t)
{
    const status_state &st = p->status;
    line(t, STYLE_HEADING, "Last events (newest first)");
    if (st.event_count == 0) {
        line(t, STYLE_TEXT, "  none yet");
        return;
    }
    for (int k = 0; k < st.event_count; k++) {
        // Walks back from the newest. STATUS_EVENTS is added because % of a negative number is
        // negative in C++: with newest 2 and k 5, (2 - 5 + 10) % 10 is 7. The record is a copy, so
        // the state filled in below is for display only and the one in the ring stays open.
        event_record e = st.events[(st.newest - k + STATUS_EVENTS) % STATUS_EVENTS];
        if (e.open)
            e.after = panel_now(&board_of(p, e));
        build_event(p, t, e);
    }
}

void build_cost(tavu_plugin *p, status_text *t)
{
    const status_state &st = p->status;
    // The reply times shown are those of the first board alone.
    const link_figures &f = p->boards[0].figures;
    line(t, STYLE_HEADING, "Cost");
    // Stays -1 until a first window has been completed. The figures are nanoseconds, divided by
    // 1000 for display.
    if (st.last_mean >= 0)
        line(t, STYLE_TEXT, "  flight loop per cycle over the last second: mean %lld us, highest %lld us",
             static_cast<long long>(st.last_mean / 1000), static_cast<long long>(st.last_max / 1000));
    else
        line(t, STYLE_TEXT, "  flight loop per cycle: measuring");

    uint32_t samples[REPLY_SAMPLES];
    int n = 0;
    for (int i = 0; i < REPLY_SAMPLES; i++) {
        const uint32_t v = f.reply_ns[i].load(rlx);
        // A zero is a slot not yet used; real times are stored as at least 1.
        if (v)
            samples[n++] = v;
    }
    if (n == 0) {
        line(t, STYLE_TEXT, "  reply composition and write: no reply yet");
        return;
    }
    // Puts only the middle element in its place, which is all a median needs, and reorders the
    // local copy, not the shared samples. With an even count it is the upper of the two middle
    // values: for 4 samples, the third smallest.
    std::nth_element(samples, samples + n / 2, samples + n);
    line(t, STYLE_TEXT, "  reply composition and write: median %u us of the last %d, highest %u us",
         samples[n / 2] / 1000, n, f.reply_highest_ns.load(rlx) / 1000);
}

}  // namespace

// A steady clock never steps back when the system time is set, so differences between two readings
// can be used as durations.
int64_t status_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t status_frame_received(void *board)
{
    link_figures &f = static_cast<tavu_board *>(board)->figures;
    const int64_t now = status_now_ns();
    f.frames_received.fetch_add(1, rlx);
    // A reading of 0 is stored as 1, as 0 would mean that no frame has arrived; the caller still
    // gets the true reading.
    f.last_frame_at.store(now ? now : 1, rlx);
    return now;
}

void status_reply_written(void *board, int64_t frame_time)
{
    link_figures &f = static_cast<tavu_board *>(board)->figures;
    const int64_t spent = status_now_ns() - frame_time;
    // The lower bound keeps a very short time from looking like an empty slot, the upper one keeps
    // a long time from wrapping in 32 bits (about 4.29 s at most).
    const uint32_t ns = static_cast<uint32_t>(std::clamp<int64_t>(spent, 1, UINT32_MAX));
    // The reader alone counts replies. The count is raised last, once the
    // reply's time is among the samples: a reply seen counted is counted whole.
    const uint32_t n = f.replies_written.load(rlx);
    // The count before this reply picks the slot, so the 33rd reply (n is 32) overwrites slot 0.
    f.reply_ns[n % REPLY_SAMPLES].store(ns, rlx);
    uint32_t high = f.reply_highest_ns.load(rlx);
    // status_clear may set the highest figure to 0 from the main thread between the load and the
    // store. A failed exchange reloads HIGH, and the loop then compares again with what is really
    // there.
    while (ns > high && !f.reply_highest_ns.compare_exchange_weak(high, ns, rlx))
        ;
    f.replies_written.store(n + 1, std::memory_order_release);
}

void status_event(tavu_plugin *p, const panel_event &e, const dispatch_result *out)
{
    // Opened before OUT is looked at, so that an event without a key is listed too, with the key
    // -1 that open_event gave it.
    event_record &r = open_event(p, e.word, e.before, e.board);
    if (!out)
        return;
    r.key = e.key_code;
    // The full count, which may exceed what is copied below; build_event words the difference as
    // "and N more".
    r.outcomes = out->count;
    const int kept = std::min(out->count, STATUS_OUTCOMES);
    for (int i = 0; i < kept; i++) {
        const dispatch_outcome &d = out->kept[i];
        outcome &o = r.out[i];
        o.kind = d.kind;
        o.type = d.type;
        o.before = d.before;
        o.after = d.after;
        o.limit = d.limit;
        copy_name(&o, d.name);
    }
}

void status_link(tavu_board *b, const link_change *c)
{
    b->figures.link_state = *c;
    b->figures.link_seen = true;
}

// Turning it on or off starts a new window, so that time not measured never counts in a mean. The
// figures of the last complete window stay.
void status_measure_cycles(tavu_plugin *p, bool on)
{
    status_state &st = p->status;
    st.measuring = on;
    st.window_start = 0;
    st.window_sum = st.window_max = 0;
    st.window_cycles = 0;
}

int64_t status_cycle_begin(tavu_plugin *p)
{
    return p->status.measuring ? status_now_ns() : 0;
}

void status_cycle_end(tavu_plugin *p, int64_t begun)
{
    // 0 is what status_cycle_begin returns when not measuring. A cycle during which measuring was
    // turned on is skipped as well, its start being unknown.
    if (!begun)
        return;
    status_state &st = p->status;
    const int64_t now = status_now_ns();
    const int64_t spent = now - begun;
    if (st.window_start == 0)
        st.window_start = begun;
    st.window_sum += spent;
    st.window_cycles++;
    st.window_max = std::max(st.window_max, spent);
    // The window closes at the end of the first cycle that reaches a full second, so it may be
    // somewhat longer. That cycle is already counted, so the divisor is at least 1: 50 cycles of
    // 5,000,000 ns in all give a mean of 100,000 ns, shown as 100 us.
    if (now - st.window_start >= NS_PER_S) {
        st.last_mean = st.window_sum / st.window_cycles;
        st.last_max = st.window_max;
        st.window_start = now;
        st.window_sum = st.window_max = 0;
        st.window_cycles = 0;
    }
}

void status_clear(tavu_plugin *p)
{
    status_state &st = p->status;
    close_newest(p);
    st.newest = -1;
    st.event_count = 0;
    // The highest falls to 0 only if a window has been completed; otherwise -1 keeps meaning none.
    // The mean, the window's sum and its cycle count go on untouched.
    st.last_max = st.last_mean >= 0 ? 0 : -1;
    st.window_max = 0;
    for (tavu_board &b : p->boards)
        b.figures.reply_highest_ns.store(0, rlx);
}

void status_build(tavu_plugin *p, status_text *out)
{
    out->count = 0;
    // Taken once, so that the age of every board's last frame is measured from the same moment.
    const int64_t now = status_now_ns();
    line(out, STYLE_HEADING, "Link");
    // One board: its lines as ever; more: each one's lines named.
    bool more = false;
    for (int b = 1; b < CONFIG_BOARDS; b++)
        more = more || p->boards[b].served;
    for (const tavu_board &b : p->boards) {
        // The first board is shown even when it is not served, the others only when they are.
        if (&b != &p->boards[0] && !b.served)
            continue;
        char who[24] = "";
        if (more)
            std::snprintf(who, sizeof who, "board %d: ", tavu_board_number(p, &b));
        build_link(&b, out, now, who);
    }
    build_config(p, out);
    build_events(p, out);
    build_cost(p, out);
}

void status_control_words(uint32_t word, int32_t rb_mode, int32_t rb_submode, int32_t rb_step, int32_t ap_mode,
                          int32_t sw_mode, char *buf, int size)
{
    const size_t room = static_cast<size_t>(size);
    const uint32_t control = word & 0xFFFF;
    const control_role role = control_role_of(control);
    const uint32_t cls = event_class(word);
    switch (cls) {
    case EVENT_SELECTORS: {
        // Going down from bit 7 lets the lowest set bit win, and 8 remains when none is set. The
        // autopilot is in bits 0 to 7, the radio in 8 to 15, the switch in 16 and 17: 0x00020401
        // gives autopilot 0, radio 2, switch 2.
        int ap = 8, rb = 8;
        for (int i = 7; i >= 0; i--) {
            if (word & (1u << i))
                ap = i;
            if (word & (1u << (8 + i)))
                rb = i;
        }
        std::snprintf(buf, room, "selectors: radio %s, autopilot %s, switch %u", radio_name(rb), ap_name(ap),
                      (word >> 16) & 3);
        return;
    }
    case EVENT_ENCODER: {
        // The lowest bit of the control number is the direction, odd being up; the role says which
        // knob it is.
        const char *dir = (control & 1) ? "up" : "down";
        if (role == ROLE_RADIO_KNOB) {
            if (rb_mode == RB_SETTINGS) {
                std::snprintf(buf, room, "radio knob %s, settings", dir);
                return;
            }
            // The mask keeps the index within 0 to 15. Submode and step are then cut to the bits
            // this mode uses, and a mode whose submode mask is 0 is worded without a submode.
            const int32_t m = rb_mode & 0xF;
            const int32_t sub = rb_submode & radio_submode_mask[m];
            const int32_t step = rb_step & radio_step_mask[m];
            if (radio_submode_mask[m])
                std::snprintf(buf, room, "radio knob %s, %s, submode %d, step %d", dir, radio_name(rb_mode), sub, step);
            else
                std::snprintf(buf, room, "radio knob %s, %s, step %d", dir, radio_name(rb_mode), step);
        } else if (role == ROLE_AP_KNOB) {
            std::snprintf(buf, room, "autopilot knob %s, %s", dir, ap_name(ap_mode));
        } else {
            std::snprintf(buf, room, "encoder %u (no such knob)", control);
        }
        return;
    }
    case EVENT_PRESS:
    case EVENT_RELEASE: {
        const char *act = cls == EVENT_PRESS ? "pressed" : "released";
        switch (role) {
        case ROLE_STEP:
            std::snprintf(buf, room, "step button %s", act);
            break;
        case ROLE_SUBMODE:
            std::snprintf(buf, room, "submode button %s, %s", act, radio_name(rb_mode));
            break;
        case ROLE_RADIO_MODE:
            // The buttons of one group are numbered in a row, so the distance from the first is
            // the position whose name is shown. The button names its own mode here, not the one
            // the panel is in.
            std::snprintf(buf, room, "%s button %s", radio_name(static_cast<int32_t>(control - CTL_RADIO_MODE_FIRST)),
                          act);
            break;
        case ROLE_AP_MODE:
            std::snprintf(buf, room, "autopilot %s button %s",
                          ap_name(static_cast<int32_t>(control - CTL_AP_MODE_FIRST)), act);
            break;
        case ROLE_AP_KEY:
            std::snprintf(buf, room, "autopilot button %s, %s", act, ap_name(ap_mode));
            break;
        case ROLE_SWITCH:
            std::snprintf(buf, room, "button %u %s, switch %d", control, act, sw_mode);
            break;
        default:  // a plain button, a knob's number pressed, an unused number
            std::snprintf(buf, room, "button %u %s", control, act);
            break;
        }
        return;
    }
    default:
        std::snprintf(buf, room, "class %X", static_cast<unsigned>(cls));
        return;
    }
}
