// One emulation thread per run on a headless host: start, the stop rules,
// the join that serves the hand-overs, and the order of every run's log.
#include <gtest/gtest.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "gui/commands.h"
#include "gui/emulation_thread.h"
#include "gui/hand_over.h"
#include "gui/settings.h"
#include "host/headless_host.h"
#include "ppu/ppu.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/test_machine.h"

namespace fs = std::filesystem;

namespace {

// The GUI side as the main frame would have it, recording what it shows.
class RecordingTarget : public GuiHandOver::Target {
public:
    void ClearLog() override {
        ++clears;
        log.clear();
    }
    void AppendLog(const std::string& text) override {
        log += text;
        ++appends;
    }
    void ShowLog(bool visible) override { shown = visible; }
    void ShowWarning(const std::string& caption, const std::string& text) override {
        warnings.push_back(caption + "|" + text);
        logAtWarning = log;
        warnedDuringJoin = JoinInProgress();
        warnedWithMachine = MachineExists();
    }
    std::string log;
    int clears = 0;
    int appends = 0;
    bool shown = true;
    std::vector<std::string> warnings;
    std::string logAtWarning;  // the log when the last warning showed
    bool warnedDuringJoin = false;
    bool warnedWithMachine = false;
};

// The host of the runs: a headless host per run, frames counted where the
// test can read them, and an optional gate that holds the start-up.
struct TestHost {
    HeadlessHost* host = nullptr;
    std::atomic<int> frames{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    bool failStart = false;
    void (*closeHook)() = nullptr;
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateClosed = false;
    bool waitingAtGate = false;
};
TestHost* testHost = nullptr;

HostServices* StartTestHost(void (*closeHook)()) {
    TestHost& t = *testHost;
    {
        std::unique_lock<std::mutex> hold(t.gateLock);
        t.waitingAtGate = true;
        t.gateChanged.notify_all();
        t.gateChanged.wait(hold, [&] { return !t.gateClosed; });
        t.waitingAtGate = false;
    }
    ++t.starts;
    if (t.failStart) return nullptr;
    t.closeHook = closeHook;
    t.host = new HeadlessHost;
    t.host->onPoll = [](HeadlessHost&) { ++testHost->frames; };
    return &t.host->services;
}

void StopTestHost() {
    delete testHost->host;
    testHost->host = nullptr;
    ++testHost->stops;
}

class RunLifecycle : public testing::Test {
protected:
    void SetUp() override {
        testHost = &host;
        g_runHost = {StartTestHost, StopTestHost};
        TheHandOver().SetTarget(&gui);
        previousLog = g_logWindow;
        previousNotifier = g_notifier;
        g_logWindow = &TheHandOver();
        g_notifier = &TheHandOver();
    }
    void TearDown() override {
        EndRun();
        TheHandOver().SetTarget(nullptr);
        g_logWindow = previousLog;
        g_notifier = previousNotifier;
        g_runHost = {};
        testHost = nullptr;
        Cpu2A03::SetTracing(0);
    }
    std::string Image(const std::string& name, const TestImage& image) {
        WriteFile(dir.File(name), image.bytes);
        WriteFile(dir.File("Corvane.pal"), std::vector<uint8_t>(192, 0x40));
        return dir.File(name);
    }
    // Serves the hand-overs, as the GUI's event loop would, until the
    // condition holds or five seconds have passed.
    template <class F>
    bool ServeUntil(F condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            TheHandOver().Drain();
            wxMilliSleep(1);
        }
        return true;
    }
    bool RunsFrames(int count) {
        int target = host.frames + count;
        return ServeUntil([&] { return host.frames >= target; });
    }
    void CloseGate() {
        std::lock_guard<std::mutex> hold(host.gateLock);
        host.gateClosed = true;
    }
    void OpenGate() {
        std::lock_guard<std::mutex> hold(host.gateLock);
        host.gateClosed = false;
        host.gateChanged.notify_all();
    }
    void WaitAtGate() {
        std::unique_lock<std::mutex> hold(host.gateLock);
        host.gateChanged.wait(hold, [&] { return host.waitingAtGate; });
    }

    Watchdog watchdog{60};
    ScratchDir dir;
    TestHost host;
    RecordingTarget gui;
    LogWindow* previousLog = nullptr;
    UserNotifier* previousNotifier = nullptr;
};

}  // namespace

