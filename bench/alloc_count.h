// Counts heap allocations made by the calling thread: operator new is
// replaced, and malloc is wrapped at link time (-Wl,--wrap=malloc).
#pragma once

long allocations_on_this_thread();
