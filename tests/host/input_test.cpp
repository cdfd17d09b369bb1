// The controller: $4016 serial reads through the bus, the key and joystick
// mapping, and the hotkeys, driven by the headless host's key fields.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/bus.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/state_slot.h"
#include "host/graphics.h"
#include "host/headless_host.h"
#include "host/host.h"
#include "host/input.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/test_machine.h"

namespace {

// A built machine whose keys only the test sets.
class InputTest : public testing::Test {
protected:
    void SetUp() override {
        TestImage image;
        image.SetVectors(0x8000, 0x8000, 0x8000);
        ASSERT_TRUE(t.Build(image));
        t.host.onPoll = nullptr;
    }
    void TearDown() override { Cpu2A03::SetTracing(0); }

    void Hold(const std::vector<HostKey>& keys, bool alt = false, bool ctrl = false) {
        t.host.keys.fill(false);
        for (HostKey k : keys) t.host.keys[static_cast<size_t>(k)] = true;
        t.host.alt = alt;
        t.host.ctrl = ctrl;
    }
    // Holds the keys that press exactly these buttons, and polls.
    void HoldButtons(uint8_t buttons) {
        static const HostKey kKeys[8] = {HostKey::S,  HostKey::A,    HostKey::Space, HostKey::Enter,
                                         HostKey::Up, HostKey::Down, HostKey::Left,  HostKey::Right};
        t.host.keys.fill(false);
        // Up and Left win over their opposites, so those pairs are left out.
        for (int bit = 0; bit < 8; ++bit)
            if (buttons & (1 << bit)) t.host.keys[static_cast<size_t>(kKeys[bit])] = true;
        t.machine.o_input->Poll();
        ASSERT_EQ(t.machine.o_input->buttons, buttons);
    }

    TestMachine t;
};

struct SerialCase {
    const char* name;
    uint8_t buttons;
    uint8_t laterButtons;  // held from an 'n' in the script on
    // Digits write that value to $4016, 'r' reads it, 'n' polls laterButtons.
    const char* script;
    std::vector<int> reads;
};

TEST_F(InputTest, SerialReadsFollowTheStrobe) {
    const SerialCase cases[] = {
        {"A and Right, nine reads", 0x81, 0, "10rrrrrrrrr", {0x41, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x41, 0x40}},
        {"strobe high reads nothing", 0x5F, 0, "1rrr", {0x40, 0x40, 0x40}},
        {"reads before any strobe", 0x5F, 0, "rr", {0x40, 0x40}},
        {"a low write alone starts shifting", 0x02, 0, "0rr", {0x40, 0x41}},
        {"a second low write starts again at A", 0x01, 0, "10rr0r", {0x41, 0x40, 0x41}},
        {"strobe raised mid-read", 0x0F, 0, "10rr1rr", {0x41, 0x41, 0x40, 0x40}},
        {"only bit 0 of the write counts", 0x01, 0, "10rr3r2r", {0x41, 0x40, 0x40, 0x41}},
        {"each read takes the buttons of its time", 0x01, 0x02, "10rnr", {0x41, 0x41}},
        {"the exhausted register stays silent", 0xAF, 0, "10rrrrrrrrrr", {0x41, 0x41, 0x41, 0x41, 0x40, 0x41, 0x40, 0x41, 0x40, 0x40}},
    };
    MultiHardwareController& bus = *t.machine.o_bus;
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.name);
        HoldButtons(c.buttons);
        // A fresh register each time, as after power-on.
        t.machine.o_input->shifting = 0;
        t.machine.o_input->readIndex = 0;
        std::vector<int> reads;
        for (const char* op = c.script; *op; ++op) {
            if (*op == 'r')
                reads.push_back(bus.Read(0x4016));
            else if (*op == 'n')
                HoldButtons(c.laterButtons);
            else
                bus.Write(0x4016, static_cast<uint8_t>(*op - '0'));
        }
        EXPECT_EQ(reads, c.reads);
    }
}

