// The CPU module's sound side: the sample buffer's rates, the stream it
// makes, the frame's sound hand-off and pacing, the sound unit's services
// and the interrupt clamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "core/bus.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "core/settings.h"
#include "host/headless_host.h"
#include "host/host.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/recording_sound.h"
#include "tests/support/stored_settings.h"
#include "tests/support/test_machine.h"

namespace {

// Writes the sound settings for one case's lifetime. The destructor puts back mode 0, SamplingRate
// 1 and zero bits for the next case. Each case declares it before the machine, so the machine is
// destroyed first.
struct SoundSettings {
    SoundSettings(long mode, long rate, long bits = 0) {
        WriteSettingNumber(keys::kMode, mode);
        WriteSettingNumber(keys::kSamplingRate, rate);
        WriteSettingNumber(keys::kBitsPerSample, bits);
    }
    ~SoundSettings() {
        WriteSettingNumber(keys::kMode, 0);
        WriteSettingNumber(keys::kSamplingRate, 1);
        WriteSettingNumber(keys::kBitsPerSample, 0);
    }
};

// A machine whose sound device is the recorder.
struct SoundMachine {
    // The recorder is hooked into the host before Build, so the stream the build makes goes to it.
    // Because sound is declared before t, it is built first and destroyed last, and t's teardown
    // can still reach it.
    SoundMachine() { t.host.services.sound = &sound; }
    bool Build(const TestImage& image = LoopImage()) { return t.Build(image); }
    RecordingSound sound;
    TestMachine t;
};

}  // namespace

TEST(SoundOutput, BufferAndStreamFollowTheSettings) {
    struct Case { long mode, rate; uint32_t factor; int32_t samplingRate; int chunk; };
    // Mode 0 uses the NTSC clock and 1 the PAL clock. SamplingRate 0, 1 and 2 give 22050, 44100
    // and 88200, and a larger value such as 48000 is taken as the rate itself.
    const Case cases[] = {
        {0, 1, 1615, 44100, 3675}, {1, 1, 1738, 44100, 4410}, {0, 0, 807, 22050, 1835},
        {1, 0, 869, 22050, 2205},  {0, 2, 3230, 88200, 7350}, {1, 2, 3477, 88200, 8820},
        {0, 48000, 1758, 48000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", SamplingRate " << c.rate);
        SoundSettings settings(c.mode, c.rate);
        SoundMachine m;
        ASSERT_TRUE(m.Build());
        const SampleBuffer& b = m.t.machine.sampleBuffer;
        EXPECT_EQ(b.factor, c.factor);
        EXPECT_EQ(b.clockRate, c.mode ? PalClockRate : NtscClockRate);
        EXPECT_EQ(b.size, SampleBuffer::MaxSamples);
        const Cpu& cpu = *m.t.machine.o_cpu;
        EXPECT_EQ(cpu.samplingRate, c.samplingRate);
        ASSERT_NE(cpu.stream, nullptr);
        // There is exactly one stream per build, and the recorder must be told the same rate the
        // CPU reports.
        EXPECT_EQ(cpu.streamCreated, 1);
        EXPECT_EQ(m.sound.chunk, c.chunk);
        EXPECT_EQ(m.sound.rate, c.samplingRate);
        EXPECT_EQ(m.sound.voiceStarts, 1);
        EXPECT_EQ(m.t.log.text.find("CPU: WARNING"), std::string::npos) << m.t.log.text;
        // A reload makes a new stream and stops the old one's voice.
        m.t.machine.o_cpu->LoadSettings();
        EXPECT_EQ(m.sound.streamsMade, 2);
        EXPECT_EQ(m.sound.voiceStops, 1);
    }
}