TEST_F(RunLifecycle, OpenRunsFramesAndEndRunJoinsWithTheWholeLog) {
    std::string path = Image("battery.nes", LoopImage(0x02));
    ASSERT_TRUE(StartRun(path));
    ASSERT_NE(g_emulationThread, nullptr);
    ASSERT_TRUE(RunsFrames(5));
    EXPECT_TRUE(MachineExists());

    ASSERT_TRUE(EndRun());
    EXPECT_EQ(g_emulationThread, nullptr);
    EXPECT_FALSE(MachineExists());
    EXPECT_EQ(host.stops.load(), 1);
    EXPECT_EQ(gui.clears, 1);
    EXPECT_EQ(LifecycleLines(gui.log), ExpectedLifecycle(path));
    // The battery image's cartridge RAM lands in the working directory.
    EXPECT_EQ(fs::file_size(dir.File("battery.sav")), 8192u);
}

TEST_F(RunLifecycle, TenOpensInARowNeverOverlapAndEachLogIsComplete) {
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        std::string path = Image("run" + std::to_string(i) + ".nes", LoopImage(0x02));
        // StartRun ends the previous run first: its files exist before the
        // next image is read.
        ASSERT_TRUE(StartRun(path));
        if (i > 0) {
            EXPECT_TRUE(fs::exists(dir.File("run" + std::to_string(i - 1) + ".sav")));
        }
        EXPECT_EQ(host.stops.load(), i);
        ASSERT_TRUE(RunsFrames(2));
        EXPECT_EQ(host.starts.load(), i + 1);
        if (i % 3 == 0) CommandReset();  // queued for the emulation thread
    }
    ASSERT_TRUE(EndRun());
    EXPECT_EQ(host.stops.load(), 10);
    EXPECT_EQ(gui.clears, 10);
    EXPECT_EQ(LifecycleLines(gui.log), ExpectedLifecycle(dir.File("run9.nes")));
}

TEST_F(RunLifecycle, StopBeforeTheMachineIsPublishedEndsTheRunBeforeItsFirstFrame) {
    std::string path = Image("early.nes", LoopImage());
    CloseGate();
    ASSERT_TRUE(StartRun(path));
    WaitAtGate();
    EXPECT_FALSE(MachineExists());
    // Open the gate only once the stop is on record, as a slow start-up would.
    std::thread opener([&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(machineLock);
                if (g_emulationThread->stopRequested) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        OpenGate();
    });
    ASSERT_TRUE(EndRun());
    opener.join();
    EXPECT_EQ(host.frames.load(), 0);
    // The machine was still built and shut down properly.
    EXPECT_EQ(LifecycleLines(gui.log), ExpectedLifecycle(path));
}

TEST_F(RunLifecycle, HostThatCannotStartEndsTheThreadWithoutAMachine) {
    host.failStart = true;
    ASSERT_TRUE(StartRun(Image("nohost.nes", LoopImage())));
    ASSERT_TRUE(ServeUntil([] { return g_emulationThread->Finished(); }));
    EXPECT_FALSE(MachineExists());
    ASSERT_TRUE(EndRun());
    EXPECT_NE(gui.log.find("cannot be installed"), std::string::npos);
    EXPECT_EQ(gui.log.find("ROM:"), std::string::npos);
    EXPECT_EQ(host.stops.load(), 0);

    // The next Open works.
    host.failStart = false;
    std::string path = Image("next.nes", LoopImage());
    ASSERT_TRUE(StartRun(path));
    ASSERT_TRUE(RunsFrames(2));
    ASSERT_TRUE(EndRun());
    EXPECT_EQ(LifecycleLines(gui.log), ExpectedLifecycle(path));
}

TEST_F(RunLifecycle, OutputWindowCloseEndsTheRunByItself) {
    ASSERT_TRUE(StartRun(Image("close.nes", LoopImage())));
    ASSERT_TRUE(RunsFrames(3));
    std::thread window([&] { host.closeHook(); });  // Allegro's window thread
    window.join();
    ASSERT_TRUE(ServeUntil([] { return g_emulationThread->Finished(); }));
    EXPECT_FALSE(MachineExists());
    EXPECT_EQ(host.stops.load(), 1);
    // The ended thread waits for the next Open or the close to be joined.
    EXPECT_NE(g_emulationThread, nullptr);
    ASSERT_TRUE(EndRun());
    EXPECT_EQ(g_emulationThread, nullptr);
    // A close hook without a machine does nothing.
    host.closeHook();
}

