// Name resolution of the key table, the key dispatch and the custom
// indication polling. Main thread only.
#include "config/config.h"
#include "config/key_table.h"
#include "core/key_dispatch.h"
#include "core/drefs.h"
#include "core/knob.h"
#include "core/status_text.h"
#include "core/tavu.h"
#include "panel/controls.h"
#include "support/logger.h"
#include "support/numconv.h"

#include <cstring>

// The two brightness commands, found at every resolution. Main thread.
XPLMCommandRef dirty_hack_cmd1;
XPLMCommandRef dirty_hack_cmd2;

namespace {

// The custom indication: on while selected, the values and lamp bits of the
// polled datarefs. Main thread.
struct custom_indication {
    int32_t on;
    int32_t value[FREE_DATA_SLOTS];
    uint32_t lamps;
};
custom_indication custom;

// What a performed press left standing, by record: a command begun and not
// yet ended (how many times), or a dataref given its press value. Kept with
// the handles and values of the press, so that its release is undone the
// same way even when the record has been resolved again since. Main thread.
struct held_key {
    int32_t begun;  // command: begins without their end
    XPLMCommandRef command;
    bool set;            // dataref: the press value was written
    key_record pressed;  // dataref: the record as the press found it
    int32_t shown_int;   // dataref: what it showed right after the press,
    float shown_float;   // which the simulator may have clamped
};

held_key held[KEY_TABLE_SIZE];

// What the press of a control acted on, by the key code's low byte (the
// control): the key code and the arguments it was formed from. Its release
// acts on the same records, whatever the modes did in between, and a second
// press before that release begins nothing new. Main thread.
struct control_press {
    bool down;
    int32_t key, mode, submode, step;
};

control_press presses[256];

// True while a press may hold something: a press was performed since the
// last let-go. Main thread.
bool any_press;

// The records in force that an input can perform, by key code: record
// numbers ordered by code and, within a code, in table order; built by every
// resolution of the table (which follows every load), so that an input finds
// its records without passing every record. Each one found is checked again
// against the record itself. Main thread.
int16_t by_code[KEY_TABLE_SIZE];
int32_t by_code_key[KEY_TABLE_SIZE];
int by_code_count;

void index_by_code()
{
    int n = 0;
    for (int i = 0; i < KEY_TABLE_SIZE && key_config[i].mode != MODE_NOP; i++) {
        if (key_config[i].mode == MODE_DATAREF_POLL)
            continue;
        // Insertion after every record with the same or a lower code: table
        // order stays within a code.
        const int32_t code = key_config[i].code;
        int at = n;
        while (at > 0 && by_code_key[at - 1] > code) {
            by_code[at] = by_code[at - 1];
            by_code_key[at] = by_code_key[at - 1];
            at--;
        }
        by_code[at] = static_cast<int16_t>(i);
        by_code_key[at] = code;
        n++;
    }
    by_code_count = n;
}

// The first place in by_code whose code is KEY or more.
int first_of_code(int32_t key)
{
    int lo = 0, hi = by_code_count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (by_code_key[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Writes a record's message only the first time in this load: a name that
// stays missing may meet many inputs, but is told once.
bool first_time(int record, uint8_t what)
{
    if (key_logged[record] & what)
        return false;
    key_logged[record] = static_cast<uint8_t>(key_logged[record] | what);
    return true;
}

XPLMCommandRef find_command(int record, const char *name, uint8_t what)
{
    XPLMCommandRef ref = XPLMFindCommand(name);
    if (!ref && first_time(record, what))
        log_write("Could not found command: %s", name);
    return ref;
}

bool handles_present(const key_record &r)
{
    switch (r.mode) {
    case MODE_LOOP:
    case MODE_DATAREF:
        return r.data_ref != nullptr;
    case MODE_COMMAND:
        return r.command_ref != nullptr;
    case MODE_COMMAND_TOGGLE:
        return r.command_ref != nullptr && r.command_1_ref != nullptr;
    default:
        return true;
    }
}

bool array_access(const key_record &r)
{
    return r.index_plus_one > 0;
}

int32_t read_int(const key_record &r)
{
    if (!array_access(r))
        return XPLMGetDatai(r.data_ref);
    int v = 0;
    XPLMGetDatavi(r.data_ref, &v, r.index_plus_one - 1, 1);
    return v;
}

float read_float(const key_record &r)
{
    if (!array_access(r))
        return XPLMGetDataf(r.data_ref);
    float v = 0.0f;
    XPLMGetDatavf(r.data_ref, &v, r.index_plus_one - 1, 1);
    return v;
}

void write_int(const key_record &r, int32_t v)
{
    if (!array_access(r))
        XPLMSetDatai(r.data_ref, v);
    else
        XPLMSetDatavi(r.data_ref, &v, r.index_plus_one - 1, 1);
}

void write_float(const key_record &r, float v)
{
    if (!array_access(r))
        XPLMSetDataf(r.data_ref, v);
    else
        XPLMSetDatavf(r.data_ref, &v, r.index_plus_one - 1, 1);
}

// One step of a loop record; past a limit it lands on the other limit, or
// stays at the limit it passed when the record does not wrap. The
// int step is taken in 64 bits, so a value never passes through the machine's
// limit: any sum beyond 32 bits is also beyond the limit it crossed. A fast
// step of a record that has a fast increment uses that instead. BEFORE and
// AFTER: the value read and the value written.
void loop_step(const key_record &r, bool fast, double *before, double *after)
{
    const bool use_fast = fast && r.has_fast_increment;
    if (r.type == TYPE_INT) {
        const int32_t inc = use_fast ? r.int_fast_increment : r.int_increment;
        const int32_t old = read_int(r);
        int64_t v = static_cast<int64_t>(old) + inc;
        if (inc > 0 && v > r.int_max)
            v = r.wrap_off ? r.int_max : r.int_min;
        else if (inc <= 0 && v < r.int_min)
            v = r.wrap_off ? r.int_min : r.int_max;
        write_int(r, clamp_to_int(v));
        *before = old;
        *after = clamp_to_int(v);
    } else if (r.type == TYPE_FLOAT) {
        const float inc = use_fast ? r.float_fast_increment : r.float_increment;
        const float old = read_float(r);
        float v = old + inc;
        if (inc > 0.0f && v > r.float_max)
            v = r.wrap_off ? r.float_max : r.float_min;
        else if (!(inc > 0.0f) && v < r.float_min)
            v = r.wrap_off ? r.float_min : r.float_max;
        write_float(r, v);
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

void dataref_write(const key_record &r, bool value_1)
{
    if (r.type == TYPE_INT)
        write_int(r, value_1 ? r.int_value_1 : r.int_value_0);
    else if (r.type == TYPE_FLOAT)
        write_float(r, value_1 ? r.float_value_1 : r.float_value_0);
}

// True when the dataref of a held record still shows what it showed right
// after its press: nothing else has moved it since.
bool still_pressed(const held_key &h)
{
    const key_record &r = h.pressed;
    if (r.type == TYPE_INT)
        return read_int(r) == h.shown_int;
    if (r.type == TYPE_FLOAT)
        return read_float(r) == h.shown_float;
    return false;
}

void perform(int record, const key_record &r, int32_t state, bool fast)
{
    held_key &h = held[record];
    double before = 0.0, after = 0.0;
    switch (r.mode) {
    case MODE_LOOP:
        loop_step(r, fast, &before, &after);
        break;
    case MODE_DATAREF:
        dataref_write(r, (state & 1) != 0);
        if (state == 1) {
            h.set = true;
            h.pressed = r;
            // The value read back, not the one written: a simulator that
            // clamps it shows another.
            if (r.type == TYPE_INT)
                h.shown_int = read_int(r);
            else if (r.type == TYPE_FLOAT)
                h.shown_float = read_float(r);
        } else if (state == 0) {
            h.set = false;
        }
        break;
    case MODE_COMMAND:
        if (state == 0) {
            // Only what a press of ours began is ended: a release whose press
            // never reached the simulator (the plugin was disabled, or the
            // command was already ended for it) ends nothing.
            if (h.begun == 0) {
                status_not_held(r.name);
                return;
            }
            XPLMCommandEnd(h.command);
            h.begun--;
        } else if (state == 1) {
            XPLMCommandBegin(r.command_ref);
            if (h.begun > 0 && h.command != r.command_ref) {
                XPLMCommandEnd(h.command);  // cannot happen between two reloads; kept balanced all the same
                h.begun = 0;
            }
            h.command = r.command_ref;
            h.begun++;
        } else {
            for (int32_t n = command_times(r, state, fast); n > 0; n--)
                XPLMCommandOnce(r.command_ref);
        }
        break;
    case MODE_COMMAND_TOGGLE:
        for (int32_t n = command_times(r, state, fast); n > 0; n--)
            XPLMCommandOnce(state == 0 ? r.command_ref : r.command_1_ref);
        break;
    default:
        break;
    }
    status_performed(r, state, before, after);
}

}  // namespace

void reload_datarefs()
{
    dirty_hack_cmd1 = XPLMFindCommand("sim/instruments/panel_bright_up");
    dirty_hack_cmd2 = XPLMFindCommand("sim/instruments/panel_bright_down");
    log_write("reload_datarefs()");

    if (std::strcmp(config.indication, "CUSTOM_INDICATION") == 0) {
        custom.on = 1;
        log_write("AP free data mode enabled");
    } else {
        custom.on = 0;
    }

    int walked = 0;
    for (; walked < KEY_TABLE_SIZE && key_config[walked].mode != MODE_NOP; walked++) {
        key_record &r = key_config[walked];
        switch (r.mode) {
        case MODE_DATAREF_POLL:
        case MODE_LOOP:
        case MODE_DATAREF:
            r.data_ref = XPLMFindDataRef(r.name);
            if (!r.data_ref && first_time(walked, KEY_LOGGED_NAME))
                log_write("Could not found dataref: %s", r.name);
            break;
        case MODE_COMMAND:
            r.command_ref = find_command(walked, r.name, KEY_LOGGED_NAME);
            break;
        case MODE_COMMAND_TOGGLE:
            r.command_ref = find_command(walked, r.name, KEY_LOGGED_NAME);
            r.command_1_ref = find_command(walked, r.command_1_name, KEY_LOGGED_NAME_1);
            break;
        default:
            break;
        }
        drefs_check_fit(walked);
    }
    index_by_code();
    log_write("Total loaded keys: %d", walked);
}

int32_t make_key_code(uint32_t event, int32_t mode, int32_t submode, int32_t step)
{
    return key_code_pack(event, mode, submode, step);
}

void pass_to_sim(uint32_t event, int32_t mode, int32_t submode, int32_t step, int32_t state)
{
    // A release acts for its press: on the records of the press's key code.
    control_press &press = presses[event & 0xFF];
    if (state == 0 && press.down) {
        press.down = false;
        mode = press.mode;
        submode = press.submode;
        step = press.step;
    }
    const int32_t key = make_key_code(event, mode, submode, step);
    status_key(event, key, state);

    if (key == config.reload_key_code && state != 0) {
        log_write("Reload key %04X has been pressed. Going to reload config)", static_cast<unsigned>(key));
        re_register_all();
    }

    if (std::strcmp(config.keyinfo, "on") == 0)
        log_write("Key%04X: %d (mode:%d submode:%d step:%d)", static_cast<unsigned>(key), state, mode, submode & 1,
                  step);

    if (state == 1) {
        // A control pressed again before its release (a lost release frame,
        // a bouncing contact) begins nothing new: its one release ends it.
        if (press.down)
            return;
        press = control_press{true, key, mode, submode, step};
        any_press = true;
    }

    // An encoder step is timed against the same encoder's last one, whatever
    // records it has: a spin's speed is the panel's, not the table's.
    const bool fast = state == -1 && (event >> 28) == 0x2 && knob_step_is_fast(event, config_fast_interval_ms());

    for (int k = first_of_code(key); k < by_code_count && by_code_key[k] == key; k++) {
        const int i = by_code[k];
        const key_record &r = key_config[i];
        if (r.code != key || r.mode == MODE_NOP || r.mode == MODE_DATAREF_POLL)
            continue;
        if (r.mode == MODE_LOOP && state == 0)
            continue;  // a released loop key does nothing, not even ask for its name
        if (!handles_present(r)) {
            // The name is looked for again by the once-a-second pass, not
            // here: an input must not cost a lookup of the whole table.
            drefs_late_want();
            const bool second_missing = r.mode == MODE_COMMAND_TOGGLE && r.command_ref;
            status_unassigned(second_missing ? r.command_1_name : r.name);
            if (first_time(i, KEY_LOGGED_UNASSIGNED))
                log_write("dref/command is not assigned: %s", second_missing ? r.command_1_name : r.name);
            continue;
        }
        // A type or index the dataref does not have: the simulator would
        // take the write without a word and change nothing.
        if (drefs_misfit(i)) {
            status_not_written(r);
            continue;
        }
        perform(i, r, state, fast);
    }
}

void release_held_keys()
{
    if (!any_press)
        return;  // nothing can be held: the common case of a cycle after a loss
    any_press = false;
    for (held_key &h : held) {
        for (; h.begun > 0; h.begun--)
            XPLMCommandEnd(h.command);
        if (h.set && h.pressed.data_ref && still_pressed(h))
            dataref_write(h.pressed, false);
        h.set = false;
    }
    // Let go: a later release has no press to act for, and a later press
    // begins anew.
    for (control_press &p : presses)
        p.down = false;
}

void poll_free_dataref()
{
    uint32_t bits = 0;
    for (int i = 0; i < KEY_TABLE_SIZE && key_config[i].mode != MODE_NOP; i++) {
        const key_record &r = key_config[i];
        if (r.mode != MODE_DATAREF_POLL || r.code < 0 || r.code >= FREE_DATA_SLOTS || !r.data_ref)
            continue;
        if (r.type == TYPE_INT) {
            int32_t v = XPLMGetDatai(r.data_ref);
            custom.value[r.code] = v;
            if (v != 0)
                bits |= 1u << r.code;
        } else if (r.type == TYPE_FLOAT) {
            float v = XPLMGetDataf(r.data_ref);
            if (v >= 0.5f)
                bits |= 1u << r.code;
            custom.value[r.code] = trunc_to_int(v);
        }
    }
    custom.lamps = bits;
}

int32_t key_custom_indication()
{
    return custom.on;
}

int32_t key_custom_value(int slot)
{
    return slot >= 0 && slot < FREE_DATA_SLOTS ? custom.value[slot] : 0;
}

uint32_t key_custom_lamps()
{
    return custom.lamps;
}

void key_custom_value_set(int slot, int32_t v)
{
    if (slot >= 0 && slot < FREE_DATA_SLOTS)
        custom.value[slot] = v;
}

void key_dispatch_fill_reply(reply_snapshot *s)
{
    static_assert(sizeof s->custom_value == sizeof custom.value, "one value a slot");
    s->custom = custom.on;
    std::memcpy(s->custom_value, custom.value, sizeof s->custom_value);
    s->custom_lamps = custom.lamps;
}

void key_dispatch_reset()
{
    for (held_key &h : held)
        h = held_key{};
    for (control_press &p : presses)
        p = control_press{};
    any_press = false;
    by_code_count = 0;
    custom = custom_indication{};
    dirty_hack_cmd1 = nullptr;
    dirty_hack_cmd2 = nullptr;
}
