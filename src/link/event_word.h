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

// The event word of a frame of LEN bytes (LEN > 0): its first eight
// characters as ulong_hex reads them, zeros behind the end of a shorter one.
uint32_t frame_word(const void *bytes, int32_t len);

// An event word's class: its top hexadecimal digit.
constexpr uint32_t event_word_class(uint32_t word)
{
    return word >> 28;
}
