// The key dispatch: the key table's names resolved to simulator handles,
// every record bound to a key code performed, held presses let go, and the
// custom indication datarefs polled. Main thread only, except the readers of
// the custom indication state marked "any thread".
#pragma once

#include "config/key_grammar.h"

#include <atomic>
#include <cstdint>

#define FREE_DATA_SLOTS KEY_POLL_SLOTS

// 1 while the custom autopilot indication is selected. Any thread.
extern std::atomic<int32_t> free_ap_indication_flag;
// Values and lamp bits of the polled datarefs. Any thread.
extern std::atomic<int32_t> free_data[FREE_DATA_SLOTS];
extern std::atomic<uint32_t> ap_leds;

// Resolves every record in force, sets the custom indication switch and
// indexes the records by key code for pass_to_sim: called after every load
// (or other change) of the key table, before its inputs are performed.
void reload_datarefs();

// Performs every record bound to the key code of one panel input.
void pass_to_sim(uint32_t event, int32_t mode, int32_t submode, int32_t step, int32_t state);

// Ends every command that a press began and no release has ended, and gives
// every dataref that a press set, and that still shows the press value, its
// release value: the simulator keeps nothing held once the plugin's panel
// input stops (disable, stop) or its table is about to be rewritten (reload).
void release_held_keys();

// The key code of one panel input.
int32_t make_key_code(uint32_t event, int32_t mode, int32_t submode, int32_t step);

// One poll of the custom indication datarefs.
void poll_free_dataref();

// At the plugin's start, before its first load: nothing held, no custom
// indication and no polled value, no handle kept, as when the module is loaded.
void key_dispatch_reset();
