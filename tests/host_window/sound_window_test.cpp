// Sound through the Allegro host: a run makes its stream and the stream,
// played into the null ALSA device of the tests' HOME, takes exactly the
// samples zelmo-headless writes for the same program; the frames are paced
// by its free buffers. Without a sound driver the run is silent and paced
// by the frame timer. Everything is observed through the seams (the sound
// device and the frame timer), not through the wall clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/cpu.h"
#include "host/allegro_host.h"
#include "host/graphics.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "tests/host_window/window_support.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/stored_settings.h"
#include "tests/support/test_machine.h"
#include "tests/support/recording_sound.h"
#include "tools/headless_run.h"

namespace {

// Counts the frame timer's ticks on their way to the run's callback.
class CountingTimer : public FrameTimer {
public:
    explicit CountingTimer(FrameTimer& real) : real(real) {}
    void Start(void (*callback)(), int ticks) override {
        inner = callback;
        real.Start(&Tick, ticks);
    }
    void Stop(void (*)()) override { real.Stop(&Tick); }
    void Rest(int ms) override { real.Rest(ms); }
    static std::atomic<int> ticks;

private:
    static void Tick() {
        ++ticks;
        if (void (*f)() = inner.load()) f();
    }
    static std::atomic<void (*)()> inner;
    FrameTimer& real;
};
std::atomic<int> CountingTimer::ticks{0};
std::atomic<void (*)()> CountingTimer::inner{nullptr};

// Puts the recorder and the counting timer in front of the host's own for
// as long as it lives.
class Seams {
public:
    explicit Seams(HostServices& host)
        : host(host), sound(host.sound), timer(host.timer), recorder(host.sound), counting(*host.timer) {
        host.sound = &recorder;
        host.timer = &counting;
        CountingTimer::ticks = 0;
    }
    ~Seams() {
        host.sound = sound;
        host.timer = timer;
    }
    HostServices& host;
    SoundDevice* sound;
    FrameTimer* timer;
    RecordingSound recorder;
    CountingTimer counting;
};

// Counts frames in $10-$11 from the vertical-blank interrupt.
TestImage CountingImage() {
    TestImage image;
    image.Put(0x8000, {0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x05, 0x80});  // NMI on; JMP $8005
    image.Put(0x8010, {0xE6, 0x10, 0xD0, 0x02, 0xE6, 0x11, 0x40});        // INC $10; BNE +2; INC $11; RTI
    image.SetVectors(0x8010, 0x8000, 0x8010);
    return image;
}

class SoundWindow : public testing::Test {
public:
    SoundWindow() : previousLog(g_logWindow), previousMachine(g_machine) {
        g_logWindow = &log;
        VideoSettings v;
        WriteTestPalette(dir.File("test.pal"));
        v.palette = dir.File("test.pal");
        WriteVideoSettings(v);
    }
    ~SoundWindow() override {
        g_machine = previousMachine;
        g_logWindow = previousLog;
    }
    ScratchDir dir;
    CaptureLog log;
    LogWindow* previousLog;
    Machine* previousMachine;
};

}  // namespace

