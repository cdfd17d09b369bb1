// The CPU module: settings, program windows, sound-unit services and its
// state section.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "core/state_stream.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/recording_board.h"
#include "tests/support/stored_settings.h"
#include "tests/support/test_machine.h"

namespace {

// Every program byte holds the number of its 4 KB page.
TestImage PagedImage(int pages) {
    TestImage image(pages, 1);
    for (uint32_t i = 0; i < image.prgSize; ++i) image.Program(i)[0] = static_cast<uint8_t>(i / 4096);
    return image;
}

// The log of a run, which stops the run at its `stopAt`-th batched line (an
// undefined opcode's), as the GUI may stop it at any moment. It counts those
// lines and keeps no text: without the stop a frame prints 4 GB of them.
class StoppingLog : public LogWindow {
public:
    explicit StoppingLog(long stopAt) : stopAt(stopAt) {}
    void Clear() override {}
    void Append(const char*, size_t) override {}
    void AppendBatched(const char*, size_t) override {
        if (++batched == stopAt) g_machine->Stop();
    }
    void Show(bool) override {}
    long batched = 0;

private:
    const long stopAt;
};

// One frame of a machine on `image` under the engine, its board replaced by
// the recording one.
struct OneFrame {
    OneFrame(bool accurate, const TestImage& image, LogWindow* log = nullptr) {
        {
            SettingsAccess s;
            s.Write(keys::kAccuracy, accurate);
        }
        if (log) g_logWindow = log;
        built = t.Build(image);
        board = t.InstallBoard(new RecordingBoard);
        SettingsAccess s;
        s.Write(keys::kAccuracy, false);
    }
    // Runs until the run word or Escape after `frames` frames ends the loop.
    void Run(int frames = 1) {
        t.RunFrames(frames);
        samples = t.machine.sampleBuffer.FinishedSamples();
    }
    TestMachine t;
    bool built = false;
    RecordingBoard* board = nullptr;
    int32_t samples = 0;
};

}  // namespace

// Undefined opcodes take no time, so a program walking through them holds
// its frame for hours; a stop then ends that frame at the next such byte,
// and its remaining lines run without instructions, the board and the sound
// unit clocked as in any frame.
TEST(CpuModule, AStopWhileTheProgramWalksUndefinedOpcodesEndsItsFrame) {
    Watchdog watchdog(60);  // without the stop the first frame lasts hours
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate ? "accurate" : "scanline");
        OneFrame idle(accurate, LoopImage());
        ASSERT_TRUE(idle.built);
        idle.Run();

        StoppingLog log(1000);
        OneFrame walk(accurate, UndefinedWalkImage(), &log);
        ASSERT_TRUE(walk.built);
        walk.Run(100);
        EXPECT_EQ(walk.t.host.framesPresented, 1);
        // One line per skipped byte up to the stop, none after it.
        EXPECT_EQ(log.batched, 1000);
        EXPECT_EQ(walk.board->clocks, idle.board->clocks);
        EXPECT_EQ(walk.samples, idle.samples);
        EXPECT_EQ(Cpu2A03::stopped, 0);
    }
}

// A frame that meets no undefined opcode after the stop runs every
// instruction it would have run without it.
TEST(CpuModule, AStoppedFrameWithoutUndefinedOpcodesRunsToItsEnd) {
    TestImage counter(1, 1);
    counter.Put(0x8000, {0xE6, 0x10, 0xD0, 0x02, 0xE6, 0x11, 0x4C, 0x00, 0x80});  // a 16-bit count in $10
    counter.SetVectors(0x8000, 0x8000, 0x8000);
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate ? "accurate" : "scanline");
        OneFrame whole(accurate, counter);
        ASSERT_TRUE(whole.built);
        whole.Run();
        OneFrame stopped(accurate, counter);
        ASSERT_TRUE(stopped.built);
        stopped.board->onClock = [&] {
            if (stopped.board->clocks == 100) g_machine->Stop();
        };
        stopped.Run(100);
        EXPECT_EQ(stopped.t.host.framesPresented, 1);
        auto count = [](OneFrame& f) { return f.t.machine.o_ram->data[0x10] | f.t.machine.o_ram->data[0x11] << 8; };
        EXPECT_GT(count(whole), 2000);  // about a frame of 11-cycle rounds
        EXPECT_EQ(count(stopped), count(whole));
    }
}

