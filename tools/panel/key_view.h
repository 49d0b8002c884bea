// What the plugin will do with the virtual panel's controls: the panel state
// mirrored by the plugin's own decoder, fed the same events the panel sends,
// and the key table of the configuration in use, read by the plugin's loader.
#pragma once

#include "panel/decoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace key_view {

// The panel board the view is of, 1 to 4 (1 when never set): its records
// are read from the file ([Key0101] for board 1, [Board2.Key0101] for
// board 2 ...). Setting another board forgets the configuration loaded.
void set_board(int board);
int board();

// Reads FILE when it is new or has changed since the last call; returns true
// while a configuration is loaded.
bool load(const std::string &file);
// The number of the board's records in force, or -1 when no configuration
// is loaded.
int records();
// Forgets the configuration in use: none is loaded, as when the program starts.
void forget();

// One key the decoder hands on for an event: its code and what the
// configuration assigns to it ("nothing assigned" when nothing is).
struct key {
    int32_t code;
    std::string assigned;
};

// Feeds WORD to the mirrored decoder, as the plugin will see it; returns the
// keys it produced (none for a selector change).
std::vector<key> event(uint32_t word);

// The mirrored panel state, to set (tools and tests).
panel_mode *state();

// The mirrored panel state in words.
std::string state_text();

// The controls that do something in the current state, one short label each
// ("radio knob up 0101 loop com1_stdby_freq_hz", "button 5 0005 command
// landing_gear_toggle"), from the configuration in use; boards 2 to 4 name
// the key's section as the file does ("button 5 Board2.Key0005 command ...").
std::vector<std::string> labels();

}  // namespace key_view