struct MappingCase {
    const char* name;
    std::vector<HostKey> keys;
    bool joystickPresent;
    JoystickState joystick;
    uint8_t expected;
};

JoystickState Joy(std::initializer_list<int> buttons, bool up = false, bool down = false, bool left = false,
                  bool right = false) {
    JoystickState j;
    for (int b : buttons) j.button[b] = true;
    j.up = up;
    j.down = down;
    j.left = left;
    j.right = right;
    return j;
}

TEST_F(InputTest, KeysAndJoystickMapToButtons) {
    using K = HostKey;
    const MappingCase cases[] = {
        {"each key its button", {K::S, K::A, K::Space, K::Enter}, false, {}, 0x0F},
        {"Up", {K::Up}, false, {}, 0x10},
        {"Down", {K::Down}, false, {}, 0x20},
        {"Left", {K::Left}, false, {}, 0x40},
        {"Right", {K::Right}, false, {}, 0x80},
        {"Up beats Down", {K::Up, K::Down}, false, {}, 0x10},
        {"Left beats Right", {K::Left, K::Right}, false, {}, 0x40},
        {"hotkeys press nothing", {K::P, K::Escape, K::F5, K::F8, K::F12}, false, {}, 0x00},
        {"joystick buttons 1 0 3 4", {}, true, Joy({1, 0, 3, 4}), 0x0F},
        {"joystick button 2 is unused", {}, true, Joy({2}), 0x00},
        {"joystick button 1 alone is A", {}, true, Joy({1}), 0x01},
        {"joystick button 3 alone is Select", {}, true, Joy({3}), 0x04},
        {"joystick opposite directions both count", {}, true, Joy({}, true, true, true, true), 0xF0},
        {"keyboard Up with joystick Down", {K::Up}, true, Joy({}, false, true), 0x30},
        {"keyboard and joystick OR", {K::S}, true, Joy({0}, false, false, false, true), 0x83},
        {"an absent joystick is ignored", {K::Left}, false, Joy({0, 1, 3, 4}, true, true, true, true), 0x40},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        t.host.keys.fill(false);
        for (HostKey k : c.keys) t.host.keys[static_cast<size_t>(k)] = true;
        t.host.joystickPresent = c.joystickPresent;
        t.host.joystick = c.joystick;
        t.machine.o_input->buttons = 0xA5;  // rebuilt from scratch by each poll
        t.machine.o_input->Poll();
        EXPECT_EQ(t.machine.o_input->buttons, c.expected);
    }
}

struct HotkeyCase {
    const char* name;
    std::vector<HostKey> keys;
    bool alt, ctrl;
    int slotBefore;
    bool tracingBefore;
    int result;
    int slotAfter;
    bool reset, tracingAfter, fullscreenToggled, pauseToggled;
};

