// The status window: the plugin's own window in the simulator, shown and
// hidden from the plugin's menu, drawing the lines of status_text.h with the
// actions Reload, Clear and Copy to log. Made when first shown, hidden on
// disable, destroyed at stop. Main thread only, like every host call.
#pragma once

#include "support/xplm.h"

#define STATUS_WINDOW_TITLE "QuintrelIO status"
#define STATUS_REFRESH_NS 100000000  // the text is built again at most 10 times a second

#include "core/status_text.h"

struct tavu_plugin;

// Where each action's word was drawn last, in the window's coordinates.
struct status_hit_box {
    int left, bottom, right, top;
};

// The window's record, the plugin's. Main thread.
struct status_window_state {
    status_hit_box action_box[3] = {};  // Reload, Clear, Copy to log
    bool boxes_drawn = false;
    XPLMWindowID window = nullptr;
    XPLMMenuID menu_id = nullptr;
    int menu_item = -1;
    bool shown = false;
    status_text text = {};  // built at most STATUS_REFRESH_NS apart
    int64_t built_at = 0;
    bool stale = true;
};

// The menu item that shows and hides the window, for its check mark.
void status_window_menu(tavu_plugin *p, XPLMMenuID menu, int item);

// Shows the window (making it the first time) or hides it.
void status_window_toggle(tavu_plugin *p);
// Hides the window when it is shown (the plugin is disabled).
void status_window_hide(tavu_plugin *p);
// Destroys the window, shown or not (the plugin stops).
void status_window_destroy(tavu_plugin *p);

// Once per flight-loop cycle: notices the close box (the simulator hid the
// window) and returns the cycle's start for the cost figures (0 while the
// window is hidden: a hidden window costs the cycle nothing to speak of).
int64_t status_window_cycle_begin(tavu_plugin *p);

// 1 while the window is shown.
int status_window_shown(const tavu_plugin *p);

// The next draw builds the text again, whenever it was built last.
void status_window_refresh(tavu_plugin *p);
