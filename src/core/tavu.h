// The plugin core: entry points, menu, reload, the flight-loop callback, the
// key dispatch, name resolution and the custom indication polling. All of it
// runs on the simulator's main thread, except the readers of the custom
// indication state marked "any thread".
#pragma once

#include "config/key_grammar.h"
#include "core/xplm.h"
#include "link/serial.h"

#include <atomic>
#include <cstdint>

#define FREE_DATA_SLOTS KEY_POLL_SLOTS

// The one serial work record.
extern serial_work sws;

// 1 while the custom autopilot indication is selected. Any thread.
extern std::atomic<int32_t> free_ap_indication_flag;
// Values and lamp bits of the polled datarefs. Any thread.
extern std::atomic<int32_t> free_data[FREE_DATA_SLOTS];
extern std::atomic<uint32_t> ap_leds;

TAVU_EXPORT int XPluginStart(char *name, char *signature, char *description);
TAVU_EXPORT void XPluginStop(void);
TAVU_EXPORT int XPluginEnable(void);
TAVU_EXPORT void XPluginDisable(void);
TAVU_EXPORT void XPluginReceiveMessage(int from, int message, void *param);

// Reloads the configuration (aircraft folder first) and resolves all names.
void re_register_all();

// Issues the panel brightness up and down commands once each.
void dirty_hack();

// The flight-loop callback: refresh, one frame, the gear and flaps timer.
float main_callback(float elapsed, float since_flight_loop, int counter, void *refcon);

// The menu handler: item ref 1 reloads.
void menu_CB(void *menu_ref, void *item_ref);

// Resolves every record in force and sets the custom indication switch.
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