TEST(CpuModule, ReadsItsSettings) {
    struct Case {
        long mode, apuIrqs, rate, bits, labels;
        int16_t pal, irqEnabled;
        int32_t samplingRate, bitsPerSample, fps, lastScanline;
        uint16_t labelHolder;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 0, 1, 44100, 16, 60, 261, 0},
        {1, 1, 0, 8, 1, 1, 0, 22050, 8, 50, 311, 1},
        {7, 0, 2, 0, 2, 1, 1, 88200, 16, 50, 311, 1},  // any nonzero number is true
        {0, 0, 48000, 16, 0, 0, 1, 48000, 16, 60, 261, 0},
        {0, 0, 5, 0, 0, 0, 1, 44100, 16, 60, 261, 0},        // no device plays 5 Hz
        {0, 0, 1000000, 0, 0, 0, 1, 44100, 16, 60, 261, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " mode " << c.mode);
        WriteSettingNumber(keys::kMode, c.mode);
        WriteSettingNumber(keys::kApuIrqs, c.apuIrqs);
        WriteSettingNumber(keys::kSamplingRate, c.rate);
        WriteSettingNumber(keys::kBitsPerSample, c.bits);
        WriteSettingNumber(keys::kLabelHolder, c.labels);
        TestMachine t;
        ASSERT_TRUE(t.Build(TestImage(1, 1)));
        const Cpu& cpu = *t.machine.o_cpu;
        EXPECT_EQ(cpu.pal, c.pal);
        EXPECT_EQ(cpu.apuIrqEnabled, c.irqEnabled);
        EXPECT_EQ(cpu.samplingRate, c.samplingRate);
        EXPECT_EQ(cpu.bitsPerSample, c.bitsPerSample);
        EXPECT_EQ(cpu.framesPerSecond, c.fps);
        EXPECT_EQ(cpu.lastScanline, c.lastScanline);
        EXPECT_EQ(Cpu2A03::labelHolder.load(), c.labelHolder);
        EXPECT_EQ(cpu.soundEnabled, 1);
        EXPECT_EQ(cpu.stream, nullptr);
    }
    WriteSettingNumber(keys::kMode, 0);
    WriteSettingNumber(keys::kLabelHolder, 0);
    Cpu2A03::SetLabelHolder(0);
}

TEST(CpuModule, ProgramWindows) {
    struct Case { int pages; uint16_t address, bank; uint32_t size; int first; std::vector<int> shown; };
    const Case cases[] = {
        // An address names its window by bits 12-14 alone.
        {4, 0xC000, 7, 0x4000, 4, {28, 29, 30, 31}},  // bank 7 wraps to the last 16 KB
        {4, 0x4000, 1, 0x4000, 4, {4, 5, 6, 7}},
        {4, 0xA000, 3, 0x2000, 2, {6, 7}},
        {4, 0x2000, 3, 0x2000, 2, {6, 7}},
        {4, 0x8000, 1, 0x8000, 0, {8, 9, 10, 11, 12, 13, 14, 15}},
        {1, 0x8000, 0, 0x8000, 0, {0, 1, 2, 3, 0, 1, 2, 3}},  // 32 KB of a 16 KB image shows it twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " bank " << c.bank << " size " << c.size);
        TestMachine t;
        ASSERT_TRUE(t.Build(PagedImage(c.pages)));
        Cpu& cpu = *t.machine.o_cpu;
        cpu.MapPrg(c.address, c.bank, c.size);
        for (size_t k = 0; k < c.shown.size(); ++k) {
            int w = c.first + static_cast<int>(k);
            // The recorded page number is unmasked; the window shows it
            // wrapped at the program memory.
            EXPECT_EQ(cpu.prgPages[w] % (4 * c.pages), c.shown[k] % (4 * c.pages));
            EXPECT_EQ(t.machine.o_bus->Read(static_cast<uint16_t>(0x8000 + 0x1000 * w + 0x123)),
                      c.shown[k] % (4 * c.pages));
        }
    }
}

