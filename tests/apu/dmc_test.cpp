// The delta modulation channel: output steps, fetches, loop, interrupt.
#include <gtest/gtest.h>

#include "tests/apu/apu_rig.h"

namespace {

// A sample of `bytes` at $C000 + 64 x block, played at rate 15 (54 cycles).
void Sample(ApuRig& rig, int block, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) rig.memory[(0x4000 + 64 * block + i) & 0x7FFF] = bytes[i];
}

std::vector<int> Addresses(const ApuRig& rig) {
    std::vector<int> out;
    for (const ApuRig::Fetch& f : rig.fetches) out.push_back(f.address);
    return out;
}

}  // namespace

TEST(DmcChannel, LevelJumpAndTheBitsOfAByte) {
    ApuRig rig;
    Sample(rig, 0, {0x0F});
    rig.Write(0, 0x4011, 64);
    rig.Write(0, 0x4010, 0x0F);
    rig.Write(0, 0x4012, 0);
    rig.Write(0, 0x4013, 0);
    rig.Write(0, 0x4015, 0x10);  // fetched at once
    ASSERT_EQ(rig.fetches.size(), 1u);
    EXPECT_EQ(rig.fetches[0].address, 0xC000);
    // The byte enters the shift register at the first output clock and
    // plays from the next one, least significant bit first.
    const std::vector<Step> expected = {{0, 64},   {54, 2},   {108, 2},  {162, 2}, {216, 2},
                                        {270, -2}, {324, -2}, {378, -2}, {432, -2}};
    EXPECT_EQ(rig.Steps(rig.apu.dmc.synth, 2000), expected);
    EXPECT_EQ(rig.apu.dmc.dacLevel, 64);
    EXPECT_EQ(rig.apu.dmc.silence, 1);
}

