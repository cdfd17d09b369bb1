// The square, triangle and noise channels through their registers: the
// steps they emit, to the cycle, and the counters the sequencer clocks.
#include <gtest/gtest.h>

#include "tests/apu/apu_rig.h"

namespace {

// A $4017 write of $80 clocks the quarter and half frame at its time; the
// next write's catch-up performs it.
void ClockFrame(ApuRig& rig, int* time) {
    rig.Write(*time, 0x4017, 0x80);
    *time += 10;
    rig.apu.RunUntil(*time);
}

// A square playing at constant volume 15 with its length counter halted.
void PlaySquare(ApuRig& rig, int dutyIndex, int period, int sweep = 0x08) {
    rig.Write(0, 0x4015, 0x01);
    rig.Write(0, 0x4000, dutyIndex << 6 | 0x3F);
    rig.Write(0, 0x4001, sweep);
    rig.Write(0, 0x4002, period & 0xFF);
    rig.Write(0, 0x4003, 0x08 | period >> 8);
}

}  // namespace

TEST(SquareChannel, DutyAndPeriodToTheCycle) {
    // Register 3 puts the waveform at step 7, so the first timer event, at
    // the write, starts a cycle of 8 events. Duty 6 is the 25 % pattern
    // turned over: its fall is the end of each cycle.
    struct Case { int dutyIndex; int rise, fall; };  // in timer periods
    const Case cases[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 4}, {3, 2, 8}};
    for (int period : {8, 100, 0x3FF}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "duty " << c.dutyIndex << ", period " << period);
            ApuRig rig;
            PlaySquare(rig, c.dutyIndex, period);
            const int t = 2 * period + 2;
            const int cycles = 24 * t + 1;
            std::vector<Step> expected;
            for (int base = 0; base < cycles; base += 8 * t) {
                if (base + c.rise * t < cycles) expected.push_back({base + c.rise * t, 15});
                if (base + c.fall * t < cycles) expected.push_back({base + c.fall * t, -15});
            }
            EXPECT_EQ(rig.Steps(rig.apu.squareSynth, cycles), expected);
            EXPECT_EQ(rig.Status(cycles) & 0x01, 0x01);
        }
    }
}

TEST(SquareChannel, PeriodsThatCannotPlayAreSilent) {
    struct Case { int period, sweep; bool audible; };
    const Case cases[] = {
        {7, 0x08, false}, {8, 0x08, true},
        // $4001 = $00: the sweep target period + period is tested even
        // though the sweep is off.
        {0x3FF, 0x00, true}, {0x400, 0x00, false},
        {0x7FF, 0x08, true},  // negated: the target never overflows
        {0x555, 0x01, true}, {0x556, 0x01, false},  // shift 1
        {0x7F0, 0x07, true}, {0x7F1, 0x07, false},  // shift 7: $7F1 + $F reaches $800
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "period $" << c.period << ", $4001 = $" << c.sweep);
        ApuRig rig;
        PlaySquare(rig, 2, c.period, c.sweep);
        const bool playing = !rig.Steps(rig.apu.squareSynth, 20000).empty();
        EXPECT_EQ(playing, c.audible);
    }
}

TEST(SquareChannel, ASquareThatFallsSilentTakesItsLevelBack) {
    ApuRig rig;
    PlaySquare(rig, 2, 100);
    // High from cycle 0 to 4 x 202; silenced by $4015 at 500.
    rig.Write(500, 0x4015, 0x00);
    const std::vector<Step> got = rig.Steps(rig.apu.squareSynth, 5000);
    EXPECT_EQ(got, (std::vector<Step>{{0, 15}, {500, -15}}));
    EXPECT_EQ(rig.apu.square1.lengthCounter, 0);
}