TEST_F(RunLifecycle, UnsupportedBoardWarningIsAnsweredDuringTheJoin) {
    std::string path = Image("board6.nes", LoopImage(0, 6));
    ASSERT_TRUE(StartRun(path));
    // Nothing serves the hand-over until the join: the run waits in the
    // warning, and the join must answer it to finish.
    ASSERT_TRUE(EndRun());
    ASSERT_EQ(gui.warnings.size(), 1u);
    EXPECT_EQ(gui.warnings[0],
              "WARNING: Unsupported o_mapper!|\r\nZelmo will now attempt to run the selected cartridge under "
              "the default memory mapping scheme.");
    EXPECT_TRUE(gui.warnedDuringJoin);
    EXPECT_TRUE(gui.warnedWithMachine);
    // The stop made while the box was up ended the run before its first frame.
    EXPECT_EQ(host.frames.load(), 0);
    // The box came between the board choice and the base board's install.
    EXPECT_EQ(LifecycleLines(gui.log), ExpectedLifecycle(path));
}

TEST_F(RunLifecycle, AJoinCannotBeEnteredTwice) {
    ASSERT_TRUE(StartRun(Image("board6.nes", LoopImage(0, 6))));
    // A second Open from inside the join's warning is refused.
    struct Reentering : RecordingTarget {
        void ShowWarning(const std::string& c, const std::string& t) override {
            RecordingTarget::ShowWarning(c, t);
            nestedStart = StartRun("/nonexistent.nes");
            nestedEnd = EndRun();
        }
        bool nestedStart = true, nestedEnd = true;
    } reentering;
    TheHandOver().SetTarget(&reentering);
    ASSERT_TRUE(EndRun());
    EXPECT_EQ(reentering.warnings.size(), 1u);
    EXPECT_FALSE(reentering.nestedStart);
    EXPECT_FALSE(reentering.nestedEnd);
    EXPECT_EQ(g_emulationThread, nullptr);
    EXPECT_EQ(host.starts.load(), 1);
    TheHandOver().SetTarget(&gui);
}

