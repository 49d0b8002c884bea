// Name resolution of the key table, the key dispatch and the custom
// indication polling. Main thread only.
#include "config/config.h"
#include "config/key_table.h"
#include "core/key_dispatch.h"
#include "core/drefs.h"
#include "core/knob.h"
#include "core/plugin.h"
#include "core/tavu.h"
#include "panel/controls.h"
#include "support/logger.h"
#include "support/numconv.h"

#include <cstring>

namespace {

// A load has begun since the handles were found: they and the told marks
// belong to the records it replaced.
void follow_load(tavu_plugin *p)
{
    const uint32_t load = key_table_load_count(&p->config.keys);
    if (load == p->dispatch.seen_load)
        return;
    p->dispatch.seen_load = load;
    std::memset(static_cast<void *>(p->dispatch.handles), 0, sizeof p->dispatch.handles);
    std::memset(p->dispatch.told, 0, sizeof p->dispatch.told);
}

// The names a record binds by its mode, each with the place of its handle
// and its told mark: the one statement of which mode needs which handle.
struct binding {
    const char *name;
    bool command;
    void **ref;
    uint8_t what;
};

int bindings_of(const key_record &r, key_handles &h, binding out[KEY_BINDINGS])
{
    switch (r.mode) {
    case MODE_DATAREF_POLL:
    case MODE_LOOP:
    case MODE_DATAREF:
        out[0] = binding{r.name, false, &h.data_ref, KEY_LOGGED_NAME};
        return 1;
    case MODE_COMMAND:
        out[0] = binding{r.name, true, &h.command_ref, KEY_LOGGED_NAME};
        return 1;
    case MODE_COMMAND_TOGGLE:
        out[0] = binding{r.name, true, &h.command_ref, KEY_LOGGED_NAME};
        out[1] = binding{r.command_1_name, true, &h.command_1_ref, KEY_LOGGED_NAME_1};
        return 2;
    default:
        return 0;
    }
}

// A board's key code in the index: its board above the code.
int64_t board_key(int board, int32_t code)
{
    return static_cast<int64_t>(static_cast<uint64_t>(board) << 32 | static_cast<uint32_t>(code));
}

void index_by_code(tavu_plugin *p)
{
    int n = 0;
    for (int i = dispatch_next_record(p, -1); i >= 0; i = dispatch_next_record(p, i)) {
        const key_record &r = dispatch_record(p, i);
        if (r.mode == MODE_DATAREF_POLL)
            continue;
        // Insertion after every record with the same or a lower code: table
        // order stays within a code.
        const int64_t code = board_key(i / KEY_TABLE_SIZE, r.code);
        int at = n;
        while (at > 0 && p->dispatch.by_code_key[at - 1] > code) {
            p->dispatch.by_code[at] = p->dispatch.by_code[at - 1];
            p->dispatch.by_code_key[at] = p->dispatch.by_code_key[at - 1];
            at--;
        }
        p->dispatch.by_code[at] = static_cast<int16_t>(i);
        p->dispatch.by_code_key[at] = code;
        n++;
    }
    p->dispatch.by_code_count = n;
}

// The first place in by_code whose code is KEY or more.
int first_of_code(tavu_plugin *p, int64_t key)
{
    int lo = 0, hi = p->dispatch.by_code_count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (p->dispatch.by_code_key[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Writes a record's message only the first time in this load: a name that
// stays missing may meet many inputs, but is told once.
bool first_time(tavu_plugin *p, int record, uint8_t what)
{
    follow_load(p);
    if (p->dispatch.told[record] & what)
        return false;
    p->dispatch.told[record] = static_cast<uint8_t>(p->dispatch.told[record] | what);
    return true;
}

XPLMCommandRef find_command(tavu_plugin *p, int record, const char *name, uint8_t what)
{
    XPLMCommandRef ref = XPLMFindCommand(name);
    if (!ref && first_time(p, record, what))
        log_write("Could not found command: %s", name);
    return ref;
}

// The first of record R's names that has no handle, or null when all have.
const char *missing_name(const key_record &r, key_handles &h)
{
    binding b[KEY_BINDINGS];
    const int n = bindings_of(r, h, b);
    for (int k = 0; k < n; k++)
        if (!*b[k].ref)
            return b[k].name;
    return nullptr;
}

// The names one input looked up, each asked of the simulator once however
// many of the input's records name it: a few, on the caller's stack.
struct input_lookups {
    struct asked {
        const char *name;
        bool command;
        void *ref;
    };
    asked names[8];
    int count;
};

void *look_up_once(input_lookups *in, const char *name, bool command)
{
    for (int k = 0; k < in->count; k++)
        if (in->names[k].command == command && std::strcmp(in->names[k].name, name) == 0)
            return in->names[k].ref;
    void *ref = command ? static_cast<void *>(XPLMFindCommand(name)) : static_cast<void *>(XPLMFindDataRef(name));
    if (ref)
        log_write("found late: %s", name);
    if (in->count < static_cast<int>(sizeof in->names / sizeof in->names[0]))
        in->names[in->count++] = {name, command, ref};
    return ref;
}

// An input met record I, some of whose names have no handle: those names
// alone are looked up, each once for the input, and what is found is kept
// as the record's handle (a dataref's type and index checked then). True
// when the record has every handle now.
bool resolve_at_input(tavu_plugin *p, int i, const key_record &r, input_lookups *in)
{
    binding b[KEY_BINDINGS];
    const int n = bindings_of(r, p->dispatch.handles[i], b);
    bool all = true;
    for (int k = 0; k < n; k++) {
        if (*b[k].ref)
            continue;
        if (b[k].name[0] != '\0')
            *b[k].ref = look_up_once(in, b[k].name, b[k].command);
        if (!*b[k].ref)
            all = false;
        else if (!b[k].command)
            drefs_check_fit(p, i);
    }
    return all;
}

bool array_access(const key_record &r)
{
    return r.index_plus_one > 0;
}

int32_t read_int(const key_record &r, XPLMDataRef ref)
{
    if (!array_access(r))
        return XPLMGetDatai(ref);
    int v = 0;
    XPLMGetDatavi(ref, &v, r.index_plus_one - 1, 1);
    return v;
}

float read_float(const key_record &r, XPLMDataRef ref)
{
    if (!array_access(r))
        return XPLMGetDataf(ref);
    float v = 0.0f;
    XPLMGetDatavf(ref, &v, r.index_plus_one - 1, 1);
    return v;
}

void write_int(const key_record &r, XPLMDataRef ref, int32_t v)
{
    if (!array_access(r))
        XPLMSetDatai(ref, v);
    else
        XPLMSetDatavi(ref, &v, r.index_plus_one - 1, 1);
}

void write_float(const key_record &r, XPLMDataRef ref, float v)
{
    if (!array_access(r))
        XPLMSetDataf(ref, v);
    else
        XPLMSetDatavf(ref, &v, r.index_plus_one - 1, 1);
}

// One step of a loop record; past a limit it lands on the other limit, or
// stays at the limit it passed when the record does not wrap. The
// int step is taken in 64 bits, so a value never passes through the machine's
// limit: any sum beyond 32 bits is also beyond the limit it crossed. A fast
// step of a record that has a fast increment uses that instead. BEFORE and
// AFTER: the value read and the value written.
void loop_step(const key_record &r, XPLMDataRef ref, bool fast, double *before, double *after)
{
    const bool use_fast = fast && r.has_fast_increment;
    if (r.type == TYPE_INT) {
        const int32_t inc = use_fast ? r.int_fast_increment : r.int_increment;
        const int32_t old = read_int(r, ref);
        int64_t v = static_cast<int64_t>(old) + inc;
        if (inc > 0 && v > r.int_max)
            v = r.wrap_off ? r.int_max : r.int_min;
        else if (inc <= 0 && v < r.int_min)
            v = r.wrap_off ? r.int_min : r.int_max;
        write_int(r, ref, clamp_to_int(v));
        *before = old;
        *after = clamp_to_int(v);
    } else if (r.type == TYPE_FLOAT) {
        const float inc = use_fast ? r.float_fast_increment : r.float_increment;
        const float old = read_float(r, ref);
        float v = old + inc;
        if (inc > 0.0f && v > r.float_max)
            v = r.wrap_off ? r.float_max : r.float_min;
        else if (!(inc > 0.0f) && v < r.float_min)
            v = r.wrap_off ? r.float_min : r.float_max;
        write_float(r, ref, v);
        *before = old;
        *after = v;
    }
}

// How often an encoder step issues a command record's command: a fast step
// of a record with a repeat count issues it that many times.
int32_t command_times(const key_record &r, int32_t state, bool fast)
{
    return state == -1 && fast && r.fast_repeat > 1 ? r.fast_repeat : 1;
}

void dataref_write(const key_record &r, XPLMDataRef ref, bool value_1)
{
    if (r.type == TYPE_INT)
        write_int(r, ref, value_1 ? r.int_value_1 : r.int_value_0);
    else if (r.type == TYPE_FLOAT)
        write_float(r, ref, value_1 ? r.float_value_1 : r.float_value_0);
}

// True when the dataref of a held record still shows what it showed right
// after its press: nothing else has moved it since.
bool still_pressed(const held_key &h)
{
    const key_record &r = h.pressed;
    if (r.type == TYPE_INT)
        return read_int(r, h.pressed_ref) == h.shown_int;
    if (r.type == TYPE_FLOAT)
        return read_float(r, h.pressed_ref) == h.shown_float;
    return false;
}

// The next outcome of OUT: counted always, kept while there is room (null
// when not).
dispatch_outcome *add_outcome(dispatch_result *out, int kind, int type, const char *name)
{
    const int i = out->count++;
    if (i >= DISPATCH_OUTCOMES)
        return nullptr;
    dispatch_outcome &o = out->kept[i];
    o = dispatch_outcome{kind, type, 0.0, 0.0, nullptr, name ? name : ""};
    return &o;
}

// Where a loop record that does not wrap stands after its step: at its
// "max", its "min", or neither (null).
const char *loop_limit(const key_record &r, double after)
{
    if (!r.wrap_off)
        return nullptr;
    const double max = r.type == TYPE_FLOAT ? static_cast<double>(r.float_max) : r.int_max;
    const double min = r.type == TYPE_FLOAT ? static_cast<double>(r.float_min) : r.int_min;
    return after == max ? "max" : after == min ? "min" : nullptr;
}

void perform(tavu_plugin *p, int record, const key_record &r, int32_t state, bool fast, dispatch_result *out)
{
    held_key &h = p->dispatch.held[record];
    const key_handles &refs = p->dispatch.handles[record];
    switch (r.mode) {
    case MODE_LOOP: {
        double before = 0.0, after = 0.0;
        loop_step(r, refs.data_ref, fast, &before, &after);
        if (dispatch_outcome *o = add_outcome(out, OUT_LOOP, r.type, r.name)) {
            o->before = before;
            o->after = after;
            o->limit = loop_limit(r, after);
        }
        break;
    }
    case MODE_DATAREF: {
        const bool value_1 = (state & 1) != 0;
        dataref_write(r, refs.data_ref, value_1);
        if (state == 1) {
            h.set = true;
            h.pressed = r;
            h.pressed_ref = refs.data_ref;
            // The value read back, not the one written: a simulator that
            // clamps it shows another.
            if (r.type == TYPE_INT)
                h.shown_int = read_int(r, refs.data_ref);
            else if (r.type == TYPE_FLOAT)
                h.shown_float = read_float(r, refs.data_ref);
        } else if (state == 0) {
            h.set = false;
        }
        if (dispatch_outcome *o = add_outcome(out, OUT_SET, r.type, r.name)) {
            if (r.type == TYPE_INT)
                o->after = value_1 ? r.int_value_1 : r.int_value_0;
            else
                o->after = value_1 ? r.float_value_1 : r.float_value_0;
        }
        break;
    }
    case MODE_COMMAND:
        if (state == 0) {
            // Only what a press of ours began is ended: a release whose press
            // never reached the simulator (the plugin was disabled, or the
            // command was already ended for it) ends nothing.
            if (h.begun == 0) {
                add_outcome(out, OUT_NOT_HELD, TYPE_INT, r.name);
                return;
            }
            XPLMCommandEnd(h.command);
            h.begun--;
            add_outcome(out, OUT_COMMAND_END, r.type, r.name);
        } else if (state == 1) {
            XPLMCommandBegin(refs.command_ref);
            if (h.begun > 0 && h.command != refs.command_ref) {
                XPLMCommandEnd(h.command);  // cannot happen between two reloads; kept balanced all the same
                h.begun = 0;
            }
            h.command = refs.command_ref;
            h.begun++;
            add_outcome(out, OUT_COMMAND_BEGIN, r.type, r.name);
        } else {
            for (int32_t n = command_times(r, state, fast); n > 0; n--)
                XPLMCommandOnce(refs.command_ref);
            add_outcome(out, OUT_COMMAND_ONCE, r.type, r.name);
        }
        break;
    case MODE_COMMAND_TOGGLE:
        for (int32_t n = command_times(r, state, fast); n > 0; n--)
            XPLMCommandOnce(state == 0 ? refs.command_ref : refs.command_1_ref);
        add_outcome(out, OUT_COMMAND_ONCE, r.type, state == 0 ? r.name : r.command_1_name);
        break;
    default:
        break;
    }
}

}  // namespace

void reload_datarefs(tavu_plugin *p)
{
    p->dispatch.brightness_up = XPLMFindCommand("sim/instruments/panel_bright_up");
    p->dispatch.brightness_down = XPLMFindCommand("sim/instruments/panel_bright_down");
    log_write("reload_datarefs()");

    if (std::strcmp(config_in_force(&p->config).indication, "CUSTOM_INDICATION") == 0) {
        p->dispatch.custom.on = 1;
        log_write("AP free data mode enabled");
    } else {
        p->dispatch.custom.on = 0;
    }

    follow_load(p);
    int walked[CONFIG_BOARDS] = {};
    for (int i = dispatch_next_record(p, -1); i >= 0; i = dispatch_next_record(p, i)) {
        walked[i / KEY_TABLE_SIZE]++;
        binding b[KEY_BINDINGS];
        const int n = bindings_of(dispatch_record(p, i), p->dispatch.handles[i], b);
        for (int k = 0; k < n; k++) {
            if (b[k].command) {
                *b[k].ref = find_command(p, i, b[k].name, b[k].what);
            } else {
                *b[k].ref = XPLMFindDataRef(b[k].name);
                if (!*b[k].ref && first_time(p, i, b[k].what))
                    log_write("Could not found dataref: %s", b[k].name);
            }
        }
        drefs_check_fit(p, i);
    }
    index_by_code(p);
    log_write("Total loaded keys: %d", walked[0]);
    for (int b = 1; b < CONFIG_BOARDS; b++)
        if (walked[b] > 0)
            log_write("Board %d total loaded keys: %d", b + 1, walked[b]);
}

int32_t make_key_code(uint32_t event, int32_t mode, int32_t submode, int32_t step)
{
    return key_code_pack(event, mode, submode, step);
}

void dispatch_event(tavu_plugin *p, const panel_event &e, dispatch_result *out)
{
    out->count = 0;
    follow_load(p);
    const int32_t key = e.key_code;
    const int32_t state = e.state;
    bool repeated = e.repeated != 0;
    const int board = e.board >= 0 && e.board < CONFIG_BOARDS ? e.board : 0;
    tavu_board *from = &p->boards[board];

    if (key == config_in_force(&p->config).reload_key_code &&
        board + 1 == config_in_force(&p->config).reload_key_board && state != 0) {
        add_outcome(out, OUT_RELOAD, TYPE_INT, nullptr);
        log_write("Reload key %04X has been pressed. Going to reload config)", static_cast<unsigned>(key));
        re_register_all();
        // The reload let every press go, this one's too: it holds its
        // control from here, as a first press.
        if (state == 1) {
            panel_press_keep(&from->panel, e);
            repeated = false;
        }
    }

    if (std::strcmp(config_in_force(&p->config).keyinfo, "on") == 0) {
        // Named as the key's section is: Board2.Key0101 for board 2's.
        log_write("%sKey%04X: %d (mode:%d submode:%d step:%d)", board_mark_of(board).text, static_cast<unsigned>(key),
                  state, e.mode, e.submode & 1, e.step);
    }

    if (state == 1) {
        // A control pressed again before its release (a lost release frame,
        // a bouncing contact) begins nothing new: its one release ends it.
        if (repeated)
            return;
        p->dispatch.any_press[board] = true;
    }

    // An encoder step is timed against the same encoder's last one, whatever
    // records it has: a spin's speed is the panel's, not the table's.
    const bool fast = state == -1 && e.cls == EVENT_ENCODER &&
                      knob_step_is_fast(&from->knob, e.word, config_fast_interval_ms(&p->config));

    input_lookups asked;
    asked.count = 0;
    const int64_t indexed = board_key(board, key);
    for (int k = first_of_code(p, indexed); k < p->dispatch.by_code_count && p->dispatch.by_code_key[k] == indexed;
         k++) {
        const int i = p->dispatch.by_code[k];
        const key_record &r = dispatch_record(p, i);
        if (r.code != key || r.mode == MODE_NOP || r.mode == MODE_DATAREF_POLL)
            continue;
        if (r.mode == MODE_LOOP && state == 0)
            continue;  // a released loop key does nothing, not even ask for its name
        if (e.let_go) {
            // Its press was let go already: what it held was ended or given
            // its release value then, and nothing else is the release's.
            add_outcome(out, r.mode == MODE_COMMAND ? OUT_NOT_HELD : OUT_LET_GO, TYPE_INT, r.name);
            continue;
        }
        const char *missing = missing_name(r, p->dispatch.handles[i]);
        // A press or a step looks up the names of its own records that have
        // none yet (an aircraft's plugin may have made them since), never
        // those of the whole table; a release acts for a press that had them.
        if (missing && state != 0 && resolve_at_input(p, i, r, &asked))
            missing = nullptr;
        if (missing) {
            // Still missing: the once-a-second pass looks for it again too.
            missing = missing_name(r, p->dispatch.handles[i]);
            drefs_late_want(p);
            add_outcome(out, OUT_NOT_ASSIGNED, TYPE_INT, missing);
            if (first_time(p, i, KEY_LOGGED_UNASSIGNED))
                log_write("dref/command is not assigned: %s", missing);
            continue;
        }
        // A type or index the dataref does not have: the simulator would
        // take the write without a word and change nothing.
        if (drefs_misfit(p, i)) {
            add_outcome(out, r.mode == MODE_LOOP ? OUT_LOOP_NOT_WRITTEN : OUT_NOT_WRITTEN, TYPE_INT, r.name);
            continue;
        }
        perform(p, i, r, state, fast, out);
    }
}

void dispatch_brightness(tavu_plugin *p)
{
    if (p->dispatch.brightness_up)
        XPLMCommandOnce(p->dispatch.brightness_up);
    if (p->dispatch.brightness_down)
        XPLMCommandOnce(p->dispatch.brightness_down);
}

void release_board_keys(tavu_plugin *p, int board)
{
    if (board < 0 || board >= CONFIG_BOARDS || !p->dispatch.any_press[board])
        return;  // nothing can be held: the common case of a cycle after a loss
    p->dispatch.any_press[board] = false;
    held_key *held = &p->dispatch.held[board * KEY_TABLE_SIZE];
    for (int i = 0; i < KEY_TABLE_SIZE; i++) {
        held_key &h = held[i];
        for (; h.begun > 0; h.begun--)
            XPLMCommandEnd(h.command);
        if (h.set && h.pressed_ref && still_pressed(h))
            dataref_write(h.pressed, h.pressed_ref, false);
        h.set = false;
    }
    // Let go: a later release has no press to act for, and a later press
    // begins anew.
    panel_presses_forget(&p->boards[board].panel);
}

void release_held_keys(tavu_plugin *p)
{
    for (int b = 0; b < CONFIG_BOARDS; b++)
        release_board_keys(p, b);
}

const key_record &dispatch_record(const tavu_plugin *p, int i)
{
    return key_table_records(config_board_keys(&p->config, i / KEY_TABLE_SIZE + 1))[i % KEY_TABLE_SIZE];
}

int dispatch_next_record(const tavu_plugin *p, int i)
{
    for (i++; i < DISPATCH_RECORDS; i++) {
        if (dispatch_record(p, i).mode != MODE_NOP)
            return i;
        i = (i / KEY_TABLE_SIZE + 1) * KEY_TABLE_SIZE - 1;  // its board's table ends here
    }
    return -1;
}

void poll_free_dataref(tavu_plugin *p)
{
    uint32_t bits = 0;
    follow_load(p);
    for (int i = dispatch_next_record(p, -1); i >= 0; i = dispatch_next_record(p, i)) {
        const key_record &r = dispatch_record(p, i);
        const XPLMDataRef ref = p->dispatch.handles[i].data_ref;
        if (r.mode != MODE_DATAREF_POLL || r.code < 0 || r.code >= FREE_DATA_SLOTS || !ref)
            continue;
        if (r.type == TYPE_INT) {
            int32_t v = XPLMGetDatai(ref);
            p->dispatch.custom.value[r.code] = v;
            if (v != 0)
                bits |= 1u << r.code;
        } else if (r.type == TYPE_FLOAT) {
            float v = XPLMGetDataf(ref);
            if (v >= 0.5f)
                bits |= 1u << r.code;
            p->dispatch.custom.value[r.code] = trunc_to_int(v);
        }
    }
    p->dispatch.custom.lamps = bits;
}

int32_t key_custom_indication(tavu_plugin *p)
{
    return p->dispatch.custom.on;
}

int32_t key_custom_value(tavu_plugin *p, int slot)
{
    return slot >= 0 && slot < FREE_DATA_SLOTS ? p->dispatch.custom.value[slot] : 0;
}

uint32_t key_custom_lamps(tavu_plugin *p)
{
    return p->dispatch.custom.lamps;
}

void key_custom_value_set(tavu_plugin *p, int slot, int32_t v)
{
    if (slot >= 0 && slot < FREE_DATA_SLOTS)
        p->dispatch.custom.value[slot] = v;
}

void key_dispatch_fill_reply(tavu_plugin *p, reply_snapshot *s)
{
    static_assert(sizeof s->custom_value == sizeof p->dispatch.custom.value, "one value a slot");
    s->custom = p->dispatch.custom.on;
    std::memcpy(s->custom_value, p->dispatch.custom.value, sizeof s->custom_value);
    s->custom_lamps = p->dispatch.custom.lamps;
}

int dispatch_bindings(tavu_plugin *p, int i, key_binding out[KEY_BINDINGS])
{
    if (i < 0 || i >= DISPATCH_RECORDS)
        return 0;
    follow_load(p);
    binding b[KEY_BINDINGS];
    const int n = bindings_of(dispatch_record(p, i), p->dispatch.handles[i], b);
    for (int k = 0; k < n; k++)
        out[k] = key_binding{b[k].name, b[k].command ? 1 : 0, *b[k].ref};
    return n;
}

void dispatch_bind(tavu_plugin *p, int i, int n, void *ref)
{
    if (i < 0 || i >= DISPATCH_RECORDS || n < 0 || n >= KEY_BINDINGS)
        return;
    follow_load(p);
    binding b[KEY_BINDINGS];
    if (n < bindings_of(dispatch_record(p, i), p->dispatch.handles[i], b))
        *b[n].ref = ref;
}

XPLMDataRef dispatch_data_ref(tavu_plugin *p, int i)
{
    if (i < 0 || i >= DISPATCH_RECORDS)
        return nullptr;
    follow_load(p);
    return p->dispatch.handles[i].data_ref;
}

bool dispatch_first_time(tavu_plugin *p, int i, uint8_t what)
{
    return i >= 0 && i < DISPATCH_RECORDS && first_time(p, i, what);
}
