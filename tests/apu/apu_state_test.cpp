// The sound unit's state text: its exact form, the round trip, the finish
// after a load, and the refusal of every text a running unit could not
// have written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "tests/apu/apu_rig.h"

namespace {

std::string Text(Apu& apu) {
    FILE* f = std::tmpfile();
    apu.SaveState(f);
    std::rewind(f);
    std::string text;
    int c;
    while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

bool Load(Apu& apu, const std::string& text, std::string* reason = nullptr) {
    FILE* f = std::tmpfile();
    std::fputs(text.c_str(), f);
    std::rewind(f);
    bool ok = apu.LoadState(f, reason);
    std::fclose(f);
    return ok;
}

std::vector<std::string> Values(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string v;
    while (in >> v) out.push_back(v);
    return out;
}

std::string Join(const std::vector<std::string>& values, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < values.size(); ++i) out += values[i] + " ";
    return out;
}

// Everything of the unit a load may change, or must not: the text and
// what the text leaves out.
std::string Snapshot(Apu& apu) {
    std::ostringstream s;
    s << Text(apu) << apu.lastTime << " " << apu.earliestIrqTime << " " << apu.frameIrqTime << " "
      << apu.dmc.irqTime << " " << int(apu.noise.wasAudible);
    for (ApuChannel* c : apu.channels) s << " " << c->lastAmplitude;
    return s.str();
}

// A unit with every channel busy, at the end of a frame.
void Busy(ApuRig& rig) {
    const int writes[][2] = {
        {0x4015, 0x1F}, {0x4017, 0x00}, {0x4000, 0xB4}, {0x4001, 0xA9}, {0x4002, 0x40}, {0x4003, 0x31},
        {0x4004, 0xC9}, {0x4006, 0x23}, {0x4007, 0x02}, {0x4008, 0x45}, {0x400A, 0x99}, {0x400B, 0x12},
        {0x400C, 0x2C}, {0x400E, 0x87}, {0x400F, 0x40}, {0x4010, 0x8E}, {0x4011, 0x33}, {0x4012, 0x05},
        {0x4013, 0x07},
    };
    int time = 100;
    for (const auto& w : writes) rig.Write(time += 37, w[0], w[1]);
    rig.Write(time, 0x4015, 0x0F);
    rig.Write(time + 1, 0x4015, 0x1F);
    for (int i = 0; i < 600; ++i) rig.memory[0x4140 + i] = static_cast<uint8_t>(i * 37);
    rig.apu.RunUntil(12345);
    rig.apu.EndFrame(12345);
    rig.buffer.offset += 12345u * rig.buffer.factor;
}

const char kResetText[] =
    "0 4 3 0 0 \n"
    "0 0 1 0 0 \n0 0 0 0 1 1 0 \n0 0 4 1 0 0 0 0 \n"
    "0 0 1 0 0 \n0 0 0 0 1 1 0 \n0 0 4 1 0 0 0 0 \n"
    "\n"
    "0 0 1 0 0 \n8 0 0 0 0 \n"
    "0 0 1 0 0 \n0 0 0 0 1 1 0 \n16384 13 \n"
    "0 0 54 0 0 \n0 1 0 1 0 1 0 0 16384 1 0 0 \n";

}  // namespace

TEST(ApuState, ResetTextInBothRegions) {
    for (bool pal : {false, true}) {
        ApuRig rig(pal);
        EXPECT_EQ(Text(rig.apu), kResetText) << (pal ? "PAL" : "NTSC");
        EXPECT_EQ(std::count(kResetText, kResetText + sizeof kResetText, '\n'), 15);
        // A reset unit loads its own text and is still the same.
        EXPECT_TRUE(Load(rig.apu, kResetText));
        EXPECT_EQ(Text(rig.apu), kResetText);
    }
}