TEST_F(InputTest, HotkeysActInOrderAndEscapeStopsThem) {
    using K = HostKey;
    const HotkeyCase cases[] = {
        {"nothing held", {}, false, false, 3, false, 0, 3, false, false, false, false},
        {"Escape first, nothing else acts",
         {K::Escape, K::F7, K::F8, K::F10, K::F12, K::Enter, K::P}, true, true, 3, false,
         3, 3, false, false, false, false},
        {"F7 at slot 0 wraps to 7", {K::F7}, false, false, 0, false, 0, 7, false, false, false, false},
        {"F7 steps down", {K::F7}, false, false, 5, false, 0, 4, false, false, false, false},
        {"F8 at slot 7 wraps to 0", {K::F8}, false, false, 7, false, 0, 0, false, false, false, false},
        {"F7 and F8 cancel", {K::F7, K::F8}, false, false, 3, false, 0, 3, false, false, false, false},
        {"F10 resets", {K::F10}, false, false, 0, false, 0, 0, true, false, false, false},
        {"F12 switches tracing on", {K::F12}, false, false, 0, false, 0, 0, false, true, false, false},
        {"F12 switches tracing off", {K::F12}, false, false, 0, true, 0, 0, false, false, false, false},
        // The reset switches tracing off, then F12 switches it on again.
        {"F10 before F12", {K::F10, K::F12}, false, false, 0, true, 0, 0, true, true, false, false},
        {"Alt+Enter toggles fullscreen", {K::Enter}, true, false, 0, false, 0, 0, false, false, true, false},
        {"Enter alone does not", {K::Enter}, false, false, 0, false, 0, 0, false, false, false, false},
        {"Alt alone does not", {}, true, false, 0, false, 0, 0, false, false, false, false},
        {"Ctrl+P toggles the pause", {K::P}, false, true, 0, false, 0, 0, false, false, false, true},
        {"P alone does not", {K::P}, false, false, 0, false, 0, 0, false, false, false, false},
        {"Ctrl alone does not", {}, false, true, 0, false, 0, 0, false, false, false, false},
        {"Alt+Ctrl with Enter and P", {K::Enter, K::P}, true, true, 0, false, 0, 0, false, false, true, true},
    };
    Machine& m = t.machine;
    for (const HotkeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Hold({});
        m.o_input->HandleHotkeys();  // every key up before the press
        m.o_slot->slot = c.slotBefore;
        Cpu2A03::SetTracing(c.tracingBefore ? 1 : 0);
        Cpu2A03::regPc = 0x1234;
        const int16_t fullscreenBefore = m.o_graphics->fullscreen;
        const int16_t pausedBefore = m.paused;
        t.host.keys.fill(false);
        for (HostKey k : c.keys) t.host.keys[static_cast<size_t>(k)] = true;
        t.host.alt = c.alt;
        t.host.ctrl = c.ctrl;

        EXPECT_EQ(m.o_input->HandleHotkeys(), c.result);
        EXPECT_EQ(m.o_slot->slot, c.slotAfter);
        EXPECT_EQ(Cpu2A03::regPc == 0x8000, c.reset);
        EXPECT_EQ(Cpu2A03::IsTracing() != 0, c.tracingAfter);
        EXPECT_EQ(m.o_graphics->fullscreen != fullscreenBefore, c.fullscreenToggled);
        EXPECT_EQ(m.paused != pausedBefore, c.pauseToggled);
    }
}

// Toggles and steps act once per press however long the keys are held (a
// short tap spans several polls); F10 holds the machine in reset.
TEST_F(InputTest, HeldHotkeysActOncePerPress) {
    Machine& m = t.machine;
    m.o_slot->slot = 6;
    const int16_t fullscreenBefore = m.o_graphics->fullscreen;
    const int16_t pausedBefore = m.paused;
    Hold({HostKey::F8, HostKey::Enter, HostKey::P, HostKey::F12}, true, true);
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(m.o_input->HandleHotkeys(), 0);
        EXPECT_EQ(m.o_slot->slot, 7);
        EXPECT_NE(m.o_graphics->fullscreen, fullscreenBefore);
        EXPECT_NE(m.paused, pausedBefore);
        EXPECT_EQ(Cpu2A03::IsTracing(), 1);
    }
    // Alt+Enter also presses Start in the same frame.
    m.o_input->Poll();
    EXPECT_EQ(m.o_input->buttons, 0x08);
    // Released and pressed again: once more.
    Hold({});
    m.o_input->HandleHotkeys();
    Hold({HostKey::F8, HostKey::Enter, HostKey::P, HostKey::F12}, true, true);
    m.o_input->HandleHotkeys();
    m.o_input->HandleHotkeys();
    EXPECT_EQ(m.o_slot->slot, 0);
    EXPECT_EQ(m.o_graphics->fullscreen, fullscreenBefore);
    EXPECT_EQ(m.paused, pausedBefore);
    EXPECT_EQ(Cpu2A03::IsTracing(), 0);
    // Letting go of the modifier ends the press too.
    Hold({HostKey::P}, false, false);
    m.o_input->HandleHotkeys();
    Hold({HostKey::P}, false, true);
    m.o_input->HandleHotkeys();
    EXPECT_NE(m.paused, pausedBefore);

    // F10 resets on every call while held; Escape ends every call.
    Hold({HostKey::F10});
    for (int call = 0; call < 3; ++call) {
        Cpu2A03::regPc = 0x1234;
        m.o_input->HandleHotkeys();
        EXPECT_EQ(Cpu2A03::regPc, 0x8000) << call;
    }
    Hold({HostKey::Escape});
    for (int call = 0; call < 3; ++call) EXPECT_EQ(m.o_input->HandleHotkeys(), 3);
}

