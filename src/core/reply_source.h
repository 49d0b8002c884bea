// The reply's source: the main thread gathers what the reply shows into one
// snapshot (panel/reply_snapshot.h) and publishes it; the reader thread
// loads the last one published, whole, and composes the reply from it.
#pragma once

#include "panel/reply_snapshot.h"

// Main thread, after every flight-loop cycle, every event performed and
// every load: fills a snapshot from the modules and publishes it. Where the
// radio display shows ADF with a step of 0 the snapshot shows step 1, and the
// decoder's state takes that step here. The autopilot lamps of the LED word
// are set from the snapshot (ap_lamp_bits).
void reply_publish();

// Any thread: the snapshot last published, one whole and consistent copy
// (all zeros before the first publication, which the plugin's start makes
// before the reader runs).
void reply_load(reply_snapshot *out);

// Reader thread: the reply to a frame, from the snapshot last published,
// into BUF (CAP bytes at most); returns its length. The link's reply source.
int reply_compose(char *buf, int cap);