TEST(SoundOutput, WarningsOfTheSoundSettings) {
    // refuse makes the recorder decline to make a stream, which leaves the run silent.
    struct Case { long bits; bool refuse; const char* line; };
    const Case cases[] = {
        {0, false, nullptr},
        {16, false, nullptr},
        {8, false, "CPU: WARNING: BitsPerSample 8 is not supported; the sound stream plays 16-bit samples.\r\n"},
        {0, true, "CPU: WARNING: No sound stream could be made; the run is silent and paced by the frame timer.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << (c.refuse ? ", no stream" : ""));
        SoundSettings settings(0, 1, c.bits);
        SoundMachine m;
        m.sound.refuse = c.refuse;
        ASSERT_TRUE(m.Build());
        const std::string& log = m.t.log.text;
        if (c.line) {
            // After the install line, not inside it.
            EXPECT_NE(log.find(std::string("CPU: Installing... OK.\r\n") + c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("CPU: WARNING"), std::string::npos) << log;
        }
        // A refused stream leaves the pointer null, yet the build still succeeds.
        EXPECT_EQ(m.t.machine.o_cpu->stream == nullptr, c.refuse);
        // Zero bits reads back as 16, while 8 is kept as given.
        EXPECT_EQ(m.t.machine.o_cpu->bitsPerSample, c.bits ? c.bits : 16);
        // A reload says it again.
        m.t.log.text.clear();
        m.t.machine.o_cpu->LoadSettings();
        if (c.line) {
            EXPECT_EQ(m.t.log.text, c.line);
        }
    }
}

TEST(SoundOutput, ResetPointsTheUnitAtTheBufferAndClearsIt) {
    SoundMachine m;
    ASSERT_TRUE(m.Build());
    Machine& machine = m.t.machine;
    // Every channel writes into the machine's buffer, and DMC reads and interrupt changes go
    // through the CPU's static hooks.
    for (ApuChannel* c : machine.apu.channels) EXPECT_EQ(c->output, &machine.sampleBuffer);
    EXPECT_EQ(machine.apu.dmc.reader, &Cpu::ReadDmcByte);
    EXPECT_EQ(machine.apu.irqNotifier, &Cpu::OnApuIrqChanged);
    // Dirty the offset and one sample, and enable channels through $4015, so the reset has
    // something to undo.
    machine.sampleBuffer.offset = 1234u << 16;
    machine.sampleBuffer.samples[5] = 1;
    machine.apu.WriteRegister(0, 0x4015, 0x0F);
    machine.o_cpu->Reset();
    // Reset refills samples with SampleBias, not zero.
    EXPECT_EQ(machine.sampleBuffer.offset, 0u);
    EXPECT_EQ(machine.sampleBuffer.samples[5], SampleBuffer::SampleBias);
    EXPECT_EQ(machine.apu.square1.enabled, 0);
}

TEST(SoundOutput, FrameEndAdvancesTheBufferByTheCyclesReached) {
    SoundMachine m;
    ASSERT_TRUE(m.Build());
    Machine& machine = m.t.machine;
    Cpu& cpu = *machine.o_cpu;
    // frameTime is 89342 * 16 = 1429472 and the count is 29781 * 48 + 40 = 1429528. The buffer
    // advances by the whole cycles reached, 1429528 / 48 = 29781, times the factor 1615. The count
    // keeps the 56 past frameTime.
    machine.sampleBuffer.offset = 0x8000;
    cpu.frameTime = 89342 * 16;
    Cpu2A03::SetCycles(29781 * 48 + 40);  // 40 subcycles of overshoot
    cpu.EndFrame(cpu.frameTime);
    EXPECT_EQ(machine.sampleBuffer.offset, 0x8000u + 29781u * 1615u);
    EXPECT_EQ(machine.apu.lastTime, 0);
    EXPECT_EQ(Cpu2A03::cycleCount, 29781 * 48 + 40 - 89342 * 16);
}

TEST(SoundOutput, ChunksGoToTheStreamOrAreDropped) {
    for (bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "with a stream" : "without");
        SoundMachine m;
        m.sound.refuse = !stream;
        ASSERT_TRUE(m.Build());
        // most holds the largest number of finished samples left waiting after any frame.
        int most = 0;
        for (int frame = 0; frame < 40; ++frame) {
            m.t.RunFrames(1);
            most = std::max(most, m.t.machine.sampleBuffer.FinishedSamples());
        }
        // Never more than a chunk and a frame's worth wait in the buffer.
        EXPECT_LT(most, 3675 + 735);
        // With a stream, 40 frames hand over seven chunks of 3675 samples. Without one the chunks
        // are dropped, and the wait stays bounded all the same.
        EXPECT_EQ(m.sound.received.size(), stream ? 7u * 3675u : 0u);
        EXPECT_EQ(std::count(m.sound.received.begin(), m.sound.received.end(), 0x8000),
                  static_cast<long>(m.sound.received.size()))
            << "a silent program";
    }
}

TEST(SoundOutput, AStalledStreamHoldsTheFrameUntilStopped) {
    SoundMachine m;
    // stalled makes the recorder give no buffer, so the frame whose chunk is due keeps asking.
    m.sound.stalled = true;
    ASSERT_TRUE(m.Build());
    Watchdog watchdog(60);
    // The asks after the frame whose chunk is due: stop the run at the
    // hundredth, as the GUI would.
    m.sound.onAsk = [&] {
        if (m.sound.asks == 100) m.t.machine.Stop();
    };
    // The Stop inside onAsk, not the frame count, ends this run.
    m.t.RunFrames(1000);
    EXPECT_GE(m.sound.asks, 100);
    EXPECT_LE(m.sound.asks, 104) << "the stopped frame asks at most its last few times";
    EXPECT_EQ(m.sound.buffersGiven, 0);
    EXPECT_GE(m.t.host.framesPresented, 6);
    EXPECT_LE(m.t.host.framesPresented, 7) << "the frame that waited still completes";
    EXPECT_TRUE(m.sound.received.empty());
}

TEST(SoundOutput, NoBufferStorageEndsTheRunBeforeItsFirstFrame) {
    // The hook is put back before the ASSERT, because a failed ASSERT returns from the test and
    // would leave the failing allocator for later tests.
    void* (*saved)(size_t) = SampleBuffer::allocate;
    SampleBuffer::allocate = [](size_t) -> void* { return nullptr; };
    SoundMachine m;
    const bool built = m.Build();
    SampleBuffer::allocate = saved;
    // The build still succeeds; the lack of storage shows in the warning, in HasStorage and in
    // channels left with no output.
    ASSERT_TRUE(built);
    EXPECT_NE(m.t.log.text.find("CPU: WARNING: No memory for the sample buffer; the run ends.\r\n"), std::string::npos);
    EXPECT_FALSE(m.t.machine.sampleBuffer.HasStorage());
    for (ApuChannel* c : m.t.machine.apu.channels) EXPECT_EQ(c->output, nullptr);
    m.t.RunFrames(5);
    EXPECT_EQ(m.t.host.framesPresented, 0);
}

TEST(SoundOutput, SampleFetchStallsTheProcessor) {
    for (bool pal : {false, true}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        SoundSettings settings(pal ? 1 : 0, 1);
        TestImage image = LoopImage();
        image.Put(0xC040, {0xA5});
        SoundMachine m;
        ASSERT_TRUE(m.Build(image));
        MultiHardwareController& bus = *m.t.machine.o_bus;
        bus.Write(0x4012, 0x01);  // $C040
        bus.Write(0x4013, 0x00);
        // The jump is measured across the $4015 write alone. 192 is four cycles of the 48
        // subcycles counted per cycle in the frame-end test.
        const int32_t before = Cpu2A03::cycleCount;
        bus.Write(0x4015, 0x10);  // the first byte is fetched at once
        EXPECT_EQ(Cpu2A03::cycleCount - before, pal ? 180 : 192);
        EXPECT_EQ(m.t.machine.apu.dmc.sampleByte, 0xA5);
    }
}

// Machine > NTSC/PAL during a run: the reload that follows moves the sound
// unit to the new region's sequencer step and DMC rate, and the interrupt
// times it predicts are those at which its flags then rise.
TEST(SoundOutput, ARegionSwitchDuringARunRetimesTheSoundUnit) {
    for (bool toPal : {true, false}) {
        SCOPED_TRACE(toPal ? "NTSC to PAL" : "PAL to NTSC");
        SoundSettings settings(toPal ? 0 : 1, 1);
        SoundMachine m;
        ASSERT_TRUE(m.Build());
        // Two frames run first so that the switch happens mid-run.
        m.t.RunFrames(2);
        Apu& apu = m.t.machine.apu;
        // Four-step sequence with its interrupt; a 17-byte sample at the
        // fastest rate, whose end raises the DMC interrupt.
        apu.WriteRegister(0, 0x4017, 0x00);
        apu.WriteRegister(0, 0x4010, 0x8F);
        apu.WriteRegister(0, 0x4013, 0x01);
        apu.WriteRegister(0, 0x4015, 0x10);
        apu.RunUntil(1000);
        // Before the switch the DMC uses the old region's row at rate index 15. Row 0 is NTSC and
        // row 1 is PAL.
        ASSERT_EQ(apu.dmc.period, DmcPeriodTable[toPal ? 0 : 1][15]);
        {
            // The braces end the settings access before the reload reads kMode.
            SettingsAccess s;
            s.Write(keys::kMode, toPal);
        }
        m.t.machine.o_cpu->LoadSettings();
        EXPECT_EQ(m.t.machine.o_cpu->pal, toPal ? 1 : 0);
        EXPECT_EQ(apu.stepPeriod, toPal ? Apu::PalStepPeriod : Apu::NtscStepPeriod);
        EXPECT_EQ(apu.dmc.pal, toPal ? 1 : 0);
        EXPECT_EQ(apu.dmc.period, DmcPeriodTable[toPal ? 1 : 0][15]);
        // The unit keeps one next interrupt time, the earlier of the two predictions.
        EXPECT_EQ(apu.earliestIrqTime, std::min(apu.frameIrqTime, apu.dmc.irqTime));
        // Each flag rises in the cycle before its predicted time.
        struct Due { int32_t time; const uint8_t* flag; const char* name; };
        std::vector<Due> due = {{apu.frameIrqTime, &apu.frameIrqFlag, "frame"},
                                {apu.dmc.irqTime, &apu.dmc.irqFlag, "DMC"}};
        // The earlier flag is checked first, since checking the later one would run the unit past
        // the earlier flag's time - 1 check.
        std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.time < b.time; });
        for (const Due& d : due) {
            SCOPED_TRACE(d.name);
            ASSERT_GT(d.time, 1000);
            ASSERT_LT(d.time, 40000);
            apu.RunUntil(d.time - 1);
            EXPECT_EQ(*d.flag, 0);
            apu.RunUntil(d.time);
            EXPECT_EQ(*d.flag, 1);
        }
    }
}

