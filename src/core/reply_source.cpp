#include "core/reply_source.h"

#include "core/drefs.h"
#include "core/key_dispatch.h"
#include "core/leds.h"
#include "core/plugin.h"
#include "panel/decoder.h"
#include "panel/display.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

namespace {

constexpr int WORDS = REPLY_WORDS;

// The words of S from FIRST up to END (word indices), published where they
// differ from the last publication. Main thread.
void publish_words(reply_source &published, const reply_snapshot &s, int first, int end)
{
    uint32_t *last_words = published.last_words;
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

constexpr int PANEL_FIRST = static_cast<int>(offsetof(reply_snapshot, panel) / sizeof(uint32_t));
constexpr int PANEL_END = PANEL_FIRST + static_cast<int>(sizeof(panel_state) / sizeof(uint32_t));

// The panel state as the reply shows it: the ADF rule applied, and the
// decoder's state given the step shown. Main thread.
panel_state panel_shown(panel_mode *m)
{
    const panel_state now = panel_state_get(m);
    const panel_state shown = panel_state_replied(now);
    if (shown.rb_step != now.rb_step)
        set_rb_step(m, shown.rb_step);  // the step the panel is shown is the state's
    return shown;
}

}  // namespace

namespace {

// Board B's own part of S (its filling, the aircraft's part filled): its
// panel state and LED word; then S published.
void publish_board(tavu_board *b, reply_snapshot &s)
{
    s.panel = panel_shown(&b->panel);
    leds_set_ap_lamps(&b->leds, ap_lamp_bits(s));
    s.leds = b->leds;
    publish_words(b->reply, s, 0, WORDS);
}

}  // namespace

void reply_publish(tavu_plugin *p, tavu_board *b)
{
    reply_snapshot &s = b->reply.filling;
    drefs_fill_reply(p, &s);
    key_dispatch_fill_reply(p, &s);
    publish_board(b, s);
}

void reply_publish_boards(tavu_plugin *p, bool served_only)
{
    const reply_snapshot *shared = nullptr;
    for (tavu_board &b : p->boards) {
        if (served_only && !b.served)
            continue;
        reply_snapshot &s = b.reply.filling;
        if (shared) {
            s = *shared;  // the same aircraft on every board
        } else {
            drefs_fill_reply(p, &s);
            key_dispatch_fill_reply(p, &s);
            shared = &s;
        }
        publish_board(&b, s);
    }
}

void reply_publish_panel(tavu_board *b)
{
    const panel_state shown = panel_shown(&b->panel);
    reply_snapshot &filling = b->reply.filling;
    const panel_state &was = filling.panel;
    if (shown.rb_mode == was.rb_mode && shown.rb_submode == was.rb_submode && shown.rb_step == was.rb_step &&
        shown.rb_dme == was.rb_dme && shown.ap_mode == was.ap_mode && shown.sw_mode == was.sw_mode)
        return;  // most events (encoder steps, keys) leave the panel state as it was
    filling.panel = shown;
    publish_words(b->reply, filling, PANEL_FIRST, PANEL_END);
}

void reply_load(const reply_source *r, reply_snapshot *out)
{
    const reply_source &published = *r;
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

int reply_compose(void *board, char *buf, int cap)
{
    reply_snapshot s;
    reply_load(&static_cast<tavu_board *>(board)->reply, &s);
    return lcd_compose_reply(s, buf, cap);
}
