// Event word decoding, the reader's frame collection and the frame queues.
#include <gtest/gtest.h>

#include "link/event_word.h"
#include "link/frame_queue.h"
#include "link/serial.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(wire, event_words_from_payloads)
{
    const struct {
        const char *payload;  // padded with NULs behind its end, as the cycle does
        uint32_t word;
    } cases[] = {
        {"1A2b3C4d", 0x1A2B3C4D}, {"1a2b3c4d", 0x1A2B3C4D}, {"12345678XYZ", 0x12345678}, {"1234567G", 0x12345670},
        {"00000000", 0},          {"FFFFFFFF", 0xFFFFFFFF}, {"1234", 0x12340000},        {"", 0},
    };
    for (auto &c : cases) {
        char buf[101] = {};
        std::snprintf(buf, sizeof buf, "%s", c.payload);
        EXPECT_EQ(ulong_hex(buf), c.word) << c.payload;
    }
    EXPECT_EQ(hex2int("fF"), 255);
    EXPECT_EQ(hex2int("g1"), 1);
}

// Feeds BYTES to a fresh collector; returns the payload of every ETX.
std::vector<std::string> collect(const std::string &bytes)
{
    frame_collector fc;
    fc.pos = 0;
    std::vector<std::string> frames;
    for (unsigned char b : bytes)
        if (frame_collect(&fc, b))
            frames.emplace_back(reinterpret_cast<char *>(fc.bytes), static_cast<size_t>(fc.pos));
    return frames;
}

TEST(wire, frame_collection_rules)
{
    using v = std::vector<std::string>;
    EXPECT_EQ(collect("\x02"
                      "20000001\x03"),
              v{"20000001"});
    EXPECT_EQ(collect("\x02\x03"), v{""});
    EXPECT_EQ(collect("\x02"
                      "ab\x03"
                      "cd\x03"),
              (v{"ab", "abcd"}));               // two ETX, no STX
    EXPECT_EQ(collect("1234\x03"), v{"1234"});  // before the first STX
    EXPECT_EQ(collect("xx\x02"
                      "12\x03"),
              v{"12"});  // STX discards
    EXPECT_EQ(collect(std::string("\x02").append(200, 'a') + "\x03"), v{std::string(200, 'a')});
    EXPECT_EQ(collect(std::string("\x02").append(201, 'a') + "\x03"), v{""});  // the 201st empties it
    EXPECT_EQ(collect(std::string("\x02").append(201, 'a') + "bc\x03"), v{"bc"});
}

// The queue of the case that runs, a board's queue as the plugin's record
// holds it.
pipes_queue *q = nullptr;

// The main thread's take: 1 with the frame's bytes and their count in *N,
// 0 when the queue is empty.
int take_frame(void *buffer, int32_t capacity, int32_t *n)
{
    int64_t received_us = 0;
    return recv_frame_from_device_at(q, buffer, capacity, n, &received_us);
}

// The bytes taken, 0 for an empty frame or none.
int32_t take(void *buffer, int32_t capacity)
{
    int32_t n = 0;
    take_frame(buffer, capacity, &n);
    return n;
}

struct queues : ::testing::Test {
    void SetUp() override
    {
        q = new pipes_queue;
        pipes_create(q);
        set_pipes_on(q);
    }
    void TearDown() override
    {
        pipes_destroy(q);
        delete q;
        q = nullptr;
    }
};

TEST_F(queues, switched_off_puts_and_gets_do_nothing)
{
    set_pipes_off(q);
    EXPECT_EQ(send_to_sim(q, "abc", 3), 0);
    set_pipes_on(q);
    char buf[8];
    EXPECT_EQ(take(buf, 8), 0);
}