struct LatchEvent {
    HostKey key;
    bool down;
    bool ctrl = false, alt = false;
};

// A key pressed and let go so many times, with these modifiers at each press.
std::vector<LatchEvent> Taps(HostKey key, int times, bool ctrl = false, bool alt = false) {
    std::vector<LatchEvent> events;
    for (int n = 0; n < times; ++n) {
        events.push_back({key, true, ctrl, alt});
        events.push_back({key, false});
    }
    return events;
}

std::vector<LatchEvent> operator+(std::vector<LatchEvent> a, const std::vector<LatchEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each press the host latched before a poll acts at that poll however short
// it was, with the modifiers it had. `events` come before the first poll,
// `later` between it and the second; the keys held at each poll are `held`
// and `heldLater`. `during` comes in the middle of the first poll, after its
// first look at the keys or the latch, then after its second, and so on for
// every look it makes; a key pressed there stays held.
TEST_F(InputTest, LatchedPressesEachActAtTheNextPoll) {
    using K = HostKey;
    using Event = LatchEvent;
    struct Case {
        const char* name;
        std::vector<Event> events, later;
        std::vector<HostKey> held, heldLater;
        bool heldCtrl;
        int result;
        int slotStep;
        bool tracing, fullscreen, pause;  // toggled over both polls
        std::vector<Event> during = {};
        bool heldAlt = false;
    };
    const Case cases[] = {
        {"F12 down and up", {{K::F12, true}, {K::F12, false}}, {}, {}, {}, false, 0, 0, true, false, false},
        {"F7 down and up", {{K::F7, true}, {K::F7, false}}, {}, {}, {}, false, 0, -1, false, false, false},
        {"repeats before the poll", {{K::F8, true}, {K::F8, true}, {K::F8, true}, {K::F8, false}}, {}, {}, {},
         false, 0, 1, false, false, false},
        {"repeats across the polls", {{K::F8, true}}, {{K::F8, true}, {K::F8, true}}, {K::F8}, {K::F8}, false, 0, 1,
         false, false, false},
        {"held from the second poll on", {{K::F12, true}}, {}, {}, {K::F12}, false, 0, 0, true, false, false},
        {"pressed again after its release", {{K::F8, true}, {K::F8, false}}, {{K::F8, true}, {K::F8, false}}, {},
         {}, false, 0, 2, false, false, false},
        {"Ctrl as at the press", {{K::P, true, true}, {K::P, false}}, {}, {}, {}, false, 0, 0, false, false, true},
        {"Ctrl held only at the poll", {{K::P, true}, {K::P, false}}, {}, {}, {}, true, 0, 0, false, false, false},
        {"Alt as at the press", {{K::Enter, true, false, true}, {K::Enter, false}}, {}, {}, {}, false, 0, 0, false,
         true, false},
        {"Enter without Alt", {{K::Enter, true}, {K::Enter, false}}, {}, {}, {}, false, 0, 0, false, false, false},
        {"Escape is looked at only while held", {{K::Escape, true}, {K::Escape, false}}, {}, {}, {}, false, 0, 0,
         false, false, false},
        {"a press during a held Escape is dropped", {{K::F12, true}, {K::F12, false}}, {}, {K::Escape}, {}, false, 3,
         0, false, false, false},
        {"F12 pressed during the poll", {}, {}, {}, {K::F12}, false, 0, 0, true, false, false, {{K::F12, true}}},
        {"F8 pressed during the poll", {}, {}, {}, {K::F8}, false, 0, 1, false, false, false, {{K::F8, true}}},
        {"Ctrl+P pressed during the poll", {}, {}, {}, {K::P}, true, 0, 0, false, false, true,
         {{K::P, true, true}}},
        {"Alt+Enter pressed during the poll", {}, {}, {}, {K::Enter}, false, 0, 0, false, true, false,
         {{K::Enter, true, false, true}}, true},
        // Several presses between two polls (frames come slowly under the
        // tracer): each one acts.
        {"F8 twice", Taps(K::F8, 2), {}, {}, {}, false, 0, 2, false, false, false},
        {"F8 three times", Taps(K::F8, 3), {}, {}, {}, false, 0, 3, false, false, false},
        {"F7 three times", Taps(K::F7, 3), {}, {}, {}, false, 0, -3, false, false, false},
        {"F8 twice, the second still held", Taps(K::F8, 1) + std::vector<Event>{{K::F8, true}}, {}, {K::F8},
         {K::F8}, false, 0, 2, false, false, false},
        {"F8 twice, then three times", Taps(K::F8, 2), Taps(K::F8, 3), {}, {}, false, 0, 5, false, false, false},
        {"F12 twice", Taps(K::F12, 2), {}, {}, {}, false, 0, 0, false, false, false},
        {"F12 three times", Taps(K::F12, 3), {}, {}, {}, false, 0, 0, true, false, false},
        {"Alt+Enter twice", Taps(K::Enter, 2, false, true), {}, {}, {}, false, 0, 0, false, false, false},
        {"Alt+Enter three times", Taps(K::Enter, 3, false, true), {}, {}, {}, false, 0, 0, false, true, false},
        {"Ctrl+P twice", Taps(K::P, 2, true), {}, {}, {}, false, 0, 0, false, false, false},
        {"Ctrl+P twice and P once", Taps(K::P, 1, true) + Taps(K::P, 1) + Taps(K::P, 1, true), {}, {}, {}, false,
         0, 0, false, false, false},
        {"Ctrl+P three times", Taps(K::P, 3, true), {}, {}, {}, false, 0, 0, false, false, true},
        {"presses during a held Escape are dropped", Taps(K::F8, 3), {}, {K::Escape}, {}, false, 3, 0, false,
         false, false},
    };
    Machine& m = t.machine;
    auto send = [&](const std::vector<Event>& events) {
        for (const Event& e : events) {
            if (e.down)
                t.host.latch.Press(e.key, e.ctrl, e.alt);
            else
                t.host.latch.Release(e.key);
            t.host.keys[static_cast<size_t>(e.key)] = e.down;
        }
    };
    // Runs the case with `during` after look number `at` (0: none); false
    // when the first poll made fewer looks.
    auto run = [&](const Case& c, int at) {
        Hold({});
        m.o_input->HandleHotkeys();  // every key up before the press
        t.host.latch.Clear();
        m.o_slot->slot = 3;
        Cpu2A03::SetTracing(0);
        const int16_t fullscreenBefore = m.o_graphics->fullscreen;
        const int16_t pausedBefore = m.paused;
        send(c.events);
        Hold(c.held, c.heldAlt, c.heldCtrl);
        int looks = 0;
        t.host.onKeyLook = [&](HeadlessHost&) {
            if (++looks == at) send(c.during);
        };
        EXPECT_EQ(m.o_input->HandleHotkeys(), c.result);
        t.host.onKeyLook = nullptr;
        if (looks < at) return false;
        send(c.later);
        Hold(c.heldLater, c.heldAlt, c.heldCtrl);
        m.o_input->HandleHotkeys();
        EXPECT_EQ(m.o_slot->slot, (3 + c.slotStep) & 7);
        EXPECT_EQ(Cpu2A03::IsTracing() != 0, c.tracing);
        EXPECT_EQ(m.o_graphics->fullscreen != fullscreenBefore, c.fullscreen);
        EXPECT_EQ(m.paused != pausedBefore, c.pause);
        return true;
    };
    for (const Case& c : cases) {
        if (c.during.empty()) {
            SCOPED_TRACE(c.name);
            run(c, 0);
            continue;
        }
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(c.name) + ", after look " + std::to_string(at));
            if (!run(c, at)) break;
        }
    }
}

