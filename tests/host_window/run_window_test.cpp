// Whole runs on the Allegro host, as the emulation thread makes them: start
// Allegro, build a machine, run frames until the close box or a stop from
// another thread, shut down, stop Allegro; the Alt+Enter, F5, F6, F7, F8
// and F12 hotkeys typed on the output window, several taps between two
// polls included; and the colours of an 8-bit window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/settings.h"
#include "core/state_slot.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/host.h"
#include "host/input.h"
#include "ppu/ppu.h"
#include "tests/support/assembler.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/stored_settings.h"
#include "tests/support/test_machine.h"
#include "tests/host_window/window_support.h"
#include "tools/headless_run.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Sets the backdrop to green, enables the vertical-blank interrupt and
// counts frames in $10-$11 from it.
TestImage CountingImage() {
    TestImage image;
    image.Put(0x8000, {0x78, 0xA2, 0xFF, 0x9A,                    // SEI; LDX #$FF; TXS
                       0xA9, 0x3F, 0x8D, 0x06, 0x20,              // $2006 = $3F
                       0xA9, 0x00, 0x8D, 0x06, 0x20,              // $2006 = $00
                       0xA9, pal::kGreen, 0x8D, 0x07, 0x20,       // backdrop
                       0xA9, 0x80, 0x8D, 0x00, 0x20,              // NMI on
                       0x4C, 0x18, 0x80});                        // JMP $8018
    image.Put(0x801B, {0xE6, 0x10, 0xD0, 0x02, 0xE6, 0x11, 0x40});  // INC $10; BNE +2; INC $11; RTI
    image.SetVectors(0x801B, 0x8000, 0x801B);
    return image;
}

// With rendering off the whole picture is the backdrop; each press of A
// (the S key) moves it to the next of red, green, yellow and white.
TestImage ColourStepImage() {
    TestImage image;
    Assembler a(0x8000);
    a.Label("reset")({0x78, 0xA2, 0xFF, 0x9A, 0xA9, 0x80, 0x8D, 0x00, 0x20});  // SEI; LDX #$FF; TXS; NMI on
    a.Label("idle").Jump(0x4C, "idle");
    a.Label("nmi")({0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40});  // strobe
    a({0xAD, 0x16, 0x40, 0x29, 0x01, 0xAA}).Branch(0xF0, "store");                // A held?
    a({0xA5, 0x15}).Branch(0xD0, "store")({0xE6, 0x14});                          // newly: next colour
    a.Label("store")({0x86, 0x15});
    a({0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA5, 0x14, 0x29, 0x03, 0xAA});
    a.Jump(0xBD, "colours")({0x8D, 0x07, 0x20, 0x40});  // LDA colours,X; STA $2007; RTI
    a.Label("colours")({pal::kRed, pal::kGreen, pal::kYellow, pal::kWhite});
    image.Put(0x8000, a.Bytes());
    image.SetVectors(a.Address("nmi"), a.Address("reset"), a.Address("nmi"));
    return image;
}

// With rendering off, bands of backdrop about a line high: each shows the
// next palette value, and each 64 values the next setting of the emphasis
// bits. The bands drift from frame to frame.
TestImage BandsImage() {
    TestImage image;
    Assembler a(0x8000);
    a.Label("reset")({0x78, 0xA2, 0xFF, 0x9A, 0xA9, 0x00, 0x8D, 0x00, 0x20});  // SEI; LDX #$FF; TXS; NMI off
    a({0x85, 0x00, 0x85, 0x01});                                                  // colour and emphasis 0
    a.Label("band")({0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20});  // $2006 = $3F00
    a({0xA5, 0x00, 0x8D, 0x07, 0x20});                                            // backdrop = colour
    a({0xA5, 0x01, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x8D, 0x01, 0x20});              // $2001 = emphasis << 5
    a({0xE6, 0x00, 0xA5, 0x00, 0x29, 0x3F, 0x85, 0x00}).Branch(0xD0, "wait");     // next colour
    a({0xE6, 0x01});                                                              // next emphasis
    a.Label("wait")({0xA0, 0x0A}).Label("delay")({0x88}).Branch(0xD0, "delay");
    a.Jump(0x4C, "band");
    image.Put(0x8000, a.Bytes());
    image.SetVectors(a.Address("reset"), a.Address("reset"), a.Address("reset"));
    return image;
}