TEST(DmcChannel, StepsBeyondTheRangeAreDropped) {
    struct Case { int level; uint8_t byte; int end; std::vector<Step> steps; };
    const Case cases[] = {
        {0x7F, 0xFF, 127, {{0, 127}}},  // every +2 dropped
        {1, 0x00, 1, {{0, 1}}},         // every -2 dropped
        // 125 + 2 reaches 127, the next +2 is dropped, then six -2 steps.
        {125, 0x03, 115, {{0, 125}, {54, 2}, {162, -2}, {216, -2}, {270, -2}, {324, -2}, {378, -2}, {432, -2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        ApuRig rig;
        Sample(rig, 0, {c.byte});
        rig.Write(0, 0x4011, c.level);
        rig.Write(0, 0x4010, 0x0F);
        rig.Write(0, 0x4015, 0x10);
        EXPECT_EQ(rig.Steps(rig.apu.dmc.synth, 2000), c.steps);
        EXPECT_EQ(rig.apu.dmc.dacLevel, c.end);
    }
}

TEST(DmcChannel, FetchAddressesWrapAndLengths) {
    ApuRig rig;
    rig.Write(0, 0x4010, 0x0F);
    rig.Write(0, 0x4012, 0xFF);  // $FFC0
    rig.Write(0, 0x4013, 4);     // 65 bytes: past $FFFF to $8000
    rig.Write(0, 0x4015, 0x10);
    rig.apu.RunUntil(65 * 8 * 54 + 500);
    std::vector<int> expected;
    for (int a = 0xFFC0; a <= 0xFFFF; ++a) expected.push_back(a);
    expected.push_back(0x8000);
    EXPECT_EQ(Addresses(rig), expected);
    EXPECT_EQ(rig.Status(65 * 8 * 54 + 500) & 0x10, 0);
    EXPECT_EQ(rig.apu.dmc.enabled, 0) << "a sample that ends disables the channel";

    // $4013 = 0: one byte. A start after the end fetches again.
    rig.fetches.clear();
    rig.Write(40000, 0x4013, 0);
    rig.Write(40000, 0x4015, 0x10);
    EXPECT_EQ(Addresses(rig), (std::vector<int>{0xFFC0}));
    EXPECT_EQ(rig.Status(40000) & 0x10, 0);
}

TEST(DmcChannel, FetchesFollowTheOutputClocks) {
    ApuRig rig;
    rig.Write(0, 0x4010, 0x0F);
    rig.Write(0, 0x4013, 1);  // 17 bytes
    rig.Write(0, 0x4015, 0x10);
    // One byte every 8 clocks of 54 cycles: the second when the first
    // enters the shift register at 0, the third at 8 x 54 = 432, ...
    for (int k = 1; k <= 4; ++k) {
        rig.apu.RunUntil(432 * (k - 1));
        EXPECT_EQ(rig.fetches.size(), static_cast<size_t>(k)) << k;
        rig.apu.RunUntil(432 * (k - 1) + 1);
        EXPECT_EQ(rig.fetches.size(), static_cast<size_t>(k + 1)) << k;
        EXPECT_EQ(rig.fetches.back().time, 432 * (k - 1)) << "fetched by the catch-up that passed the clock";
    }
    EXPECT_EQ(rig.apu.dmc.lengthCounter, 17 - 5);
}

TEST(DmcChannel, InterruptTimeFlagAndAcknowledge) {
    ApuRig rig;
    rig.Write(0, 0x4010, 0x8F);  // interrupt on, rate 15
    rig.Write(0, 0x4013, 1);     // 17 bytes
    rig.Write(100, 0x4015, 0x10);
    // At 100 the idle channel has 7 bits to go and its next clock at 108:
    // the last fetch comes (7 - 1 + 8 x 15) x 54 cycles after it.
    const int due = 108 + (6 + 8 * 15) * 54 + 1;
    EXPECT_EQ(rig.apu.dmc.irqTime, due);
    EXPECT_EQ(rig.apu.earliestIrqTime, due);
    ASSERT_FALSE(rig.notified.empty());
    EXPECT_EQ(rig.notified.back(), due);
    EXPECT_EQ(rig.Status(due - 1), 0x10);
    EXPECT_EQ(rig.Status(due), 0x80) << "the flag, and no bytes left";
    EXPECT_EQ(rig.apu.earliestIrqTime, 0);
    EXPECT_EQ(rig.Status(due + 1), 0x80) << "reading does not clear it";
    // Disabling the interrupt clears the flag and what it asserted.
    rig.Write(due + 2, 0x4010, 0x0F);
    EXPECT_EQ(rig.Status(due + 3), 0x00);
    EXPECT_EQ(rig.apu.earliestIrqTime, Apu::NoIrq);

    // A $4015 write clears the flag too.
    rig.Write(20000, 0x4010, 0x8F);
    rig.Write(20000, 0x4013, 0);
    rig.Write(20000, 0x4015, 0x10);  // one byte: it ends at its fetch
    EXPECT_EQ(rig.Status(20000), 0x80);
    EXPECT_EQ(rig.apu.earliestIrqTime, 0);
    rig.Write(20001, 0x4015, 0x00);
    EXPECT_EQ(rig.Status(20001), 0x00);
    EXPECT_EQ(rig.apu.earliestIrqTime, Apu::NoIrq);
}

TEST(DmcChannel, InterruptTimeFromTheChannelsFields) {
    ApuRig rig;
    DmcChannel& d = rig.apu.dmc;
    d.irqEnabled = 1;
    d.lengthCounter = 1;
    d.bitsRemaining = 8;
    d.period = 428;
    d.delay = 100;
    rig.apu.lastTime = 1000;
    d.UpdateIrqTime();
    EXPECT_EQ(d.irqTime, 4097);
    EXPECT_EQ(rig.apu.earliestIrqTime, 4097);
}

TEST(DmcChannel, LoopsNeverEndAndNeverInterrupt) {
    ApuRig rig;
    Sample(rig, 2, {0xAA});
    rig.Write(0, 0x4010, 0xCF);  // loop and interrupt bit: the loop wins
    rig.Write(0, 0x4012, 2);
    rig.Write(0, 0x4013, 0);  // one byte, looped
    rig.Write(0, 0x4015, 0x10);
    rig.apu.RunUntil(20 * 432 + 1);
    EXPECT_EQ(rig.fetches.size(), 22u);
    for (const ApuRig::Fetch& f : rig.fetches) EXPECT_EQ(f.address, 0xC080);
    EXPECT_EQ(rig.Status(20 * 432 + 1), 0x10);
    EXPECT_EQ(rig.apu.dmc.irqTime, Apu::NoIrq);
    // Enabling again does not restart it; disabling stops the fetches,
    // but what was fetched still plays.
    rig.Write(9000, 0x4015, 0x10);
    EXPECT_EQ(rig.fetches.size(), 22u);
    rig.Write(9000, 0x4015, 0x00);
    EXPECT_EQ(rig.Status(9000), 0x00);
    rig.buffer.Clear();
    const size_t fetched = rig.fetches.size();
    const std::vector<Step> tail = rig.Steps(rig.apu.dmc.synth, 12000);
    EXPECT_EQ(rig.fetches.size(), fetched);
    EXPECT_GE(tail.size(), 7u);
    EXPECT_EQ(rig.apu.dmc.silence, 1);
}

TEST(DmcChannel, StartWhileAByteWaits) {
    ApuRig rig;
    rig.Write(0, 0x4010, 0x0F);
    rig.Write(0, 0x4013, 1);  // 17 bytes
    rig.Write(0, 0x4015, 0x10);
    rig.Write(1, 0x4015, 0x00);  // the fetched byte still waits
    ASSERT_EQ(rig.apu.dmc.bufferEmpty, 0);
    rig.fetches.clear();
    rig.Write(2, 0x4015, 0x10);
    EXPECT_TRUE(rig.fetches.empty()) << "no fetch while a byte waits";
    EXPECT_EQ(rig.apu.dmc.lengthCounter, 17);
    // The first fetch comes when the waiting byte enters the shift
    // register, 8 clocks after the byte before it did (at 0); then all 17
    // bytes follow, one every 8 clocks.
    rig.apu.RunUntil(432);
    EXPECT_TRUE(rig.fetches.empty());
    rig.apu.RunUntil(433);
    EXPECT_EQ(rig.fetches.size(), 1u);
    rig.apu.RunUntil(17 * 432 + 1);
    EXPECT_EQ(rig.fetches.size(), 17u);
    EXPECT_EQ(rig.apu.dmc.lengthCounter, 0);
}

TEST(DmcChannel, RatesOfBothRegions) {
    struct Case { bool pal; int reg, period; };
    const Case cases[] = {{false, 0x0F, 54}, {true, 0x0F, 50}, {false, 0x00, 428}, {true, 0x00, 398},
                          {false, 0x07, 214}, {true, 0x07, 199}};
    for (const Case& c : cases) {
        ApuRig rig(c.pal);
        EXPECT_EQ(rig.apu.dmc.period, 54) << "reset";
        rig.Write(0, 0x4010, c.reg);
        EXPECT_EQ(rig.apu.dmc.period, c.period) << (c.pal ? "PAL" : "NTSC") << " $" << c.reg;
    }
}

TEST(DmcChannel, EveryRateOfBothRegions) {
    // The byte $55 enters the shift register at the clock at the start and
    // plays at the next eight, one every period cycles: +2, -2, ...
    const int periods[2][16] = {
        {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},
        {398, 353, 316, 297, 266, 236, 210, 199, 177, 149, 132, 119, 98, 78, 67, 50},
    };
    for (bool pal : {false, true}) {
        for (int rate = 0; rate < 16; ++rate) {
            SCOPED_TRACE(testing::Message() << (pal ? "PAL" : "NTSC") << ", rate " << rate);
            ApuRig rig(pal);
            Sample(rig, 0, {0x55});
            rig.Write(0, 0x4011, 64);
            rig.Write(0, 0x4010, rate);
            rig.Write(0, 0x4015, 0x10);
            const int p = periods[pal][rate];
            std::vector<Step> expected = {{0, 64}};
            for (int k = 1; k <= 8; ++k) expected.push_back({k * p, k % 2 ? 2 : -2});
            EXPECT_EQ(rig.Steps(rig.apu.dmc.synth, 10 * p), expected);
        }
    }
}
