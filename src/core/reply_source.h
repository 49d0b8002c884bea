// The reply's source: the main thread gathers what the reply shows into one
// snapshot (panel/reply_snapshot.h) and publishes it; the reader thread
// loads the last one published, whole, and composes the reply from it.
#pragma once

#include "panel/reply_snapshot.h"

#include <atomic>
#include <cstdint>

struct tavu_plugin;
struct tavu_board;

#define REPLY_WORDS (static_cast<int>(sizeof(reply_snapshot) / sizeof(uint32_t)))

// One board's published snapshot, a sequence lock over 32-bit words: written
// by the main thread only (reply_publish), read by any thread (reply_load).
// The sequence is odd while the words are being written. Every word is an
// atomic, stored with release and loaded with acquire, so that a reader that
// sees any word of a newer publication also sees the sequence it changed.
struct reply_source {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> word[REPLY_WORDS] = {};
    // Main thread: the words last published; only the words that changed
    // are written again.
    uint32_t last_words[REPLY_WORDS] = {};
    // Main thread: the snapshot being filled. Kept from one publication to
    // the next, so that each module rewrites only its own fields.
    reply_snapshot filling = {};
};

// Main thread, after every flight-loop cycle and every load (start, enable,
// reload): fills a snapshot from the modules and publishes it. Where the
// radio display shows ADF with a step of 0 the snapshot shows step 1, and the
// decoder's state takes that step here. The autopilot lamps of the LED word
// are set from the snapshot (ap_lamp_bits). B is the board whose reply it is,
// of the plugin P.
void reply_publish(tavu_plugin *p, tavu_board *b);
// The same for every board of P (the served ones only, when SERVED_ONLY):
// the aircraft's part of the snapshot (the display values, the custom
// indication) filled once and given to each board, each with its own panel
// state and LED word.
void reply_publish_boards(tavu_plugin *p, bool served_only);

// Main thread, after each event performed: the panel state alone published
// again, as reply_publish does it. An event changes nothing else a reply
// shows (the cached values are refreshed by the cycle; a reload an event
// asks for publishes whole), and the full publication waits for the cycle's
// end.
void reply_publish_panel(tavu_board *b);

// Any thread: the snapshot last published, one whole and consistent copy
// (all zeros before the first publication, which the plugin's start makes
// before the reader runs).
void reply_load(const reply_source *r, reply_snapshot *out);

// Reader thread: the reply to a frame, from the snapshot last published,
// into BUF (CAP bytes at most); returns its length. The link's reply source:
// BOARD is the tavu_board it answers for.
int reply_compose(void *board, char *buf, int cap);
