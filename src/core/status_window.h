// The status window: the plugin's own window in the simulator, shown and
// hidden from the plugin's menu, drawing the lines of status_text.h with the
// actions Reload, Clear and Copy to log. Made when first shown, hidden on
// disable, destroyed at stop. Main thread only, like every host call.
#pragma once

#include "support/xplm.h"

#define STATUS_WINDOW_TITLE "QuintrelIO status"
#define STATUS_REFRESH_NS 100000000  // the text is built again at most 10 times a second

// The menu item that shows and hides the window, for its check mark.
void status_window_menu(XPLMMenuID menu, int item);

// Shows the window (making it the first time) or hides it.
void status_window_toggle();
// Hides the window when it is shown (the plugin is disabled).
void status_window_hide();
// Destroys the window, shown or not (the plugin stops).
void status_window_destroy();

// At the plugin's start, before its menu is made: no window, no menu item, a
// text to be built, as when the module is loaded.
void status_window_reset();

// Once per flight-loop cycle: notices the close box (the simulator hid the
// window) and returns the cycle's start for the cost figures (0 while the
// window is hidden: a hidden window costs the cycle nothing to speak of).
int64_t status_window_cycle_begin();

// 1 while the window is shown.
int status_window_shown();

// The next draw builds the text again, whenever it was built last.
void status_window_refresh();
