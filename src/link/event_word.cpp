/*
 * Builds a 32-bit event word from hex text, one byte per character pair; frame_word pads a short
 * frame before ulong_hex reads it.
 */
#include "link/event_word.h"

// Every character that is not a digit, the terminator included, counts 0.
static int digit_value(char c)
{
    int d = hex_digit(static_cast<unsigned char>(c));
    return d < 0 ? 0 : d;
}

int hex2int(const char *text)
{
    return digit_value(text[0]) * 16 + digit_value(text[1]);
}

uint32_t ulong_hex(const char *text)
{
    uint32_t word = 0;
    for (int i = 0; i < 8; i += 2)
        word = (word << 8) + static_cast<uint32_t>(hex2int(text + i));
    return word;
}

uint32_t frame_word(const void *bytes, int32_t len)
{
    // Zero-filled, so ulong_hex can read eight characters of a shorter frame: "1A" gives
    // 0x1A000000.
    char text[9] = {};
    const char *chars = static_cast<const char *>(bytes);
    for (int32_t i = 0; i < 8 && i < len; i++)
        text[i] = chars[i];
    return ulong_hex(text);
}
