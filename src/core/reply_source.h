// The reply's source: the main thread gathers what the reply shows into one
// snapshot (panel/reply_snapshot.h) and publishes it; the reader thread
// loads the last one published, whole, and composes the reply from it.
#pragma once

#include "panel/reply_snapshot.h"

// Main thread, after every flight-loop cycle and every load (start, enable,
// reload): fills a snapshot from the modules and publishes it. Where the
// radio display shows ADF with a step of 0 the snapshot shows step 1, and the
// decoder's state takes that step here. The autopilot lamps of the LED word
// are set from the snapshot (ap_lamp_bits).
void reply_publish();

// Main thread, after each event performed: the panel state alone published
// again, as reply_publish does it. An event changes nothing else a reply
// shows (the cached values are refreshed by the cycle; a reload an event
// asks for publishes whole), and the full publication waits for the cycle's
// end.
void reply_publish_panel();

// Any thread: the snapshot last published, one whole and consistent copy
// (all zeros before the first publication, which the plugin's start makes
// before the reader runs).
void reply_load(reply_snapshot *out);

// Reader thread: the reply to a frame, from the snapshot last published,
// into BUF (CAP bytes at most); returns its length. The link's reply source.
int reply_compose(char *buf, int cap);