// A program walking undefined opcodes holds its first frame for hours, every
// skipped byte a log line. Stop, Open of another image and Exit each end it
// within a second, under either engine, and the run's cartridge RAM (its
// one power-on counted at $6000) reaches its file.
TEST_F(RunLifecycle, StopOpenAndExitEndARunStuckInsideAFrame) {
    enum Action { kStop, kOpen, kExit };
    const std::pair<Action, const char*> actions[] = {{kStop, "Stop"}, {kOpen, "Open"}, {kExit, "Exit"}};
    const std::string stuck = Image("stuck.nes", UndefinedWalkImage());
    const std::string next = Image("next.nes", LoopImage());
    for (bool accurate : {false, true}) {
        {
            SettingsAccess s;
            s.Write(keys::kAccuracy, accurate);
        }
        for (const auto& [action, name] : actions) {
            SCOPED_TRACE(std::string(name) + (accurate ? ", accurate" : ", scanline"));
            WriteFile(dir.File("stuck.sav"), std::vector<uint8_t>(8192, 0));
            const int frames = host.frames;
            gui.log.clear();
            ASSERT_TRUE(StartRun(stuck));
            ASSERT_TRUE(ServeUntil([&] { return gui.log.find("2A03: Invalid Instruction: $02") != std::string::npos; }));
            EXPECT_EQ(host.frames, frames);  // inside the first frame
            EXPECT_TRUE(WithMachine([&](Machine& m) { EXPECT_EQ(m.o_ppu->accuracy, accurate); }));

            const auto start = std::chrono::steady_clock::now();
            switch (action) {
            case kStop:
                CommandStop();
                ASSERT_TRUE(ServeUntil([] { return g_emulationThread->Finished(); }, std::chrono::seconds(1)));
                EXPECT_EQ(host.frames, frames + 1);  // the frame was finished and presented
                break;
            case kOpen: ASSERT_TRUE(StartRun(next)); break;
            case kExit: ASSERT_TRUE(EndRun()); break;
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            const std::vector<uint8_t> sav = ReadFile(dir.File("stuck.sav"));
            ASSERT_EQ(sav.size(), 8192u);
            EXPECT_EQ(sav[0], 1);
            if (action == kOpen) {
                EXPECT_TRUE(RunsFrames(2));  // the other image runs
            }
            ASSERT_TRUE(EndRun());
        }
    }
    SettingsAccess s;
    s.Write(keys::kAccuracy, false);
}

TEST_F(RunLifecycle, ImageThatFailsToLoadShowsOnlyTheReaderLines) {
    std::string path = dir.File("missing.nes");
    ASSERT_TRUE(StartRun(path));
    ASSERT_TRUE(ServeUntil([] { return g_emulationThread->Finished(); }));
    ASSERT_TRUE(EndRun());
    EXPECT_EQ(LifecycleLines(gui.log), (std::vector<std::string>{"ROM: Loaded " + path, "ROM: Cannot open " + path + ": no such file or directory.",
                                                                 "ROM: Uninstalled."}));
    EXPECT_FALSE(fs::exists(dir.File("missing.sav")));
    EXPECT_EQ(host.stops.load(), 1);
}

// Writes $2007 on and on with the picture on: each write while the picture
// is drawn is refused with a line in the log, thousands a frame.
TestImage RefusedWritesImage() {
    TestImage image(1, 1, 0x02);
    image.Put(0x8000, {0xA9, 0x18, 0x8D, 0x01, 0x20,          // lda #$18; sta $2001
                       0x8D, 0x07, 0x20, 0x4C, 0x05, 0x80});  // sta $2007; jmp $8005
    image.SetVectors(0x8000, 0x8000, 0x8000);
    return image;
}

// The run's prints do not wait for the GUI, yet once the run is seen to end
// (its thread finished, before any join) its whole log is shown, however it
// ended.
TEST_F(RunLifecycle, TheWholeLogShowsBeforeTheRunIsSeenToEnd) {
    struct Case {
        const char* name;
        std::function<std::string()> start;  // the image to open
        bool runs;                           // shows frames until it is ended
        std::function<void()> end;
        std::function<std::vector<std::string>(const std::string& path)> lines;
        std::string last;  // the log's last line
    };
    const std::string uninstalled = "ROM: Uninstalled.\r\n";
    const Case cases[] = {
        {"Stop", [&] { return Image("stop.nes", RefusedWritesImage()); }, true, [] { CommandStop(); },
         ExpectedLifecycle, uninstalled},
        {"the output window's close box", [&] { return Image("close.nes", RefusedWritesImage()); }, true,
         [&] { std::thread([&] { host.closeHook(); }).join(); }, ExpectedLifecycle, uninstalled},
        {"an image that cannot be opened", [&] { return dir.File("missing.nes"); }, false, [] {},
         [](const std::string& path) {
             return std::vector<std::string>{"ROM: Loaded " + path,
                                             "ROM: Cannot open " + path + ": no such file or directory.",
                                             "ROM: Uninstalled."};
         },
         uninstalled},
        {"a host that cannot start",
         [&] {
             host.failStart = true;
             return Image("nohost.nes", LoopImage());
         },
         false, [] {}, [](const std::string&) { return std::vector<std::string>{}; },
         "Allegro: WARNING: The system or the timer cannot be installed; nothing is run.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui.log.clear();
        const std::string path = c.start();
        ASSERT_TRUE(StartRun(path));
        if (c.runs) {
            ASSERT_TRUE(RunsFrames(3));
            // The prints do not wait for a drain, so the frames' lines may
            // still be pending when the third frame is seen.
            EXPECT_TRUE(ServeUntil([&] {
                return gui.log.find("\nPPU: WARNING: Ignoring invalid write at $2007 Data: $18.\r\n") !=
                       std::string::npos;
            }));
        }
        c.end();
        // Checked before each drain: when the run is first seen to have
        // ended, no drain has come after its last print.
        ASSERT_TRUE(ServeUntil([] { return g_emulationThread->Finished(); }));
        EXPECT_EQ(LifecycleLines(gui.log), c.lines(path));
        ASSERT_GE(gui.log.size(), c.last.size());
        EXPECT_EQ(gui.log.substr(gui.log.size() - c.last.size()), c.last);
        ASSERT_TRUE(EndRun());
        host.failStart = false;
    }
}

// File > Open checks the new file first: a refused one adds its load's
// lines to the log and leaves the running game alone; one that loads adds
// nothing.
TEST_F(RunLifecycle, ARefusedImageLeavesTheRunningGameAlone) {
    const std::string game = Image("game.nes", LoopImage(0x02));
    ASSERT_TRUE(StartRun(game));
    ASSERT_TRUE(RunsFrames(2));
    const std::string notes = dir.File("notes.nes");
    WriteFile(notes, {'n', 'o', 't', 'e', 's', '\n'});
    EXPECT_FALSE(CommandCheckImage(notes));
    ASSERT_TRUE(RunsFrames(3));
    EXPECT_TRUE(MachineExists());
    EXPECT_EQ(host.starts.load(), 1);
    EXPECT_EQ(host.stops.load(), 0);

    const std::string other = Image("other.nes", LoopImage());
    EXPECT_TRUE(CommandCheckImage(other));
    ASSERT_TRUE(RunsFrames(1));
    ASSERT_TRUE(EndRun());
    EXPECT_EQ(gui.clears, 1);
    // The refusal stands among the game's lines, which end only at the join;
    // its image's end is not told, which would read as the game's.
    std::vector<std::string> expected = ExpectedLifecycle(game);
    const auto installed = std::find(expected.begin(), expected.end(), "Mapper: Installing... OK.") + 1;
    expected.insert(installed, {"ROM: Loaded " + notes,
                                "ROM: The file is not an iNES image: it does not start with \"NES\" and $1a."});
    EXPECT_EQ(LifecycleLines(gui.log), expected);
    EXPECT_EQ(fs::file_size(dir.File("game.sav")), 8192u);
}

TEST_F(RunLifecycle, TracerTogglesTheLogWindowThroughTheHandOver) {
    ASSERT_TRUE(StartRun(Image("trace.nes", LoopImage())));
    ASSERT_TRUE(RunsFrames(1));
    CommandEnableTracer();
    ASSERT_TRUE(ServeUntil([&] { return !gui.shown; }));
    ASSERT_TRUE(RunsFrames(2));
    CommandEnableTracer();
    ASSERT_TRUE(ServeUntil([&] { return gui.shown; }));
    ASSERT_TRUE(EndRun());
    // Trace lines arrived between the run's install and uninstall lines.
    size_t banner = gui.log.find("PROCESSING *__NEW FRAME*");
    ASSERT_NE(banner, std::string::npos);
    EXPECT_LT(gui.log.find("Mapper: Installing..."), banner);
    EXPECT_GT(gui.log.find("CPU: Uninstalling..."), banner);
}

// The log that Enable Tracer hid stays hidden while the tracer runs, and
// comes back when tracing ends without the command: here by F12 (the
// switch flipped behind the command's back), then by the end of the run
// with the tracer still on.
TEST_F(RunLifecycle, TheLogHiddenForTheTracerComesBackWhenTracingEnds) {
    ASSERT_TRUE(StartRun(Image("trace.nes", LoopImage())));
    ASSERT_TRUE(RunsFrames(1));
    CommandEnableTracer();
    ASSERT_TRUE(ServeUntil([&] { return !gui.shown; }));
    ASSERT_TRUE(RunsFrames(3));
    EXPECT_FALSE(gui.shown);
    Cpu2A03::ToggleTracing();
    EXPECT_TRUE(ServeUntil([&] { return gui.shown; }));

    CommandEnableTracer();
    ASSERT_TRUE(ServeUntil([&] { return !gui.shown; }));
    ASSERT_TRUE(RunsFrames(1));
    CommandStop();
    EXPECT_TRUE(ServeUntil([&] { return gui.shown; }));
    EXPECT_TRUE(Cpu2A03::IsTracing());
    ASSERT_TRUE(EndRun());
}

namespace {

std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

// Each settings warning is given once in a log and again in the next: a
// new run's power-on clears the window, and so may anything else. The
// power-on's own reads come while an install line is open; the warning
// still stands on a line of its own.
TEST_F(RunLifecycle, SettingsWarningsAreGivenOnceInEachClearedLog) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> spoil;
        // How each warning's line starts; the file's path follows.
        std::vector<const char*> warnings;
        // A GUI access that meets the fault, with or without a run.
        std::function<void()> access;
    };
    const Case cases[] = {
        {"cannot be written (its place a folder)", [](const std::string& file) { fs::create_directories(file); },
         {"Settings: WARNING: Cannot read ", "Settings: WARNING: Could not write "},
         [] { CommandSelectRegion(true); }},
        {"cannot be parsed",
         [](const std::string& file) {
             fs::create_directories(fs::path(file).parent_path());
             const std::string broken = "[Video\nFilter=2\n";
             WriteFile(file, std::vector<uint8_t>(broken.begin(), broken.end()));
         },
         {"Settings: WARNING: "}, [] { ReadFrameChecks(); }},
    };
    struct KeepStore {
        SettingsStore* previous = g_settings;
        ~KeepStore() { g_settings = previous; }
    } keep;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File("config" + std::to_string(index++) + "/Zelmo/Zelmo.conf");
        FileSettingsStore store(file);
        g_settings = &store;
        c.spoil(file);
        // Served until the warning shows, and a while longer, in which a
        // second copy would show too.
        auto expectOneWarning = [&](const char* when) {
            SCOPED_TRACE(when);
            ServeUntil([&] { return gui.log.find("Settings: WARNING: ") != std::string::npos; });
            ServeUntil([] { return false; }, std::chrono::milliseconds(50));
            EXPECT_EQ(Count(gui.log, "Settings: WARNING: "), c.warnings.size()) << gui.log;
            const std::vector<std::string> lines = Lines(gui.log);
            for (const char* warning : c.warnings) {
                const size_t own = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.rfind(warning, 0) == 0 && line.find(file) != std::string::npos;
                });
                EXPECT_EQ(own, 1u) << warning << "\n" << gui.log;
            }
        };
        for (const char* run : {"first run", "second run"}) {
            const std::string path = Image(std::string(run) == "first run" ? "first.nes" : "second.nes", LoopImage());
            ASSERT_TRUE(StartRun(path));
            ASSERT_TRUE(RunsFrames(2));
            c.access();
            c.access();
            ASSERT_TRUE(EndRun());
            expectOneWarning(run);
            EXPECT_EQ(LifecycleLines(gui.log), ExpectedLifecycle(path));
        }
        TheHandOver().Clear();
        c.access();
        expectOneWarning("a clear of the window alone");
        g_settings = keep.previous;
    }
}