TEST_F(queues, hold_their_depth_in_order_and_count_what_a_full_queue_refuses)
{
    for (int i = 0; i < PIPES_DEPTH; i++) {
        const std::string f = "frame" + std::to_string(i);
        ASSERT_EQ(send_to_sim(q, f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
    }
    const uint32_t dropped = pipes_dropped(q);
    EXPECT_EQ(send_to_sim(q, "late", 4), 0);
    EXPECT_EQ(send_to_sim(q, "later", 5), 0);
    EXPECT_EQ(pipes_dropped(q), dropped + 2);
    for (int i = 0; i < PIPES_DEPTH; i++) {
        char buf[16] = {};
        ASSERT_EQ(take(buf, 16), static_cast<int>(std::to_string(i).size()) + 5);
        EXPECT_EQ(std::string(buf), "frame" + std::to_string(i));
    }
    char buf[16];
    EXPECT_EQ(take(buf, 16), 0);
    // Refusals for other reasons are not counted as drops.
    set_pipes_off(q);
    EXPECT_EQ(send_to_sim(q, "off", 3), 0);
    set_pipes_on(q);
    EXPECT_EQ(pipes_dropped(q), dropped + 2);
}

// What a full queue does with each kind of panel frame: a waiting encoder
// step gives way to a button or selector frame (the newest step goes, and is
// counted); a release whose press was queued takes a reserve slot when no
// step is left to give way; nothing else is taken in.
TEST_F(queues, steps_give_way_to_buttons_and_releases_are_never_refused)
{
    auto numbered = [](std::string text, int i) { return text.append(std::to_string(i)); };
    auto put = [](const std::string &f, int kind) {
        const uint32_t word = frame_word(f.data(), static_cast<int>(f.size()));
        return pipes_put_event(q, f.data(), static_cast<int>(f.size()), kind, word, event_word_class(word));
    };
    ASSERT_EQ(put("press", PIPES_EVENT), 1);
    for (int i = 0; i < PIPES_DEPTH - 2; i++)
        ASSERT_EQ(put(numbered("step", i), PIPES_STEP), 1);
    ASSERT_EQ(put("selector", PIPES_EVENT), 1);  // the 64th
    const uint32_t dropped = pipes_dropped(q);
    EXPECT_EQ(put("late step", PIPES_STEP), -1);
    EXPECT_EQ(send_to_sim(q, "plain", 5), 0);  // a plain frame neither takes nor gives way
    EXPECT_EQ(put("button", PIPES_EVENT), 1);
    EXPECT_EQ(put("release", PIPES_RELEASE), 1);
    EXPECT_EQ(pipes_dropped(q), dropped + 4);  // two refused, the two newest steps gave way
    EXPECT_EQ(put("", PIPES_EVENT), 0);        // an empty frame is never queued, never counted
    EXPECT_EQ(pipes_dropped(q), dropped + 4);

    // Only buttons and selectors left: the next event is refused, a release
    // goes into the reserve, which holds PIPES_RESERVE of them.
    for (int i = 0; i < PIPES_DEPTH - 4; i++)
        ASSERT_EQ(put("button", PIPES_EVENT), 1) << i;  // every remaining step gave way
    EXPECT_EQ(put("event", PIPES_EVENT), -1);
    for (int i = 0; i < PIPES_RESERVE; i++)
        ASSERT_EQ(put(numbered("release", i), PIPES_RELEASE), 1) << i;

    std::vector<std::string> got;
    char buf[16];
    int32_t n;
    while (take_frame(buf, sizeof buf, &n))
        got.emplace_back(buf, static_cast<size_t>(n));
    ASSERT_EQ(got.size(), static_cast<size_t>(PIPES_DEPTH + PIPES_RESERVE));
    const std::vector<std::string> head = {"press", "selector", "button", "release", "button"};
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5), head) << "the order kept";
    EXPECT_EQ(got.back(), numbered("release", PIPES_RESERVE - 1));
}