TEST(SquareChannel, AMutedSquareKeepsItsTimerAndPhase) {
    // Period 100 (202 cycles per event), duty 50 %, muted at 500 and back
    // at 3535, between two events: 15 events pass in the mute. Back through
    // register 0, the waveform goes on where it would have been; back
    // through $4015 and register 3, it restarts at step 7 but the events
    // stay on the timer's grid.
    const int timer = 202, muteAt = 500, backAt = 3535, cycles = 6000;
    struct Case { const char* name; bool restart; };
    for (const Case& c : {Case{"volume 0, then 15", false}, Case{"$4015 off, then on", true}}) {
        SCOPED_TRACE(c.name);
        ApuRig rig;
        PlaySquare(rig, 2, 100);
        if (c.restart) {
            rig.Write(muteAt, 0x4015, 0x00);
            rig.Write(backAt, 0x4015, 0x01);
            rig.Write(backAt, 0x4003, 0x08);
        } else {
            rig.Write(muteAt, 0x4000, 2 << 6 | 0x30);
            rig.Write(backAt, 0x4000, 2 << 6 | 0x3F);
        }
        // The level cycle by cycle: a write at t takes effect before the
        // timer event at t.
        std::vector<Step> expected;
        int phase = 7, level = 0;
        for (int t = 0; t < cycles; ++t) {
            if (t == backAt && c.restart) phase = 7;
            if (t % timer == 0) phase = (phase + 1) & 7;
            const int want = (t >= muteAt && t < backAt) || phase >= 4 ? 0 : 15;
            if (want != level) expected.push_back({t, want - level});
            level = want;
        }
        EXPECT_EQ(rig.Steps(rig.apu.squareSynth, cycles), expected);
    }
}

TEST(SquareChannel, SweepsOfBothSquaresDifferByOne) {
    struct Case { int sweep, period, square1, square2; };
    const Case cases[] = {
        {0x89, 0x400, 0x1FF, 0x200},  // negate, shift 1: square 1 takes one more
        {0x81, 0x400, 0x600, 0x600},  // added: the same for both
        {0x81, 0x600, 0x600, 0x600},  // $600 + $300 reaches $800: unchanged
        {0x89, 0x007, 0x007, 0x007},  // below 8 nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "$" << c.sweep << " at $" << c.period);
        ApuRig rig;
        for (int base : {0x4000, 0x4004}) {
            rig.Write(0, base + 1, c.sweep);
            rig.Write(0, base + 2, c.period & 0xFF);
            rig.Write(0, base + 3, c.period >> 8);
        }
        int time = 10;
        ClockFrame(rig, &time);
        EXPECT_EQ(rig.apu.square1.period, c.square1);
        EXPECT_EQ(rig.apu.square2.period, c.square2);
    }
}

TEST(SquareChannel, SweepCountsTheOldDividerDownBeforeReloading) {
    ApuRig rig;
    rig.Write(0, 0x4002, 0x00);
    rig.Write(0, 0x4003, 0x04);  // period $400
    rig.Write(0, 0x4001, 0xA9);  // on, divider period 3, negate, shift 1
    int time = 10;
    std::vector<int> periods;
    for (int i = 0; i < 6; ++i) {
        ClockFrame(rig, &time);
        periods.push_back(rig.apu.square1.period);
    }
    // The divider left by reset (1) reaches 0 at the first clock.
    EXPECT_EQ(periods, (std::vector<int>{0x1FF, 0x1FF, 0x1FF, 0x0FF, 0x0FF, 0x0FF}));
    // A write with the sweep off stops it.
    rig.Write(time, 0x4001, 0x29);
    for (int i = 0; i < 4; ++i) ClockFrame(rig, &time);
    EXPECT_EQ(rig.apu.square1.period, 0x0FF);
}

TEST(EnvelopeChannel, DecayLoopAndConstantVolume) {
    struct Case { int reg0; std::vector<int> volumes; };
    const Case cases[] = {
        {0x20, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14}},  // loop, period 1
        {0x00, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}},
        {0x01, {15, 15, 14, 14, 13, 13, 12, 12}},  // period 2
        {0x17, {7, 7, 7, 7}},                      // constant volume 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "$4000 = $" << c.reg0);
        for (int base : {0x4000, 0x400C}) {
            ApuRig rig;
            rig.Write(0, base, c.reg0);
            rig.Write(0, base + 3, 0x00);  // restart
            const EnvelopeChannel& channel =
                base == 0x4000 ? static_cast<const EnvelopeChannel&>(rig.apu.square1) : rig.apu.noise;
            EXPECT_EQ(channel.envelopeStart, 1);
            int time = 10;
            std::vector<int> volumes;
            for (size_t i = 0; i < c.volumes.size(); ++i) {
                ClockFrame(rig, &time);
                volumes.push_back(channel.volume);
            }
            EXPECT_EQ(volumes, c.volumes) << (base == 0x4000 ? "square" : "noise");
        }
    }
}