// Text from a writer thread arrives whole and in order, however slowly the
// GUI drains and however much is pending.
TEST(HandOver, TextKeepsItsOrderUnderBackPressure) {
    Watchdog watchdog(60);
    struct Slow : GuiHandOver::Target {
        void ClearLog() override { text.clear(); }
        void AppendLog(const std::string& t) override {
            text += t;
            ++appends;
        }
        void ShowLog(bool) override {}
        void ShowWarning(const std::string&, const std::string&) override {}
        std::string text;
        int appends = 0;
    } slow;
    GuiHandOver& handOver = TheHandOver();
    handOver.SetTarget(&slow);
    // Trace text is batched, up to the pending limit.
    Cpu2A03::SetTracing(1);
    const int kLines = 60000;  // about 3 MB, past the pending limit
    std::atomic<bool> done{false};
    std::thread writer([&] {
        handOver.Clear();
        char line[64];
        for (int i = 0; i < kLines; ++i) {
            int n = std::snprintf(line, sizeof line, "line %08d of the writer's text\r\n", i);
            handOver.Append(line, static_cast<size_t>(n));
        }
        done = true;
    });
    while (!done) {
        handOver.Drain();
        wxMilliSleep(3);
    }
    writer.join();
    handOver.Drain();
    handOver.SetTarget(nullptr);
    Cpu2A03::SetTracing(0);

    std::string expected;
    char line[64];
    for (int i = 0; i < kLines; ++i) {
        int n = std::snprintf(line, sizeof line, "line %08d of the writer's text\r\n", i);
        expected.append(line, static_cast<size_t>(n));
    }
    EXPECT_TRUE(slow.text == expected);
    // Batched: far fewer appends than prints.
    EXPECT_LT(slow.appends, kLines / 10);
}