// The keyboard callback presses on a thread of its own while the emulation
// thread takes: every press is taken once, in one piece with its modifiers.
TEST(KeyLatch, PressesFromAnotherThreadAreTakenOnceEachWithTheirModifiers) {
    if (UsableProcessors() < 2) GTEST_SKIP() << "needs two processors to press and take at once";
    Watchdog watchdog(60);
    KeyLatch latch;
    // The presser goes on until the taker has taken presses a few times, so
    // that the takes fall between the presses even on a busy machine; it
    // waits while too many are untaken, so that no count outgrows its field.
    constexpr int kPresses = 200000, kTakes = 20, kUntaken = 100000;
    std::atomic<int> takes{0}, taken{0};
    std::atomic<bool> done{false};
    int pressed = 0;
    std::thread presser([&] {
        for (; pressed < kPresses || takes < kTakes; ++pressed) {
            while (pressed - taken.load() > kUntaken) std::this_thread::yield();
            latch.Press(HostKey::F8, true, pressed % 2 == 0);
            latch.Release(HostKey::F8);
        }
        done = true;
    });
    int presses = 0, withAlt = 0, split = 0;
    auto take = [&] {
        const KeyLatch::Presses p = latch.Take();
        const int n = p.Count(HostKey::F8);
        presses += n;
        taken += n;
        withAlt += p.CountWithAlt(HostKey::F8);
        if (n) ++takes;
        split += p.CountWithCtrl(HostKey::F8) != n;
    };
    while (!done) take();
    presser.join();
    take();
    EXPECT_EQ(presses, pressed);
    EXPECT_EQ(withAlt, (pressed + 1) / 2);
    EXPECT_EQ(split, 0) << "takes that had a press without its Ctrl";
}

