// Conversions that C++ leaves undefined for some inputs, made total.
#pragma once

#include <cstdint>
#include <cmath>

// Truncates toward zero like a cast, but NaN gives 0 and values outside the
// 32-bit range clamp to its ends. Any thread.
inline int32_t trunc_to_int(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Adds in 32-bit two's complement, wrapping like the machine does.
inline int32_t wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Narrows to 32 bits, values outside the range clamped to its ends.
inline int32_t clamp_to_int(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Value of one hexadecimal digit (either case), -1 for any other character.
inline int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
