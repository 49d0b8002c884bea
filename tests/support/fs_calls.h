// Counts the calls of the C library's file functions (open, fopen, fdopen,
// write, close, unlink, remove) that one thread makes: this program's own
// definitions stand in front of the library's and forward to them. Linux only;
// linked into a test or benchmark, it wraps those functions for the whole
// program.
#pragma once

// Starts counting the calls of the calling thread, from zero.
void fs_calls_count_this_thread();

// Stops counting; returns the calls counted since the start.
int fs_calls_stop();
