// The frame sequencer in both modes and regions, the frame interrupt, the
// $4015 read, the register map and the frame end.
#include <gtest/gtest.h>

#include "tests/apu/apu_rig.h"

namespace {

// Square 1's envelope counts quarter-frame clocks (it loops with period
// 1), square 2's length counter counts half-frame clocks.
struct ClockCounter {
    explicit ClockCounter(ApuRig& rig, int time) : rig(rig) {
        rig.Write(time, 0x4015, 0x03);
        rig.Write(time, 0x4000, 0x20);
        rig.Write(time, 0x4003, 0x08);
        rig.Write(time, 0x4004, 0x10);
        rig.Write(time, 0x4007, 0x08);  // 254
    }
    int Quarters() const {
        const SquareChannel& s = rig.apu.square1;
        return s.envelopeStart ? 0 : 16 - s.envelopeLevel;
    }
    int Halves() const { return 254 - rig.apu.square2.lengthCounter; }
    ApuRig& rig;
};

struct StepAt {
    int after;  // cycles after the $4017 write
    bool quarter, half;
};

}  // namespace

TEST(FrameSequencer, StepsOfBothModesAndRegions) {
    struct Case { bool pal; int value; std::vector<StepAt> steps; };
    const Case cases[] = {
        {false, 0x00, {{7457, 1, 0}, {14915, 1, 1}, {22372, 1, 0}, {29830, 1, 1}, {37287, 1, 0}, {44745, 1, 1}}},
        {false, 0x80, {{0, 1, 1}, {7457, 1, 0}, {14915, 1, 1}, {22372, 1, 0}, {29830, 0, 0}, {37287, 1, 1}, {44745, 1, 0}}},
        {true, 0x40, {{8313, 1, 0}, {16626, 1, 1}, {24939, 1, 0}, {33252, 1, 1}, {41565, 1, 0}, {49878, 1, 1}}},
        {true, 0xC0, {{0, 1, 1}, {8313, 1, 0}, {16626, 1, 1}, {24939, 1, 0}, {33252, 0, 0}, {41565, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pal ? "PAL" : "NTSC") << std::hex << ", $4017 = $" << c.value);
        ApuRig rig(c.pal);
        const int w = 1001;  // an odd write time: steps count from the write itself
        ClockCounter count(rig, w);
        rig.Write(w, 0x4017, c.value);
        int quarters = 0, halves = 0;
        for (const StepAt& s : c.steps) {
            // A step is performed by the first catch-up that passes it.
            rig.apu.RunUntil(w + s.after);
            EXPECT_EQ(count.Quarters(), quarters) << "before " << s.after;
            EXPECT_EQ(count.Halves(), halves) << "before " << s.after;
            rig.apu.RunUntil(w + s.after + 1);
            quarters += s.quarter;
            halves += s.half;
            EXPECT_EQ(count.Quarters(), quarters) << "at " << s.after;
            EXPECT_EQ(count.Halves(), halves) << "at " << s.after;
        }
    }
}

TEST(FrameSequencer, AfterResetAFirstSilentStep) {
    for (bool pal : {false, true}) {
        ApuRig rig(pal);
        ClockCounter count(rig, 0);
        const int p = pal ? 8313 : 7457;
        rig.apu.RunUntil(p);
        EXPECT_EQ(count.Quarters(), 0);
        rig.apu.RunUntil(p + 1);
        EXPECT_EQ(count.Quarters(), 1);
        EXPECT_EQ(count.Halves(), 1) << "the step with counter 3";
        EXPECT_EQ(rig.apu.earliestIrqTime, Apu::NoIrq);
        rig.apu.RunUntil(5 * p);
        EXPECT_EQ(rig.Status(5 * p) & 0x40, 0) << "no frame interrupt until $4017 allows it";
    }
}

TEST(FrameSequencer, FrameInterruptInBothRegions) {
    struct Case { bool pal; int value; int flagAfter; };  // 0: never
    const Case cases[] = {{false, 0x00, 29830}, {true, 0x00, 33252}, {false, 0x40, 0},
                          {false, 0x80, 0},     {true, 0xC0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pal ? "PAL" : "NTSC") << std::hex << ", $4017 = $" << c.value);
        ApuRig rig(c.pal);
        const int w = 500;
        rig.Write(w, 0x4017, c.value);
        if (!c.flagAfter) {
            EXPECT_EQ(rig.apu.earliestIrqTime, Apu::NoIrq);
            rig.apu.RunUntil(w + 64000);
            EXPECT_EQ(rig.Status(w + 64000) & 0x40, 0);
            continue;
        }
        // Due one cycle after the step that raises the flag.
        EXPECT_EQ(rig.apu.earliestIrqTime, w + c.flagAfter + 1);
        EXPECT_EQ(rig.notified.back(), w + c.flagAfter + 1);
        EXPECT_EQ(rig.Status(w + c.flagAfter) & 0x40, 0);
        rig.apu.RunUntil(w + c.flagAfter + 1);
        EXPECT_EQ(rig.apu.earliestIrqTime, 0) << "asserted until read";
        EXPECT_EQ(rig.Status(w + c.flagAfter + 1) & 0x40, 0x40);
        EXPECT_EQ(rig.Status(w + c.flagAfter + 2) & 0x40, 0) << "the read cleared it";
        // The next one comes a whole sequence later.
        EXPECT_EQ(rig.apu.earliestIrqTime, w + 2 * c.flagAfter + 1);
    }
}

