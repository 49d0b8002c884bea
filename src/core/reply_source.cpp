#include "core/reply_source.h"

#include "core/drefs.h"
#include "core/key_dispatch.h"
#include "core/leds.h"
#include "panel/decoder.h"
#include "panel/display.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

namespace {

constexpr int WORDS = static_cast<int>(sizeof(reply_snapshot) / sizeof(uint32_t));

// The published snapshot, a sequence lock over 32-bit words: written by the
// main thread only (reply_publish), read by any thread (reply_load). The
// sequence is odd while the words are being written. Every word is an
// atomic, stored with release and loaded with acquire, so that a reader that
// sees any word of a newer publication also sees the sequence it changed.
struct published_record {
    std::atomic<uint32_t> seq;
    std::atomic<uint32_t> word[WORDS];
};
published_record published;

// Main thread: the words last published; only the words that changed are
// written again.
uint32_t last_words[WORDS];

// The words of S from FIRST up to END (word indices), published where they
// differ from the last publication. Main thread.
void publish_words(const reply_snapshot &s, int first, int end)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&s);
    if (std::memcmp(bytes + first * sizeof(uint32_t), last_words + first,
                    static_cast<size_t>(end - first) * sizeof(uint32_t)) == 0)
        return;  // nothing changed: the readers keep what they have
    const uint32_t seq = published.seq.load(std::memory_order_relaxed);
    published.seq.store(seq + 1, std::memory_order_relaxed);
    uint32_t now[WORDS];
    std::memcpy(now + first, bytes + first * sizeof(uint32_t), static_cast<size_t>(end - first) * sizeof(uint32_t));
    for (int block = first; block < end; block += 8) {
        const int block_end = block + 8 < end ? block + 8 : end;
        uint32_t differs = 0;  // a block that did not change is passed in one test
        for (int i = block; i < block_end; i++)
            differs |= now[i] ^ last_words[i];
        if (!differs)
            continue;
        for (int i = block; i < block_end; i++) {
            if (now[i] == last_words[i])
                continue;
            published.word[i].store(now[i], std::memory_order_release);
            last_words[i] = now[i];
        }
    }
    published.seq.store(seq + 2, std::memory_order_release);
}

// Main thread: the snapshot being filled. Kept from one publication to the
// next, so that each module rewrites only its own fields.
reply_snapshot filling;

constexpr int PANEL_FIRST = static_cast<int>(offsetof(reply_snapshot, panel) / sizeof(uint32_t));
constexpr int PANEL_END = PANEL_FIRST + static_cast<int>(sizeof(panel_state) / sizeof(uint32_t));

// The panel state as the reply shows it: the ADF rule applied, and the
// decoder's state given the step shown. Main thread.
panel_state panel_shown()
{
    const panel_state now = panel_state_get();
    const panel_state shown = panel_state_replied(now);
    if (shown.rb_step != now.rb_step)
        set_rb_step(shown.rb_step);  // the step the panel is shown is the state's
    return shown;
}

}  // namespace

void reply_publish()
{
    reply_snapshot &s = filling;
    drefs_fill_reply(&s);
    key_dispatch_fill_reply(&s);
    s.panel = panel_shown();
    leds_set_ap_lamps(ap_lamp_bits(s));
    s.leds = get_leds_state();
    publish_words(s, 0, WORDS);
}

void reply_publish_panel()
{
    const panel_state shown = panel_shown();
    const panel_state &was = filling.panel;
    if (shown.rb_mode == was.rb_mode && shown.rb_submode == was.rb_submode && shown.rb_step == was.rb_step &&
        shown.rb_dme == was.rb_dme && shown.ap_mode == was.ap_mode && shown.sw_mode == was.sw_mode)
        return;  // most events (encoder steps, keys) leave the panel state as it was
    filling.panel = shown;
    publish_words(filling, PANEL_FIRST, PANEL_END);
}

void reply_load(reply_snapshot *out)
{
    uint32_t words[WORDS];
    for (;;) {
        const uint32_t seq = published.seq.load(std::memory_order_acquire);
        if (seq & 1) {
            std::this_thread::yield();  // the main thread is writing
            continue;
        }
        for (int i = 0; i < WORDS; i++)
            words[i] = published.word[i].load(std::memory_order_acquire);
        if (published.seq.load(std::memory_order_relaxed) == seq)
            break;
    }
    std::memcpy(out, words, sizeof words);
}

int reply_compose(char *buf, int cap)
{
    reply_snapshot s;
    reply_load(&s);
    return lcd_compose_reply(s, buf, cap);
}