TEST(LengthCounter, LoadHaltAndDisable) {
    ApuRig rig;
    // Disabled: register 3 loads no length but still restarts the envelope
    // and the waveform.
    rig.Write(0, 0x4003, 0x08);
    EXPECT_EQ(rig.apu.square1.lengthCounter, 0);
    EXPECT_EQ(rig.apu.square1.envelopeStart, 1);
    EXPECT_EQ(rig.apu.square1.phase, 7);
    struct Case { int index, length; };
    for (const Case& c : {Case{0, 10}, Case{1, 254}, Case{2, 20}, Case{24, 192}, Case{31, 30}}) {
        rig.Write(0, 0x4015, 0x0F);
        for (int base : {0x4000, 0x4004, 0x400C}) rig.Write(0, base + 3, c.index << 3);
        rig.Write(0, 0x400B, c.index << 3);
        EXPECT_EQ(rig.apu.square1.lengthCounter, c.length);
        EXPECT_EQ(rig.apu.square2.lengthCounter, c.length);
        EXPECT_EQ(rig.apu.triangle.lengthCounter, c.length);
        EXPECT_EQ(rig.apu.noise.lengthCounter, c.length);
        EXPECT_EQ(rig.Status(0) & 0x0F, 0x0F);
    }
    // Index 3 gives 2: two half-frame clocks empty it unless halted. Reset
    // leaves every counter halted until register 0 is written.
    rig.Write(0, 0x4004, 0x00);
    rig.Write(0, 0x400C, 0x00);
    rig.Write(0, 0x4000, 0x20);  // square 1 halted
    rig.Write(0, 0x4008, 0x80);  // triangle halted by its control bit
    for (int base : {0x4000, 0x4004, 0x400C}) rig.Write(0, base + 3, 3 << 3);
    rig.Write(0, 0x400B, 3 << 3);
    int time = 10;
    ClockFrame(rig, &time);
    EXPECT_EQ(rig.Status(time) & 0x0F, 0x0F);
    ClockFrame(rig, &time);
    EXPECT_EQ(rig.Status(time) & 0x0F, 0x05);
    EXPECT_EQ(rig.apu.square1.lengthCounter, 2);
    // $4015 clears the lengths of the channels it disables.
    rig.Write(time, 0x4015, 0x04);
    EXPECT_EQ(rig.Status(time) & 0x0F, 0x04);
}

TEST(LengthCounter, EveryEntryOfTheTable) {
    // Square 1 at 50 % duty and period 8 rises every 144 cycles and falls
    // 72 cycles later. A half-frame clock every 144 cycles, at each rise:
    // the clock that empties the counter falls before the rise at its time,
    // so a length of L plays exactly L waveform cycles.
    const int lengths[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                             12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
    for (int index = 0; index < 32; ++index) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        ApuRig rig;
        rig.Write(0, 0x4015, 0x01);
        rig.Write(0, 0x4000, 2 << 6 | 0x1F);  // counting, constant volume 15
        rig.Write(0, 0x4001, 0x08);
        rig.Write(0, 0x4002, 8);
        rig.Write(0, 0x4003, index << 3);
        const int cycles = 144 * (lengths[index] + 2);
        for (int k = 1; 144 * k < cycles; ++k) rig.Write(144 * k, 0x4017, 0x80);
        std::vector<Step> expected;
        for (int m = 0; m < lengths[index]; ++m) {
            expected.push_back({144 * m, 15});
            expected.push_back({144 * m + 72, -15});
        }
        EXPECT_EQ(rig.Steps(rig.apu.squareSynth, cycles), expected);
    }
}

// A reset halts every length counter again, so a length loaded through
// register 3 alone stays until register 0 of its channel is written.
TEST(LengthCounter, HaltedFromResetUntilRegisterZero) {
    ApuRig rig;
    for (int base : {0x4000, 0x4004, 0x400C}) rig.Write(0, base, 0x00);
    rig.Write(0, 0x4008, 0x00);
    rig.apu.Reset(false, 0);
    rig.Write(0, 0x4015, 0x0F);
    for (int base : {0x4000, 0x4004, 0x4008, 0x400C}) rig.Write(0, base + 3, 3 << 3);  // 2
    int time = 10;
    for (int i = 0; i < 3; ++i) ClockFrame(rig, &time);
    EXPECT_EQ(rig.Status(time) & 0x0F, 0x0F);
    rig.Write(time, 0x4004, 0x00);
    rig.Write(time, 0x4008, 0x00);
    ClockFrame(rig, &time);
    ClockFrame(rig, &time);
    EXPECT_EQ(rig.Status(time) & 0x0F, 0x09) << "square 2 and the triangle count once written";
}