TEST(FrameSequencer, InhibitingKeepsARaisedFlagReadable) {
    for (int value : {0x40, 0x80, 0xC0}) {
        ApuRig rig;
        rig.Write(0, 0x4017, 0x00);
        rig.apu.RunUntil(29831);
        ASSERT_EQ(rig.apu.earliestIrqTime, 0);
        rig.Write(29900, 0x4017, value);
        EXPECT_EQ(rig.apu.earliestIrqTime, Apu::NoIrq) << "no longer asserted";
        EXPECT_EQ(rig.Status(29901) & 0x40, 0x40);
        EXPECT_EQ(rig.Status(29902) & 0x40, 0);
    }
}

TEST(FrameSequencer, StatusBits) {
    ApuRig rig;
    rig.Write(0, 0x4015, 0x1F);  // the DMC's one-byte sample ends at its fetch
    EXPECT_EQ(rig.Status(0), 0x00);
    rig.Write(0, 0x4003, 0x08);
    rig.Write(0, 0x400B, 0x08);
    EXPECT_EQ(rig.Status(0), 0x05);
    rig.Write(0, 0x4010, 0x8F);
    rig.Write(0, 0x4013, 0x01);
    rig.Write(0, 0x4015, 0x1F);  // the ended sample's byte still waits: no fetch
    EXPECT_EQ(rig.Status(0), 0x15) << "bytes remain";
    EXPECT_EQ(rig.apu.dmc.lengthCounter, 17);
    rig.Write(1, 0x4015, 0x1F);  // already enabled: not restarted
    EXPECT_EQ(rig.apu.dmc.lengthCounter, 16) << "the waiting byte went in at 0, the next was fetched";
    rig.Write(2, 0x4017, 0x00);
    rig.apu.RunUntil(29833);
    EXPECT_EQ(rig.Status(29833), 0xC5) << "frame flag, DMC flag, never bit 5";
    EXPECT_EQ(rig.Status(29833), 0x85) << "the read clears only the frame flag";
}

TEST(FrameSequencer, RegisterMapAndCatchUps) {
    ApuRig rig;
    // Outside $4000-$4017 nothing happens, not even a catch-up.
    rig.Write(500, 0x3FFF, 0xFF);
    rig.Write(500, 0x4018, 0xFF);
    EXPECT_EQ(rig.apu.lastTime, 0);
    // $4014 and $4016 only catch up.
    rig.Write(600, 0x4014, 0xFF);
    EXPECT_EQ(rig.apu.lastTime, 600);
    rig.Write(700, 0x4016, 0xFF);
    EXPECT_EQ(rig.apu.lastTime, 700);
    // Each block goes to its channel with the full index.
    rig.Write(700, 0x4006, 0x34);
    rig.Write(700, 0x400A, 0x56);
    rig.Write(700, 0x400E, 0x03);
    rig.Write(700, 0x4012, 0x01);
    EXPECT_EQ(rig.apu.square2.period, 0x34);
    EXPECT_EQ(rig.apu.square1.period, 1);
    EXPECT_EQ(rig.apu.triangle.period, 0x56);
    EXPECT_EQ(rig.apu.noise.period, 32);
    EXPECT_EQ(rig.apu.dmc.startAddress, 0x4040);
}

TEST(FrameSequencer, EndFrameRebasesEveryTime) {
    ApuRig rig;
    rig.Write(0, 0x4017, 0x00);
    ASSERT_EQ(rig.apu.frameIrqTime, 29831);
    const size_t notifications = rig.notified.size();
    rig.apu.EndFrame(29826);
    EXPECT_EQ(rig.apu.lastTime, 0);
    EXPECT_EQ(rig.apu.frameIrqTime, 5);
    EXPECT_EQ(rig.apu.earliestIrqTime, 5);
    EXPECT_EQ(rig.notified.size(), notifications) << "no notification";
    EXPECT_EQ(rig.apu.nextStepTime, 4 * Apu::NtscStepPeriod - 2 * 29826);
    // The flag is still raised at the rebased step time.
    rig.apu.RunUntil(5);
    EXPECT_EQ(rig.apu.earliestIrqTime, 0);

    // An overdue interrupt time becomes 0; the DMC's time moves too.
    rig.apu.earliestIrqTime = 3;
    rig.apu.dmc.irqTime = 900;
    rig.apu.EndFrame(10);
    EXPECT_EQ(rig.apu.earliestIrqTime, 0);
    EXPECT_EQ(rig.apu.dmc.irqTime, 890);
    rig.apu.dmc.irqTime = Apu::NoIrq;
    rig.apu.earliestIrqTime = Apu::NoIrq;
    rig.apu.EndFrame(10);
    EXPECT_EQ(rig.apu.dmc.irqTime, Apu::NoIrq);
    EXPECT_EQ(rig.apu.earliestIrqTime, Apu::NoIrq);
}
