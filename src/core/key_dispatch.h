// The key dispatch: the key table's names resolved to simulator handles,
// every record bound to a key code performed, held presses let go, and the
// custom indication datarefs polled. Main thread only: the reply reads the
// custom indication from the snapshot the main thread publishes.
#pragma once

#include "config/key_grammar.h"
#include "config/key_table.h"
#include "panel/decoder.h"
#include "panel/reply_snapshot.h"
#include "support/xplm.h"

#include <cstdint>

#define FREE_DATA_SLOTS KEY_POLL_SLOTS

struct tavu_plugin;

// The custom indication: on while selected, the values and lamp bits of the
// polled datarefs.
struct custom_indication {
    int32_t on;
    int32_t value[FREE_DATA_SLOTS];
    uint32_t lamps;
};

// What a performed press left standing, by record: a command begun and not
// yet ended (how many times), or a dataref given its press value. Kept with
// the handles and values of the press, so that its release is undone the
// same way even when the record has been resolved again since.
struct held_key {
    int32_t begun;  // command: begins without their end
    XPLMCommandRef command;
    bool set;                 // dataref: the press value was written
    key_record pressed;       // dataref: the record as the press found it
    XPLMDataRef pressed_ref;  // and its handle
    int32_t shown_int;        // dataref: what it showed right after the press,
    float shown_float;        // which the simulator may have clamped
};

// The simulator's handles of one record of the key table: found by every
// resolution of the table (which follows every load) and by the late
// lookups; emptied when a new load has begun.
struct key_handles {
    XPLMCommandRef command_ref;
    XPLMCommandRef command_1_ref;
    XPLMDataRef data_ref;
};

// The dispatch's record, the plugin's. Main thread.
struct dispatch_state {
    // The brightness commands a knob's step issues after its key: resolved
    // with the key table.
    XPLMCommandRef brightness_up = nullptr;
    XPLMCommandRef brightness_down = nullptr;
    custom_indication custom = {};
    held_key held[DISPATCH_RECORDS] = {};
    key_handles handles[DISPATCH_RECORDS] = {};
    // Which of a record's messages about missing names have been written in
    // the load counted SEEN_LOAD (bits KEY_LOGGED_*): each is written at most
    // once per record per load, however often the record is resolved again.
    uint8_t told[DISPATCH_RECORDS] = {};
    uint32_t seen_load = 0;
    // By board: true while a press may hold something, a press was
    // performed since the last let-go.
    bool any_press[CONFIG_BOARDS] = {};
    // The records in force that an input can perform, by key code: record
    // numbers ordered by code and, within a code, in table order; built by
    // every resolution of the table (which follows every load), so that an
    // input finds its records without passing every record. Each one found
    // is checked again against the record itself.
    int16_t by_code[DISPATCH_RECORDS] = {};
    int64_t by_code_key[DISPATCH_RECORDS] = {};  // the board's index above the code's 32 bits
    int by_code_count = 0;
};

// 1 while the custom autopilot indication is selected.
int32_t key_custom_indication(tavu_plugin *p);
// The value a poll left in SLOT (0 to FREE_DATA_SLOTS - 1), and the lamp
// bits of the last poll (bit k: slot k).
int32_t key_custom_value(tavu_plugin *p, int slot);
uint32_t key_custom_lamps(tavu_plugin *p);
// Tests: SLOT holds V, as a poll of an earlier table left it.
void key_custom_value_set(tavu_plugin *p, int slot, int32_t v);
// The custom indication switch, the polled values and their lamp bits into S.
void key_dispatch_fill_reply(tavu_plugin *p, reply_snapshot *s);

// Resolves every record in force, sets the custom indication switch and
// indexes the records by key code for pass_to_sim: called after every load
// (or other change) of the key table, before its inputs are performed.
void reload_datarefs(tavu_plugin *p);

