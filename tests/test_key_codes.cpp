// The key codes of the built module against the plugin's decoder as the tools
// use it: the module, loaded as the simulator loads it, is driven from a
// pseudo-terminal through every radio and autopilot selector position, cursor
// step, submode and switch mode, and every key line it logs ("Key...: ...")
// must be the one the tools compute for that event in that state: the
// decoder's own function (panel_decode), the checker's --key, and the
// virtual panel's key view.
#include "key_codes.h"
#include "learn.h"
#include "key_view.h"
#include "panel_proto.h"
#include "plugin_host.h"
#include "sim_env.h"
#include "xphost.h"

#include "panel/decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace testenv;

namespace {

struct key_codes : ::testing::Test {
    sim_folder sim;
    pty_panel pty;
    plugin_host::module m;
    panel_state model{};                // the module's state as the tools follow it
    std::vector<std::string> expected;  // the key lines the tools predict, in order
    int frames = 0;

    void SetUp() override
    {
        xphost::reset();
        plugin_host::lay_out_folder(
            sim.root, "[mode]\nlog = on\n[debug]\nkeyinfo = on\n[serial]\nport = " + pty.slave_path + "\n");
        std::string error;
        ASSERT_TRUE(plugin_host::load(TAVU_MODULE_PATH, &m, &error)) << error;
        char a[256], b[256], c[256];
        ASSERT_EQ(m.start(a, b, c), 1);
        ASSERT_EQ(m.enable(), 1);
        panel_state_put(key_view::state(), model);  // the key view follows the test process's own copy of the state
    }
    void TearDown() override
    {
        m.disable();
        m.stop();
        EXPECT_TRUE(plugin_host::unload(&m));
    }

    // Sends WORD; the reply to its frame comes before the module decodes it,
    // as with the real panel; then one cycle takes the frame.
    void send(uint32_t word)
    {
        pty.send_event(word);
        ASSERT_TRUE(reply_complete(pty.read_reply())) << std::hex << word;
        xphost::run_cycle(1.0f / 60);
        frames++;

        const panel_decoded d = panel_decode(panel_state_replied(model), word);
        if (d.has_key) {
            char line[80];
            std::snprintf(line, sizeof line, "Key%04X: %d (mode:%d submode:%d step:%d)",
                          static_cast<unsigned>(d.key_code), d.state, d.mode, d.submode & 1, d.step);
            expected.push_back(line);
        }
        // The checker's --key and the key view give the same code for it.
        key_origin o;
        const bool checker_key = key_from_event(word, model, &o);
        EXPECT_EQ(checker_key, d.has_key != 0) << std::hex << word;
        if (checker_key) {
            EXPECT_EQ(o.decoded.key_code, d.key_code) << std::hex << word;
        }
        const auto view = key_view::event(word);
        EXPECT_EQ(view.size(), d.has_key ? 1u : 0u) << std::hex << word;
        if (!view.empty()) {
            EXPECT_EQ(view[0].code, d.key_code) << std::hex << word;
        }
        model = d.after;
    }
    void selectors(int radio, int ap, int sw) { send(panel::selector_word({radio, ap, sw})); }
    void step_to(int step)
    {
        for (int i = 0; i < 4 && panel_state_replied(model).rb_step != step; i++)
            send(panel::press_word(panel::CTL_STEP));
    }
    void submode_to(int sub)
    {
        for (int i = 0; i < 8 && (model.rb_submode & 1) != sub; i++) {
            send(panel::press_word(panel::CTL_SUBMODE));
            send(panel::release_word(panel::CTL_SUBMODE));
        }
    }