TEST(TriangleChannel, WaveformAndLinearCounter) {
    ApuRig rig;
    rig.Write(0, 0x4015, 0x04);
    rig.Write(0, 0x4008, 0x81);  // control set: the counter reloads at every clock
    rig.Write(0, 0x400A, 50);
    rig.Write(0, 0x400B, 0x08);
    std::vector<Step> got = rig.Steps(rig.apu.triangle.synth, 1300);
    EXPECT_TRUE(got.empty()) << "no step before the linear counter is loaded";
    rig.Write(1300, 0x4017, 0x80);  // loads it at 1300
    got = rig.Steps(rig.apu.triangle.synth, 4000);
    // From half way up: 7 unit steps up, a held event, 15 down, a held
    // event, 15 up; one event every 51 cycles.
    std::vector<Step> expected;
    int t = 1300;
    auto events = [&](int n, int dir) {
        for (int i = 0; i < n; ++i, t += 51) expected.push_back({t, dir});
        t += 51;  // the turn emits nothing
    };
    events(7, 1);
    events(15, -1);
    events(15, 1);
    events(15, -1);
    while (!expected.empty() && expected.back().cycle >= 4000) expected.pop_back();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rig.apu.triangle.linearCounter, 1);
}

TEST(TriangleChannel, AStoppedTriangleHoldsItsPhaseAndDelay) {
    ApuRig rig;
    rig.Write(0, 0x4015, 0x04);
    rig.Write(0, 0x4008, 0x02);  // reload 2, control clear
    rig.Write(0, 0x400A, 99);    // 100 cycles per event
    rig.Write(0, 0x400B, 0x08);
    rig.Write(0, 0x4017, 0x80);  // counter 2 at 0
    rig.apu.RunUntil(1);
    rig.Write(1, 0x4017, 0x80);  // counter 1 at 1
    rig.Write(1050, 0x4017, 0x80);  // counter 0 at 1050: stopped
    rig.apu.RunUntil(1051);
    ASSERT_EQ(rig.apu.triangle.linearCounter, 0);
    const int phase = rig.apu.triangle.phase, delay = rig.apu.triangle.delay;
    EXPECT_EQ(delay, 50);  // events at 0, 100, ..., 1000, then 1100
    rig.apu.RunUntil(3000);
    EXPECT_EQ(rig.apu.triangle.phase, phase);
    EXPECT_EQ(rig.apu.triangle.delay, delay);
    // Resumed at 3000: the next event is the one pending, 50 cycles later.
    rig.Write(3000, 0x4008, 0x05);
    rig.Write(3000, 0x400B, 0x08);
    rig.Write(3000, 0x4017, 0x80);
    std::vector<Step> got = rig.Steps(rig.apu.triangle.synth, 3300);
    // From phase 8: 7 up, a turn, 3 down; after the pause 3 more down.
    std::vector<Step> expected;
    for (int i = 0; i < 7; ++i) expected.push_back({100 * i, 1});
    for (int i = 8; i < 11; ++i) expected.push_back({100 * i, -1});
    for (int i = 0; i < 3; ++i) expected.push_back({3050 + 100 * i, -1});
    EXPECT_EQ(got, expected);
}

TEST(TriangleChannel, PeriodsZeroAndOneAreSilent) {
    for (int period : {0, 1, 2}) {
        ApuRig rig;
        rig.Write(0, 0x4015, 0x04);
        rig.Write(0, 0x4008, 0x81);
        rig.Write(0, 0x400A, period);
        rig.Write(0, 0x400B, 0x08);
        rig.Write(0, 0x4017, 0x80);
        EXPECT_EQ(rig.Steps(rig.apu.triangle.synth, 1000).empty(), period < 2) << period;
    }
}

TEST(NoiseChannel, SilentUntilItsPeriodIsWritten) {
    ApuRig rig;
    rig.Write(0, 0x4015, 0x08);
    rig.Write(0, 0x400C, 0x3F);
    rig.Write(0, 0x400F, 0x08);
    EXPECT_TRUE(rig.Steps(rig.apu.noise.synth, 3000).empty());
    EXPECT_EQ(rig.apu.noise.period, 1);
    rig.Write(3000, 0x400E, 0x00);
    EXPECT_FALSE(rig.Steps(rig.apu.noise.synth, 6000).empty());
}

TEST(NoiseChannel, EveryPeriodOfTheTableInBothRegions) {
    // From reset the register holds bit 14 alone, which shifts down one bit
    // per timer event: bits 0 and 1 first differ at event 13 (the level
    // rises) and again at event 14 (it falls), events coming every period
    // cycles from the write on. Both regions share one table.
    const int periods[16] = {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068};
    for (bool pal : {false, true}) {
        for (int index = 0; index < 16; ++index) {
            SCOPED_TRACE(testing::Message() << (pal ? "PAL" : "NTSC") << ", index " << index);
            ApuRig rig(pal);
            rig.Write(0, 0x4015, 0x08);
            rig.Write(0, 0x400C, 0x3F);
            rig.Write(0, 0x400E, index);
            rig.Write(0, 0x400F, 0x08);
            const int p = periods[index];
            EXPECT_EQ(rig.Steps(rig.apu.noise.synth, 15 * p), (std::vector<Step>{{13 * p, 15}, {14 * p, -15}}));
        }
    }
}

