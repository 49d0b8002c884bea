// The fixed tables of simulator values that the displays show. Handles are
// resolved and values refreshed on the main thread; the getters run on the
// reader thread too, reading each handle and value whole (relaxed atomics).
#pragma once

#include "core/xplm.h"

#include <atomic>
#include <cstdint>

struct dref_entry {
    int32_t id;                       // data id; -1 in the end row
    std::atomic<XPLMDataRef> ref;     // null until resolved or when unknown
    const char *name;                 // "" ends the table
    int32_t type;                     // 1 int, 2 float, 8 float array
    std::atomic<float> fvalue;
    std::atomic<int32_t> ivalue;
};

extern dref_entry dt[];
extern dref_entry dtw[];

// Main thread: resolve every row of dt (logging each found name) or dtw.
void drefs_register();
void dwrefs_register();

// Main thread: refresh the cached value of every resolved int and float row.
void drefs_update();

// Any thread: the cached value of the first resolved row with that id and
// type, or 0.
int32_t drefs_getint_by_id(int32_t id);
float drefs_getfloat_by_id(int32_t id);

// Main thread: write to every resolved row with that id and type; return 0.
int32_t drefs_setint_by_id(int32_t id, int32_t value);
int32_t drefs_setfloat_by_id(int32_t id, float value);
int32_t dwrefs_setint_by_id(int32_t id, int32_t value);
int32_t dwrefs_setfloat_by_id(int32_t id, float value);
int32_t dwrefs_setfloatarray_by_id(int32_t id, float *values, int32_t first, int32_t count);
