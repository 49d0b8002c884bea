#include "core/status_text.h"

#include "config/config.h"
#include "core/drefs.h"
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

constexpr auto rlx = std::memory_order_relaxed;
constexpr int64_t NS_PER_S = 1000000000;

// --- the reader's figures: atomics, each stored and loaded whole -----------

#define REPLY_SAMPLES 32  // the last replies' times, for their median

// Written by the reader thread alone (status_reset aside, while no reader
// runs); read by the main thread.

std::atomic<uint32_t> frames_received{0};
std::atomic<uint32_t> replies_written{0};
std::atomic<int64_t> last_frame_at{0};  // 0: none yet
std::atomic<uint32_t> reply_ns[REPLY_SAMPLES];
std::atomic<uint32_t> reply_highest_ns{0};

// --- main thread -----------------------------------------------------------

// A dispatch outcome as kept: its name copied, as a load may rewrite the
// key table the outcome named.
struct outcome {
    int kind;  // OUT_*
    int type;  // TYPE_INT or TYPE_FLOAT
    double before, after;
    const char *limit;  // a loop that does not wrap: "max" or "min" when it stands there, else null
    char name[KEY_NAME_SIZE];
};

struct panel_snapshot {
    int32_t rb_mode, rb_submode, rb_step, ap_mode, sw_mode;
};

struct event_record {
    uint32_t word;
    int32_t key;        // -1: not a key
    bool open;          // the newest, its outcomes still coming
    panel_snapshot at;  // the state the event was decoded in
    panel_snapshot after;
    int outcomes;  // all of them; the first STATUS_OUTCOMES kept
    outcome out[STATUS_OUTCOMES];
};

// The main thread's records, written by it alone.
event_record events[STATUS_EVENTS];  // a ring, events[newest] the last one
int newest = -1;
int event_count = 0;

link_change link_state = {};
bool link_seen = false;

bool measuring = false;
int64_t window_start = 0;  // the second being measured
int64_t window_sum = 0, window_max = 0;
int window_cycles = 0;
int64_t last_mean = -1, last_max = -1;  // the last whole second; -1 none

const char *radio_name(int32_t m)
{
    return m >= 0 && m < PANEL_POSITIONS ? radio_position_names[m] : "?";
}

const char *ap_name(int32_t m)
{
    return m >= 0 && m < PANEL_POSITIONS ? ap_position_names[m] : "?";
}

panel_snapshot panel_now()
{
    const panel_state s = panel_state_get();  // one call for the five values
    return {s.rb_mode, s.rb_submode, s.rb_step, s.ap_mode, s.sw_mode};
}

void close_newest(const panel_snapshot &now)
{
    if (newest >= 0 && events[newest].open) {
        events[newest].after = now;
        events[newest].open = false;
    }
}

void close_newest()
{
    if (newest >= 0 && events[newest].open)
        close_newest(panel_now());
}

event_record &open_event(uint32_t word, const panel_state &at)
{
    // The state the last event left is the state this one is decoded in.
    const panel_snapshot now = {at.rb_mode, at.rb_submode, at.rb_step, at.ap_mode, at.sw_mode};
    close_newest(now);
    newest = newest + 1 < STATUS_EVENTS ? newest + 1 : 0;
    if (event_count < STATUS_EVENTS)
        event_count++;
    event_record &e = events[newest];
    e.word = word;
    e.key = -1;
    e.open = true;
    e.at = now;
    e.after = now;
    e.outcomes = 0;
    return e;
}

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

void format_value(char *buf, size_t size, int type, double v)
{
    if (type == TYPE_FLOAT)
        std::snprintf(buf, size, "%g", v);
    else
        std::snprintf(buf, size, "%.0f", v);
}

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
    return kind == OUT_NOT_ASSIGNED || kind == OUT_NOT_WRITTEN || kind == OUT_LOOP_NOT_WRITTEN;
}

// Whether a record in force bears KEY: asked only for a key that did nothing,
// when the text is built, so that the dispatch itself pays nothing for it.
bool key_has_record(int32_t key)
{
    const key_record *key_config = key_table_records();
    for (int i = 0; i < KEY_TABLE_SIZE && key_config[i].mode != MODE_NOP; i++)
        if (key_config[i].code == key && key_config[i].mode != MODE_DATAREF_POLL)
            return true;
    return false;
}

