// zelmo-headless's runs: determinism, the controller script, the $6000
// status protocol, names that are no plain files, the hotkeys' states and
// the run directory, and a .sav there that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log_sink.h"
#include "core/settings.h"
#include "host/host.h"
#include "tests/support/assembler.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/tools/headless_support.h"
#include "tools/headless_output.h"
#include "tools/headless_run.h"

namespace {

// Reads the controller in a loop into $10 and keeps each complete reading at
// $11 (A in bit 0 ... Right in bit 7).
TestImage ControllerImage() {
    TestImage image(1, 1);
    image.Put(0x8000, {0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xA2, 0x08, 0x85, 0x10,
                       0xAD, 0x16, 0x40, 0x4A, 0x66, 0x10, 0xCA, 0xD0, 0xF7, 0xA5, 0x10, 0x85, 0x11, 0x4C, 0x00, 0x80});
    image.SetVectors(0x8000, 0x8000, 0x8000);
    return image;
}

// Asks for a reset through the $6000 status protocol twice, each time two
// frames after the reset before, and reports a result after the second
// reset. $00 counts the resets and power-on, $10 the frames (by the vertical
// blank interrupt); the frame count is kept at $20 + n at the nth start and
// at $30 + n when the nth request is made.
TestImage ResetRequestImage() {
    TestImage image(1, 1, 0x02);
    Assembler a(0x8000);
    a.Label("reset")({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI; CLD; LDX #$FF; TXS
    a({0xA9, 0x80, 0x8D, 0x00, 0x20});                 // the interrupt on
    a({0xE6, 0x00, 0xA6, 0x00, 0xA5, 0x10, 0x95, 0x20});  // INC $00; LDX $00; LDA $10; STA $20,X
    a({0xA9, 0xDE, 0x8D, 0x01, 0x60, 0xA9, 0xB0, 0x8D, 0x02, 0x60, 0xA9, 0x61, 0x8D, 0x03, 0x60});  // signature
    a({0xE0, 0x03}).Branch(0xD0, "request");            // CPX #3; BNE
    a({0xA9, 0x00, 0x8D, 0x00, 0x60});                  // a result
    a.Label("done").Jump(0x4C, "done");
    a.Label("request")({0xA9, 0x80, 0x8D, 0x00, 0x60});  // running
    a({0xA5, 0x10, 0x18, 0x69, 0x02, 0x85, 0x01});      // two frames on
    a.Label("wait")({0xA5, 0x10, 0xC5, 0x01}).Branch(0xD0, "wait");
    a({0xA9, 0x81, 0x8D, 0x00, 0x60, 0xA5, 0x10, 0x95, 0x30});  // the request; STA $30,X
    a.Label("hold").Jump(0x4C, "hold");
    a.Label("nmi")({0xE6, 0x10, 0x40});                 // INC $10; RTI
    a.Label("irq")({0x40});
    image.Put(0x8000, a.Bytes());
    image.SetVectors(a.Address("nmi"), a.Address("reset"), a.Address("irq"));
    return image;
}

}  // namespace

TEST(Headless, SameImageAndOptionsGiveTheSameRun) {
    SKIP_WITHOUT_SHARED("testroms/nestest/nestest.nes");
    HeadlessOptions o;
    o.image = SharedPath("testroms/nestest/nestest.nes");
    o.frames = 20;
    o.logFile = "/dev/null";
    HeadlessResult a, b;
    ASSERT_TRUE(RunHeadless(o, &a));
    ASSERT_TRUE(RunHeadless(o, &b));
    EXPECT_EQ(a.frames, 20);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.frameCrc, b.frameCrc);
    EXPECT_EQ(a.ram, b.ram);
    EXPECT_EQ(a.sram, b.sram);
}

TEST(Headless, ControllerScriptIsHeldFromItsFrameOn) {
    ScratchDir dir;
    WriteFile(dir.File("pad.nes"), ControllerImage().bytes);
    struct Case { const char* script; int frames; uint8_t held; };
    const Case cases[] = {
        {"0:AR", 5, 0x81},
        {"0:AR,3:-", 5, 0x00},
        {"0:-,3:BsSU", 5, 0x1E},
        {"0:UD", 3, 0x10},  // Up wins over Down, as on the keyboard
        {"0:LR", 3, 0x40},
        {"10:A", 5, 0x00},  // not reached yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        HeadlessOptions o;
        std::string error;
        ASSERT_TRUE(Parse({dir.File("pad.nes"), "--input", c.script}, &o, &error)) << error;
        o.frames = c.frames;
        o.logFile = "/dev/null";
        HeadlessResult r;
        ASSERT_TRUE(RunHeadless(o, &r));
        EXPECT_EQ(r.ram[0x11], c.held);
    }
}

TEST(Headless, StatusProtocolAndResetRequest) {
    SKIP_WITHOUT_SHARED("testroms/cpu_reset/ram_after_reset.nes");
    // The test asks for a reset ($81) half-way; without the answer it would
    // never finish.
    HeadlessOptions o;
    o.image = SharedPath("testroms/cpu_reset/ram_after_reset.nes");
    o.frames = 3000;
    o.battery = true;
    o.untilStatus = true;
    o.logFile = "/dev/null";
    HeadlessResult r;
    ASSERT_TRUE(RunHeadless(o, &r));
    EXPECT_LT(r.frames, 3000);
    ASSERT_TRUE(r.hasStatus);
    EXPECT_EQ(r.status, 0x00);
    EXPECT_NE(r.statusText.find("Passed"), std::string::npos);
    std::string summary = FormatSummary(r);
    EXPECT_NE(summary.find(" status=$00 text=\"\\nram_after_reset\\n\\nPassed\\n\""), std::string::npos) << summary;
}

// Each request of the protocol resets once, about 100 ms after the frame
// that made it, and a request after the status has left $81 is a new one.
TEST(Headless, EachResetRequestResetsItsDelayLater) {
    struct Case {
        const char* name;
        bool pal;
        int delay;  // frames
    };
    const Case cases[] = {{"NTSC: 6 frames", false, 6}, {"PAL: 5 frames", true, 5}};
    ScratchDir dir;
    WriteFile(dir.File("reset.nes"), ResetRequestImage().bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessOptions o;
        o.image = dir.File("reset.nes");
        o.pal = c.pal;
        o.frames = 100;
        o.untilStatus = true;
        o.logFile = "/dev/null";
        HeadlessResult r;
        ASSERT_TRUE(RunHeadless(o, &r));
        ASSERT_TRUE(r.hasStatus);
        EXPECT_EQ(r.status, 0x00);
        ASSERT_EQ(r.ram[0x00], 3) << "power-on and two resets";
        for (int n = 1; n <= 2; ++n)
            EXPECT_EQ(r.ram[0x21 + n] - r.ram[0x30 + n], c.delay) << "request " << n;
    }
}

TEST(Headless, UnreadableImageIsReported) {
    ScratchDir dir;
    WriteFile(dir.File("text.nes"), {'h', 'i'});
    HeadlessOptions o;
    o.image = dir.File("text.nes");
    o.logFile = "/dev/null";
    HeadlessResult r;
    EXPECT_FALSE(RunHeadless(o, &r));
    EXPECT_FALSE(r.loaded);
}

// Only plain files are read, and nothing waits: an image that is a pipe
// without a writer is refused at once, and a pipe named like the default
// palette in the working directory is passed over for the build's file.
TEST(Headless, NamesThatAreNoPlainFilesAreNotWaitedOn) {
    Watchdog watchdog(30);
    ScratchDir dir;
    std::string skipped;
    for (NotAFile kind : kNotFiles) {
        SCOPED_TRACE(Describe(kind));
        HeadlessOptions o;
        o.image = dir.File(std::string(Describe(kind)) + ".nes");
        o.logFile = dir.File("log.txt");
        if (std::string why = MakeNotAFile(kind, o.image); !why.empty()) {
            skipped += "\n" + why;
            continue;
        }
        HeadlessResult r;
        bool ran = true;
        EXPECT_LT(SecondsTaken([&] { ran = RunHeadless(o, &r); }), 1.0);
        EXPECT_FALSE(ran);
        const std::vector<uint8_t> log = ReadFile(o.logFile);
        const std::string why = kind == NotAFile::Directory ? "is a directory" : "not a regular file";
        EXPECT_NE(std::string(log.begin(), log.end()).find("ROM: Cannot open " + o.image + ": " + why + ".\r\n"),
                  std::string::npos)
            << std::string(log.begin(), log.end());
    }

    WriteFile(dir.File("loop.nes"), LoopImage().bytes);
    ASSERT_EQ(MakeNotAFile(NotAFile::Pipe, dir.File("Corvane.pal")), "");
    const std::string command = "cd \"" + dir.path + "\" && \"" + ZELMO_HEADLESS +
                                "\" loop.nes --frames 2 2> err.txt > /dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<uint8_t> err = ReadFile(dir.File("err.txt"));
    EXPECT_EQ(std::string(err.begin(), err.end()).find("No palette can be read"), std::string::npos)
        << std::string(err.begin(), err.end());
    if (!skipped.empty()) GTEST_SKIP() << "not made here:" << skipped;
}

// F5 at frame 20 of one run and F6 at frame 1 of the next, both in one run
// directory: the second run goes on from frame 20 and ends where the first
// did.
TEST(Headless, HotkeysSaveAndLoadStatesInTheRunDirectory) {
    for (int board : {0, 1, 4}) {
        SCOPED_TRACE(testing::Message() << "board " << board);
        ScratchDir dir;
        WriteFile(dir.File("game.nes"), RoundTripGame(board).bytes);
        HeadlessOptions o;
        o.image = dir.File("game.nes");
        o.dir = dir.File("run");
        o.logFile = "/dev/null";
        o.frames = 40;
        o.keys = {{20, HostKey::F5}};
        HeadlessResult first, second;
        ASSERT_TRUE(RunHeadless(o, &first));
        ASSERT_TRUE(std::filesystem::exists(dir.File("run/game.as0")));
        o.frames = 21;
        o.keys = {{1, HostKey::F6}};
        ASSERT_TRUE(RunHeadless(o, &second));
        EXPECT_EQ(second.frameCrc, first.frameCrc);
        EXPECT_EQ(second.ram, first.ram);
        EXPECT_EQ(second.ram[0x10], first.ram[0x10]) << "the frame counter goes on from the state";
        // The cartridge-RAM file stays in the directory for boards 1 and 4.
        EXPECT_EQ(std::filesystem::exists(dir.File("run/game.sav")), board != 0);
    }
}

// Each hotkey is down at one poll only: F8 twice moves two slots, F7 one
// back, and F10 resets once (the reset keeps RAM, so the frame counter only
// misses the frames of the reset's two waits). A key down at two polls in a
// row is one press.
TEST(Headless, HotkeysAreDownAtTheirFramesPollOnly) {
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), RoundTripGame(0).bytes);
    HeadlessOptions o;
    o.image = dir.File("game.nes");
    o.dir = dir.File("run");
    o.logFile = "/dev/null";
    o.frames = 16;
    HeadlessResult plain;
    ASSERT_TRUE(RunHeadless(o, &plain));
    o.keys = {{2, HostKey::F8}, {4, HostKey::F8}, {5, HostKey::F8}, {7, HostKey::F7}, {9, HostKey::F5},
              {11, HostKey::F10}};
    HeadlessResult r;
    ASSERT_TRUE(RunHeadless(o, &r));
    std::vector<std::string> states;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("run")))
        if (entry.path().extension().string().rfind(".as", 0) == 0) states.push_back(entry.path().filename());
    EXPECT_EQ(states, std::vector<std::string>{"game.as1"});
    EXPECT_EQ(r.ram[0x10] + 2, plain.ram[0x10]);
}

