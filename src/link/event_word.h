// Hexadecimal decoding of the panel's event words. Any thread.
#pragma once

#include "support/numconv.h"

#include <cstdint>

// Value of the first two characters of TEXT, 0 to 255 (first = high nibble).
// Reads exactly two characters; anything that is not a hex digit counts 0.
int hex2int(const char *text);

// The event word of the first eight characters of TEXT, most significant
// first. Reads exactly eight characters: the caller provides them (a frame
// shorter than eight is padded with NULs, which count as 0).
uint32_t ulong_hex(const char *text);