TEST(ApuState, RoundTripOfABusyUnit) {
    for (bool pal : {false, true}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        ApuRig rig(pal);
        Busy(rig);
        const std::string text = Text(rig.apu);
        ASSERT_EQ(Values(text).size(), 86u);
        ASSERT_NE(text, kResetText);
        ApuRig other(pal);
        std::memcpy(other.memory, rig.memory, sizeof rig.memory);
        std::string reason;
        ASSERT_TRUE(Load(other.apu, text, &reason)) << reason;
        EXPECT_EQ(Text(other.apu), text);
        // The finish: the noise emits its level again, the DMC's level is
        // taken as emitted, the interrupt times follow the loaded fields.
        EXPECT_EQ(other.apu.noise.wasAudible, 1);
        EXPECT_EQ(other.apu.dmc.lastAmplitude, rig.apu.dmc.dacLevel);
        EXPECT_EQ(other.apu.dmc.irqTime, rig.apu.dmc.irqTime);
        EXPECT_EQ(other.apu.frameIrqTime, rig.apu.frameIrqTime);
        EXPECT_EQ(other.apu.earliestIrqTime, rig.apu.earliestIrqTime);
        // Both run on alike.
        rig.Write(20000, 0x4003, 0x00);
        other.Write(20000, 0x4003, 0x00);
        rig.apu.RunUntil(29000);
        other.apu.RunUntil(29000);
        EXPECT_EQ(Text(other.apu), Text(rig.apu));
        EXPECT_EQ(other.Status(29000), rig.Status(29000));
        // The last number may end the text, with no blank or line feed after it.
        ApuRig cut(pal);
        std::memcpy(cut.memory, rig.memory, sizeof rig.memory);
        ASSERT_EQ(text.substr(text.size() - 2), " \n");
        EXPECT_TRUE(Load(cut.apu, text.substr(0, text.size() - 2), &reason)) << reason;
        EXPECT_EQ(Text(cut.apu), text);
    }
}

TEST(ApuState, FinishAfterALoad) {
    {
        // The frame interrupt comes one cycle after the next step whose
        // counter is 1.
        ApuRig rig;
        std::vector<std::string> v = Values(kResetText);
        v[0] = "100";
        v[1] = "3";
        v[4] = "1";
        ASSERT_TRUE(Load(rig.apu, Join(v, v.size())));
        EXPECT_EQ(rig.apu.frameIrqTime, 14966);
        EXPECT_EQ(rig.apu.earliestIrqTime, 14966);
    }
    {
        // A pending frame interrupt is gone after loading a state without.
        ApuRig rig;
        rig.Write(0, 0x4017, 0x00);
        ASSERT_EQ(rig.apu.earliestIrqTime, 29831);
        ASSERT_TRUE(Load(rig.apu, kResetText));
        EXPECT_EQ(rig.apu.frameIrqTime, Apu::NoIrq);
        EXPECT_EQ(rig.apu.earliestIrqTime, Apu::NoIrq);
    }
    {
        // Flags: any nonzero number is 1; the negate field keeps -1.
        ApuRig rig;
        std::vector<std::string> v = Values(kResetText);
        v[5] = "7";
        v[23] = "-1";
        v[53] = "-3";
        ASSERT_TRUE(Load(rig.apu, Join(v, v.size())));
        EXPECT_EQ(rig.apu.square1.enabled, 1);
        EXPECT_EQ(rig.apu.square1.sweepNegate, -1);
        EXPECT_EQ(rig.apu.triangle.linearReloadFlag, 1);
    }
    for (const char* empty : {"", " \n\n "}) {
        // No text: nothing loads, but the finish still runs.
        ApuRig rig;
        Busy(rig);
        rig.apu.noise.wasAudible = 0;
        rig.apu.dmc.lastAmplitude = 99;
        const std::string text = Text(rig.apu);
        ASSERT_TRUE(Load(rig.apu, empty));
        EXPECT_EQ(Text(rig.apu), text);
        EXPECT_EQ(rig.apu.noise.wasAudible, 1);
        EXPECT_EQ(rig.apu.dmc.lastAmplitude, rig.apu.dmc.dacLevel);
    }
}