// What an event that reached no key did to the panel state.
void format_state_change(char *buf, size_t size, const event_record &e)
{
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
    if (cls == EVENT_ENCODER && role == ROLE_RADIO_KNOB && e.at.rb_mode == RB_SETTINGS) {
        std::snprintf(buf, size, "DME units now %s", get_current_dme_units() ? "km" : "nm");
        return;
    }
    if (std::memcmp(&e.at, &e.after, sizeof a) == 0) {
        std::snprintf(buf, size, "nothing: no action for this control");
        return;
    }
    std::snprintf(buf, size, "now %s step %d submode %d, autopilot %s, switch %d", radio_name(a.rb_mode), a.rb_step,
                  a.rb_submode, ap_name(a.ap_mode), a.sw_mode);
}

void build_event(status_text *t, const event_record &e)
{
    char control[96];
    status_control_words(e.word, e.at.rb_mode, e.at.rb_submode, e.at.rb_step, e.at.ap_mode, e.at.sw_mode, control,
                         sizeof control);
    char what[STATUS_LINE_MAX];
    int style = STYLE_TEXT;
    if (e.key < 0) {
        format_state_change(what, sizeof what, e);
    } else if (e.outcomes == 0) {
        if (key_has_record(e.key)) {
            std::snprintf(what, sizeof what, "nothing to do in this direction");
        } else {
            std::snprintf(what, sizeof what, "no record for key %04X", static_cast<unsigned>(e.key));
            style = STYLE_PROBLEM;
        }
    } else {
        format_outcome(what, sizeof what, e.out[0]);
        if (is_problem(e.out[0].kind))
            style = STYLE_PROBLEM;
    }
    if (e.key >= 0)
        line(t, style, "  %08X  %s  key %04X  %s", static_cast<unsigned>(e.word), control, static_cast<unsigned>(e.key),
             what);
    else
        line(t, style, "  %08X  %s  %s", static_cast<unsigned>(e.word), control, what);
    const int kept = std::min(e.outcomes, STATUS_OUTCOMES);
    for (int i = 1; i < kept; i++) {
        format_outcome(what, sizeof what, e.out[i]);
        line(t, is_problem(e.out[i].kind) ? STYLE_PROBLEM : STYLE_TEXT, "            and %s", what);
    }
    if (e.outcomes > kept)
        line(t, STYLE_TEXT, "            and %d more", e.outcomes - kept);
}

void build_link(status_text *t, int64_t now)
{
    line(t, STYLE_HEADING, "Link");
    const serial_work &sws = *tavu_link();
    const char *port = sws.wanted_name[0] ? sws.wanted_name : "(none set)";
    if (!sws.thread) {
        line(t, STYLE_PROBLEM, "  port %s: the link is not running", port);
    } else if (!link_seen) {
        line(t, STYLE_TEXT, "  port %s: opening", port);
    } else {
        char said[256];
        serial_describe(&link_state, said, sizeof said);
        const bool bad =
            link_state.kind == LINK_FAILED || link_state.kind == LINK_AWAY || link_state.kind == LINK_OTHER_DEVICE;
        if (bad && sws.reconnect)
            line(t, STYLE_PROBLEM, "  %s; waiting to reconnect", said);
        else
            line(t, bad ? STYLE_PROBLEM : STYLE_TEXT, "  %s", said);
    }
    line(t, STYLE_TEXT, "  frames received %u, replies sent %u, panel events dropped %u", frames_received.load(rlx),
         replies_written.load(std::memory_order_acquire), pipes_dropped());
    const int64_t at = last_frame_at.load(rlx);
    if (at == 0)
        line(t, STYLE_TEXT, "  no frame received yet");
    else
        line(t, STYLE_TEXT, "  last frame %.1f s ago", static_cast<double>(now - at) / NS_PER_S);
}

// The records whose dataref or command the simulator does not know.
void build_missing(status_text *t)
{
    int missing = 0;
    const key_record *key_config = key_table_records();
    for (int i = 0; i < KEY_TABLE_SIZE && key_config[i].mode != MODE_NOP; i++) {
        const key_record &r = key_config[i];
        key_binding b[KEY_BINDINGS];
        const int n = dispatch_bindings(i, b);
        const char *name = nullptr;
        const char *what = "dataref";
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
            line(t, STYLE_PROBLEM, "  not found: IND%X %s %s", static_cast<unsigned>(r.code), what, name);
        else
            line(t, STYLE_PROBLEM, "  not found: Key%04X %s %s", static_cast<unsigned>(r.code), what, name);
    }
    if (missing > STATUS_MISSING_SHOWN)
        line(t, STYLE_PROBLEM, "  ... and %d more not found", missing - STATUS_MISSING_SHOWN);
    if (missing == 0)
        line(t, STYLE_TEXT, "  every dataref and command was found");
}

