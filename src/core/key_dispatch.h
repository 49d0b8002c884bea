// The key dispatch: the key table's names resolved to simulator handles,
// every record bound to a key code performed, held presses let go, and the
// custom indication datarefs polled. Main thread only: the reply reads the
// custom indication from the snapshot the main thread publishes.
#pragma once

#include "config/key_grammar.h"
#include "panel/reply_snapshot.h"

#include <cstdint>

#define FREE_DATA_SLOTS KEY_POLL_SLOTS

// 1 while the custom autopilot indication is selected.
int32_t key_custom_indication();
// The value a poll left in SLOT (0 to FREE_DATA_SLOTS - 1), and the lamp
// bits of the last poll (bit k: slot k).
int32_t key_custom_value(int slot);
uint32_t key_custom_lamps();
// Tests: SLOT holds V, as a poll of an earlier table left it.
void key_custom_value_set(int slot, int32_t v);
// The custom indication switch, the polled values and their lamp bits into S.
void key_dispatch_fill_reply(reply_snapshot *s);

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