// Ends the run once `frames` frames have been presented, as zelmo-headless
// does, so that both runs end on the same picture.
class StopsAfterFrames : public FailingModes {
public:
    StopsAfterFrames(VideoOutput& real, int frames) : FailingModes(real), frames(frames) {}
    void Blit(HostBitmap* s, int sx, int sy, int dx, int dy, int w, int h) override {
        FailingModes::Blit(s, sx, sy, dx, dy, w, h);
        if (++presented >= frames && g_machine) g_machine->Stop();
    }
    int presented = 0;

private:
    int frames;
};

// The pixels of the capture's top left 256 x 224 that differ from an RGB
// picture by more than 3 on a channel.
size_t Differing(const Capture& c, const std::vector<uint8_t>& rgb) {
    if (c.width < 256 || c.height < 224) return 256 * 224;
    size_t count = 0;
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint8_t* p = &rgb[3 * (y * 256 + x)];
            count += !Near(c.At(x, y), static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]), 3);
        }
    return count;
}

std::atomic<Machine*> closeTarget{nullptr};
std::atomic<int> closes{0};

// The close box, as the front end hooks it: ask the run to stop.
void OnClose() {
    ++closes;
    if (Machine* m = closeTarget.load()) m->Stop();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 2000) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (condition()) return true;
        SleepMs(10);
    }
    return false;
}

class RunWindow : public testing::Test {
public:
    RunWindow() : previousLog(g_logWindow), previousMachine(g_machine) {
        g_logWindow = &log;
        WriteTestPalette(dir.File("test.pal"));
        WriteFile(dir.File("count.nes"), CountingImage().bytes);
    }
    ~RunWindow() override {
        g_machine = previousMachine;
        g_logWindow = previousLog;
    }
    void Settings(bool activeWhileFocusLost, bool accurate = false) {
        VideoSettings v;
        v.palette = dir.File("test.pal");
        v.activeWhileFocusLost = activeWhileFocusLost;
        WriteVideoSettings(v);
        SettingsAccess s;
        s.Write(keys::kAccuracy, accurate);
    }
    // Builds a run of `image` with its output window up and the pointer out
    // of its way; with `focus`, the window then has the keyboard.
    void BuildInWindow(AllegroSession& allegro, Machine& machine, const char* image, bool focus) {
        ASSERT_TRUE(allegro.Started());
        g_machine = &machine;
        ASSERT_TRUE(machine.Build(dir.File(image).c_str()));
        ASSERT_TRUE(allegro.Attach());
        ASSERT_EQ(allegro.x.WaitFor(OutputKind::Windowed, 256, 224).kind, OutputKind::Windowed);
        Xdotool("mousemove 1200 1000");
        if (!focus) return;
        allegro.x.Focus();
        SleepMs(100);
    }

    ScratchDir dir;
    CaptureLog log;
    LogWindow* previousLog;
    Machine* previousMachine;
};

struct RunResult {
    int frames = 0;
    double seconds = 0;    // in the frame loop
    double stopLag = 0;    // from the stop request to the end of the loop
    double focused = 0;    // from the loop's start to the focus loss, if any
    std::string title;     // two seconds and more into the run
    uint32_t picture = 0;  // the middle of the window then
};

enum class Ending { CloseBox, StopAfterFocusLoss };

