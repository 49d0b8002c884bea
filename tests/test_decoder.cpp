// The input event decoder: event words and starting states against the state
// changes and the keys handed to the dispatch. Keys are seen through the
// diagnostic log line, brightness commands through the host's record.
#include "plugin_fixture.h"

#include "config/config.h"
#include "panel/decoder.h"
#include "support/logger.h"

using namespace testenv;

namespace {

// Puts the panel into a known state, feeds it one 32-bit event word and checks what the word
// changed and caused. The fixture resets the simulated host and loads a configuration that makes
// keys appear as log lines. decode() sets the state, passes the word to on_input_event() and hands
// back those lines, while current() reads the resulting state and brightness_commands() counts
// host commands. The last test calls panel_take_event() directly and checks the record it returns.
// Panel state, log file and command log outlive an event, so a check of one word must set or clear
// them first.
struct state {
    int rb, sub, step, dme, ap, sw;
    bool operator==(const state &) const = default;
};

std::ostream &operator<<(std::ostream &os, const state &s)
{
    return os << "{rb " << s.rb << " sub " << s.sub << " step " << s.step << " dme " << s.dme << " ap " << s.ap
              << " sw " << s.sw << "}";
}

// The braces fill state by position, so the getters must stay in the order of its fields; two
// swapped ones would still compile, as all are int.
state current()
{
    return {get_rb_mode(&tavu_live_board()->panel), get_rb_submode(&tavu_live_board()->panel),
            get_rb_step(&tavu_live_board()->panel), get_current_dme_units(&tavu_live_board()->panel),
            get_ap_mode(&tavu_live_board()->panel), get_sw_mode(&tavu_live_board()->panel)};
}

struct decoder : ::testing::Test {
    own_plugin plugin;
    sim_folder sim;
    void SetUp() override
    {
        xphost::reset();
        add_standard_datarefs();
        // Keys are visible here only as log lines, hence both settings. No key is given a record,
        // which leaves the encoder's brightness pair as the only commands to count.
        sim.write_config("[mode]\nlog = on\n[debug]\nkeyinfo = on\n");
        load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
        reload_datarefs(tavu_live());
    }
    // Decodes WORD from BEFORE; returns the keys logged.
    std::vector<std::string> decode(const state &before, uint32_t word)
    {
        // Both logs are emptied before the word is decoded, so that the keys returned and the
        // commands counted afterwards belong to this word alone.
        log_remove();
        xphost::clear_command_log();
        panel_state_set(&tavu_live_board()->panel, before.rb, before.sub, before.step, before.dme, before.ap,
                        before.sw);
        on_input_event(word);
        std::vector<std::string> keys;
        // rfind with position 0 can match only at the start of the line, so this keeps lines that
        // begin with "Key" and drops other log output.
        for (auto &l : sim.log())
            if (l.rfind("Key", 0) == 0)
                keys.push_back(l);
        return keys;
    }
    int brightness_commands() { return static_cast<int>(xphost::command_log().size()); }
};

TEST_F(decoder, event_table)
{
    const state zero{0, 0, 0, 0, 0, 0};
    // The top four bits are the class: 0 selectors, 2 encoder, 4 release, 8 press. In a selector
    // word bits 0-7 give ap, bits 8-15 rb and bits 16-17 sw; the lowest set bit of a group wins
    // and an empty group gives 8. Thus 0x0000FF80 has bit 7 for ap 7 and bit 8 as the lowest of
    // its group for rb 0.
    const struct {
        const char *what;
        state before;
        uint32_t word;
        // Submode and step wrap on a press, 7 to 0 and 3 to 0, and their releases change no state.
        // A direct button clears the step as well: 0x8000001A moves rb from 0 to 2 and step from 3
        // to 0.
        state after;
        // A key code is the mode digit, then submode * 4 + step, then the control in two hex
        // digits. For rb 4, submode 5 and step 2 the submode is masked to 5 & 1 = 1, so the second
        // digit is 1 * 4 + 2 = 6 and control 00 makes 4600.
        std::vector<std::string> keys;
        int brightness;
    } cases[] = {
        {"no selector bits", {1, 3, 2, 1, 4, 1}, 0x00000000, {8, 3, 2, 1, 8, 0}, {}, 0},
        {"COM1 and ALT", zero, 0x00000101, {0, 0, 0, 0, 0, 0}, {}, 0},
        {"lowest bit wins", zero, 0x0000FF80, {0, 0, 0, 0, 7, 0}, {}, 0},
        {"switch mode only", zero, 0x00030000, {8, 0, 0, 0, 8, 3}, {}, 0},
        {"bits 18-27 ignored", zero, 0x0FFC0101, {0, 0, 0, 0, 0, 0}, {}, 0},
        {"class 1 ignored", {2, 1, 1, 0, 3, 1}, 0x10000001, {2, 1, 1, 0, 3, 1}, {}, 0},
        {"class 15 ignored", zero, 0xF0000003, zero, {}, 0},
        {"DME units flip", {8, 0, 0, 0, 0, 0}, 0x20000001, {8, 0, 0, 1, 0, 0}, {}, 0},
        {"DME units flip back", {8, 0, 0, 1, 0, 0}, 0x20000000, {8, 0, 0, 0, 0, 0}, {}, 0},
        {"ADF masks", {4, 5, 2, 0, 0, 0}, 0x20000000, {4, 5, 2, 0, 0, 0}, {"Key4600: -1 (mode:4 submode:1 step:2)"}, 2},
        {"COM masks", {0, 0, 3, 0, 0, 0}, 0x20000000, {0, 0, 3, 0, 0, 0}, {"Key0100: -1 (mode:0 submode:0 step:1)"}, 2},
        {"XPDR step mask 3",
         {6, 1, 3, 0, 0, 0},
         0x20000001,
         {6, 1, 3, 0, 0, 0},
         {"Key6301: -1 (mode:6 submode:0 step:3)"},
         2},
        {"AP encoder",
         {0, 0, 0, 0, 3, 0},
         0x20000038,
         {0, 0, 0, 0, 3, 0},
         {"Key3038: -1 (mode:3 submode:0 step:0)"},
         2},
        {"other encoder ignored", zero, 0x20000002, zero, {}, 0},
        {"submode button",
         {2, 7, 0, 0, 0, 0},
         0x80000003,
         {2, 0, 0, 0, 0, 0},
         {"Key2003: 1 (mode:2 submode:0 step:0)"},
         0},
        {"submode release",
         {2, 7, 0, 0, 0, 0},
         0x40000003,
         {2, 7, 0, 0, 0, 0},
         {"Key2003: 0 (mode:2 submode:0 step:0)"},
         0},
        {"step button", {0, 0, 3, 0, 0, 0}, 0x80000002, zero, {}, 0},
        {"step release ignored", {0, 0, 3, 0, 0, 0}, 0x40000002, {0, 0, 3, 0, 0, 0}, {}, 0},
        {"direct NAV1", {0, 0, 3, 0, 0, 0}, 0x8000001A, {2, 0, 0, 0, 0, 0}, {}, 0},
        {"direct release ignored", zero, 0x4000001A, zero, {}, 0},
        {"direct AP", zero, 0x8000002B, {0, 0, 0, 0, 3, 0}, {}, 0},
        {"bit 16 ignored", zero, 0x80010005, zero, {"Key0005: 1 (mode:0 submode:0 step:0)"}, 0},
        {"button 64 ignored", zero, 0x80000040, zero, {}, 0},
        {"switch button",
         {0, 0, 0, 0, 0, 2},
         0x40000009,
         {0, 0, 0, 0, 0, 2},
         {"Key2009: 0 (mode:2 submode:0 step:0)"},
         0},
        {"AP key button",
         {0, 0, 0, 0, 5, 0},
         0x8000003A,
         {0, 0, 0, 0, 5, 0},
         {"Key503A: 1 (mode:5 submode:0 step:0)"},
         0},
        {"ignored buttons", zero, 0x80000010, zero, {}, 0},
        {"plain button",
         {3, 1, 2, 0, 4, 1},
         0x8000003F,
         {3, 1, 2, 0, 4, 1},
         {"Key003F: 1 (mode:0 submode:0 step:0)"},
         0},
    };
    for (auto &c : cases) {
        auto keys = decode(c.before, c.word);
        EXPECT_EQ(current(), c.after) << c.what;
        EXPECT_EQ(keys, c.keys) << c.what;
        EXPECT_EQ(brightness_commands(), c.brightness) << c.what;
    }
}

TEST_F(decoder, brightness_up_then_down_after_an_encoder_step)
{
    decode({0, 0, 0, 0, 0, 0}, 0x20000001);
    // This is a copy, and the size is asserted before the elements are read because indexing a
    // shorter log would be out of bounds.
    auto log = xphost::command_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].name, "sim/instruments/panel_bright_up");
    EXPECT_EQ(log[1].name, "sim/instruments/panel_bright_down");
    EXPECT_EQ(log[0].what, xphost::phase::once);
}