// F5 saves to the current slot and F6 loads it, once per press, before F7
// and F8 move the slot.
TEST_F(InputTest, F5AndF6SaveAndLoadTheCurrentSlotOncePerPress) {
    Machine& m = t.machine;
    m.o_slot->slot = 0;
    (*m.o_ram)[0x10] = 0x11;
    Hold({HostKey::F5, HostKey::F7});
    m.o_input->HandleHotkeys();
    EXPECT_TRUE(std::filesystem::exists(t.dir.File("test.as0")));
    EXPECT_FALSE(std::filesystem::exists(t.dir.File("test.as7")));
    EXPECT_EQ(m.o_slot->slot, 7);
    (*m.o_ram)[0x10] = 0x22;
    m.o_input->HandleHotkeys();  // still held: no second save into slot 7, no step
    EXPECT_FALSE(std::filesystem::exists(t.dir.File("test.as7")));
    EXPECT_EQ(m.o_slot->slot, 7);

    Hold({HostKey::F8});
    m.o_input->HandleHotkeys();
    ASSERT_EQ(m.o_slot->slot, 0);
    Hold({HostKey::F6});
    m.o_input->HandleHotkeys();
    EXPECT_EQ((*m.o_ram)[0x10], 0x11);
    (*m.o_ram)[0x10] = 0x33;
    m.o_input->HandleHotkeys();
    EXPECT_EQ((*m.o_ram)[0x10], 0x33) << "held, F6 loads only once";
}

TEST_F(InputTest, EscapeDoesNotEndAPausedRunButCtrlPLiftsThePause) {
    Machine& m = t.machine;
    int polls = 0;
    t.host.onPoll = [&](HeadlessHost& h) {
        ++polls;
        h.keys.fill(false);
        // Escape throughout, except Ctrl+P at the fifth poll of the pause.
        h.ctrl = polls == 5;
        h.keys[static_cast<size_t>(polls == 5 ? HostKey::P : HostKey::Escape)] = true;
    };
    m.paused = 1;
    m.running = 1;
    m.RunFrames();
    EXPECT_EQ(m.paused, 0);
    EXPECT_EQ(polls, 6);  // five in the pause, one after the frame
    EXPECT_EQ(t.host.framesPresented, 1);
}

}  // namespace