// A report never splits a line: one that comes while a line is open, from
// the GUI thread or from the run's own, follows that line's end; all other
// text keeps its order. Each step runs on the run's thread unless marked
// for the GUI's.
TEST(HandOver, AReportWaitsForTheOpenLineToEnd) {
    Watchdog watchdog(60);
    enum What { kAppend, kBatched, kReport, kClear };
    struct Step {
        bool gui;
        What what;
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* log;
    };
    const Case cases[] = {
        {"between whole lines it stands where it came",
         {{false, kAppend, "ROM: Uninstalled.\r\n"}, {true, kReport, "R\r\n"}, {false, kAppend, "next\r\n"}},
         "ROM: Uninstalled.\r\nR\r\nnext\r\n"},
        {"from the GUI while the run's install line is open",
         {{false, kAppend, "Graphics: Installing..."},
          {true, kReport, "R\r\n"},
          {false, kAppend, " OK.\r\n"},
          {false, kAppend, "Input: Installing... OK.\r\n"}},
         "Graphics: Installing... OK.\r\nR\r\nInput: Installing... OK.\r\n"},
        {"from the run inside its own open line",
         {{false, kAppend, "Graphics: Installing..."}, {false, kReport, "R\r\n"}, {false, kAppend, " OK.\r\n"}},
         "Graphics: Installing... OK.\r\nR\r\n"},
        {"two, in order, after a line that ends inside a later text",
         {{false, kAppend, "CPU: Installing..."},
          {true, kReport, "R1\r\n"},
          {false, kReport, "R2\r\n"},
          {false, kAppend, " OK.\r\nPPU: Installing..."},
          {false, kAppend, " OK.\r\n"}},
         "CPU: Installing... OK.\r\nR1\r\nR2\r\nPPU: Installing... OK.\r\n"},
        {"batched text ends the line too",
         {{false, kBatched, "8000 JMP"}, {true, kReport, "R\r\n"}, {false, kBatched, " $8000\r\n8000 JMP $8000\r\n"}},
         "8000 JMP $8000\r\nR\r\n8000 JMP $8000\r\n"},
        {"a clear ends the open line, and the report opens the new log",
         {{false, kAppend, "Graphics: Installing..."},
          {true, kReport, "R\r\n"},
          {false, kClear, ""},
          {false, kAppend, "ROM: Loaded x.nes\r\n"}},
         "R\r\nROM: Loaded x.nes\r\n"},
    };
    GuiHandOver& handOver = TheHandOver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget gui;
        handOver.SetTarget(&gui);
        handOver.Clear();
        for (const Step& step : c.steps) {
            auto perform = [&] {
                const size_t n = std::strlen(step.text);
                switch (step.what) {
                case kAppend: handOver.Append(step.text, n); break;
                case kBatched: handOver.AppendBatched(step.text, n); break;
                case kReport: handOver.Report(step.text, n); break;
                case kClear: handOver.Clear(); break;
                }
            };
            if (step.gui) {
                perform();
                continue;
            }
            std::atomic<bool> done{false};
            std::thread run([&] {
                perform();
                done = true;
            });
            while (!done) {
                handOver.Drain();
                wxMilliSleep(1);
            }
            run.join();
        }
        handOver.Drain();
        handOver.SetTarget(nullptr);
        EXPECT_EQ(gui.log, c.log);
    }
}