TEST_F(SoundWindow, TheStreamTakesWhatDumpAudioWrites) {
    constexpr int kChunks = 24;
    constexpr size_t kChunk = 3675;
    AllegroSession allegro;
    ASSERT_TRUE(allegro.Started());
    ASSERT_TRUE(GetAllegroHostInfo().soundDriver) << "the null ALSA device of the tests' HOME";
    Seams seams(*allegro.services);
    RecordingSound& recorder = seams.recorder;
    auto machine = std::make_unique<Machine>();
    g_machine = machine.get();
    ASSERT_TRUE(machine->Build(FixtureRom("tones.nes").c_str()));
    ASSERT_NE(machine->o_cpu->stream, nullptr);
    EXPECT_EQ(machine->o_cpu->streamCreated, 1);
    EXPECT_EQ(recorder.chunk, static_cast<int>(kChunk));
    EXPECT_EQ(recorder.rate, 44100);
    EXPECT_EQ(log.text.find("CPU: WARNING"), std::string::npos) << log.text;
    // Stop once the stream has taken its chunks: the frame then completes.
    recorder.onAsk = [&] {
        if (recorder.received.size() >= kChunks * kChunk) machine->Stop();
    };
    machine->RunFrames();
    const int ticks = CountingTimer::ticks.load();
    const int asks = recorder.asks, given = recorder.buffersGiven;
    const std::vector<uint16_t> received = recorder.received;
    machine->Shutdown();
    g_machine = nullptr;
    machine.reset();
    allegro.Stop();

    ASSERT_EQ(received.size(), kChunks * kChunk);
    // The same program without a display: the same samples.
    HeadlessOptions o;
    o.image = FixtureRom("tones.nes");
    o.frames = 5 * kChunks + 10;
    o.dumpAudio = dir.File("tones.wav");
    o.logFile = dir.File("headless.log");
    HeadlessResult r;
    ASSERT_TRUE(RunHeadless(o, &r));
    int rate = 0;
    std::vector<int16_t> dumped;
    ASSERT_TRUE(ReadWav(o.dumpAudio, &rate, &dumped));
    ASSERT_GE(dumped.size(), received.size());
    size_t differ = 0;
    for (size_t i = 0; i < received.size(); ++i)
        if (static_cast<int16_t>(received[i] ^ 0x8000) != dumped[i]) ++differ;
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(std::count(dumped.begin(), dumped.begin() + static_cast<long>(received.size()), 0),
              0) << "the first section starts after some silence";

    // The stream drained: every chunk found a buffer, and so did the waits
    // at the frame ends, which therefore did not wait for the frame timer:
    // the null device takes samples faster than real time, so there were
    // more frames than ticks.
    EXPECT_GE(given, kChunks);
    EXPECT_GT(asks, 5 * kChunks);
    const int framesRun = 5 * kChunks;  // at least, to fill the chunks
    EXPECT_LT(ticks, framesRun) << ticks << " ticks, " << asks << " asks, " << given << " buffers";
}

TEST_F(SoundWindow, WithoutASoundDriverTheRunIsSilentAndTimerPaced) {
    // Allegro's configuration chooses its null digital driver.
    AllegroSession allegro(AllegroSession::NullSound{dir.path});
    ASSERT_TRUE(allegro.Started());
    ASSERT_FALSE(GetAllegroHostInfo().soundDriver);
    WriteFile(dir.File("count.nes"), CountingImage().bytes);
    Seams seams(*allegro.services);
    auto machine = std::make_unique<Machine>();
    g_machine = machine.get();
    ASSERT_TRUE(machine->Build(dir.File("count.nes").c_str()));
    EXPECT_EQ(machine->o_cpu->stream, nullptr);
    EXPECT_EQ(seams.recorder.streamsMade, 0);
    EXPECT_NE(log.text.find("CPU: WARNING: No sound stream could be made; the run is silent and paced by the frame "
                            "timer.\r\n"),
              std::string::npos)
        << log.text;
    // Stop after 40 ticks of the frame timer.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (CountingTimer::ticks.load() < 40 && !done) SleepMs(5);
        machine->Stop();
    });
    machine->RunFrames();
    done = true;
    stopper.join();
    const int frames = machine->o_ram->data[0x10] | machine->o_ram->data[0x11] << 8;
    const int ticks = CountingTimer::ticks.load();
    machine->Shutdown();
    g_machine = nullptr;
    machine.reset();
    allegro.Stop();
    // One frame per tick: each frame end waits for the next one.
    EXPECT_GE(frames, ticks - 3) << frames << " frames, " << ticks << " ticks";
    EXPECT_LE(frames, ticks + 1) << frames << " frames, " << ticks << " ticks";
    EXPECT_EQ(seams.recorder.asks, 0);
}