    std::vector<std::string> logged() const
    {
        std::vector<std::string> keys;
        for (auto &l : sim.log())
            if (l.rfind("Key", 0) == 0)
                keys.push_back(l);
        return keys;
    }
};

TEST_F(key_codes, the_module_sends_the_codes_the_tools_compute)
{
    // Radio: every selector position, step and submode, both knob directions
    // (in ADF the display's step rule applies, in "settings" no key is sent).
    for (int rb = 0; rb <= 8; rb++)
        for (int sub = 0; sub < 2; sub++)
            for (int step = 0; step < 4; step++) {
                selectors(rb, 3, 0);
                submode_to(sub);
                step_to(step);
                send(panel::encoder_word(panel::CTL_RADIO_UP));
                send(panel::encoder_word(panel::CTL_RADIO_DOWN));
            }
    // The direct radio mode buttons put the step back to 0.
    for (int button = 24; button <= 31; button++) {
        send(panel::press_word(button));
        send(panel::release_word(button));
        send(panel::encoder_word(panel::CTL_RADIO_UP));
    }
    // Autopilot: every selector position (and the direct buttons), its knob
    // and its button.
    for (int ap = 0; ap <= 8; ap++) {
        selectors(0, ap, 0);
        for (uint32_t w :
             {panel::encoder_word(56), panel::encoder_word(57), panel::press_word(58), panel::release_word(58)})
            send(w);
    }
    for (int button = 40; button <= 47; button++) {
        send(panel::press_word(button));
        send(panel::encoder_word(57));
    }
    // Every switch mode, with every control pressed and released.
    for (int sw = 0; sw < 4; sw++) {
        selectors(2, 1, sw);
        for (int control = 0; control < 64; control++) {
            if (control == panel::CTL_STEP || control == panel::CTL_SUBMODE || (control >= 24 && control <= 31) ||
                (control >= 40 && control <= 47))
                continue;  // state changes, driven above
            send(panel::press_word(control));
            send(panel::release_word(control));
        }
    }

    // The plugin's log may be written after the line's call: wait for the count.
    EXPECT_TRUE(wait_for([&] { return logged().size() >= expected.size(); }, 10000));
    const auto got = logged();
    ASSERT_EQ(got.size(), expected.size()) << frames << " frames";
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], expected[i]) << "key line " << i;

    // Known codes among them: COM1 kilohertz step 1 knob up; ADF with the
    // cursor at 0 is sent as step 1; the gear button; a switch-mode button.
    for (const char *line : {"Key0101: -1 (mode:0 submode:0 step:1)", "Key4101: -1 (mode:4 submode:0 step:1)",
                             "Key4501: -1 (mode:4 submode:1 step:1)", "Key0005: 1 (mode:0 submode:0 step:0)",
                             "Key3009: 0 (mode:3 submode:0 step:0)", "Key803A: 1 (mode:8 submode:0 step:0)"})
        EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line;
    for (const char *line : {"Key4001: -1 (mode:4 submode:0 step:0)", "Key4401: -1 (mode:4 submode:1 step:0)"})
        EXPECT_EQ(std::find(got.begin(), got.end(), line), got.end()) << line;

    // Learning from the module's own log gives a section for every code it
    // sent, once each, named by the control that sends it.
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    EXPECT_EQ(learn_log(out, sim.root + "/Resources/plugins/tavu_quintrel.log", ""), 0);
    std::fclose(out);
    const std::string learned(buf, len);
    std::free(buf);
    for (auto &l : got) {
        std::string section = "[";
        section.append(l, 0, 7).append("]\n");
        EXPECT_NE(learned.find(section), std::string::npos) << l;
    }
    EXPECT_NE(learned.find("key code 4101: an encoder step, radio knob up, radio selector ADF, step 1, submode 0"),
              std::string::npos)
        << learned;
    EXPECT_NE(learned.find("key code 3009: a press, button 9 (hex 09) pressed, switch mode 3"), std::string::npos);

    // Every code the module sent is one the checker knows the panel produces.
    const auto &producible = producible_codes();
    for (auto &l : got) {
        unsigned code = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "Key%4X", &code), 1) << l;
        EXPECT_TRUE(producible.count(static_cast<int32_t>(code))) << l;
    }
}

}  // namespace

namespace {

// Two boards: the module logs board 2's key lines with the board's mark, and
// learning from its log names the board each code came from and compares
// it with that board's records only.
TEST(key_codes_boards, learning_names_the_board_of_each_logged_code)
{
    xphost::reset();
    sim_folder sim;
    pty_panel one, two;
    plugin_host::lay_out_folder(sim.root, "[mode]\nlog = on\n[debug]\nkeyinfo = on\n[serial]\nport = " +
                                              one.slave_path + "\n[serial2]\nport = " + two.slave_path +
                                              "\n[Key0005]\nmode = command\ncommand = sim/a\n"
                                              "[Board2.Key0030 hold]\nmode = command\ncommand = sim/b\n");
    plugin_host::module m;
    std::string error;
    ASSERT_TRUE(plugin_host::load(TAVU_MODULE_PATH, &m, &error)) << error;
    char a[256], b[256], c[256];
    ASSERT_EQ(m.start(a, b, c), 1);
    ASSERT_EQ(m.enable(), 1);
    for (auto [pty, word] : {std::pair<const pty_panel *, uint32_t>{&two, panel::press_word(48)},
                             {&two, panel::release_word(48)},
                             {&one, panel::press_word(48)},
                             {&two, panel::encoder_word(panel::CTL_RADIO_UP)}}) {
        pty->send_event(word);
        ASSERT_TRUE(reply_complete(pty->read_reply())) << std::hex << word;
        xphost::run_cycle(1.0f / 60);
    }
    auto logged = [&](const std::string &line) {
        const auto l = sim.log();
        return std::find(l.begin(), l.end(), line) != l.end();
    };
    EXPECT_TRUE(wait_for([&] { return logged("Board2.Key0001: -1 (mode:0 submode:0 step:0)"); }, 10000));
    EXPECT_TRUE(logged("Board2.Key0030: 1 (mode:0 submode:0 step:0)"));
    EXPECT_TRUE(logged("Key0030: 1 (mode:0 submode:0 step:0)"));
    m.disable();
    m.stop();
    EXPECT_TRUE(plugin_host::unload(&m));

    char *buf = nullptr;
    size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    EXPECT_EQ(learn_log(out, sim.root + "/Resources/plugins/tavu_quintrel.log", ""), 0);
    std::fclose(out);
    const std::string learned(buf, len);
    std::free(buf);
    const std::string ini = sim.root + "/Resources/plugins/tavu_quintrel.ini";
    for (const std::string &told : std::vector<std::string>{
             "key code 0030 of board 2: a press, button 48 (hex 30) pressed\n  (mode 0, submode bit 0, step 0, "
             "control 48 (hex 30))\n  already bound in " +
                 ini + ": [Board2.Key0030 hold] on line 13 (command sim/b)\n[Board2.Key0030]\n",
             "key code 0030: a press, button 48 (hex 30) pressed\n  (mode 0, submode bit 0, step 0, control 48 (hex "
             "30))\n[Key0030]\n",
             "key code 0001 of board 2: an encoder step, radio knob up, radio selector COM1, step 0",
         })
        EXPECT_NE(learned.find(told), std::string::npos) << told << "\n" << learned;
}

}  // namespace
