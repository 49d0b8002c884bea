// The fixed tables of simulator values that the displays show: the read
// table dt and, beside it, dt833 (the COM frequencies in kHz, 8.33 kHz
// channels, ids 50 to 53, resolved only while the [radio] com_833 setting is
// on). Handles are resolved, values cached and read on the main thread only;
// the reply reads them from the snapshot the main thread publishes
// (drefs_fill_reply).
#pragma once

#include "panel/reply_snapshot.h"

#include <cstdint>

// Main thread: the value of every row into S by data id (its cached value,
// 0 while it is not resolved, 0 at the ids of no row), whether the COM lines
// show the 8.33 kHz rows, and the power state.
void drefs_fill_reply(reply_snapshot *s);

// Main thread: 0 while the [display] power dataref reads 0; 1 otherwise, and
// whenever the setting is absent or its dataref not (yet) found.
int32_t drefs_power_on();

// Main thread: resolve every row of dt (logging each found name), of dt833
// when the setting asks for it, and the power dataref, then look up the
// brightness and battery names that the simulator has always been asked for.
void drefs_register();

// Main thread, at the plugin's start: no handle, no cached value, no power
// dataref and no late lookups, as when the module is loaded.
void drefs_reset();

// Main thread: refresh the cached value of every resolved int and float row,
// and the power state.
void drefs_update();

// Main thread. After each load, for 30 passes, once a second of flight-loop
// time, every name of the display tables and the key table that still has
// no handle is looked up again (each missing name once per pass); a name
// found so is logged once ("found late: NAME"). The window is counted in
// passes, so that a long cycle (an aircraft's load reported as one) makes one
// pass and ends nothing; it closes early when nothing is missing.
// drefs_late_begin opens it; drefs_late_cycle runs with every flight-loop
// cycle, ELAPSED its seconds.
void drefs_late_begin();
void drefs_late_cycle(float elapsed);

// Main thread. Whether the type and index of key record I fit what the
// simulator reports for its dataref (XPLMGetDataRefTypes, and an array's
// size): checked at every resolution of a loop or dataref record that has
// its handle. A record that does not fit is told once per load, in the
// simulator's log and the event log ("[Key3039] heading_dial_deg_mag_pilot
// is float, the record is int"), and the key dispatch writes nothing for it.
void drefs_check_fit(int i);
// 1 when record I was found not to fit at its last check.
int drefs_misfit(int i);
// The text of record I's misfit into BUF; 0 (and "") when it fits.
int drefs_misfit_text(int i, char *buf, int size);
// Main thread: an input met a key record whose name is missing. Once the
// window has closed, the next pass comes a second after the last one at the
// earliest; inputs never look names up themselves.
void drefs_late_want();

// Main thread: the cached value of the first resolved row with that id and
// type, or 0.
int32_t drefs_getint_by_id(int32_t id);
float drefs_getfloat_by_id(int32_t id);