// What the last load did to the records of an earlier file, as the
// simulator's log has it: the window shows the first records of each kind.
void build_overlay(status_text *t)
{
    for (int kind : {OVERLAY_LINE_SUMMARY, OVERLAY_LINE_RECORD, OVERLAY_LINE_STAY, OVERLAY_LINE_SERVED}) {
        int shown = 0, left = 0;
        for (int i = 0; i < key_overlay_count(); i++) {
            if (key_overlay_kind_of(i) != kind)
                continue;
            if (kind != OVERLAY_LINE_SUMMARY && shown >= STATUS_MISSING_SHOWN) {
                left++;
                continue;
            }
            line(t, kind == OVERLAY_LINE_SERVED ? STYLE_PROBLEM : STYLE_TEXT, "  %s", key_overlay_line(i));
            shown++;
        }
        if (left > 0)
            line(t, kind == OVERLAY_LINE_SERVED ? STYLE_PROBLEM : STYLE_TEXT, "    ... and %d more lines in Log.txt",
                 left);
    }
}

// The records whose type or index does not fit their dataref.
void build_misfits(status_text *t)
{
    int shown = 0, misfits = 0;
    const key_record *key_config = key_table_records();
    for (int i = 0; i < KEY_TABLE_SIZE && key_config[i].mode != MODE_NOP; i++) {
        char text[STATUS_LINE_MAX];
        if (!drefs_misfit_text(i, text, sizeof text))
            continue;
        if (++misfits > STATUS_MISSING_SHOWN)
            continue;
        line(t, STYLE_PROBLEM, "  %s", text);
        shown++;
    }
    if (misfits > shown)
        line(t, STYLE_PROBLEM, "  ... and %d more whose type or index does not fit", misfits - shown);
}

void build_config(status_text *t)
{
    line(t, STYLE_HEADING, "Configuration");
    // A load that finds no file leaves the last file's settings in force.
    const char *path = config_loaded_path();
    if (!path[0])
        line(t, STYLE_PROBLEM, "  file in force: none found (" CONFIG_FILE_NAME " in the aircraft or plugins folder)");
    else if (std::strncmp(path, CONFIG_PROFILES_FOLDER, std::strlen(CONFIG_PROFILES_FOLDER)) == 0)
        line(t, STYLE_TEXT, "  file in force: profiles folder, %s", path);
    else if (std::strncmp(path, CONFIG_DEFAULT_FOLDER, std::strlen(CONFIG_DEFAULT_FOLDER)) == 0)
        line(t, STYLE_TEXT, "  file in force: plugins folder, %s", path);
    else
        line(t, STYLE_TEXT, "  file in force: aircraft folder, %s", path);
    char reload[16];
    if (config_in_force().reload_key_code >= 0 && config_in_force().reload_key[0])
        std::snprintf(reload, sizeof reload, "%04X", static_cast<unsigned>(config_in_force().reload_key_code));
    else
        std::snprintf(reload, sizeof reload, "none");
    line(t, STYLE_TEXT, "  records in force %d, reload key %s, log %s, keyinfo %s", key_table_count(), reload,
         log_is_on() ? "on" : "off", std::strcmp(config_in_force().keyinfo, "on") == 0 ? "on" : "off");
    // The panel shows nothing while the power setting's dataref reads 0.
    if (config_in_force().power[0] && !drefs_power_on())
        line(t, STYLE_PROBLEM, "  displays off: %s reads 0", config_in_force().power);
    build_overlay(t);
    char lost[320];
    if (log_failure_text(lost, sizeof lost))
        line(t, STYLE_PROBLEM, "  %s", lost);
    // The last load's problems, as the simulator's log has them.
    const int problems = config_problem_count();
    if (problems == 0)
        line(t, STYLE_TEXT, "  no problems in the last load");
    for (int i = 0; i < problems; i++)
        line(t, STYLE_PROBLEM, "  %s", config_problem(i));
    build_misfits(t);
    build_missing(t);
}