TEST_F(decoder, step_button_cycles_through_four_steps)
{
    // The state is set once and the words go straight to on_input_event(): decode() would put the
    // step back before each press, and nothing would accumulate.
    panel_state_set(&tavu_live_board()->panel, 0, 0, 0, 0, 0, 0);
    std::vector<int> steps;
    for (int i = 0; i < 4; i++) {
        on_input_event(0x80000002);
        steps.push_back(get_rb_step(&tavu_live_board()->panel));
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 0}));
}

}  // namespace

namespace {

// The decoder's record of one event word, formed once: what the dispatch,
// the status window and the event log all read. Decoding issues nothing to
// the simulator itself; the brightness commands are the caller's, where the
// record asks for them.
TEST_F(decoder, an_event_is_decoded_once_into_one_record)
{
    const struct {
        uint32_t word;
        state before;
        // Rows with 0 here carry zeros in the key columns only as filler; those are not compared.
        // The brightness column is a flag in the record, 1 where event_table counts two commands.
        int has_key;
        int32_t key_state, key_code, mode, submode, step;
        int brightness;
    } cases[] = {
        {0x20000001, {4, 5, 2, 0, 0, 0}, 1, -1, 0x4601, 4, 1, 2, 1},
        {0x20000039, {0, 0, 0, 0, 3, 0}, 1, -1, 0x3039, 3, 0, 0, 1},
        {0x80000003, {2, 1, 1, 0, 0, 0}, 1, 1, 0x2003, 2, 0, 0, 0},
        {0x80000009, {0, 0, 0, 0, 0, 2}, 1, 1, 0x2009, 2, 0, 0, 0},
        {0x80000019, {0, 0, 3, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
        {0x00000101, {3, 0, 0, 0, 3, 0}, 0, 0, 0, 0, 0, 0, 0},
        {0x10000001, {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        xphost::clear_command_log();
        panel_state_set(&tavu_live_board()->panel, c.before.rb, c.before.sub, c.before.step, c.before.dme, c.before.ap,
                        c.before.sw);
        const panel_event e = panel_take_event(&tavu_live_board()->panel, c.word);
        EXPECT_EQ(e.word, c.word);
        EXPECT_EQ(e.control, c.word & 0xFFFF);
        EXPECT_EQ(e.cls, c.word >> 28);
        EXPECT_EQ(e.has_key, c.has_key);
        EXPECT_EQ(e.brightness, c.brightness);
        if (c.has_key) {
            EXPECT_EQ(e.state, c.key_state);
            EXPECT_EQ(e.key_code, c.key_code);
            EXPECT_EQ((std::vector<int>{e.mode, e.submode, e.step}), (std::vector<int>{c.mode, c.submode, c.step}));
        }
        EXPECT_EQ(e.before.rb_mode, c.before.rb);
        // The record's after state must equal what the panel holds once the call has returned, so
        // these are compared with the live getters instead of a column of the table.
        EXPECT_EQ(e.after.rb_mode, get_rb_mode(&tavu_live_board()->panel));
        EXPECT_EQ(e.after.rb_submode, get_rb_submode(&tavu_live_board()->panel));
        EXPECT_EQ(e.after.rb_step, get_rb_step(&tavu_live_board()->panel));
        EXPECT_EQ(e.after.ap_mode, get_ap_mode(&tavu_live_board()->panel));
        EXPECT_TRUE(xphost::command_log().empty());
        // Three rows press a button and no row releases one, so presses are dropped here before
        // the next row starts.
        panel_presses_forget(&tavu_live_board()->panel);
    }
}

}  // namespace
