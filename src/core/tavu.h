// The plugin core: entry points, menu, reload and the flight-loop callback.
// All of it runs on the simulator's main thread. The key dispatch, name
// resolution and custom indication polling are in core/key_dispatch.h.
#pragma once

#include "support/xplm.h"
#include "link/serial.h"

// Main thread (and tests): the one serial work record, to read. It is
// tavu.cpp's own; the reader thread is handed it at start_serial.
const serial_work *tavu_link();

TAVU_EXPORT int XPluginStart(char *name, char *signature, char *description);
TAVU_EXPORT void XPluginStop(void);
TAVU_EXPORT int XPluginEnable(void);
TAVU_EXPORT void XPluginDisable(void);
TAVU_EXPORT void XPluginReceiveMessage(int from, int message, void *param);

// Reloads the configuration (aircraft folder first) and resolves all names.
void re_register_all();

// Takes one event word through the main thread's whole path: decoded once,
// its key dispatched, shown in the status window, and the brightness
// commands issued where the decoder asks for them.
void on_input_event(uint32_t word);

// A key handed over without a frame (tools, tests): its record formed as the
// decoder forms one, dispatched, and shown as an event of its own.
void pass_to_sim(uint32_t event, int32_t mode, int32_t submode, int32_t step, int32_t state);

// The flight-loop callback: refresh, one frame, the gear and flaps timer.
float main_callback(float elapsed, float since_flight_loop, int counter, void *refcon);

// The menu handler: item ref 1 reloads.
void menu_CB(void *menu_ref, void *item_ref);