TEST(NoiseChannel, SequenceLengthsOfBothModes) {
    // The long mode feeds back bit 1 and runs through all 32767 states; the
    // short mode feeds back bit 6 and repeats after 93 or 31 of them.
    struct Case { int reg; std::vector<int> lengths; };
    for (const Case& c : {Case{0x00, {32767}}, Case{0x80, {93, 31}}}) {
        SCOPED_TRACE(c.reg ? "short mode" : "long mode");
        ApuRig rig;
        rig.Write(0, 0x4015, 0x08);
        rig.Write(0, 0x400C, 0x3F);
        rig.Write(0, 0x400E, c.reg);  // period 4
        rig.Write(0, 0x400F, 0x08);
        std::vector<int> states;
        int time = 0;
        for (int k = 0; k < 70000; ++k) {
            time += 4;
            rig.apu.RunUntil(time);
            states.push_back(rig.apu.noise.shiftRegister);
            if (time >= 40000) {
                // Keep the buffer small: end the frame as the CPU module does.
                rig.apu.EndFrame(time);
                rig.buffer.offset += static_cast<uint32_t>(time) * rig.buffer.factor;
                rig.buffer.RemoveSamples(rig.buffer.FinishedSamples());
                time = 0;
            }
        }
        size_t length = 1;
        while (length < states.size() && states[length] != states[0]) ++length;
        EXPECT_NE(std::find(c.lengths.begin(), c.lengths.end(), static_cast<int>(length)), c.lengths.end()) << length;
        for (size_t i = 0; i + length < states.size(); ++i) ASSERT_EQ(states[i + length], states[i]) << i;
    }
}

TEST(NoiseChannel, OutputFollowsBitZero) {
    ApuRig rig;
    rig.Write(0, 0x4015, 0x08);
    rig.Write(0, 0x400C, 0x3A);  // volume 10
    rig.Write(0, 0x400E, 0x84);  // short mode, 64 cycles
    rig.Write(0, 0x400F, 0x08);
    std::vector<int> bits;
    std::vector<Step> got;
    int time = 0;
    for (int k = 0; k < 200; ++k) {
        bits.push_back(rig.apu.noise.shiftRegister & 1);
        time += 64;
        rig.apu.RunUntil(time);
    }
    bits.push_back(rig.apu.noise.shiftRegister & 1);
    got = DecodeSteps(rig.buffer, rig.apu.noise.synth, time);
    // The level follows bit 0: the event at 64 (k - 1) shifts in the bit
    // seen before run k.
    std::vector<Step> expected;
    int level = 0;
    for (size_t k = 1; k < bits.size(); ++k) {
        const int want = bits[k] ? 10 : 0;
        if (want != level) expected.push_back({static_cast<int>(k - 1) * 64, want - level});
        level = want;
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

TEST(NoiseChannel, AMutedNoiseResumesOnItsTimer) {
    // 64 cycles per event from 0; volume 0 from 1000 to 3000, which is not
    // on the grid. After the mute the level changes only at timer events.
    const int timer = 64, muteAt = 1000, backAt = 3000, cycles = 6000;
    ApuRig rig;
    rig.Write(0, 0x4015, 0x08);
    rig.Write(0, 0x400C, 0x3F);
    rig.Write(0, 0x400E, 0x84);  // short mode: the level changes often
    rig.Write(0, 0x400F, 0x08);
    rig.Write(muteAt, 0x400C, 0x30);
    rig.Write(backAt, 0x400C, 0x3F);
    const std::vector<Step> got = rig.Steps(rig.apu.noise.synth, cycles);
    std::vector<Step> after;
    for (const Step& s : got) {
        EXPECT_FALSE(s.cycle > muteAt && s.cycle < backAt) << "a step in the mute: " << s;
        if (s.cycle > backAt) after.push_back(s);
    }
    ASSERT_FALSE(after.empty());
    EXPECT_LT(after.front().cycle, backAt + 8 * timer) << "the noise plays again";
    for (const Step& s : after) EXPECT_EQ(s.cycle % timer, 0) << s;
}