TEST(SoundOutput, FarInterruptTimesDoNotWrapIntoThePast) {
    // 0x10000000 cycles are far beyond 32 bits of subcycles.
    for (int32_t irq : {0x10000000, 0x2AAAAA00, 0x2AAAAAA}) {
        SCOPED_TRACE(testing::Message() << std::hex << irq);
        SoundMachine m;
        ASSERT_TRUE(m.Build());
        Cpu& cpu = *m.t.machine.o_cpu;
        Cpu2A03::regP = 0x20;
        m.t.machine.apu.earliestIrqTime = irq;
        Cpu2A03::SetCycleTarget(100000);
        // Announcing a far time must leave the target at 100000 rather than pull it back to a
        // wrapped, earlier time.
        Cpu::OnApuIrqChanged(nullptr);
        EXPECT_EQ(Cpu2A03::cycleTarget, 100000);
        Cpu2A03::irqRequest = 0;
        cpu.RunDots(1000);
        EXPECT_EQ(Cpu2A03::irqRequest, 0);
        EXPECT_GE(Cpu2A03::cycleCount, 16000);
    }
}

TEST(SoundOutput, PauseStopsTheVoiceAndTheLoopEndStopsIt) {
    SoundMachine m;
    ASSERT_TRUE(m.Build());
    EXPECT_EQ(m.sound.voiceStarts, 1) << "started with the stream";
    Machine& machine = m.t.machine;
    // The run starts paused. The poll hook resumes it on the third poll and holds Escape once two
    // frames are presented, which ends the loop.
    machine.paused = 1;
    int polls = 0;
    m.t.host.onPoll = [&](HeadlessHost& h) {
        if (++polls == 3) machine.paused = 0;
        h.keys[static_cast<int>(HostKey::Escape)] = h.framesPresented >= 2;
    };
    m.t.RunFrames(2);
    EXPECT_EQ(m.t.host.framesPresented, 2);
    EXPECT_EQ(m.sound.voiceStops, 2) << "at the pause and at the loop's end";
    EXPECT_EQ(m.sound.voiceStarts, 2) << "again after the pause";
}