// The caller's working directory is its own again after a run in a
// directory of its choosing or in the private one, and so are its settings
// store and log window.
TEST(Headless, TheWorkingDirectoryIsRestored) {
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), RoundTripGame(0).bytes);
    const std::filesystem::path before = std::filesystem::current_path();
    SettingsStore* const settings = g_settings;
    LogWindow* const log = g_logWindow;
    for (const std::string& runDir : {dir.File("run"), std::string()}) {
        SCOPED_TRACE(runDir.empty() ? "private directory" : runDir);
        HeadlessOptions o;
        o.image = "game.nes";  // relative, from the caller's directory
        o.dir = runDir;
        o.frames = 2;
        o.logFile = "/dev/null";
        HeadlessResult r;
        ASSERT_TRUE(RunHeadless(o, &r));
        EXPECT_EQ(std::filesystem::current_path(), before);
        EXPECT_EQ(g_settings, settings);
        EXPECT_EQ(g_logWindow, log);
    }
}

// The reason is that of the step that failed: making the folder, or
// changing into it. The folder modes hold for an unprivileged user only.
TEST(Headless, ARunDirectoryThatCannotBeMadeIsReported) {
    ScratchDir dir;
    dir.LetOthersEnter();
    WriteFile(dir.File("game.nes"), RoundTripGame(0).bytes);
    ::chmod(dir.File("game.nes").c_str(), 0644);
    WriteFile(dir.File("file"), {1});
    std::filesystem::create_directory(dir.File("locked"));
    ::chmod(dir.File("locked").c_str(), 0555);
    std::filesystem::create_directory(dir.File("closed"));
    ::chmod(dir.File("closed").c_str(), 0700);
    struct Case { const char* dir; const char* reason; };
    const Case cases[] = {
        {"file/run", "not a directory"},     // the making; the change would say the same
        {"locked/run", "permission denied"},  // the making; the change would say "no such file or directory"
        {"closed", "permission denied"},      // there already: the change
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string runDir = dir.File(c.dir);
        const std::string expected = "cannot work in " + runDir + ": " + c.reason;
        const ChildRun child = RunUnprivileged([&] {
            HeadlessOptions o;
            o.image = dir.File("game.nes");
            o.dir = runDir;
            o.logFile = "/dev/null";
            HeadlessResult r;
            if (RunHeadless(o, &r)) return std::string("the run went through");
            return r.error == expected ? std::string() : "\"" + r.error + "\"";
        });
        if (!child.ran) {
            skipped += std::string(" ") + c.dir + " (" + child.failure + ")";
            continue;
        }
        EXPECT_EQ(child.failure, "") << "expected \"" << expected << "\"";
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

// A .sav in the run directory that is there but cannot be read is kept as
// it is: the log says why at the load, stderr names it, and the tool ends
// with status 1 where the run would have written it. A write lease of
// another process is waited for at the load: the bytes load and are written
// back. A missing one is written.
TEST(Headless, ACartridgeRamFileThatCannotBeReadIsKept) {
    Watchdog watchdog(120);
    enum class Make { Missing, Unreadable, ReadFails, Leased };
    struct Case {
        const char* what;
        Make make;
        bool battery;
        const char* unread;  // why it could not be read, "" when it was read or is missing
        int status;
    };
    const Case cases[] = {
        {"missing", Make::Missing, true, "", 0},
        {"not readable by its owner (mode 0200), who is not root", Make::Unreadable, true, "permission denied", 1},
        {"the same without the battery flag, on board 0, which writes none", Make::Unreadable, false,
         "permission denied", 0},
        // The tool's own memory fails to read at address 0, which is never
        // mapped.
        {"whose read fails", Make::ReadFails, true, "input/output error", 1},
        {"under another process's write lease, given up a second after it is asked", Make::Leased, true, "", 0},
    };
    ScratchDir dir;
    dir.LetOthersEnter();
    WriteFile(dir.File("game.nes"), LoopImage().bytes);
    ::chmod(dir.File("game.nes").c_str(), 0644);
    std::vector<uint8_t> marked(8192, 0);
    for (int i = 0; i < 4; ++i) marked[0x1F00 + i] = static_cast<uint8_t>("MARK"[i]);
    const std::string run = dir.File("run"), sav = dir.File("run/game.sav"), dump = dir.File("run/sram.bin");
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(run);
        std::filesystem::create_directory(run);
        std::unique_ptr<LeaseHolder> holder;
        if (c.make == Make::Unreadable || c.make == Make::Leased) WriteFile(sav, marked);
        if (c.make == Make::ReadFails) std::filesystem::create_symlink("/proc/self/mem", sav);
        if (c.make == Make::Unreadable) {
            ::chmod(sav.c_str(), 0200);
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
                ASSERT_EQ(::chown(sav.c_str(), 65534, 65534), 0);
            }
        }
        struct stat before = {};
        ::lstat(sav.c_str(), &before);
        if (c.make == Make::Leased) {
            holder = std::make_unique<LeaseHolder>(sav, F_WRLCK, 1000);
            if (!holder->refused.empty()) {
                skipped += std::string(" ") + c.what + " (" + holder->refused + ")";
                continue;
            }
        }
        std::vector<std::string> args = {dir.File("game.nes"), "--frames", "2", "--dir", run, "--dump-sram", dump};
        if (c.battery) args.push_back("--battery");
        // How the tool ended; from a child that runs it as another user, its
        // verdict.
        const auto tool = [&] {
            return HowItEnded(WaitForChild(StartHeadless(args, run + "/out.txt", run + "/err.txt"), 60));
        };
        ChildRun ended;
        if (c.make == Make::Unreadable) {
            ended = RunUnprivileged(tool);
            if (!ended.ran) {
                skipped += std::string(" ") + c.what + " (" + ended.failure + ")";
                continue;
            }
        } else {
            ended.failure = tool();
        }
        EXPECT_EQ(ended.failure, HowItEnded(Ending::Exit(c.status)));
        if (holder) {
            EXPECT_TRUE(holder->Asked());
        }

        const std::string err = Text(run + "/err.txt");
        const std::string warning =
            std::string("Cartridge RAM: WARNING: Could not read game.sav: ") + c.unread + "; it is kept as it is.";
        EXPECT_EQ(err.find(warning) != std::string::npos, *c.unread != '\0') << err;
        EXPECT_EQ(err.find(warning), err.rfind(warning)) << "said once";
        const std::string notWritten = "zelmo-headless: could not write " + sav + ": it could not be read when the run "
                                       "began (" + c.unread + "), so it is kept as it is\n";
        EXPECT_EQ(err.find(notWritten) != std::string::npos, c.status == 1) << err;

        const bool loaded = c.make == Make::Leased;
        const std::vector<uint8_t> sram = ReadFile(dump);
        ASSERT_EQ(sram.size(), 8192u);
        EXPECT_EQ(sram[0x1F00], loaded ? 'M' : 0);
        struct stat after = {};
        ::lstat(sav.c_str(), &after);
        if (*c.unread) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        if (c.make == Make::Unreadable) {
            ::chmod(sav.c_str(), 0600);
            EXPECT_EQ(ReadFile(sav), marked);
        } else if (c.make == Make::ReadFails) {
            EXPECT_EQ(std::filesystem::read_symlink(sav), "/proc/self/mem");
        } else {
            EXPECT_EQ(ReadFile(sav), loaded ? marked : std::vector<uint8_t>(8192, 0));
        }
        if (loaded) {
            EXPECT_NE(after.st_ino, before.st_ino) << "written back at the end";
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}
