// The frame loops' schedule: which call comes at which dot of which line.
#include <gtest/gtest.h>

#include <algorithm>

#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "core/settings.h"
#include "host/headless_host.h"
#include "host/host.h"
#include "ppu/ppu.h"
#include "tests/loops/doubles.h"
#include "tests/support/images.h"
#include "tests/support/recording_board.h"
#include "tests/support/test_machine.h"

namespace {

// An idle program: JMP to itself at $8000 (I clear) or, at $8100, SEI and
// a JMP to itself. The interrupt handlers write the sound unit (a recorded
// call) and return.
TestImage IdleImage() {
    TestImage image(1, 1);
    image.Put(0x8000, {0x4C, 0x00, 0x80});
    image.Put(0x8010, {0x8D, 0x00, 0x40, 0x40});  // NMI: STA $4000; RTI
    image.Put(0x8020, {0x8D, 0x01, 0x40, 0x40});  // IRQ: STA $4001; RTI
    image.Put(0x8100, {0x78, 0x4C, 0x01, 0x81});  // SEI; JMP $8101
    image.SetVectors(0x8010, 0x8000, 0x8020);
    return image;
}

// The recording board, its line hook recorded with the vertical-blank bit
// it sees.
struct LoopRun {
    explicit LoopRun(bool pal = false, Mapper::LineClock clock = Mapper::kClockAfterDot260) {
        if (pal) {
            SettingsAccess s;
            s.Write(keys::kMode, true);
        }
        EXPECT_TRUE(t.Build(IdleImage()));
        board = t.InstallBoard(new RecordingBoard);
        board->lineClock = clock;
        board->onClock = [this] {
            RecordLoopEvent("hook");
            vblankAtHook.push_back(g_machine->o_ppu->registers[2] & 0x80);
        };
        g_loopEvents.clear();
        g_apuWriteTimes.clear();
    }
    ~LoopRun() {
        SettingsAccess s;
        s.Write(keys::kMode, false);
    }
    // Events of frame `frame` (0-based), with the dots of that frame.
    std::vector<LoopEvent> Frame(int frame) const {
        std::vector<LoopEvent> out;
        int seen = 0;
        for (const LoopEvent& e : g_loopEvents) {
            if (seen == frame && e.name != "apuEndFrame") out.push_back(e);
            if (e.name == "apuEndFrame") ++seen;
        }
        return out;
    }
    TestMachine t;
    RecordingBoard* board;
    std::vector<int> vblankAtHook;
};

std::vector<LoopEvent> Line(const std::vector<LoopEvent>& events, int line) {
    std::vector<LoopEvent> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [&](const LoopEvent& e) { return e.line == line && e.name != "apuWrite"; });
    return out;
}

int LastDot(const std::vector<LoopEvent>& events) { return events.back().dot; }

}  // namespace

void PrintTo(const LoopEvent& e, std::ostream* os) { *os << "{" << e.name << ", line " << e.line << ", dot " << e.dot << "}"; }

namespace {

}  // namespace