// One run as the emulation thread makes it.
void RunOnce(RunWindow& fixture, Ending ending, RunResult* r, bool accurate = false) {
    fixture.Settings(ending != Ending::StopAfterFocusLoss, accurate);
    closes = 0;
    // Allegro's null digital driver: no stream, so the frame timer paces
    // the run (the tests' null ALSA device would drain faster than real
    // time; the sound window tests look at that).
    AllegroSession allegro(AllegroSession::NullSound{fixture.dir.path}, OnClose);
    ASSERT_TRUE(allegro.Started());
    auto machine = std::make_unique<Machine>();
    g_machine = machine.get();
    closeTarget = machine.get();
    ASSERT_TRUE(machine->Build(fixture.dir.File("count.nes").c_str()));
    EXPECT_EQ(machine->o_ppu->accuracy, accurate);
    // The picture unit only fills the backdrop; paint it the same green in
    // case it draws nothing, so that the window shows what was presented.
    Graphics& g = *machine->o_graphics;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 264; ++x) g.PutPixel(x, y, g_colorTable[pal::kGreen]);
    ASSERT_TRUE(allegro.Attach()) << (allegro.x.Open() ? "no window titled " + allegro.title : "no X connection");
    XDisplay& x = allegro.x;
    Xdotool("mousemove 1200 1000");

    Clock::time_point start = Clock::now(), stopAt = start, focusLostAt = start;
    std::thread watcher([&] {
        if (ending == Ending::StopAfterFocusLoss) x.Focus();
        // By then the title counts a whole second: the first one may not.
        SleepMs(2200);
        r->title = x.Title();
        Capture c = x.Grab();
        if (c.width) r->picture = c.At(c.width / 2, c.height / 2);
        if (ending == Ending::CloseBox) {
            stopAt = Clock::now();
            x.Close();
            return;
        }
        focusLostAt = Clock::now();
        x.FocusNothing();
        SleepMs(800);
        stopAt = Clock::now();
        machine->Stop();
    });
    start = Clock::now();
    machine->RunFrames();
    Clock::time_point end = Clock::now();
    watcher.join();

    r->seconds = Seconds(start, end);
    r->stopLag = Seconds(stopAt, end);
    r->focused = Seconds(start, focusLostAt);
    r->frames = machine->o_ram->data[0x10] | machine->o_ram->data[0x11] << 8;
    machine->Shutdown();
    closeTarget = nullptr;
    g_machine = nullptr;
    machine.reset();
    allegro.Stop();
    fixture.Settings(true, false);
}

int TitleFps(const std::string& title) {
    int fps = -1;
    char rest[8] = {};
    if (std::sscanf(title.c_str(), "%d FPS%7s", &fps, rest) != 1) return -1;
    return fps;
}

TEST_F(RunWindow, WholeRunsTwiceInOneProcess) {
    {
        SCOPED_TRACE("ended by the close box");
        RunResult r;
        RunOnce(*this, Ending::CloseBox, &r);
        EXPECT_EQ(closes, 1);
        EXPECT_LT(r.stopLag, 1.0);
        // Paced by the frame timer at 60 frames per second.
        EXPECT_GT(r.frames, 30 * r.seconds) << r.frames << " frames in " << r.seconds << " s";
        EXPECT_LT(r.frames, 90 * r.seconds) << r.frames << " frames in " << r.seconds << " s";
        int fps = TitleFps(r.title);
        EXPECT_GE(fps, 30) << r.title;
        EXPECT_LE(fps, 90) << r.title;
        EXPECT_TRUE(Near(r.picture, 0x00FF00)) << std::hex << r.picture;
    }
    {
        SCOPED_TRACE("held on focus loss, then stopped");
        RunResult r;
        RunOnce(*this, Ending::StopAfterFocusLoss, &r);
        EXPECT_EQ(closes, 0);
        EXPECT_LT(r.stopLag, 1.0);
        // No frames while the focus was away.
        EXPECT_GT(r.frames, 30 * r.focused) << r.frames << " frames, " << r.focused << " s focused";
        EXPECT_LT(r.frames, 60 * (r.focused + 0.3)) << r.frames << " frames, " << r.focused << " s focused";
        EXPECT_GE(TitleFps(r.title), 30) << r.title;
        EXPECT_TRUE(Near(r.picture, 0x00FF00)) << std::hex << r.picture;
    }
}

// With "Accuracy" set the run draws its frames through the accurate engine,
// in time with the frame timer.
TEST_F(RunWindow, AccurateEngineRunIsPacedAndDrawn) {
    RunResult r;
    RunOnce(*this, Ending::CloseBox, &r, true);
    EXPECT_EQ(closes, 1);
    EXPECT_GT(r.frames, 30 * r.seconds) << r.frames << " frames in " << r.seconds << " s";
    EXPECT_LT(r.frames, 90 * r.seconds) << r.frames << " frames in " << r.seconds << " s";
    const int fps = TitleFps(r.title);
    EXPECT_GE(fps, 30) << r.title;
    EXPECT_LE(fps, 90) << r.title;
    EXPECT_TRUE(Near(r.picture, 0x00FF00)) << std::hex << r.picture;
}