// No print waits for the GUI thread, whichever kind it is: with nothing
// drained the writer gets as far as the pending bound, and no further. The
// one drain then appends all that is pending in one go, and the rest comes
// whole and in order.
TEST(HandOver, PrintsWaitOnlyPastThePendingBound) {
    Watchdog watchdog(60);
    struct Case {
        const char* name;
        std::string line;
        void (*print)(LogSink& sink);
    };
    const Case cases[] = {
        {"a refused write to the picture unit", "PPU: WARNING: Ignoring invalid write at $2007 Data: $18.\r\n",
         [](LogSink& sink) {
             sink.Print("sbs", "PPU: WARNING: Ignoring invalid write at $2007 Data: ", 0x18, ".\r\n");
         }},
        {"an undefined opcode, batched", "2A03: Invalid Instruction: $02\r\n",
         [](LogSink& sink) { sink.PrintBatched("sbs", "2A03: Invalid Instruction: ", 0x02, "\r\n"); }},
    };
    GuiHandOver& handOver = TheHandOver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget gui;
        handOver.SetTarget(&gui);
        const size_t fit = GuiHandOver::kMaxPendingText / c.line.size();  // lines within the bound
        const size_t total = 3 * fit;
        std::atomic<size_t> printed{0};
        std::thread writer([&] {
            LogSink sink;
            sink.AttachWindow(&handOver);
            for (size_t i = 0; i < total; ++i) {
                c.print(sink);
                ++printed;
            }
            sink.Print("s", "last\r\n");
            ++printed;
        });
        // Nothing is drained: the writer gets as far as the bound, and no further.
        for (int waited = 0; printed < fit && waited < 5000; ++waited) wxMilliSleep(1);
        EXPECT_EQ(printed.load(), fit);
        wxMilliSleep(200);
        EXPECT_EQ(printed.load(), fit);
        EXPECT_EQ(gui.appends, 0);
        // One drain, one append of every line pending: those within the
        // bound and the one that passed it.
        handOver.Drain();
        EXPECT_EQ(gui.clears, 1);
        EXPECT_EQ(gui.appends, 1);
        EXPECT_EQ(gui.log.size(), (fit + 1) * c.line.size());
        while (printed < total + 1) {
            handOver.Drain();
            wxMilliSleep(1);
        }
        writer.join();
        handOver.Drain();
        handOver.SetTarget(nullptr);
        ASSERT_EQ(gui.log.size(), total * c.line.size() + 6);
        for (size_t i = 0; i < total; ++i) ASSERT_EQ(gui.log.compare(i * c.line.size(), c.line.size(), c.line), 0) << i;
        EXPECT_EQ(gui.log.substr(total * c.line.size()), "last\r\n");
    }
}

