// A random snapshot (any panel state, NaN, infinities, extremes) through the
// reply composition into a bounded buffer.
#include "fuzz_env.h"

#include "panel/display.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_boot("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    auto take = [&]() -> uint32_t {
        uint32_t v = 0;
        if (at + 4 <= size)
            std::memcpy(&v, data + at, 4);
        at += 4;
        return v;
    };
    reply_snapshot s;
    uint32_t words[sizeof s / 4];
    for (uint32_t &w : words)
        w = take();
    std::memcpy(&s, words, sizeof s);
    s.custom &= 1;
    s.com_833 &= 1;
    // A buffer exactly the reply's size, so a write past it is caught.
    char *buf = static_cast<char *>(std::malloc(REPLY_CAPACITY));
    int n = lcd_compose_reply(s, buf, REPLY_CAPACITY);
    if (n < 12 || n > REPLY_CAPACITY || buf[n - 1] != 0x03 || buf[n - 12] != 0x02 || buf[n - 11] != '2')
        std::abort();
    // Every frame whole: STX, a line code, text without control bytes, ETX.
    for (int i = 0; i < n;) {
        if (buf[i] != 0x02)
            std::abort();
        int j = i + 1;
        while (j < n && buf[j] != 0x03) {
            if (buf[j] == 0x02)
                std::abort();
            j++;
        }
        if (j >= n || j - i < 3)
            std::abort();
        i = j + 1;
    }
    std::free(buf);
    return 0;
}
