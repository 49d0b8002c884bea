// Random panel state and random simulator values (NaN, infinities,
// extremes) through the reply composition into a bounded buffer.
#include "fuzz_env.h"
#include "xphost.h"

#include "core/drefs.h"
#include "core/key_dispatch.h"
#include "core/tavu.h"
#include "panel/decoder.h"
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
    panel_state_set(static_cast<int32_t>(take()), static_cast<int32_t>(take()), static_cast<int32_t>(take()),
                    static_cast<int32_t>(take()), static_cast<int32_t>(take()), 0);
    free_ap_indication_flag = take() & 1;
    for (auto &slot : free_data)
        slot = static_cast<int32_t>(take());
    ap_leds = take();
    for (dref_entry *e = dt; e->name[0]; e++) {
        uint32_t v = take();
        float f;
        std::memcpy(&f, &v, 4);
        xphost::set_int(e->name, static_cast<int>(v));
        xphost::set_float(e->name, f);
    }
    drefs_update();
    // A buffer exactly the reply's size, so a write past it is caught.
    char *buf = static_cast<char *>(std::malloc(REPLY_CAPACITY));
    int n = lcd_compose_reply(buf, REPLY_CAPACITY);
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