// What comes while a drain appends waits for the next wake-up: a writer
// that keeps up with the appends does not hold the GUI thread in one drain.
TEST(HandOver, ADrainServesWhatWasPendingWhenItBegan) {
    struct Feeding : RecordingTarget {
        void AppendLog(const std::string& text) override {
            RecordingTarget::AppendLog(text);
            if (fed < 100) {
                const std::string more = "fed " + std::to_string(fed++) + "\r\n";
                TheHandOver().Append(more.data(), more.size());
            }
        }
        int fed = 0;
    } gui;
    GuiHandOver& handOver = TheHandOver();
    handOver.SetTarget(&gui);
    handOver.Append("first\r\n", 7);
    handOver.Drain();
    EXPECT_EQ(gui.appends, 1);
    EXPECT_EQ(gui.log, "first\r\n");
    handOver.Drain();
    EXPECT_EQ(gui.appends, 2);
    EXPECT_EQ(gui.log, "first\r\nfed 0\r\n");
    gui.fed = 100;
    handOver.Drain();
    handOver.SetTarget(nullptr);
    EXPECT_EQ(gui.log, "first\r\nfed 0\r\nfed 1\r\n");
}

// The warning box follows the lines printed before it, though none of them
// waited to be appended.
TEST(HandOver, AWarningShowsAfterTheLinesBeforeIt) {
    Watchdog watchdog(60);
    RecordingTarget gui;
    GuiHandOver& handOver = TheHandOver();
    handOver.SetTarget(&gui);
    std::string before;
    for (int i = 0; i < 500; ++i) before += "PPU: WARNING: Ignoring invalid write at $2007 Data: $18.\r\n";
    std::atomic<bool> done{false};
    std::thread run([&] {
        LogSink sink;
        sink.AttachWindow(&handOver);
        for (int i = 0; i < 500; ++i)
            sink.Print("sbs", "PPU: WARNING: Ignoring invalid write at $2007 Data: ", 0x18, ".\r\n");
        handOver.Warning("WARNING: Unsupported o_mapper!", "the text");
        sink.Print("s", "after\r\n");
        done = true;
    });
    while (!done) {
        handOver.Drain();
        wxMilliSleep(1);
    }
    run.join();
    handOver.Drain();
    handOver.SetTarget(nullptr);
    ASSERT_EQ(gui.warnings.size(), 1u);
    EXPECT_TRUE(gui.logAtWarning == before);
    EXPECT_TRUE(gui.log == before + "after\r\n");
}

// A menu command and a hotkey may toggle the same word at the same moment:
// neither toggle is lost.
TEST(RunWords, TogglesFromTwoThreadsAreNeverLost) {
    // On one processor the two threads only take turns, a time slice each,
    // and a turn seldom ends inside a toggle: a toggle that loses the other's
    // would pass unseen.
    if (UsableProcessors() < 2) GTEST_SKIP() << "needs two processors to run the toggles at once";
    Watchdog watchdog(60);
    Machine machine;
    struct Case {
        const char* name;
        std::function<void()> toggle;
        std::function<int()> value;
    };
    const Case cases[] = {
        {"pause", [&] { machine.TogglePause(); }, [&] { return machine.paused.load(); }},
        {"tracing", [] { Cpu2A03::ToggleTracing(); }, [] { return Cpu2A03::IsTracing(); }},
        {"label holder", [] { Cpu2A03::ToggleLabelHolder(); }, [] { return Cpu2A03::labelHolder.load(); }},
    };
    // Each thread toggles at least kToggles times, and goes on until the
    // other has made progress during kOverlaps of its runs of 64 toggles (or
    // the other, having seen that, has stopped): so the toggles of the two
    // interleave, even where other processes hold a processor for a while.
    constexpr int kToggles = 100000, kOverlaps = 50;
    struct alignas(64) Progress {
        std::atomic<int> made{0};
        std::atomic<bool> done{false};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The word must end flipped by the parity of all the toggles; a lost
        // toggle leaves it right only by chance, once in two rounds.
        for (int round = 0; round < 20; ++round) {
            const int before = c.value();
            std::atomic<bool> go{false};
            Progress progress[2];
            int made[2] = {};
            auto toggler = [&](int self) {
                Progress& mine = progress[self];
                const Progress& theirs = progress[1 - self];
                while (!go) {
                }
                int i = 0, seen = 0, overlaps = 0;
                while (i < kToggles || (overlaps < kOverlaps && !theirs.done)) {
                    c.toggle();
                    if (++i % 64) continue;
                    mine.made.store(i, std::memory_order_relaxed);
                    const int other = theirs.made.load(std::memory_order_relaxed);
                    if (other != seen) ++overlaps;
                    seen = other;
                }
                mine.done = true;
                made[self] = i;
            };
            std::thread first(toggler, 0), second(toggler, 1);
            go = true;
            first.join();
            second.join();
            ASSERT_EQ(c.value(), before ^ ((made[0] + made[1]) & 1)) << "round " << round;
        }
    }
    Cpu2A03::SetTracing(0);
    Cpu2A03::SetLabelHolder(0);
}
