// The simulator's main thread makes no file-system call while the panel's key
// events are logged: the calls of the C library's file functions are counted
// by the thread that makes them (fs_calls.h).
#include "plugin_fixture.h"

#include "link/frame_queue.h"
#include "support/logger.h"

#include "fs_calls.h"

namespace {

using namespace testenv;

struct main_thread_calls : plugin_test {
    void arm() { fs_calls_count_this_thread(); }
    int disarm() { return fs_calls_stop(); }
};

TEST_F(main_thread_calls, a_session_of_logged_key_events_makes_none)
{
    sim.write_config("[mode]\nlog = on\n[debug]\nkeyinfo = on\n"
                     "[Key0001]\nmode = loop\ndataref = sim/cockpit/radios/com1_stdby_freq_hz\ntype = int\n"
                     "min = 11800\nmax = 13697\nincrement = 1\n");
    start();
    cycles(2);
    log_flush();

    const int events = 500;
    arm();
    for (int i = 0; i < events; i++) {
        send_to_sim(&tavu_live_board()->queue, "20000001", 8);  // one radio encoder step up, as the reader queues it
        cycles(1);
    }
    const int during = disarm();
    EXPECT_EQ(during, 0) << "file-system calls from the main thread during the session";
    EXPECT_EQ(sim.log_count("Key0001: -1 (mode:0 submode:0 step:0)"), events);

    // The wrappers do see the main thread's calls: once the writer has
    // stopped, a line is written by the caller itself.
    stop();
    arm();
    log_write("after the stop");
    EXPECT_GT(disarm(), 0);
    EXPECT_EQ(sim.log().back(), "after the stop");
}

}  // namespace
