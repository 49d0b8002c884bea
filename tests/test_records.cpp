// The plugin's records: two plugin records side by side share nothing. What
// one board's frames, events and knob steps change stays in its own record;
// the other answers as a new record does.
#include "plugin_fixture.h"

#include "core/knob.h"
#include "core/reply_source.h"
#include "link/frame_queue.h"
#include "panel/decoder.h"
#include "panel/display.h"

#include <memory>
#include <string>

using namespace testenv;

namespace {

std::string reply_of(tavu_plugin *p)
{
    reply_publish(p, &p->boards[0]);
    char buf[REPLY_CAPACITY];
    const int n = reply_compose(&p->boards[0], buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
}

TEST(records, two_plugin_records_side_by_side_share_nothing)
{
    xphost::reset();
    auto fresh = std::make_unique<tavu_plugin>();
    auto a = std::make_unique<tavu_plugin>();
    auto b = std::make_unique<tavu_plugin>();
    const std::string first = reply_of(fresh.get());
    ASSERT_EQ(reply_of(a.get()), first);
    ASSERT_EQ(reply_of(b.get()), first);

    // Board A's selectors move; its reply shows them.
    panel_take_event(&a->boards[0].panel, 0x00000404);
    const panel_state sa = panel_state_get(&a->boards[0].panel);
    EXPECT_EQ(sa.rb_mode, 2);
    EXPECT_EQ(sa.ap_mode, 2);
    const std::string moved = reply_of(a.get());
    EXPECT_NE(moved, first);
    const panel_state sb = panel_state_get(&b->boards[0].panel);
    EXPECT_EQ(sb.rb_mode, 0);
    EXPECT_EQ(sb.ap_mode, 0);
    EXPECT_EQ(reply_of(b.get()), first) << "board B answers as a new record";

    // A's LED word and a held control are A's.
    led_control(&a->boards[0].leds, LED_GEAR_MOVING, 1);
    panel_take_event(&a->boards[0].panel, 0x80000005);
    EXPECT_NE(reply_of(a.get()), moved);
    EXPECT_EQ(b->boards[0].leds, 0u);
    EXPECT_EQ(panel_take_event(&b->boards[0].panel, 0x80000005).repeated, 0) << "B's control was never down";
    EXPECT_EQ(panel_take_event(&a->boards[0].panel, 0x80000005).repeated, 1);

    // The queues: a frame queued and a frame refused count on A alone.
    for (tavu_plugin *p : {a.get(), b.get()}) {
        pipes_create(&p->boards[0].queue);
        set_pipes_on(&p->boards[0].queue);
    }
    for (int i = 0; i <= PIPES_DEPTH; i++)
        send_to_sim(&a->boards[0].queue, "20000001", 8);
    EXPECT_EQ(pipes_dropped(&a->boards[0].queue), 1u);
    EXPECT_EQ(pipes_dropped(&b->boards[0].queue), 0u);
    pipes_event e{};
    EXPECT_EQ(pipes_take_event(&b->boards[0].queue, &e), 0);
    EXPECT_EQ(pipes_take_event(&a->boards[0].queue, &e), 1);
    for (tavu_plugin *p : {a.get(), b.get()})
        pipes_destroy(&p->boards[0].queue);

    // Knob timing: a quick second step is fast on the knob that turned.
    knob_set_frame_time(&a->boards[0].knob, 1000000);
    knob_set_frame_time(&b->boards[0].knob, 1000000 + 10000);
    EXPECT_EQ(knob_step_is_fast(&a->boards[0].knob, 0x20000001, 60), 0);
    knob_set_frame_time(&a->boards[0].knob, 1000000 + 10000);
    EXPECT_EQ(knob_step_is_fast(&a->boards[0].knob, 0x20000001, 60), 1);
    EXPECT_EQ(knob_step_is_fast(&b->boards[0].knob, 0x20000001, 60), 0) << "B's knob never turned";
}

}  // namespace

namespace {

// A record a tool or a test builds without the start serves no board, also
// when a reload names every board's port: no reader is started that no stop
// would join. Each board knows its own number.
TEST(records, a_record_built_without_the_start_serves_no_board)
{
    xphost::reset();
    sim_folder sim;
    sim.write_config("[serial]\nport = /dev/null\n[serial2]\nport = a\n[serial3]\nport = b\n[serial4]\nport = c\n");
    own_plugin plugin;
    re_register_all();
    for (int n = 1; n <= CONFIG_BOARDS; n++) {
        EXPECT_FALSE(tavu_live_board(n) && tavu_live_board(n)->served) << n;
        EXPECT_EQ(tavu_board_number(plugin.p, &plugin.p->boards[n - 1]), n);
        EXPECT_EQ(plugin.p->boards[n - 1].sws.thread, nullptr) << n;
    }
}

}  // namespace