TEST_F(RunWindow, AltEnterTypedOnTheWindowTogglesFullscreenOncePerPress) {
    Settings(true);
    AllegroSession allegro;
    Machine machine;
    ASSERT_NO_FATAL_FAILURE(BuildInWindow(allegro, machine, "count.nes", true));
    XDisplay& x = allegro.x;

    InputDevices& keys = *allegro.services->input;
    Input& input = *machine.o_input;
    auto altEnter = [&] {
        keys.PollKeyboard();
        return keys.KeyDown(HostKey::Enter) && keys.AltHeld();
    };
    struct Step {
        OutputKind kind;
        int width, height;
    };
    for (Step step : {Step{OutputKind::Fullscreen, 320, 240}, Step{OutputKind::Windowed, 256, 224}}) {
        ASSERT_TRUE(Xdotool("keydown alt keydown Return"));
        ASSERT_TRUE(WaitUntil(altEnter));
        input.Poll();
        EXPECT_EQ(input.buttons, 0x08);  // Start as well
        EXPECT_EQ(input.HandleHotkeys(), 0);
        EXPECT_EQ(machine.o_graphics->fullscreen, step.kind == OutputKind::Fullscreen ? 1 : 0);
        // Still held at the next poll: the same press, no second toggle.
        EXPECT_EQ(input.HandleHotkeys(), 0);
        EXPECT_EQ(machine.o_graphics->fullscreen, step.kind == OutputKind::Fullscreen ? 1 : 0);
        OutputState s = x.WaitFor(step.kind, step.width, step.height);
        EXPECT_EQ(s.kind, step.kind);
        EXPECT_EQ(s.width, step.width);
        ASSERT_TRUE(Xdotool("keyup Return keyup alt"));
        EXPECT_TRUE(WaitUntil([&] { return !altEnter(); }));
        // Released: the next poll leaves the mode alone.
        EXPECT_EQ(input.HandleHotkeys(), 0);
        EXPECT_EQ(x.State().kind, step.kind);
        x.Focus();
        SleepMs(100);
    }
    machine.Shutdown();
}