void build_events(status_text *t)
{
    line(t, STYLE_HEADING, "Last events (newest first)");
    if (event_count == 0) {
        line(t, STYLE_TEXT, "  none yet");
        return;
    }
    for (int k = 0; k < event_count; k++) {
        event_record e = events[(newest - k + STATUS_EVENTS) % STATUS_EVENTS];
        if (e.open)
            e.after = panel_now();
        build_event(t, e);
    }
}

void build_cost(status_text *t)
{
    line(t, STYLE_HEADING, "Cost");
    if (last_mean >= 0)
        line(t, STYLE_TEXT, "  flight loop per cycle over the last second: mean %lld us, highest %lld us",
             static_cast<long long>(last_mean / 1000), static_cast<long long>(last_max / 1000));
    else
        line(t, STYLE_TEXT, "  flight loop per cycle: measuring");

    uint32_t samples[REPLY_SAMPLES];
    int n = 0;
    for (int i = 0; i < REPLY_SAMPLES; i++) {
        const uint32_t v = reply_ns[i].load(rlx);
        if (v)
            samples[n++] = v;
    }
    if (n == 0) {
        line(t, STYLE_TEXT, "  reply composition and write: no reply yet");
        return;
    }
    std::nth_element(samples, samples + n / 2, samples + n);
    line(t, STYLE_TEXT, "  reply composition and write: median %u us of the last %d, highest %u us",
         samples[n / 2] / 1000, n, reply_highest_ns.load(rlx) / 1000);
}

}  // namespace

int64_t status_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t status_frame_received()
{
    const int64_t now = status_now_ns();
    frames_received.fetch_add(1, rlx);
    last_frame_at.store(now ? now : 1, rlx);
    return now;
}

void status_reply_written(int64_t frame_time)
{
    const int64_t spent = status_now_ns() - frame_time;
    const uint32_t ns = static_cast<uint32_t>(std::clamp<int64_t>(spent, 1, UINT32_MAX));
    // The reader alone counts replies. The count is raised last, once the
    // reply's time is among the samples: a reply seen counted is counted whole.
    const uint32_t n = replies_written.load(rlx);
    reply_ns[n % REPLY_SAMPLES].store(ns, rlx);
    uint32_t high = reply_highest_ns.load(rlx);
    while (ns > high && !reply_highest_ns.compare_exchange_weak(high, ns, rlx))
        ;
    replies_written.store(n + 1, std::memory_order_release);
}

void status_event(const panel_event &e, const dispatch_result *out)
{
    event_record &r = open_event(e.word, e.before);
    if (!out)
        return;
    r.key = e.key_code;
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

void status_link(const link_change *c)
{
    link_state = *c;
    link_seen = true;
}

void status_measure_cycles(bool on)
{
    measuring = on;
    window_start = 0;
    window_sum = window_max = 0;
    window_cycles = 0;
}

int64_t status_cycle_begin()
{
    return measuring ? status_now_ns() : 0;
}

void status_cycle_end(int64_t begun)
{
    if (!begun)
        return;
    const int64_t now = status_now_ns();
    const int64_t spent = now - begun;
    if (window_start == 0)
        window_start = begun;
    window_sum += spent;
    window_cycles++;
    window_max = std::max(window_max, spent);
    if (now - window_start >= NS_PER_S) {
        last_mean = window_sum / window_cycles;
        last_max = window_max;
        window_start = now;
        window_sum = window_max = 0;
        window_cycles = 0;
    }
}

void status_clear()
{
    close_newest();
    newest = -1;
    event_count = 0;
    last_max = last_mean >= 0 ? 0 : -1;
    window_max = 0;
    reply_highest_ns.store(0, rlx);
}

void status_reset()
{
    frames_received.store(0, rlx);
    replies_written.store(0, rlx);
    last_frame_at.store(0, rlx);
    for (auto &ns : reply_ns)
        ns.store(0, rlx);
    reply_highest_ns.store(0, rlx);
    newest = -1;
    event_count = 0;
    link_state = {};
    link_seen = false;
    measuring = false;
    window_start = window_sum = window_max = 0;
    window_cycles = 0;
    last_mean = last_max = -1;
}

void status_build(status_text *out)
{
    out->count = 0;
    const int64_t now = status_now_ns();
    build_link(out, now);
    build_config(out);
    build_events(out);
    build_cost(out);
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
        const char *dir = (control & 1) ? "up" : "down";
        if (role == ROLE_RADIO_KNOB) {
            if (rb_mode == RB_SETTINGS) {
                std::snprintf(buf, room, "radio knob %s, settings", dir);
                return;
            }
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