// What dispatch did with one record of a key (or with the key itself: the
// reload), as the status window and the event log show it.
enum dispatch_outcome_kind {
    OUT_LOOP = 1,
    OUT_SET,
    OUT_COMMAND_BEGIN,
    OUT_COMMAND_END,
    OUT_COMMAND_ONCE,
    OUT_NOT_ASSIGNED,
    OUT_RELOAD,
    OUT_NOT_HELD,
    OUT_NOT_WRITTEN,       // a dataref record whose type or index does not fit
    OUT_LOOP_NOT_WRITTEN,  // a loop record so
    OUT_LET_GO,            // a release whose press was let go: nothing written or issued
};

struct dispatch_outcome {
    int kind;
    int type;              // TYPE_INT or TYPE_FLOAT
    double before, after;  // a loop: the value read and the one written; a set: the value written
    const char *limit;     // a loop that does not wrap: "max" or "min" when it stands there, else null
    const char *name;      // the dataref or command, "" for none; valid until the next load
};

// The outcomes of one key: all of them counted, the first DISPATCH_OUTCOMES
// kept, in the order dispatch met them.
#define DISPATCH_OUTCOMES 3
struct dispatch_result {
    int count;
    dispatch_outcome kept[DISPATCH_OUTCOMES];
};

// Performs every record bound to the key of E (an event with a key), and
// writes what it did into *OUT.
void dispatch_event(tavu_plugin *p, const panel_event &e, dispatch_result *out);

// The two brightness commands that follow a knob's step, when the simulator
// has them.
void dispatch_brightness(tavu_plugin *p);

// Ends every command that a press began and no release has ended, and gives
// every dataref that a press set, and that still shows the press value, its
// release value: the simulator keeps nothing held once the plugin's panel
// input stops (disable, stop) or its table is about to be rewritten (reload).
void release_held_keys(tavu_plugin *p);
// The same for what the presses of one board (0 for board 1) hold: its
// panel is gone.
void release_board_keys(tavu_plugin *p, int board);

// Record I (0 to DISPATCH_RECORDS - 1) of the tables in force.
const key_record &dispatch_record(const tavu_plugin *p, int i);
// The record in force after record I (-1: the first), board after board;
// -1 after the last. Each board's table ends at its first nop.
int dispatch_next_record(const tavu_plugin *p, int i);

// The key code of one panel input.
int32_t make_key_code(uint32_t event, int32_t mode, int32_t submode, int32_t step);

// Which of a record's messages about missing names have been written in the
// current load: each is written at most once per record per load, however
// often the record is resolved again.
enum {
    KEY_LOGGED_NAME = 1,        // "Could not found ..." for `name`
    KEY_LOGGED_NAME_1 = 2,      // "Could not found command: ..." for `command_1_name`
    KEY_LOGGED_UNASSIGNED = 4,  // "dref/command is not assigned: ..."
    KEY_LOGGED_MISFIT = 8,      // the record's type or index does not fit its dataref
};

// The simulator's handles of the key table's records are dispatch's own:
// found by reload_datarefs and the late lookups, emptied when a load begins.
// A record binds, by its mode, a dataref (a loop, dataref or polling
// record), a command, or two commands (a toggle).
#define KEY_BINDINGS 2
struct key_binding {
    const char *name;
    int command;  // 1: a command, 0: a dataref
    void *ref;    // its handle now; null while not found
};
// Record I's bindings into OUT, in order; returns how many (0 to 2).
int dispatch_bindings(tavu_plugin *p, int i, key_binding out[KEY_BINDINGS]);
// Gives binding N of record I the handle REF (a late lookup found it).
void dispatch_bind(tavu_plugin *p, int i, int n, void *ref);
// Record I's dataref handle, or null.
XPLMDataRef dispatch_data_ref(tavu_plugin *p, int i);
// True the first time in the current load that message WHAT (KEY_LOGGED_*)
// is due for record I; it is marked told.
bool dispatch_first_time(tavu_plugin *p, int i, uint8_t what);

// One poll of the custom indication datarefs.
void poll_free_dataref(tavu_plugin *p);