TEST(CpuModule, SoundUnitServices) {
    for (bool pal : {false, true}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        WriteSettingNumber(keys::kMode, pal ? 1 : 0);
        TestMachine t;
        ASSERT_TRUE(t.Build(PagedImage(2)));
        int32_t before = Cpu2A03::cycleCount;
        // A sample fetch is charged before the byte is read from its window.
        EXPECT_EQ(Cpu::ReadDmcByte(nullptr, 0xD123), 5);
        EXPECT_EQ(Cpu2A03::cycleCount - before, pal ? 180 : 192);

        // A new, earlier interrupt time shortens the running slice; with I
        // set it does not.
        Cpu2A03::SetCycleTarget(100000);
        t.machine.apu.earliestIrqTime = 1000;
        Cpu2A03::regP = 0x20;
        Cpu::OnApuIrqChanged(nullptr);
        EXPECT_EQ(Cpu2A03::cycleTarget, 48000);
        Cpu2A03::SetCycleTarget(100000);
        Cpu2A03::regP = 0x24;
        Cpu::OnApuIrqChanged(nullptr);
        EXPECT_EQ(Cpu2A03::cycleTarget, 100000);
        // A time in the past never puts the target below the count.
        Cpu2A03::regP = 0x20;
        t.machine.apu.earliestIrqTime = 0;
        Cpu::OnApuIrqChanged(nullptr);
        EXPECT_EQ(Cpu2A03::cycleTarget, Cpu2A03::cycleCount);
    }
    WriteSettingNumber(keys::kMode, 0);
}

TEST(CpuModule, StateSectionBytesAndRoundTrip) {
    TestMachine t;
    ASSERT_TRUE(t.Build(PagedImage(4)));
    Cpu& cpu = *t.machine.o_cpu;
    cpu.MapPrg(0x8000, 0x0102, 0x4000);  // pages $408-$40B, wrapped when shown
    cpu.oddFrame = 1;
    StateWriter out;
    cpu.SaveState(out);
    ASSERT_EQ(out.bytes.size(), 37u);
    const std::vector<uint8_t> pages = {0x08, 0x04, 0x09, 0x04, 0x0A, 0x04, 0x0B, 0x04,
                                        0x0C, 0x00, 0x0D, 0x00, 0x0E, 0x00, 0x0F, 0x00, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 17), pages);

    cpu.MapPrg(0x8000, 0, 0x8000);
    cpu.oddFrame = 0;
    CpuState state;
    std::string reason;
    StateReader in(out.bytes.data(), out.bytes.size());
    ASSERT_TRUE(cpu.ParseState(in, &state, &reason)) << reason;
    EXPECT_EQ(cpu.prgPages[0], 0) << "parsing changes nothing";
    cpu.LoadState(state);
    EXPECT_EQ(cpu.prgPages[0], 0x408);
    EXPECT_EQ(cpu.oddFrame, 1);
    // Page $408 of a 16-page image shows page 8.
    EXPECT_EQ(t.machine.o_bus->Read(0x8000), 8);
    EXPECT_EQ(t.machine.o_bus->Read(0xF000), 15);
}

// The count may hold one frame and a sprite DMA, by the region of the run.
TEST(CpuModule, StateCycleCountLimitFollowsTheRegion) {
    for (bool pal : {false, true}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        WriteSettingNumber(keys::kMode, pal ? 1 : 0);
        TestMachine t;
        ASSERT_TRUE(t.Build(PagedImage(2)));
        Cpu& cpu = *t.machine.o_cpu;
        const int32_t limit = (pal ? 312 * 341 * 15 : 262 * 341 * 16) + 24576;
        for (int32_t count : {limit, limit + 1}) {
            Cpu2A03::cycleCount = count;
            StateWriter out;
            cpu.SaveState(out);
            CpuState state;
            std::string reason;
            StateReader in(out.bytes.data(), out.bytes.size());
            EXPECT_EQ(cpu.ParseState(in, &state, &reason), count == limit) << count;
        }
    }
    WriteSettingNumber(keys::kMode, 0);
}