TEST(FrameLoops, ScanlineLoopScheduleNtsc) {
    LoopRun run;
    run.t.RunFrames(2);
    const std::vector<LoopEvent> even = run.Frame(0), odd = run.Frame(1);
    // Frame 0 starts with the long line 0; line 240 and later are one dot
    // earlier on the odd frame.
    struct Case { int line; std::vector<LoopEvent> expected; };
    const Case cases[] = {
        {0, {{"render", 0, 0}, {"incrementY", 0, 256}, {"hook", 0, 260}, {"apuSync", 0, 341}}},
        {1, {{"backdrop", 1, 341}, {"render", 1, 341}, {"incrementY", 1, 592}, {"hook", 1, 601}, {"apuSync", 1, 682}}},
        {239, {{"backdrop", 239, 81499}, {"render", 239, 81499}, {"incrementY", 239, 81750}, {"hook", 239, 81759}, {"apuSync", 239, 81840}}},
        {240, {{"hook", 240, 82100}, {"apuSync", 240, 82181}}},
        {241, {{"apuSync", 241, 82522}}},
        {242, {{"hook", 242, 82863}, {"apuSync", 242, 82863}}},
        {261, {{"hook", 261, 89342}, {"apuSync", 261, 89342}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        EXPECT_EQ(Line(even, c.line), c.expected);
        std::vector<LoopEvent> shifted = c.expected;
        for (LoopEvent& e : shifted)
            if (e.dot > 260) e.dot -= 1;  // line 0 ends one dot early on the odd frame
        EXPECT_EQ(Line(odd, c.line), shifted);
    }
    EXPECT_EQ(LastDot(even), 89342);
    EXPECT_EQ(LastDot(odd), 89341);
    EXPECT_EQ(run.t.host.framesPresented, 2);
}

TEST(FrameLoops, ScanlineLoopSchedulePal) {
    LoopRun run(true);
    run.t.RunFrames(2);
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<LoopEvent> events = run.Frame(frame);
        EXPECT_EQ(Line(events, 0), (std::vector<LoopEvent>{
                                       {"render", 0, 0}, {"incrementY", 0, 256}, {"hook", 0, 260}, {"apuSync", 0, 341}}));
        EXPECT_EQ(Line(events, 241), (std::vector<LoopEvent>{{"apuSync", 241, 242 * 341}}));
        EXPECT_EQ(Line(events, 311), (std::vector<LoopEvent>{{"hook", 311, 106392}, {"apuSync", 311, 106392}}));
        EXPECT_EQ(LastDot(events), 106392);
    }
}

TEST(FrameLoops, AccurateLoopSchedule) {
    LoopRun run;
    run.t.machine.o_ppu->accuracy = true;  // as the setting makes it for this loop
    run.t.machine.running = 1;
    run.t.machine.o_cpu->RunFramesAccurate();  // Escape after the first frame
    std::vector<LoopEvent> events = run.Frame(0);
    struct Case { int line; std::vector<LoopEvent> expected; };
    const Case cases[] = {
        {0, {{"accurateLine", 0, 0}, {"hook", 0, 260}, {"apuSync", 0, 341}}},
        {1, {{"accurateLine", 1, 341}, {"hook", 1, 601}, {"apuSync", 1, 682}}},
        {239, {{"accurateLine", 239, 81499}, {"hook", 239, 81759}, {"apuSync", 239, 81840}}},
        {240, {{"hook", 240, 82100}, {"apuSync", 240, 82181}}},
        {241, {{"apuSync", 241, 82522}}},
        {242, {{"hook", 242, 82863}, {"apuSync", 242, 82863}}},
        {261, {{"hook", 261, 89261}, {"apuSync", 261, 89342}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        EXPECT_EQ(Line(events, c.line), c.expected);
    }
}

// A board that asks for its hook at the end of the visible lines gets it
// after the line's sound sync there, and where every board gets it on the
// other lines.
TEST(FrameLoops, LineEndHookOfTheScanlineLoop) {
    LoopRun run(false, Mapper::kClockAtLineEnd);
    run.t.RunFrames(1);
    const std::vector<LoopEvent> events = run.Frame(0);
    struct Case { int line; std::vector<LoopEvent> expected; };
    const Case cases[] = {
        {0, {{"render", 0, 0}, {"incrementY", 0, 256}, {"apuSync", 0, 341}, {"hook", 0, 341}}},
        {1, {{"backdrop", 1, 341}, {"render", 1, 341}, {"incrementY", 1, 592}, {"apuSync", 1, 682}, {"hook", 1, 682}}},
        {239, {{"backdrop", 239, 81499}, {"render", 239, 81499}, {"incrementY", 239, 81750}, {"apuSync", 239, 81840}, {"hook", 239, 81840}}},
        {240, {{"hook", 240, 82100}, {"apuSync", 240, 82181}}},
        {261, {{"hook", 261, 89342}, {"apuSync", 261, 89342}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        EXPECT_EQ(Line(events, c.line), c.expected);
    }
}

TEST(FrameLoops, VerticalBlankNmiAndStatusBit) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "NMI enabled" : "NMI disabled");
        LoopRun run;
        run.t.machine.o_ppu->registers[0] = enabled ? 0x80 : 0;
        run.t.RunFrames(1);
        if (enabled) {
            // Taken at the first boundary after dot 82187 of line 241: the
            // entry (7 cycles) and the handler's store (4) come before its write.
            ASSERT_EQ(g_apuWriteTimes.size(), 1u);
            int t = g_apuWriteTimes[0] - 82187 * 16;
            EXPECT_GE(t, (7 + 4) * 48);
            EXPECT_LT(t, (7 + 4 + 3) * 48);
        } else {
            EXPECT_TRUE(g_apuWriteTimes.empty());
        }
        // The status bit is seen from line 242 on, by every hook up to the
        // pre-render line's, which comes after the register is cleared.
        const std::vector<int>& seen = run.vblankAtHook;
        ASSERT_EQ(seen.size(), 241u + 19u + 1u);
        EXPECT_EQ(std::count(seen.begin(), seen.begin() + 241, 0), 241);
        EXPECT_EQ(std::count(seen.begin() + 241, seen.end() - 1, 0x80), 19);
        EXPECT_EQ(seen.back(), 0);
    }
}

TEST(FrameLoops, TraceBannersOfOneFrame) {
    struct Case { bool accurate; int newFrame, visible, hblank, vblank, blank; };
    for (const Case& c : {Case{false, 1, 239, 240, 1, 20}, Case{true, 1, 240, 1, 1, 20}}) {
        SCOPED_TRACE(c.accurate ? "accurate loop" : "scanline loop");
        LoopRun run;
        Cpu2A03::SetTracing(1);
        run.t.log.text.clear();
        run.t.machine.running = 1;
        run.t.machine.o_ppu->accuracy = c.accurate;
        if (c.accurate)
            run.t.machine.o_cpu->RunFramesAccurate();
        else
            run.t.machine.o_cpu->RunFramesFast();
        Cpu2A03::SetTracing(0);
        const std::string& text = run.t.log.text;
        // Banners that start a line (the visible-line one is a suffix of the
        // blank-line one's start).
        auto count = [&](const std::string& needle) {
            int n = 0;
            for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
                if (at == 0 || text[at - 1] == '\n') ++n;
            return n;
        };
        EXPECT_EQ(count("--------------------------------- PROCESSING *__NEW FRAME* -----------------------------------\r\n"), c.newFrame);
        EXPECT_EQ(count("---------------------- PROCESSING *SCANLINE* #"), c.visible);
        EXPECT_EQ(count("--------------------------------- PROCESSING *HBLANK* #"), c.hblank);
        EXPECT_EQ(count("----------------------------------- PROCESSING *VBLANK* ------------------------------------\r\n"), c.vblank);
        EXPECT_EQ(count("------------------------------- PROCESSING *SCANLINE* #"), c.blank);
        EXPECT_NE(text.find("---------------------- PROCESSING *SCANLINE* #007 ---------------------\r\n"), std::string::npos);
        EXPECT_NE(text.find("------------------------------- PROCESSING *SCANLINE* #261 ---------------------------------\r\n"), std::string::npos);
    }
}

TEST(FrameLoops, PauseThenStopEndsTheRun) {
    LoopRun run;
    run.t.machine.paused = 1;
    int polls = 0;
    run.t.host.onPoll = [&](HeadlessHost& h) {
        // Escape is ignored while paused; only the stop ends the wait.
        h.keys[static_cast<int>(HostKey::Escape)] = true;
        if (++polls == 5) run.t.machine.Stop();
    };
    run.t.machine.running = 1;
    run.t.machine.RunFrames();
    EXPECT_GE(polls, 5);
    // The frame that began completes, then the cleared run word ends the loop.
    EXPECT_EQ(run.t.host.framesPresented, 1);
}

TEST(RunDots, SoundInterruptEndsTheSlice) {
    struct Case { const char* name; uint16_t start; int16_t irqEnabled; bool expectIrq; };
    const Case cases[] = {
        {"I clear", 0x8000, 1, true},
        {"I set", 0x8100, 1, false},
        {"sound interrupts off", 0x8000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRun run;
        Cpu& cpu = *run.t.machine.o_cpu;
        cpu.apuIrqEnabled = c.irqEnabled;
        Cpu2A03::regPc = c.start;
        run.t.machine.apu.earliestIrqTime = 100;  // processor cycles
        cpu.RunDots(1000);
        EXPECT_GE(Cpu2A03::cycleCount, 16000);
        if (c.expectIrq) {
            ASSERT_EQ(g_apuWriteTimes.size(), 1u);
            // The slice ends at cycle 100 (plus what the last JMP carried
            // over), then the entry and the handler's store are charged.
            int t = g_apuWriteTimes[0] - 100 * 48;
            EXPECT_GE(t, (7 + 4) * 48);
            EXPECT_LT(t, (7 + 4 + 3) * 48);
        } else {
            EXPECT_TRUE(g_apuWriteTimes.empty());
            EXPECT_EQ(Cpu2A03::irqRequest, 0);
        }
    }
}

TEST(RunDots, FrameEndRebasesAndKeepsTheOvershoot) {
    LoopRun run;
    Cpu& cpu = *run.t.machine.o_cpu;
    cpu.RunDots(341);
    int32_t over = Cpu2A03::cycleCount - cpu.frameTime;
    EXPECT_GE(over, 0);
    EXPECT_LT(over, 3 * 48);
    cpu.EndFrame(cpu.frameTime);
    EXPECT_EQ(cpu.frameTime, 0);
    EXPECT_EQ(Cpu2A03::cycleCount, over);
}