TEST(ApuState, RefusesTextsNoUnitWrites) {
    struct Case { size_t index; const char* value; const char* why; };
    const Case cases[] = {
        {0, "-1", "sequencer next step time"}, {0, "14917", "sequencer next step time"},
        {1, "5", "step counter"}, {1, "-1", "step counter"}, {2, "2", "sequencer mode"}, {2, "5", "sequencer mode"},
        {6, "-1", "square 1 delay"}, {6, "4097", "square 1 delay"}, {7, "2048", "square 1 period"},
        {8, "255", "square 1 length counter"}, {10, "16", "square 1 volume"}, {13, "16", "envelope level"},
        {14, "0", "envelope delay"}, {14, "17", "envelope delay"}, {15, "0", "envelope period"},
        {15, "17", "envelope period"}, {17, "8", "square 1 phase"}, {18, "3", "duty offset"}, {19, "3", "square 1 duty"},
        {20, "9", "sweep delay"}, {21, "9", "sweep period"}, {22, "8", "sweep shift"}, {23, "1", "sweep negate"},
        {27, "-1", "square 2 period"}, {39, "5", "square 2 duty"},
        {46, "2049", "triangle delay"}, {47, "2048", "triangle period"}, {48, "256", "triangle length counter"},
        {50, "0", "triangle phase"}, {50, "33", "triangle phase"}, {51, "128", "linear counter"},
        {52, "128", "linear reload"},
        {56, "4069", "noise delay"}, {57, "5", "noise period"}, {57, "0", "noise period"}, {58, "255", "noise length"},
        {60, "16", "noise volume"}, {65, "17", "noise envelope period"},
        {67, "0", "noise shift register"}, {67, "32768", "noise shift register"}, {68, "9", "tap shift"},
        {70, "429", "DMC delay"}, {71, "50", "DMC period"}, {71, "55", "DMC period"},
        {72, "4082", "DMC length counter"}, {74, "128", "DMC level"}, {74, "-1", "DMC level"},
        {76, "256", "DMC shift register"}, {77, "0", "bits remaining"}, {77, "9", "bits remaining"},
        {78, "256", "sample byte"}, {80, "32768", "DMC address"}, {82, "16320", "start address"},
        {82, "16385", "start address"}, {83, "2", "start length"}, {83, "4097", "start length"},
        // Values that pass alone but do not go together.
        {19, "6", "duty offset does not match"},
        // Numbers that are not numbers, or too large for one.
        {3, "x", "not a number"}, {9, "12x", "not a number"}, {30, "-", "not a number"},
        {0, "2147483648", "does not fit"}, {0, "-2147483649", "does not fit"},
        {40, "99999999999999999999", "does not fit"},
    };
    ApuRig rig;
    Busy(rig);
    const std::string before = Snapshot(rig.apu);
    const std::vector<std::string> reset = Values(kResetText);
    ASSERT_EQ(reset.size(), 86u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.index << " = " << c.value);
        std::vector<std::string> v = reset;
        v[c.index] = c.value;
        const std::string text = Join(v, v.size());
        std::string reason;
        ApuState parsed;
        EXPECT_FALSE(rig.apu.ParseState(text, &parsed, &reason));
        EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line";
        EXPECT_FALSE(Load(rig.apu, text));
        EXPECT_EQ(Snapshot(rig.apu), before);
    }
    // Cut short anywhere, or followed by more text.
    for (size_t count : {1u, 5u, 43u, 85u}) {
        SCOPED_TRACE(testing::Message() << count << " values");
        std::string reason;
        EXPECT_FALSE(Load(rig.apu, Join(reset, count), &reason));
        EXPECT_NE(reason.find("ends after " + std::to_string(count) + " of 86 values"), std::string::npos) << reason;
        EXPECT_EQ(Snapshot(rig.apu), before);
    }
    std::string reason;
    EXPECT_FALSE(Load(rig.apu, std::string(kResetText) + "garbage", &reason));
    EXPECT_NE(reason.find("text after the last value"), std::string::npos) << reason;
    EXPECT_FALSE(Load(rig.apu, std::string(kResetText).substr(0, sizeof kResetText - 12), &reason));
    EXPECT_EQ(Snapshot(rig.apu), before);
}

TEST(ApuState, CombinationsThatWouldInterruptWithoutEnd) {
    struct Case { std::vector<std::pair<size_t, const char*>> values; const char* why; };
    const Case cases[] = {
        {{{2, "4"}, {4, "1"}}, "five-step mode"},
        {{{81, "1"}, {85, "1"}}, "looping sample"},
    };
    for (const Case& c : cases) {
        ApuRig rig;
        std::vector<std::string> v = Values(kResetText);
        for (const auto& p : c.values) v[p.first] = p.second;
        std::string reason;
        EXPECT_FALSE(Load(rig.apu, Join(v, v.size()), &reason));
        EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    }
}

