// SIGINT, SIGTERM and SIGHUP end the program as File > Exit does, and its
// command line opens nothing: the program runs in a child process on the
// same display (the test program started again as the program), and the
// test sends it the signals.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/rom_lines.h"
#include "tests/window/main_window.h"
#include "tests/window/program_process.h"
#include "tests/window/window_support.h"

namespace {

std::string EndedBy(int signal) { return HowItEnded(Ending::Signal(signal)); }

}  // namespace

// Each ending writes the cartridge-RAM file (there was none before the run)
// and then ends the process by the signal that asked for it, within a
// second or two, with no other event to wake the program (no game, or a
// paused one, signalled a while after start). A dialog that is open is
// ended as Cancel and stores nothing; the warning box is ended as OK. A
// signal the program was started with ignored stays ignored, and a second
// one 30 ms after the first is the same request.
TEST(ProgramSignals, EachEndsTheProgramAsExitDoesAndThenByTheSignal) {
    Watchdog watchdog(600);
    constexpr int kNoRun = -2;
    struct Case {
        const char* what;
        const char* step;
        TestImage image;
        int afterMs;  // from "ready" to the first signal
        std::vector<int> signals;
        int gapMs;  // between two signals
        int endsBy;
        bool hupIgnored;
        // In $6000 of the file written; -1: the run may or may not have
        // reached its first frame; kNoRun: no run, no file.
        int powerOns;
    };
    const Case cases[] = {
        {"a running battery game, SIGTERM", "game", GameImage(), 0, {SIGTERM}, 0, SIGTERM, false, 1},
        {"a running battery game, SIGHUP", "game", GameImage(), 0, {SIGHUP}, 0, SIGHUP, false, 1},
        {"inside a frame that never ends, SIGINT", "walk", UndefinedWalkImage(), 0, {SIGINT}, 0, SIGINT, false, 1},
        {"the Video dialog open, SIGTERM", "video", GameImage(), 0, {SIGTERM}, 0, SIGTERM, false, 1},
        {"the unsupported-board box up, SIGTERM", "warning", GameImage(6), 0, {SIGTERM}, 0, SIGTERM, false, -1},
        {"SIGHUP ignored from the start, then SIGTERM", "game", GameImage(), 0, {SIGHUP, SIGTERM}, 10, SIGTERM, true,
         1},
        {"no game and an empty log, SIGTERM 2 s after start", "none", GameImage(), 2000, {SIGTERM}, 0, SIGTERM, false,
         kNoRun},
        {"no game and an empty log, SIGINT 2 s after start", "none", GameImage(), 2000, {SIGINT}, 0, SIGINT, false,
         kNoRun},
        {"a paused game, SIGHUP 2 s after the pause", "paused", GameImage(), 2000, {SIGHUP}, 0, SIGHUP, false, 1},
        {"the GUI thread held half a second, a second SIGTERM 30 ms after the first", "held", GameImage(), 0,
         {SIGTERM, SIGTERM}, 30, SIGTERM, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFile(dir.File("game.nes"), c.image.bytes);
        ProgramProcess program(dir, c.step, dir.File("game.nes"), c.hupIgnored);
        if (!program.refused.empty()) GTEST_SKIP() << program.refused;
        ASSERT_TRUE(program.Started());
        const bool ready = program.Ready(60);
        EXPECT_TRUE(ready) << Tail(dir.File("stderr.txt"));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
        const auto first = std::chrono::steady_clock::now();
        for (size_t i = 0; i < c.signals.size(); ++i) {
            if (i) std::this_thread::sleep_until(first + std::chrono::milliseconds(c.gapMs * static_cast<int>(i)));
            program.Send(c.signals[i]);
            program.Delivered(c.signals[i]);
        }
        const Ending status = program.Wait(30);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
        EXPECT_EQ(HowItEnded(status), EndedBy(c.endsBy)) << Tail(dir.File("stderr.txt"));
        EXPECT_LT(took.count(), 2000) << "the program took that long to end";
        const std::vector<uint8_t> sav = ReadFile(dir.File("game.sav"));
        if (c.powerOns == kNoRun) {
            EXPECT_FALSE(std::filesystem::exists(dir.File("game.sav")));
        } else {
            EXPECT_EQ(sav.size(), 8192u) << "the cartridge RAM was not written";
        }
        if (sav.size() == 8192 && c.powerOns >= 0) {
            EXPECT_EQ(sav[0], c.powerOns);
        }
        // Nothing of a dialog ended as Cancel is stored.
        const std::vector<uint8_t> settings = ReadFile(dir.File("config/Zelmo/Zelmo.conf"));
        const std::string stored(settings.begin(), settings.end());
        EXPECT_EQ(stored.find("[Video]"), std::string::npos) << stored;
    }
}

// While the GUI thread is busy the first signal cannot end the program. A
// second one within 50 ms is the same request (a closed terminal sends
// SIGHUP twice, a millisecond apart); a later one ends the program at once
// by its own default action, before anything is written.
TEST(ProgramSignals, ASecondSignalEndsABusyProgramAtOnce) {
    Watchdog watchdog(120);
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), GameImage().bytes);
    ProgramProcess program(dir, "busy", dir.File("game.nes"), false);
    if (!program.refused.empty()) GTEST_SKIP() << program.refused;
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.Ready(60)) << Tail(dir.File("stderr.txt"));
    program.Send(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    program.Send(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(program.Ended()) << "the signal 10 ms after the first ended the program";
    program.Send(SIGINT);
    const Ending status = program.Wait(10);
    EXPECT_EQ(HowItEnded(status), EndedBy(SIGINT));
    EXPECT_FALSE(std::filesystem::exists(dir.File("game.sav")));
}

// The program writes a toolkit assertion to stderr and its log and goes on;
// the toolkit's own box would hold the program until a click, and its Stop
// would end it.
TEST(ProgramAssertions, AToolkitAssertionIsLoggedAndTheProgramGoesOn) {
    Watchdog watchdog(120);
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), GameImage().bytes);
    ProgramProcess program(dir, "assertion", dir.File("game.nes"), false);
    if (!program.refused.empty()) GTEST_SKIP() << program.refused;
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(program.Ready(60)) << Tail(dir.File("stderr.txt"));
    program.Send(SIGTERM);
    EXPECT_EQ(HowItEnded(program.Wait(30)), EndedBy(SIGTERM));
    const std::string err = Tail(dir.File("stderr.txt"));
    EXPECT_NE(err.find("a check that the test fails on purpose"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(dir.File("game.sav")).size(), 8192u);
}