// The default depth without a filter is 8 bits: the window must show the
// palette's colours as the headless run's picture holds them, after a mode
// change too.
TEST_F(RunWindow, AnEightBitWindowShowsTheColoursOfTheHeadlessPicture) {
    constexpr int kFrames = 20;
    const std::string palette = std::string(ZELMO_SOURCE_DIR) + "/data/Corvane.pal";
    WriteFile(dir.File("bands.nes"), BandsImage().bytes);
    HeadlessOptions reference;
    reference.image = dir.File("bands.nes");
    reference.frames = kFrames;
    reference.palette = palette;
    reference.logFile = "/dev/null";
    HeadlessResult expected;
    ASSERT_TRUE(RunHeadless(reference, &expected));
    ASSERT_EQ(expected.frameRgb.size(), 256u * 224u * 3u);
    std::set<uint32_t> colours;
    for (size_t i = 0; i < expected.frameRgb.size(); i += 3)
        colours.insert(expected.frameRgb[i] << 16 | expected.frameRgb[i + 1] << 8 | expected.frameRgb[i + 2]);
    ASSERT_GT(colours.size(), 60u) << "the bands' colours";

    Settings(true);
    VideoSettings v;
    v.palette = palette;
    WriteVideoSettings(v);
    SettingsAccess().Write(keys::kMode, false);
    AllegroSession allegro(AllegroSession::NullSound{dir.path});
    ASSERT_TRUE(allegro.Started());
    StopsAfterFrames video(*allegro.services->video, kFrames);
    HostServices services = *allegro.services;
    services.video = &video;
    g_host = &services;
    Machine machine;
    g_machine = &machine;
    ASSERT_TRUE(machine.Build(dir.File("bands.nes").c_str()));
    Graphics& g = *machine.o_graphics;
    ASSERT_EQ(g.colorDepth, 8);
    ASSERT_TRUE(allegro.Attach());
    machine.RunFrames();
    ASSERT_EQ(video.presented, kFrames);

    // Presents the last frame again until the capture matches or a second
    // has passed (the X server shows Allegro's drawing a little later).
    auto differing = [&] {
        size_t count = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            g.PresentFrame();
            SleepMs(50);
            count = Differing(allegro.x.Grab(), expected.frameRgb);
            if (count == 0) break;
        }
        return count;
    };
    EXPECT_EQ(differing(), 0u) << "pixels differ in the window";
    // Alt+Enter twice: fullscreen 320 x 240 with the picture at its top
    // left, then the window again.
    ASSERT_EQ(g.ToggleFullscreen(), 0);
    ASSERT_EQ(allegro.x.WaitFor(OutputKind::Fullscreen, 320, 240).kind, OutputKind::Fullscreen);
    EXPECT_EQ(differing(), 0u) << "pixels differ in fullscreen";
    ASSERT_EQ(g.ToggleFullscreen(), 0);
    ASSERT_EQ(allegro.x.WaitFor(OutputKind::Windowed, 256, 224).kind, OutputKind::Windowed);
    EXPECT_EQ(differing(), 0u) << "pixels differ in the window after Alt+Enter twice";
    // A toggle that fails returns to the window by a mode set of its own.
    video.fails = [](bool fullscreen, int, int) { return fullscreen; };
    EXPECT_LT(g.ToggleFullscreen(), 0);
    ASSERT_EQ(allegro.x.WaitFor(OutputKind::Windowed, 256, 224).kind, OutputKind::Windowed);
    EXPECT_EQ(differing(), 0u) << "pixels differ in the window after a failed toggle";
    machine.Shutdown();
    g_host = allegro.services;
}

// F12 typed on the output window with no time between its press and its
// release, between two polls of a run whose frames come slowly (as under
// the tracer): each tap switches tracing once. Held over many polls with
// key repeat on (a run turns it off), its repeated presses are one press.
TEST_F(RunWindow, F12TapsShorterThanAFrameSwitchTracingOnceEach) {
    Settings(true);
    AllegroSession allegro;
    Machine machine;
    ASSERT_NO_FATAL_FAILURE(BuildInWindow(allegro, machine, "count.nes", true));

    Input& input = *machine.o_input;
    // What the frame loop does at the end of each frame.
    auto frameEnd = [&] {
        input.Poll();
        EXPECT_EQ(input.HandleHotkeys(), 0);
    };
    auto tracing = [] { return Cpu2A03::IsTracing() != 0; };
    Cpu2A03::SetTracing(0);
    frameEnd();
    for (int tap = 0; tap < 5; ++tap) {
        SCOPED_TRACE(tap);
        const bool before = tracing();
        ASSERT_TRUE(Xdotool("keydown F12 keyup F12"));
        SleepMs(300);  // the rest of a slow frame
        frameEnd();
        EXPECT_NE(tracing(), before);
        frameEnd();
        EXPECT_NE(tracing(), before);
    }
    const bool before = tracing();
    allegro.services->input->SetKeyboardRate(250, 33);
    ASSERT_TRUE(Xdotool("keydown F12"));
    for (int frame = 0; frame < 15; ++frame) {
        SleepMs(100);
        frameEnd();
    }
    ASSERT_TRUE(Xdotool("keyup F12"));
    SleepMs(100);
    frameEnd();
    EXPECT_NE(tracing(), before);
    Cpu2A03::SetTracing(0);
    machine.Shutdown();
}

