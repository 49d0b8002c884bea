// Counts every heap allocation of the process: malloc, calloc, realloc and
// the aligned forms are replaced for the whole program (the C library's own
// calls, such as fopen's, included; operator new comes through malloc), and
// forward to the C library's allocator.
#pragma once

// Allocations made so far by all threads.
long allocations();

// Allocations made so far by the calling thread.
long allocations_on_this_thread();