// A sweep runs only as register writes leave it: with a shift, and with its
// delay from 1 to its period unless a reload is due (found by
// fuzz_apu_state). A delay of 0 counted below zero, so the next state saved
// was refused; a shift of 0 took a negated period to -1 and square 1's
// timer to 0, a division by zero at the next run.
TEST(ApuState, RunningSweepsOnlyAsWritesLeaveThem) {
    struct Case { std::vector<std::pair<size_t, const char*>> values; const char* why; };
    const Case cases[] = {
        {{{20, "0"}, {21, "1"}, {22, "1"}}, "square 1 sweep delay 0"},
        {{{20, "5"}, {21, "2"}, {22, "3"}}, "square 1 sweep delay 5"},
        {{{40, "0"}, {41, "3"}, {42, "7"}}, "square 2 sweep delay 0"},
        {{{7, "100"}, {9, "1"}, {21, "1"}, {23, "-1"}}, "square 1 sweep runs with a shift of 0"},
        {{{41, "2"}, {42, "0"}, {44, "1"}}, "square 2 sweep runs with a shift of 0"},
        {{{20, "0"}, {21, "1"}, {22, "1"}, {24, "1"}}, nullptr},  // the reload sets the delay
        {{{20, "8"}, {21, "2"}, {22, "2"}, {24, "1"}}, nullptr},
        {{{20, "0"}, {21, "0"}}, nullptr},                        // no sweep: the delay waits
        {{{20, "2"}, {21, "2"}, {22, "1"}, {23, "-1"}}, nullptr},
        {{{40, "1"}, {41, "8"}, {42, "7"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ApuRig rig;
        std::vector<std::string> v = Values(kResetText);
        for (const auto& p : c.values) v[p.first] = p.second;
        std::string reason;
        ASSERT_EQ(Load(rig.apu, Join(v, v.size()), &reason), c.why == nullptr) << reason;
        if (c.why) {
            EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
            continue;
        }
        // Three frames of sweep clocks on, the unit's own text loads back.
        for (int f = 1; f <= 3; ++f) rig.apu.RunUntil(f * 29780);
        EXPECT_TRUE(Load(rig.apu, Text(rig.apu), &reason)) << reason;
    }
    // The text the fuzzer found: square 2 runs its sweep from delay 0, with
    // a shift of 0.
    const char kFound[] =
        "194 1 3 7 0 \n1 8 20 254 0 \n15 0 0 9 14 16 1 \n4 0 2 1 0 0 0 0 \n0 2 1 0 0 \n0 0 0 0 1 1 0 \n"
        "1 0 4 0 1 0 0 0 \n\n0 0 1 0 0 \n8 1 0 0 0 \n0 0 1 0 0 \n0 0 0 0 1 1 0 \n15840 13 \n0 4 254 0 0 \n"
        "0 1 0 7 0 1 0 0 16384 1 0 0 \n";
    ApuRig rig;
    std::string reason;
    EXPECT_FALSE(Load(rig.apu, kFound, &reason));
    EXPECT_NE(reason.find("square 2 sweep runs with a shift of 0"), std::string::npos) << reason;
}

TEST(ApuState, RangesFollowTheRunningRegion) {
    struct Case { size_t index; const char* value; bool ntsc, pal; };
    const Case cases[] = {
        {0, "14916", true, true},   // one past a step period after a step
        {0, "16627", false, true},
        {71, "50", false, true},    // the PAL row
        {71, "428", true, false},
        {71, "54", true, true},     // what reset leaves in both
        {70, "428", true, false},   // a delay of the slowest rate
        {70, "398", true, true},
        {57, "1", true, true},
        {57, "4068", true, true},
    };
    for (const Case& c : cases) {
        for (bool pal : {false, true}) {
            ApuRig rig(pal);
            std::vector<std::string> v = Values(kResetText);
            v[c.index] = c.value;
            ApuState s;
            std::string reason;
            EXPECT_EQ(rig.apu.ParseState(Join(v, v.size()), &s, &reason), pal ? c.pal : c.ntsc)
                << (pal ? "PAL " : "NTSC ") << c.index << " = " << c.value << ": " << reason;
        }
    }
    // Not before the unit's current time.
    ApuRig rig;
    rig.apu.RunUntil(1000);
    std::vector<std::string> v = Values(kResetText);
    v[0] = "1999";
    ApuState s;
    std::string reason;
    EXPECT_FALSE(rig.apu.ParseState(Join(v, v.size()), &s, &reason));
    v[0] = "2000";
    EXPECT_TRUE(rig.apu.ParseState(Join(v, v.size()), &s, &reason)) << reason;
}