// Several taps typed on the output window between two polls of a slow run
// (as under the tracer) act once each: F7 and F8 move the slot by as many,
// F12 switches tracing as many times.
TEST_F(RunWindow, EachOfSeveralTapsBetweenTwoPollsActs) {
    Settings(true);
    AllegroSession allegro;
    Machine machine;
    ASSERT_NO_FATAL_FAILURE(BuildInWindow(allegro, machine, "count.nes", true));
    Input& input = *machine.o_input;
    InputDevices& keyboard = *allegro.services->input;
    auto down = [&](HostKey k) {
        keyboard.PollKeyboard();
        return keyboard.KeyDown(k);
    };
    struct Case {
        const char* key;
        int taps;
        int slotStep;
        bool tracing;
    };
    const Case cases[] = {
        {"F8", 2, 2, false}, {"F8", 3, 3, false}, {"F7", 3, -3, false}, {"F12", 2, 0, false}, {"F12", 3, 0, true},
    };
    input.Poll();
    input.HandleHotkeys();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " typed " + std::to_string(c.taps) + " times");
        machine.o_slot->slot = 4;
        Cpu2A03::SetTracing(0);
        std::string typed;
        for (int n = 0; n < c.taps; ++n) typed += std::string("keydown ") + c.key + " keyup " + c.key + " ";
        // The library hears keys in the order typed: once it shows the A key
        // typed after the taps as down, and then up, it has heard every tap.
        ASSERT_TRUE(Xdotool(typed + "keydown a"));
        ASSERT_TRUE(WaitUntil([&] { return down(HostKey::A); }));
        ASSERT_TRUE(Xdotool("keyup a"));
        ASSERT_TRUE(WaitUntil([&] { return !down(HostKey::A); }));
        input.Poll();
        EXPECT_EQ(input.HandleHotkeys(), 0);
        EXPECT_EQ(machine.o_slot->slot, (4 + c.slotStep) & 7);
        EXPECT_EQ(Cpu2A03::IsTracing() != 0, c.tracing);
    }
    Cpu2A03::SetTracing(0);
    machine.Shutdown();
}

// F5 and F6 typed on the output window of a running game: the state saved
// after one step of the picture comes back after two more steps.
TEST_F(RunWindow, F5AndF6SaveAndRestoreARunningGame) {
    Settings(true);
    WriteFile(dir.File("steps.nes"), ColourStepImage().bytes);
    AllegroSession allegro;
    Machine machine;
    ASSERT_NO_FATAL_FAILURE(BuildInWindow(allegro, machine, "steps.nes", false));
    XDisplay& x = allegro.x;

    // What the middle of the window shows once it shows `rgb`, or 0.
    auto shows = [&](uint32_t rgb) {
        uint32_t seen = 0;
        WaitUntil([&] {
            Capture c = x.Grab();
            seen = c.width ? c.At(c.width / 2, c.height / 2) : 0;
            return Near(seen, rgb);
        }, 3000);
        return seen;
    };
    auto tap = [&](const char* key) {
        Xdotool(std::string("keydown ") + key);
        SleepMs(150);
        Xdotool(std::string("keyup ") + key);
        SleepMs(150);
    };
    uint32_t start = 0, saved = 0, later = 0, restored = 0;
    bool stateWritten = false;
    std::thread player([&] {
        x.Focus();
        SleepMs(200);
        start = shows(TestPaletteRgb(pal::kRed));
        tap("s");
        saved = shows(TestPaletteRgb(pal::kGreen));
        tap("F5");
        stateWritten = WaitUntil([&] { return ReadFile(dir.File("steps.as0")).size() >= 26972; });
        tap("s");
        tap("s");
        later = shows(TestPaletteRgb(pal::kWhite));
        tap("F6");
        restored = shows(TestPaletteRgb(pal::kGreen));
        machine.Stop();
    });
    machine.RunFrames();
    player.join();
    EXPECT_TRUE(Near(start, 0xFF0000)) << std::hex << start;
    EXPECT_TRUE(Near(saved, 0x00FF00)) << std::hex << saved;
    EXPECT_TRUE(stateWritten);
    EXPECT_TRUE(Near(later, 0xFFFFFF)) << std::hex << later;
    EXPECT_TRUE(Near(restored, saved)) << "after F6: " << std::hex << restored << ", saved: " << saved;
    EXPECT_EQ(machine.o_ram->data[0x14] & 3, 1);
    EXPECT_EQ(log.text.find("Save state: WARNING"), std::string::npos) << log.text;
    machine.Shutdown();
}

}  // namespace
