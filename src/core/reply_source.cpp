#include "core/reply_source.h"

#include "core/drefs.h"
#include "core/key_dispatch.h"
#include "core/leds.h"
#include "panel/decoder.h"
#include "panel/display.h"

#include <atomic>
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

void store_words(const uint32_t *words)
{
    int first = 0;
    while (first < WORDS && words[first] == last_words[first])
        first++;
    if (first == WORDS)
        return;  // nothing changed: the readers keep what they have
    const uint32_t seq = published.seq.load(std::memory_order_relaxed);
    published.seq.store(seq + 1, std::memory_order_relaxed);
    for (int i = first; i < WORDS; i++) {
        if (words[i] == last_words[i])
            continue;
        published.word[i].store(words[i], std::memory_order_release);
        last_words[i] = words[i];
    }
    published.seq.store(seq + 2, std::memory_order_release);
}

}  // namespace

void reply_publish()
{
    reply_snapshot s;
    drefs_fill_reply(&s);
    key_dispatch_fill_reply(&s);
    const panel_state now = panel_state_get();
    s.panel = panel_state_replied(now);
    if (s.panel.rb_step != now.rb_step)
        set_rb_step(s.panel.rb_step);  // the step the panel is shown is the state's
    leds_set_ap_lamps(ap_lamp_bits(s));
    s.leds = get_leds_state();
    uint32_t words[WORDS];
    std::memcpy(words, &s, sizeof words);
    store_words(words);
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
