// The fixed tables of simulator values that the displays show: the read
// table dt and, beside it, dt833 (the COM frequencies in kHz, 8.33 kHz
// channels, ids 50 to 53, resolved only while the [radio] com_833 setting is
// on). Handles are resolved, values cached and read on the main thread only;
// the reply reads them from the snapshot the main thread publishes
// (drefs_fill_reply).
#pragma once

#include "config/config.h"
#include "config/key_table.h"
#include "panel/reply_snapshot.h"
#include "support/xplm.h"

#include <cstdint>

struct tavu_plugin;

#define DREFS_DT_ROWS 31    // the read table's rows
#define DREFS_DT833_ROWS 4  // the 8.33 kHz rows
#define DREFS_LOOKED_UP 3   // names looked up and never read
#define DREFS_LATE_ASKED_MAX (2 * KEY_TABLE_SIZE + 64)
#define DREFS_LATE_SLOTS 2048  // a power of two, at least twice DREFS_LATE_ASKED_MAX

// A display table row's handle (null until resolved or when unknown) and
// cached value.
struct dref_value {
    XPLMDataRef ref;
    float fvalue;
    int32_t ivalue;
};

// What the simulator reported for each key record's dataref at its last check.
enum fit_kind : uint8_t {
    FIT_OK,         // fits, or not checked (no handle, not a loop or dataref record, a host that does not say)
    FIT_TYPE,       // no index: the dataref has no single value of the record's type
    FIT_NOT_ARRAY,  // an index: the dataref has no array of the record's type
    FIT_PAST_END,   // an index at or past the array's end
};

struct record_fit {
    fit_kind kind;
    int32_t types;  // XPLMGetDataRefTypes
    int32_t size;   // the array's size, where it has one of the record's type
};

// One name a pass of the late lookups asked for, and the answer.
struct late_lookup {
    const char *name;
    bool command;
    void *ref;
};

// The display tables' handles and cached values, the power dataref, the fit
// of each key record's dataref and the late lookups: the plugin's record.
// Main thread.
struct drefs_state {
    dref_value dt[DREFS_DT_ROWS] = {};
    dref_value dt833[DREFS_DT833_ROWS] = {};
    XPLMDataRef looked_up[DREFS_LOOKED_UP] = {};
    // The [display] power dataref, when the setting names one, and the power
    // name last told missing: told once until it is found.
    XPLMDataRef power_ref = nullptr;
    char power_told[sizeof settings_record::power] = {};
    // 1 while the COM lines show the 8.33 kHz rows; the power state.
    int32_t com_833_on = 0;
    int32_t powered = 1;
    // What the reply shows of the rows, by data id: each row's cached value,
    // 0 while it is not resolved, 0 at the ids of no row. Kept as a row's
    // handle or value changes, so that a publication copies it whole.
    int32_t shown_ival[REPLY_IDS] = {};
    float shown_fval[REPLY_IDS] = {};
    // The late-lookup window: open, the passes it has made, the age of the
    // lookups in flight-loop seconds, and the age of the next pass. A pass
    // asked for by an input after the window closed keeps the same pace.
    bool late_open = false;
    int late_passes = 0;
    bool late_wanted = false;
    double late_age = 0.0;
    double late_next = 0.0;
    // By key record.
    record_fit fits[DISPATCH_RECORDS] = {};
    // One pass of the late lookups: each missing name is looked up once, the
    // pass keeping what it asked, found again through a hash of the names
    // (open addressing: a slot holds an index into late_asked, valid only
    // while its stamp is the pass's own).
    late_lookup late_asked[DREFS_LATE_ASKED_MAX] = {};
    int late_asked_count = 0;
    int late_missing = 0;
    uint32_t late_slot_stamp[DREFS_LATE_SLOTS] = {};
    int16_t late_slot_index[DREFS_LATE_SLOTS] = {};
    uint32_t late_stamp = 0;
};

// Main thread: the value of every row into S by data id (its cached value,
// 0 while it is not resolved, 0 at the ids of no row), whether the COM lines
// show the 8.33 kHz rows, and the power state.
void drefs_fill_reply(const tavu_plugin *p, reply_snapshot *s);

// Main thread: 0 while the [display] power dataref reads 0; 1 otherwise, and
// whenever the setting is absent or its dataref not (yet) found.
int32_t drefs_power_on(const tavu_plugin *p);

// Main thread: resolve every row of dt (logging each found name), of dt833
// when the setting asks for it, and the power dataref, then look up the
// brightness and battery names that the simulator has always been asked for.
void drefs_register(tavu_plugin *p);

// Main thread: refresh the cached value of every resolved int and float row,
// and the power state.
void drefs_update(tavu_plugin *p);

// Main thread. After each load, for 30 passes, once a second of flight-loop
// time, every name of the display tables and the key table that still has
// no handle is looked up again (each missing name once per pass); a name
// found so is logged once ("found late: NAME"). The window is counted in
// passes, so that a long cycle (an aircraft's load reported as one) makes one
// pass and ends nothing; it closes early when nothing is missing.
// drefs_late_begin opens it; drefs_late_cycle runs with every flight-loop
// cycle, ELAPSED its seconds.
void drefs_late_begin(tavu_plugin *p);
void drefs_late_cycle(tavu_plugin *p, float elapsed);

// Main thread. Whether the type and index of key record I fit what the
// simulator reports for its dataref (XPLMGetDataRefTypes, and an array's
// size): checked at every resolution of a loop or dataref record that has
// its handle. A record that does not fit is told once per load, in the
// simulator's log and the event log ("[Key3039] heading_dial_deg_mag_pilot
// is float, the record is int"), and the key dispatch writes nothing for it.
void drefs_check_fit(tavu_plugin *p, int i);
// 1 when record I was found not to fit at its last check.
int drefs_misfit(const tavu_plugin *p, int i);
// The text of record I's misfit into BUF; 0 (and "") when it fits.
int drefs_misfit_text(const tavu_plugin *p, int i, char *buf, int size);
// Main thread: an input met a key record whose name is missing. Once the
// window has closed, the next pass comes a second after the last one at the
// earliest; inputs never look names up themselves.
void drefs_late_want(tavu_plugin *p);

// Main thread: the cached value of the first resolved row with that id and
// type, or 0.
int32_t drefs_getint_by_id(const tavu_plugin *p, int32_t id);
float drefs_getfloat_by_id(const tavu_plugin *p, int32_t id);
