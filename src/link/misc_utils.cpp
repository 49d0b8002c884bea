/*
 * Decodes eight hex characters into a 32-bit word, one byte per pair, any other character counting
 * 0.
 */
#include "link/misc_utils.h"

static int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

int hex2int(const char *text)
{
    return digit_value(text[0]) * 16 + digit_value(text[1]);
}

uint32_t ulong_hex(const char *text)
{
    uint32_t word = 0;
    // The first pair ends up highest: "12AB0000" grows 0x12, 0x12AB, 0x12AB00, 0x12AB0000.
    for (int i = 0; i < 8; i += 2)
        word = (word << 8) + static_cast<uint32_t>(hex2int(text + i));
    return word;
}