// The program opens no image from its command line: each argument that is
// no option gets a line on stderr, and the program starts as without it
// (the image, a battery game, runs not and writes no .sav). The toolkit's
// own options and their values (the display) get none.
TEST(ProgramCommandLine, AnImageNamedOnItIsIgnoredWithALineOnStderr) {
    Watchdog watchdog(120);
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), GameImage().bytes);
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    ProgramProcess program(dir, "none", dir.File("game.nes"), false, {},
                           {"--display", display, "--name", "zelmo", "game.nes"});
    if (!program.refused.empty()) GTEST_SKIP() << program.refused;
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(program.Ready(60)) << Tail(dir.File("stderr.txt"));
    program.Send(SIGTERM);
    EXPECT_EQ(HowItEnded(program.Wait(30)), EndedBy(SIGTERM));
    EXPECT_FALSE(std::filesystem::exists(dir.File("game.sav")));
    const std::vector<uint8_t> bytes = ReadFile(dir.File("stderr.txt"));
    const std::string err(bytes.begin(), bytes.end());
    const std::vector<std::string> notices =
        LogLines(err, [](const std::string& line) { return line.find("is ignored") != std::string::npos; });
    const std::vector<std::string> expected = {
        "Zelmo: \"game.nes\" is ignored; images are opened with File > Open... (F3)."};
    EXPECT_EQ(notices, expected) << err;
}