TEST_F(queues, a_frame_fills_one_slot_of_at_most_200_bytes)
{
    std::string big(PIPES_FRAME_MAX, 'x');
    big.back() = 'L';
    ASSERT_EQ(send_to_sim(q, big.data(), PIPES_FRAME_MAX), PIPES_FRAME_MAX);
    EXPECT_EQ(send_to_sim(q, big.data(), PIPES_FRAME_MAX + 1), 0);  // more than the reader ever collects
    char buf[PIPES_FRAME_MAX + 8] = {};
    int32_t n = -1;
    ASSERT_EQ(take_frame(buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, PIPES_FRAME_MAX);
    EXPECT_EQ(buf[PIPES_FRAME_MAX - 1], 'L');
    EXPECT_EQ(take_frame(buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0);
}

TEST_F(queues, indices_wrap_around)
{
    for (int round = 0; round < 3 * PIPES_DEPTH; round++) {
        char c = static_cast<char>('!' + round % 90), got = 0;
        ASSERT_EQ(send_to_sim(q, &c, 1), 1);
        ASSERT_EQ(take(&got, 1), 1);
        EXPECT_EQ(got, c);
    }
    char buf[4];
    EXPECT_EQ(take(buf, 4), 0);
}

TEST_F(queues, long_frame_is_cut_to_the_capacity_and_leaves_whole)
{
    std::string big(150, 'x');
    big[99] = 'L';
    ASSERT_EQ(send_to_sim(q, big.data(), 150), 150);
    ASSERT_EQ(send_to_sim(q, "n", 1), 1);
    char buf[101] = {};
    EXPECT_EQ(take(buf, 100), 100);
    EXPECT_EQ(buf[99], 'L');
    EXPECT_EQ(take(buf, 100), 1);
    EXPECT_EQ(buf[0], 'n');
}

TEST_F(queues, empty_frame_is_queued_but_reports_zero)
{
    EXPECT_EQ(send_to_sim(q, "", 0), 0);
    EXPECT_EQ(send_to_sim(q, "z", 1), 1);
    char buf[4] = {};
    EXPECT_EQ(take(buf, 4), 0);  // the empty frame leaves
    EXPECT_EQ(take(buf, 4), 1);
    // Where it matters, a frame of no bytes is told from no frame.
    send_to_sim(q, "", 0);
    int32_t n = -1;
    EXPECT_EQ(take_frame(buf, 4, &n), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(take_frame(buf, 4, &n), 0);
}

TEST_F(queues, switching_empties_the_queue)
{
    send_to_sim(q, "a", 1);
    set_pipes_off(q);
    set_pipes_on(q);
    set_pipes_on(q);
    char buf[4];
    int32_t n = -1;
    EXPECT_EQ(take_frame(buf, 4, &n), 0);
}

TEST_F(queues, after_destroy_nothing_is_queued)
{
    pipes_destroy(q);
    EXPECT_EQ(send_to_sim(q, "a", 1), 0);
    pipes_create(q);
}

TEST_F(queues, two_threads_lose_and_duplicate_nothing)
{
    constexpr int N = 20000;
    std::thread producer([] {
        for (int i = 0; i < N; i++) {
            unsigned char b[2] = {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
            while (send_to_sim(q, b, 2) == 0)
                std::this_thread::yield();
        }
    });
    int expected = 0;
    while (expected < N) {
        unsigned char b[2];
        if (take(b, 2) == 2) {
            ASSERT_EQ(b[0] * 256 + b[1], expected & 0xFFFF);
            expected++;
        }
    }
    producer.join();
}

}  // namespace

// The reader reads a frame's event word once, as the main thread read it
// from the frame's first 100 characters with zeros behind its end: short
// frames, odd characters and long frames keep exactly that word.
TEST_F(queues, a_frame_carries_the_word_and_class_read_from_its_text)
{
    const std::string frames[] = {"20000001",
                                  "2",
                                  "80000",
                                  "4000001A",
                                  "8000000a",
                                  "zz000001",
                                  "2000000112345",
                                  std::string("20\0"
                                              "00001",
                                              8),
                                  std::string(150, 'F'),
                                  "0000FF80",
                                  "x"};
    for (const std::string &f : frames) {
        char text[101] = {};
        std::memcpy(text, f.data(), std::min<size_t>(f.size(), 100));
        const uint32_t expected = ulong_hex(text);
        ASSERT_EQ(send_to_sim(q, f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
        pipes_event e{};
        ASSERT_EQ(pipes_take_event(q, &e), 1);
        EXPECT_EQ(e.word, expected) << f;
        EXPECT_EQ(e.cls, expected >> 28) << f;
        EXPECT_EQ(e.len, static_cast<int32_t>(f.size()));
        const uint32_t word = frame_word(f.data(), static_cast<int>(f.size()));
        EXPECT_EQ(word, expected) << f;
        ASSERT_EQ(pipes_put_event(q, f.data(), static_cast<int>(f.size()), PIPES_EVENT, word, event_word_class(word)),
                  1);
        ASSERT_EQ(pipes_take_event(q, &e), 1);
        EXPECT_EQ(e.word, expected) << f;
    }
    // An empty frame is taken as one without an event.
    send_to_sim(q, "", 0);
    pipes_event e{};
    ASSERT_EQ(pipes_take_event(q, &e), 1);
    EXPECT_EQ(e.len, 0);
    EXPECT_EQ(pipes_take_event(q, &e), 0);
}
