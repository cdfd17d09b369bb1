// zelmo-headless: options, determinism, the controller script, the $6000
// status protocol, its dumps and its end at a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "host/host.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tools/headless_run.h"
#include "tools/repeated_lines.h"
#include "tools/wav_writer.h"

void PrintTo(const WriteError& e, std::ostream* out) { *out << e.path << ": " << e.reason; }

namespace {

bool Parse(std::vector<std::string> args, HeadlessOptions* o, std::string* error) {
    std::vector<char*> argv = {const_cast<char*>("zelmo-headless")};
    for (std::string& a : args) argv.push_back(a.data());
    return ParseHeadlessOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

// Reads the controller in a loop into $10 and keeps each complete reading at
// $11 (A in bit 0 ... Right in bit 7).
TestImage ControllerImage() {
    TestImage image(1, 1);
    image.Put(0x8000, {0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xA2, 0x08, 0x85, 0x10,
                       0xAD, 0x16, 0x40, 0x4A, 0x66, 0x10, 0xCA, 0xD0, 0xF7, 0xA5, 0x10, 0x85, 0x11, 0x4C, 0x00, 0x80});
    image.SetVectors(0x8000, 0x8000, 0x8000);
    return image;
}

// Sets the backdrop to colour $16 and waits.
TestImage BackdropImage() {
    TestImage image(1, 1);
    image.Put(0x8000, {0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA9, 0x16, 0x8D, 0x07, 0x20,
                       0x4C, 0x0F, 0x80});
    image.SetVectors(0x800F, 0x8000, 0x800F);
    return image;
}

// Reports "running" ($80) through the $6000 status protocol, then waits.
TestImage RunningStatusImage() {
    TestImage image(1, 1);
    image.Put(0x8000, {0xA9, 0xDE, 0x8D, 0x01, 0x60, 0xA9, 0xB0, 0x8D, 0x02, 0x60, 0xA9, 0x61, 0x8D, 0x03, 0x60,
                       0xA9, 0x80, 0x8D, 0x00, 0x60, 0x4C, 0x14, 0x80});
    image.SetVectors(0x8014, 0x8000, 0x8014);
    return image;
}

}  // namespace

TEST(HeadlessOptions, ParsesTheCommandLine) {
    HeadlessOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"game.nes", "--frames", "30", "--pal", "--entry", "C000", "--battery", "--until-status",
                       "--input", "0:AR,12:-,20:sSUD", "--trace", "t.log", "--dump-frame", "f.png", "--depth", "16",
                       "--filter", "2", "--dump-audio", "a.wav", "--sample-rate", "48000", "--keys",
                       "5:F8,9:F5,9:F10,12:F6,13:F7", "--dir", "runs/a"},
                      &o, &error))
        << error;
    const std::vector<std::pair<int, HostKey>> keys = {
        {5, HostKey::F8}, {9, HostKey::F5}, {9, HostKey::F10}, {12, HostKey::F6}, {13, HostKey::F7}};
    EXPECT_EQ(o.keys, keys);
    EXPECT_EQ(o.dir, "runs/a");
    EXPECT_EQ(o.image, "game.nes");
    EXPECT_EQ(o.frames, 30);
    EXPECT_TRUE(o.pal && o.battery && o.untilStatus);
    EXPECT_EQ(o.entry, 0xC000);
    EXPECT_EQ(o.traceFile, "t.log");
    EXPECT_EQ(o.dumpFrame, "f.png");
    EXPECT_EQ(o.colorDepth, 16);
    EXPECT_EQ(o.filter, 2);
    EXPECT_EQ(o.dumpAudio, "a.wav");
    EXPECT_EQ(o.sampleRate, 48000);
    HeadlessOptions none;
    ASSERT_TRUE(Parse({"game.nes"}, &none, &error));
    EXPECT_TRUE(none.dumpAudio.empty());
    EXPECT_EQ(none.sampleRate, -1) << "the setting's own default";
    const std::vector<std::pair<int, uint8_t>> input = {{0, 0x81}, {12, 0x00}, {20, 0x3C}};
    EXPECT_EQ(o.input, input);
    EXPECT_FALSE(o.help);

    // The rates a run takes, and the help wherever it stands.
    for (const char* rate : {"0", "1", "2", "8000", "44100", "192000"}) {
        HeadlessOptions r;
        EXPECT_TRUE(Parse({"game.nes", "--sample-rate", rate}, &r, &error)) << rate << ": " << error;
        EXPECT_EQ(r.sampleRate, std::atol(rate));
    }
    const std::vector<std::vector<std::string>> helps = {{"--help"}, {"-h"}, {"game.nes", "--frames", "3", "-h"}};
    for (const auto& args : helps) {
        HeadlessOptions h;
        ASSERT_TRUE(Parse(args, &h, &error)) << args.back() << ": " << error;
        EXPECT_TRUE(h.help) << args.back();
    }
}

TEST(HeadlessOptions, RefusesBadCommandLines) {
    const std::string rates = "--sample-rate takes 0, 1, 2 or a rate of 8000 to 192000 Hz";
    for (const char* rate : {"3", "5", "7999", "192001", "-1", "fast"}) {
        HeadlessOptions o;
        std::string error;
        EXPECT_FALSE(Parse({"a.nes", "--sample-rate", rate}, &o, &error)) << rate;
        EXPECT_EQ(error, rates) << rate;
    }
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.nes", "b.nes"},
        {"a.nes", "--frames"},
        {"a.nes", "--frames", "-3"},
        {"a.nes", "--frames", "ten"},
        {"a.nes", "--entry", "10000"},
        {"a.nes", "--entry", "XYZ"},
        {"a.nes", "--input", "5"},
        {"a.nes", "--input", "5:Q"},
        {"a.nes", "--input", "5:"},
        {"a.nes", "--keys", "5:F9"},
        {"a.nes", "--keys", "5:P"},
        {"a.nes", "--keys", "F5"},
        {"a.nes", "--keys", "-1:F5"},
        {"a.nes", "--dir"},
        {"a.nes", "--bogus"},
        {"a.nes", "--depth", "15"},
        {"a.nes", "--depth"},
        {"a.nes", "--filter", "3"},
        {"a.nes", "--filter", "-1"},
        {"a.nes", "--sample-rate"},
        {"a.nes", "--dump-audio"},
    };
    for (const auto& args : cases) {
        HeadlessOptions o;
        std::string error;
        EXPECT_FALSE(Parse(args, &o, &error)) << (args.empty() ? "(none)" : args.back());
        EXPECT_FALSE(error.empty());
    }
}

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
// directory of its choosing or in the private one.
TEST(Headless, TheWorkingDirectoryIsRestored) {
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), RoundTripGame(0).bytes);
    const std::filesystem::path before = std::filesystem::current_path();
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

// A dump that cannot be written is named with the system's reason, and the
// others are still written.
TEST(Headless, DumpsThatCannotBeWrittenAreReported) {
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage().bytes);
    const std::string missing = dir.File("no such dir/");
    HeadlessOptions o;
    o.image = dir.File("loop.nes");
    o.frames = 6;
    o.logFile = "/dev/null";
    o.dumpRam = missing + "ram.bin";
    o.dumpSram = dir.File("sram.bin");
    o.dumpFrame = missing + "frame.png";
    o.dumpAudio = missing + "audio.wav";
    HeadlessResult r;
    ASSERT_TRUE(RunHeadless(o, &r));
    const std::string absent = "no such file or directory";
    EXPECT_EQ(r.unwritten,
              (std::vector<WriteError>{{o.dumpRam, absent}, {o.dumpFrame, absent}, {o.dumpAudio, absent}}));
    EXPECT_EQ(ReadFile(o.dumpSram).size(), 8192u);
    o.dumpRam = dir.File("ram.bin");
    o.dumpFrame.clear();
    o.dumpAudio.clear();
    ASSERT_TRUE(RunHeadless(o, &r));
    EXPECT_TRUE(r.unwritten.empty());
    // A log file that cannot be made is refused before the run.
    o.logFile = missing + "log.txt";
    EXPECT_FALSE(RunHeadless(o, &r));
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.error, "cannot create " + o.logFile + ": " + absent);
    EXPECT_FALSE(r.loaded);

    // The cartridge-RAM file is one of the run's files too.
    WriteFile(dir.File("battery.nes"), LoopImage(0x02).bytes);
    std::filesystem::create_directories(dir.File("run/battery.sav"));
    o = HeadlessOptions();
    o.image = dir.File("battery.nes");
    o.dir = dir.File("run");
    o.frames = 2;
    o.logFile = "/dev/null";
    ASSERT_TRUE(RunHeadless(o, &r));
    EXPECT_EQ(r.unwritten, (std::vector<WriteError>{{dir.File("run/battery.sav"), "is a directory"}}));
}

namespace {

struct Outcome {
    Ending ending;
    std::string out, err;
};

// zelmo-headless in a child process whose signals take their default
// action (SIGTERM ignored with ignoreTerm) and are not blocked, whatever the
// test process does with them; stdout and stderr go to the descriptors,
// which are closed here.
pid_t StartHeadlessOn(const std::vector<std::string>& arguments, int outFd, int errFd, bool ignoreTerm = false) {
    ChildProgram tool;
    tool.args = {ZELMO_HEADLESS};
    tool.args.insert(tool.args.end(), arguments.begin(), arguments.end());
    tool.out = outFd;
    tool.err = errFd;
    if (ignoreTerm) tool.ignored = {SIGTERM};
    return StartChild(tool);
}

// The same with stdout and stderr going to files.
pid_t StartHeadless(const std::vector<std::string>& arguments, const std::string& out, const std::string& err,
                    bool ignoreTerm = false) {
    return StartHeadlessOn(arguments, open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                           open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), ignoreTerm);
}

std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs zelmo-headless to its end in `dir`.
Outcome RunTool(const ScratchDir& dir, const std::vector<std::string>& args) {
    Outcome o;
    o.ending = WaitForChild(StartHeadless(args, dir.File("out.txt"), dir.File("err.txt")), 60);
    o.out = Text(dir.File("out.txt"));
    o.err = Text(dir.File("err.txt"));
    return o;
}

// Until `text` has been written to the file, or `seconds` have passed.
bool WaitForText(const std::string& path, const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string seen;
    long offset = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fseek(f, offset, SEEK_SET);
            char chunk[65536];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
                seen.append(chunk, n);
                offset += static_cast<long>(n);
                if (seen.find(text) != std::string::npos) {
                    std::fclose(f);
                    return true;
                }
                // Keep only what a match could still start in.
                if (seen.size() > text.size()) seen.erase(0, seen.size() - text.size());
            }
            std::fclose(f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Reads the non-blocking `fd` until `enough` holds for what came, its
// writers have gone once something came (a named pipe reads as ended until
// its writer opens it), or `seconds` have passed.
std::string ReadPipe(int fd, const std::function<bool(const std::string&)>& enough, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    char chunk[65536];
    while (!enough(text) && std::chrono::steady_clock::now() < end) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0 && !text.empty()) break;
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return text;
}

bool ToTheEnd(const std::string&) { return false; }

}  // namespace

// The command line as a user meets it: the exit status, and what goes to
// stdout and stderr.
TEST(HeadlessCommandLine, StatusAndMessages) {
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage().bytes);
    WriteFile(dir.File("status.nes"), RunningStatusImage().bytes);
    const std::string image = dir.File("loop.nes");
    const std::string status = dir.File("status.nes");
    const std::string missing = dir.File("no such dir/");
    std::filesystem::create_directory(dir.File("folder"));
    std::filesystem::create_directories(dir.File("run/loop.sav"));
    const std::string usage = HeadlessUsage();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // stdout, or its start for a run ("frames=")
        std::string err;  // the whole of stderr for a refusal, else a line it holds
        std::string neverSaid = "";
    };
    const Case cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{image, "--frames", "2", "--help"}, 0, usage, ""},
        {{image, "--bogus"}, 2, "", "zelmo-headless: unknown option --bogus\n" + usage},
        {{}, 2, "", "zelmo-headless: no image given\n" + usage},
        {{image, "--sample-rate", "5"}, 2, "",
         "zelmo-headless: --sample-rate takes 0, 1, 2 or a rate of 8000 to 192000 Hz\n" + usage},
        {{image, "--frames", "2", "--trace", missing + "t.log"}, 2, "",
         "zelmo-headless: cannot create " + missing + "t.log: no such file or directory\n"},
        {{image, "--frames", "2", "--trace", dir.File("folder")}, 2, "",
         "zelmo-headless: cannot create " + dir.File("folder") + ": is a directory\n"},
        // A run without a sound dump has no stream by design and says nothing of it.
        {{image, "--frames", "2"}, 0, "frames=2 ", "CPU: Installing... OK.\r\n", "sound"},
        {{image, "--frames", "2", "--dump-frame", dir.File("f.png")}, 0, "frames=2 ", "ROM: Uninstalled.\r\n",
         "could not"},
        {{image, "--frames", "2", "--dump-frame", missing + "f.png"}, 1, "frames=2 ",
         "zelmo-headless: could not write " + missing + "f.png: no such file or directory\n"},
        {{image, "--frames", "2", "--dump-ram", dir.File("folder")}, 1, "frames=2 ",
         "zelmo-headless: could not write " + dir.File("folder") + ": is a directory\n"},
        {{image, "--frames", "2", "--dump-sram", "/dev/full"}, 1, "frames=2 ",
         "zelmo-headless: could not write /dev/full: no space left on device\n"},
        {{image, "--frames", "2", "--trace", "/dev/full"}, 1, "frames=2 ",
         "zelmo-headless: could not write /dev/full: no space left on device\n"},
        // The cartridge-RAM file, in the run's log, and as a failed write of the run.
        {{image, "--frames", "2", "--battery", "--dir", dir.File("run")}, 1, "frames=2 ",
         "Cartridge RAM: WARNING: Could not write loop.sav: is a directory.\r\n"},
        {{image, "--frames", "2", "--battery", "--dir", dir.File("run")}, 1, "frames=2 ",
         "zelmo-headless: could not write " + dir.File("run/loop.sav") + ": is a directory\n"},
        // The reason of the step that failed: the folder's making.
        {{image, "--frames", "2", "--dir", dir.File("loop.nes/run")}, 1, "",
         "zelmo-headless: cannot work in " + dir.File("loop.nes/run") + ": not a directory\n"},
        // A status that cannot be seen, and why.
        {{image, "--frames", "3", "--until-status"}, 0, "frames=3 ",
         "zelmo-headless: no status was seen at $6000 in 3 frames\n"},
        {{status, "--frames", "3", "--until-status"}, 0, "frames=3 ",
         "zelmo-headless: no status was seen at $6000 in 3 frames; the program wrote there, but this image has no "
         "cartridge RAM without the battery flag: --battery gives it\n"},
        {{status, "--frames", "3", "--until-status", "--battery"}, 0, "frames=3 ", "ROM: Uninstalled.\r\n",
         "no status"},
        {{image, "--frames", "3"}, 0, "frames=3 ", "ROM: Uninstalled.\r\n", "no status"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += " " + a;
        SCOPED_TRACE(what);
        const Outcome r = RunTool(dir, c.args);
        EXPECT_EQ(r.ending, Ending::Exit(c.status));
        if (c.out.rfind("frames=", 0) == 0) {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.status == 2 || c.out == usage) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        if (!c.neverSaid.empty()) {
            EXPECT_EQ(r.err.find(c.neverSaid), std::string::npos) << r.err;
        }
    }
}

// The result line goes to stderr when stdout is one of the run's files, so
// that a dump read from stdout holds the dump alone; else to stdout. A
// character device such as /dev/null is shared by every open and does not
// count.
TEST(HeadlessCommandLine, TheResultLineNeverLandsInADump) {
    Watchdog watchdog(120);
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage().bytes);
    std::filesystem::create_symlink("/dev/stdout", dir.File("to-stdout"));
    enum Stdout { kPipe, kTheDumpFile, kDevNull };
    struct Case {
        std::vector<std::string> args;
        Stdout out;
        bool lineOnStderr;
        size_t stdoutBytes;  // 0: not checked
    };
    const std::string file = dir.File("dump.bin");
    const Case cases[] = {
        {{"--dump-ram", "/dev/stdout"}, kPipe, true, 2048},
        {{"--dump-sram", "/proc/self/fd/1"}, kPipe, true, 8192},
        {{"--dump-ram", dir.File("to-stdout")}, kPipe, true, 2048},
        {{"--dump-ram", file}, kTheDumpFile, true, 2048},
        {{"--trace", "/dev/stdout"}, kPipe, true, 0},
        {{"--dump-audio", "/dev/stdout"}, kPipe, true, 0},
        {{"--dump-ram", "/dev/null"}, kDevNull, false, 0},
        {{"--dump-ram", file}, kPipe, false, 0},
    };
    for (const Case& c : cases) {
        std::string what = c.out == kPipe ? "stdout a pipe:" : c.out == kDevNull ? "stdout /dev/null:" : "stdout the dump:";
        for (const std::string& a : c.args) what += " " + a;
        SCOPED_TRACE(what);
        std::vector<std::string> args = {dir.File("loop.nes"), "--frames", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string fifo = dir.File("out.fifo");
        std::filesystem::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string out;
        Ending ending;
        {
            std::unique_ptr<PipeCollector> collector;
            int outFd;
            if (c.out == kPipe) {
                collector = std::make_unique<PipeCollector>(fifo);
                outFd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                fcntl(outFd, F_SETFL, 0);
            } else {
                outFd = open(c.out == kDevNull ? "/dev/null" : file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                             0644);
            }
            ASSERT_GE(outFd, 0);
            const int errFd = open(dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ending = WaitForChild(StartHeadlessOn(args, outFd, errFd), 30);
            out = collector ? collector->Text() : c.out == kTheDumpFile ? Text(file) : "";
        }
        EXPECT_EQ(ending, Ending::Exit(0));
        const std::string err = Text(dir.File("err.txt"));
        const bool onStderr = err.rfind("frames=3 ", 0) == 0 || err.find("\nframes=3 ") != std::string::npos;
        EXPECT_EQ(onStderr, c.lineOnStderr) << err.substr(err.size() > 300 ? err.size() - 300 : 0);
        EXPECT_EQ(out.find("frames=3 "), c.lineOnStderr || c.out != kPipe ? std::string::npos : 0u) << out;
        if (c.stdoutBytes) {
            EXPECT_EQ(out.size(), c.stdoutBytes);
        }
    }
}

TEST(Headless, DepthAndFilterShapeTheDumpedPicture) {
    ScratchDir dir;
    WriteFile(dir.File("backdrop.nes"), BackdropImage().bytes);
    std::vector<uint8_t> palette(192, 0);
    palette[3 * 0x16] = 200, palette[3 * 0x16 + 1] = 100, palette[3 * 0x16 + 2] = 50;
    WriteFile(dir.File("test.pal"), palette);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int width, height;
    };
    const Case cases[] = {
        {"8 bits", {}, 256, 224},
        {"16 bits", {"--depth", "16"}, 256, 224},
        {"Super2xSaI", {"--filter", "1"}, 512, 448},
        {"SuperEagle at 8 bits asked", {"--filter", "2", "--depth", "8"}, 512, 448},
    };
    std::vector<std::vector<uint8_t>> pictures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {dir.File("backdrop.nes"), "--frames", "3", "--dump-frame", dir.File("f.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        HeadlessOptions o;
        std::string error;
        ASSERT_TRUE(Parse(args, &o, &error)) << error;
        o.palette = dir.File("test.pal");
        o.logFile = "/dev/null";
        HeadlessResult r;
        ASSERT_TRUE(RunHeadless(o, &r));
        EXPECT_EQ(r.frameWidth, c.width);
        EXPECT_EQ(r.frameHeight, c.height);
        ASSERT_EQ(r.frameRgb.size(), static_cast<size_t>(c.width) * c.height * 3);
        // The PNG's header holds the size, big-endian, at bytes 16 to 23.
        std::vector<uint8_t> png = ReadFile(dir.File("f.png"));
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png[18] << 8 | png[19], c.width);
        EXPECT_EQ(png[22] << 8 | png[23], c.height);
        // A flat backdrop stays flat, scaled or not.
        for (size_t i = 3; i < r.frameRgb.size(); ++i) ASSERT_EQ(r.frameRgb[i], r.frameRgb[i % 3]) << i;
        pictures.push_back({r.frameRgb[0], r.frameRgb[1], r.frameRgb[2]});
    }
    // 8 bits show the palette's colour through the screen's 6 bits per
    // channel, 16 bits keep 5-6-5 of it; a filter always runs at 16 bits.
    EXPECT_NEAR(pictures[0][0], 200, 3);
    EXPECT_NEAR(pictures[0][1], 100, 3);
    EXPECT_NEAR(pictures[0][2], 50, 3);
    for (size_t k : {1, 2, 3}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(pictures[k][0], 200, 8);
        EXPECT_NEAR(pictures[k][1], 100, 4);
        EXPECT_NEAR(pictures[k][2], 50, 8);
        EXPECT_NE(pictures[k], pictures[0]);
        EXPECT_EQ(pictures[k], pictures[1]);
    }
}

namespace {

// The samples that `frames` frames make at `rate` Hz: NTSC frames average
// 29780.5 processor cycles of 1789773 Hz, PAL ones 33247.5 of 1662607 Hz.
double SamplesOfFrames(int frames, int rate, bool pal) {
    return pal ? frames * 33247.5 * rate / 1662607 : frames * 29780.5 * rate / 1789773;
}

}  // namespace

// The dump holds every sample the run made, the ones the frame loop still
// held toward its next chunk of five frames included; a shorter run's dump
// is the start of a longer one's.
TEST(Headless, DumpAudioHoldsEverySampleTheRunMade) {
    struct Case { long rate; int frames; bool pal; int wavRate; };
    const Case cases[] = {
        {1, 1, false, 44100}, {1, 4, false, 44100}, {1, 5, false, 44100}, {1, 6, false, 44100},
        {1, 12, false, 44100}, {1, 300, false, 44100}, {0, 7, false, 22050}, {2, 6, false, 88200},
        {11025, 5, true, 11025}, {1, 9, true, 44100},
        {5, 6, false, 44100},  // a SamplingRate setting no stream takes: the usual rate
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SamplingRate " << c.rate << ", " << c.frames << (c.pal ? " PAL" : "")
                                        << " frames");
        HeadlessOptions o;
        o.image = FixtureRom("tones.nes");
        o.sampleRate = c.rate;
        o.pal = c.pal;
        o.logFile = dir.File("log.txt");
        o.dumpAudio = dir.File("long.wav");
        o.frames = c.frames + 11;
        HeadlessResult longer;
        ASSERT_TRUE(RunHeadless(o, &longer));
        o.dumpAudio = dir.File("out.wav");
        o.frames = c.frames;
        HeadlessResult r;
        ASSERT_TRUE(RunHeadless(o, &r));
        const double made = SamplesOfFrames(c.frames, c.wavRate, c.pal);
        EXPECT_NEAR(static_cast<double>(r.audioSamples), made, 2 + made / 1000);
        EXPECT_EQ(r.audioRate, c.wavRate);
        EXPECT_FALSE(r.audioFull);
        int rate = 0;
        std::vector<int16_t> samples, more;
        ASSERT_TRUE(ReadWav(o.dumpAudio, &rate, &samples));
        EXPECT_EQ(rate, c.wavRate);
        EXPECT_EQ(samples.size(), r.audioSamples);
        ASSERT_TRUE(ReadWav(dir.File("long.wav"), &rate, &more));
        ASSERT_GT(more.size(), samples.size());
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), more.begin())) << "the same samples";
        if (c.frames > 1) {  // the first frame is silent
            EXPECT_NE(std::count(samples.begin(), samples.end(), 0), static_cast<long>(samples.size())) << "a tone";
        }
        EXPECT_EQ(Text(o.logFile).find("sound stream"), std::string::npos);
    }
    // Without the option there is no stream, and the log says nothing of it.
    HeadlessOptions o;
    o.image = FixtureRom("tones.nes");
    o.frames = 12;
    o.logFile = dir.File("log.txt");
    HeadlessResult r;
    ASSERT_TRUE(RunHeadless(o, &r));
    const std::string log = Text(o.logFile);
    EXPECT_NE(log.find("CPU: Installing... OK.\r\nPPU: Installing..."), std::string::npos) << log;
    EXPECT_EQ(log.find("CPU: WARNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("sound"), std::string::npos) << log;
}

// The sound dump's bytes, header and samples, as the run of each program,
// rate and region gives them: the whole chunks of five frames (checked
// against runs that kept every sample in memory and wrote the file at the
// end), then the samples still held when the run ended.
TEST(Headless, DumpedSoundIsByteForByteTheKnownOutput) {
    struct Case {
        const char* image;  // a fixture, or a shared program with its folder
        std::vector<std::string> args;
        size_t size;
        uint32_t crc;
    };
    const Case cases[] = {
        {"tones.nes", {"--frames", "370"}, 543132, 0xa60c1ae2},
        {"tones.nes", {"--frames", "300", "--pal", "--sample-rate", "0"}, 264566, 0xe3176039},
        {"tones.nes", {"--frames", "130", "--sample-rate", "2", "--accurate"}, 381674, 0x7e4916e3},
        {"tones.nes", {"--frames", "130", "--sample-rate", "48000"}, 207754, 0xbbb1b684},
        {"tones.nes", {"--frames", "200", "--pal", "--sample-rate", "11025"}, 88318, 0x2dfe6d0c},
        {"tones.nes", {"--frames", "4"}, 5914, 0xc7f06855},  // no whole block: the held samples alone
        {"testroms/apu_test/rom_singles/7-dmc_basics.nes", {"--frames", "200", "--battery"}, 293604, 0x9dbff04d},
        {"testroms/apu_test/apu_test.nes", {"--frames", "600", "--until-status", "--battery"}, 110130, 0x0eb419c9},
        {"testroms/mmc3_test_2/rom_singles/1-clocking.nes",
         {"--frames", "200", "--battery", "--pal", "--sample-rate", "2"}, 705634, 0x24269529},
    };
    ScratchDir dir;
    std::string absent;
    for (const Case& c : cases) {
        const std::string name = c.image;
        const bool shared = name.find('/') != std::string::npos;
        const std::string image = shared ? SharedPath(name) : FixtureRom(name);
        if (image.empty()) {
            absent += " " + name;
            continue;
        }
        std::string what = name;
        for (const std::string& a : c.args) what += " " + a;
        SCOPED_TRACE(what);
        std::vector<std::string> args = {image, "--dump-audio", dir.File("out.wav")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        HeadlessOptions o;
        std::string error;
        ASSERT_TRUE(Parse(args, &o, &error)) << error;
        o.logFile = "/dev/null";
        HeadlessResult r;
        ASSERT_TRUE(RunHeadless(o, &r));
        const std::vector<uint8_t> bytes = ReadFile(o.dumpAudio);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())), c.crc);
        EXPECT_EQ(r.audioSamples, (c.size - 44) / 2);
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
    if (!absent.empty()) GTEST_SKIP() << "absent from ../shared:" << absent;
}

// A dump stops at the last whole block that fits under the limit (five
// frames, or the samples held at the end); the header describes what is
// there, stderr says so once, and the run goes on to its end.
TEST(Headless, DumpAudioStopsAtTheLastWholeBlockThatFits) {
    // The largest even number of sample bytes with 36 + bytes in 32 bits.
    const uint64_t limit = HeadlessOptions().audioLimit;
    EXPECT_LE(36 + limit, 0xFFFFFFFFu);
    EXPECT_GT(36 + limit + 2, 0xFFFFFFFFu);
    EXPECT_EQ(limit % 2, 0u);

    ScratchDir dir;
    const std::string image = FixtureRom("tones.nes");
    constexpr uint64_t kBlock = 3675;  // samples of five frames at 44100 Hz
    HeadlessOptions o;
    o.image = image;
    o.frames = 60;  // 11 whole blocks, and the samples of the last five frames but for a few
    o.logFile = "/dev/null";
    o.dumpAudio = dir.File("whole.wav");
    HeadlessResult whole;
    ASSERT_TRUE(RunHeadless(o, &whole));
    const uint64_t held = whole.audioSamples - 11 * kBlock;
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, kBlock);
    int rate;
    std::vector<int16_t> all;
    ASSERT_TRUE(ReadWav(o.dumpAudio, &rate, &all));

    struct Case { uint64_t limit; uint64_t samples; };
    const Case cases[] = {
        {3 * kBlock * 2, 3 * kBlock},          // exactly three blocks
        {4 * kBlock * 2 - 2, 3 * kBlock},      // a sample short of four
        {4 * kBlock * 2 + 1, 4 * kBlock},
        {kBlock * 2 - 2, 0},                   // not even one
        {11 * kBlock * 2, 11 * kBlock},        // the held samples left out
        {(11 * kBlock + held) * 2 - 2, 11 * kBlock},
        {(11 * kBlock + held) * 2, 11 * kBlock + held},  // all of it: nothing left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        o.dumpAudio = dir.File("cut.wav");
        o.audioLimit = c.limit;
        HeadlessResult r;
        testing::internal::CaptureStderr();
        const bool ran = RunHeadless(o, &r);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ran);
        EXPECT_EQ(r.frames, o.frames);
        EXPECT_EQ(r.frameCrc, whole.frameCrc);
        EXPECT_TRUE(r.unwritten.empty());
        EXPECT_EQ(r.audioSamples, c.samples);
        const bool cut = c.samples < whole.audioSamples;
        EXPECT_EQ(r.audioFull, cut);
        const std::string line = "zelmo-headless: " + o.dumpAudio + " is full at " + std::to_string(c.samples) +
                                 " samples, as many as a WAV file can describe; the run goes on without its sound\n";
        EXPECT_EQ(err, cut ? line : "");
        std::vector<int16_t> samples;
        ASSERT_TRUE(ReadWav(o.dumpAudio, &rate, &samples));
        EXPECT_EQ(rate, 44100);
        ASSERT_EQ(samples.size(), c.samples);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), all.begin())) << "the first samples of the run";
        const std::vector<uint8_t> bytes = ReadFile(o.dumpAudio);
        ASSERT_EQ(bytes.size(), 44 + 2 * c.samples);
        const uint32_t riff = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
        EXPECT_EQ(riff, bytes.size() - 8);
    }
}

// No half-written dump ever carries the name: not when the image cannot be
// run, and not when the disk fills up during the run (the file size limit
// of a child process stands in for a full disk, which the tool meets as a
// failed write, not as SIGXFSZ). A file already there keeps what it held,
// and the cartridge-RAM file is written.
TEST(Headless, ASoundDumpThatFailsLeavesNothingUnderItsName) {
    ScratchDir dir;
    WriteFile(dir.File("text.nes"), {'h', 'i'});
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    WriteFile(dir.File("out.wav"), before);
    HeadlessOptions o;
    o.image = dir.File("text.nes");
    o.logFile = "/dev/null";
    o.dumpAudio = dir.File("out.wav");
    HeadlessResult r;
    EXPECT_FALSE(RunHeadless(o, &r));
    EXPECT_EQ(ReadFile(o.dumpAudio), before);
    EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());

    // 370 frames give half a megabyte of sound; the writes fail past 64 KB.
    const std::string command = std::string("trap - XFSZ; ulimit -f 64 && exec \"") + ZELMO_HEADLESS + "\" \"" +
                                FixtureRom("tones.nes") + "\" --frames 370 --battery --dir \"" + dir.File("run") +
                                "\" --dump-audio \"" + o.dumpAudio + "\" 2> \"" + dir.File("err.txt") + "\" > \"" +
                                dir.File("out.txt") + "\"";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(dir.File("run/tones.sav")).size(), 8192u);
    const std::vector<uint8_t> err = ReadFile(dir.File("err.txt"));
    const std::string text(err.begin(), err.end());
    const std::vector<uint8_t> out = ReadFile(dir.File("out.txt"));
    EXPECT_EQ(std::string(out.begin(), out.end()).rfind("frames=370 ", 0), 0u) << "the run itself went through";
    EXPECT_NE(text.find("zelmo-headless: could not write " + o.dumpAudio + ": file too large\n"), std::string::npos)
        << text;
    EXPECT_EQ(ReadFile(o.dumpAudio), before);
    EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
}

namespace {

// The peak resident memory of zelmo-headless with these arguments, in KB.
long PeakMemoryKb(const std::vector<std::string>& arguments) {
    ChildProgram tool;
    tool.args = {ZELMO_HEADLESS};
    tool.args.insert(tool.args.end(), arguments.begin(), arguments.end());
    tool.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    tool.err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    rusage usage{};
    if (WaitForChild(StartChild(tool), 600, &usage) != Ending::Exit(0)) return -1;
    return usage.ru_maxrss;
}

}  // namespace

// The dump goes to the file as the run goes: a long run with it needs no
// more memory than without it. 12,000 frames at 88200 Hz are 35 MB of
// samples.
TEST(Headless, DumpAudioNeedsNoMemoryForTheSamples) {
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage().bytes);
    const std::vector<std::string> run = {dir.File("loop.nes"), "--frames", "12000", "--sample-rate", "2"};
    std::vector<std::string> dumping = run;
    dumping.insert(dumping.end(), {"--dump-audio", dir.File("out.wav")});
    const long without = PeakMemoryKb(run);
    const long with = PeakMemoryKb(dumping);
    ASSERT_GT(without, 0);
    ASSERT_GT(with, 0);
    EXPECT_GT(std::filesystem::file_size(dir.File("out.wav")), 35000000u) << "the whole run's sound was written";
    EXPECT_LT(with - without, 4096) << with << " KB with the dump, " << without << " KB without";
}

// A sound dump to a pipe or a character device gets the samples as they
// come, under a header whose sizes say "unknown"; the name stays what it
// was. The samples are those of a dump to a plain file.
TEST(Headless, ASoundDumpToAPipeOrADevice) {
    Watchdog watchdog(60);  // an open that waits for a reader
    ScratchDir dir;
    HeadlessOptions o;
    o.image = FixtureRom("tones.nes");
    o.frames = 60;
    o.logFile = "/dev/null";
    o.dumpAudio = dir.File("plain.wav");
    HeadlessResult plain;
    ASSERT_TRUE(RunHeadless(o, &plain));
    int rate = 0;
    std::vector<int16_t> expected;
    ASSERT_TRUE(ReadWav(o.dumpAudio, &rate, &expected));
    ASSERT_GT(expected.size(), 0u);

    o.dumpAudio = dir.File("pipe.wav");
    ASSERT_EQ(::mkfifo(o.dumpAudio.c_str(), 0666), 0);
    HeadlessResult piped;
    std::string streamed;
    {
        PipeCollector reader(o.dumpAudio);
        EXPECT_TRUE(RunHeadless(o, &piped));
        streamed = reader.Text();
    }
    EXPECT_TRUE(piped.unwritten.empty());
    ASSERT_GE(streamed.size(), 44u);
    EXPECT_EQ(streamed.compare(4, 4, "\xFF\xFF\xFF\xFF"), 0) << "the RIFF size";
    EXPECT_EQ(streamed.compare(40, 4, "\xFF\xFF\xFF\xFF"), 0) << "the data size";
    WriteFile(dir.File("streamed.wav"), std::vector<uint8_t>(streamed.begin(), streamed.end()));
    std::vector<int16_t> samples;
    int streamedRate = 0;
    ASSERT_TRUE(ReadWav(dir.File("streamed.wav"), &streamedRate, &samples));
    EXPECT_EQ(streamedRate, rate);
    EXPECT_EQ(samples, expected);
    struct stat st;
    ASSERT_EQ(::lstat(o.dumpAudio.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A pipe nobody reads: a failed dump at once, the run still goes through.
    HeadlessResult unread;
    EXPECT_TRUE(RunHeadless(o, &unread));
    ASSERT_EQ(unread.unwritten.size(), 1u);
    EXPECT_EQ(unread.unwritten[0].path, o.dumpAudio);
    EXPECT_EQ(unread.unwritten[0].reason, "no reader");

    o.dumpAudio = dir.File("null");
    if (::mknod(o.dumpAudio.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod refused (" << std::strerror(errno) << "); the device case did not run";
    HeadlessResult device;
    EXPECT_TRUE(RunHeadless(o, &device));
    EXPECT_TRUE(device.unwritten.empty());
    ASSERT_EQ(::lstat(o.dumpAudio.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
}

// Every file of the run opens without waiting: a dump, the trace or the
// .sav that is a named pipe nobody reads, or a socket, fails at once with
// its line, and the cartridge-RAM file is written all the same (a trace
// that cannot be made refuses the run before anything runs).
TEST(Headless, DumpsToAPipeNobodyReadsOrASocketFailAtOnce) {
    struct Output { const char* option; bool refused; };  // no option: the .sav
    const Output outputs[] = {
        {"--dump-ram", false}, {"--dump-sram", false}, {"--dump-frame", false}, {"--dump-audio", false},
        {"--trace", true}, {nullptr, false},
    };
    struct Kind { NotAFile kind; const char* reason; bool (*is)(mode_t); };
    const Kind kinds[] = {
        {NotAFile::Pipe, "no reader", [](mode_t m) { return S_ISFIFO(m); }},
        {NotAFile::Socket, "is a socket", [](mode_t m) { return S_ISSOCK(m); }},
    };
    for (const Kind& k : kinds) {
        for (const Output& c : outputs) {
            SCOPED_TRACE(std::string(Describe(k.kind)) + " as " + (c.option ? c.option : "the .sav"));
            ScratchDir dir;
            WriteFile(dir.File("loop.nes"), LoopImage(0x02).bytes);
            std::vector<std::string> args = {dir.File("loop.nes"), "--frames", "60", "--dir", dir.File("run")};
            std::string name = dir.File("run/loop.sav");
            if (c.option) {
                name = dir.File("unread");
                args.insert(args.end(), {c.option, name});
            } else {
                std::filesystem::create_directory(dir.File("run"));
            }
            ASSERT_EQ(MakeNotAFile(k.kind, name), "");
            // A blocking open waits for a reader for ever: the bound kills it.
            const Outcome r = [&] {
                Outcome o;
                o.ending = WaitForChild(StartHeadless(args, dir.File("out.txt"), dir.File("err.txt")), 10);
                o.out = Text(dir.File("out.txt"));
                o.err = Text(dir.File("err.txt"));
                return o;
            }();
            ASSERT_NE(r.ending.kind, Ending::Hung) << "the open waited for a reader";
            if (c.refused) {
                EXPECT_EQ(r.ending, Ending::Exit(2));
                EXPECT_EQ(r.err, "zelmo-headless: cannot create " + name + ": " + k.reason + "\n");
                EXPECT_FALSE(std::filesystem::exists(dir.File("run"))) << "nothing ran";
            } else {
                EXPECT_EQ(r.ending, Ending::Exit(1));
                EXPECT_EQ(r.out.rfind("frames=60 ", 0), 0u) << r.out;
                EXPECT_NE(r.err.find("zelmo-headless: could not write " + name + ": " + k.reason + "\n"),
                          std::string::npos)
                    << r.err;
                if (c.option) {
                    EXPECT_EQ(ReadFile(dir.File("run/loop.sav")).size(), 8192u);
                }
            }
            struct stat st;
            ASSERT_EQ(lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(k.is(st.st_mode));
        }
    }
}

// The dumps are written once the run has shut down: a dump that its reader
// holds up (here a pipe of one page that is not read) finds the
// cartridge-RAM file on disk already.
TEST(Headless, TheCartridgeRamFileIsWrittenBeforeTheDumps) {
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage(0x02).bytes);
    const std::string fifo = dir.File("slow");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int page = fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GE(page, 4096);
    ASSERT_LT(page, 8192) << "the pipe takes the whole dump";
    const pid_t pid = StartHeadless({dir.File("loop.nes"), "--frames", "60", "--dir", dir.File("run"),
                                     "--dump-sram", fifo},
                                    dir.File("out.txt"), dir.File("err.txt"));
    // The dump fills the pipe and waits.
    int held = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ioctl(reader, FIONREAD, &held) != 0 || held < page) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(held, page);
    const std::vector<uint8_t> sav = ReadFile(dir.File("run/loop.sav"));
    EXPECT_EQ(sav.size(), 8192u) << "the dump came before the .sav";
    const std::string dumped = ReadPipe(reader, ToTheEnd, 30);
    close(reader);
    EXPECT_EQ(WaitForChild(pid, 30), Ending::Exit(0));
    EXPECT_EQ(std::vector<uint8_t>(dumped.begin(), dumped.end()), sav);
}

namespace {

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM"; }

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP end the run as its own stop does, also inside
// a frame that never ends (undefined opcodes that take no time): the
// stopped frame completes, the cartridge-RAM file and the dumps hold what
// ran, no temporary is left, and the process then ends by that signal, as
// a shell needs to see it. An ignored signal stays ignored.
TEST(HeadlessSignals, ARunStopsAtTheSignalAndKeepsWhatItMade) {
    struct Case { bool walk; int signal; bool termIgnored; bool twice; };
    const Case cases[] = {
        {true, SIGINT, false, false}, {true, SIGTERM, false, false}, {true, SIGHUP, false, false},
        {false, SIGINT, false, false}, {false, SIGTERM, false, false}, {false, SIGHUP, false, false},
        {false, SIGINT, true, false},  // SIGTERM first, which changes nothing
        // As timeout(1) sends it: to the process, then to its group.
        {true, SIGTERM, false, true}, {false, SIGTERM, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.walk ? "zero-time walk, " : "tones, ") << SignalName(c.signal)
                                        << (c.termIgnored ? " after an ignored SIGTERM" : "")
                                        << (c.twice ? " sent twice at once" : ""));
        ScratchDir dir;
        const std::string name = c.walk ? "walk" : "tones";
        WriteFile(dir.File(name + ".nes"), c.walk ? UndefinedWalkImage().bytes : ReadFile(FixtureRom("tones.nes")));
        std::vector<std::string> args = {dir.File(name + ".nes"), "--frames", "100000000", "--dir", dir.File("run"),
                                         "--dump-audio", dir.File("a.wav"), "--dump-ram", dir.File("ram.bin")};
        if (!c.walk) args.push_back("--battery");
        const pid_t pid = StartHeadless(args, dir.File("out.txt"), dir.File("err.txt"), c.termIgnored);
        // Once the board has reset, the run is built with its handlers in
        // place; the walk is then inside its first frame for good.
        const bool started =
            WaitForText(dir.File("err.txt"), c.walk ? "2A03: Invalid Instruction" : "Reset Vector", 30);
        if (!c.walk) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (c.termIgnored) {
            kill(pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(Ended(pid)) << "an ignored SIGTERM ended the run";
        }
        kill(pid, c.signal);
        if (c.twice) kill(pid, c.signal);
        const Ending ending = WaitForChild(pid, 30);
        ASSERT_TRUE(started);
        ASSERT_NE(ending.kind, Ending::Hung) << "the run did not end at the signal";
        EXPECT_EQ(ending, Ending::Signal(c.signal));

        const std::string err = Text(dir.File("err.txt"));
        const size_t last = err.rfind("zelmo-headless: ");
        ASSERT_NE(last, std::string::npos) << err.substr(err.size() > 500 ? err.size() - 500 : 0);
        int frames = -1;
        char word[16] = {};
        const std::string line = err.substr(last);
        ASSERT_EQ(std::sscanf(line.c_str(), "zelmo-headless: stopped by %15s after %d frame", word, &frames), 2)
            << line;
        EXPECT_EQ(line, "zelmo-headless: stopped by " + std::string(SignalName(c.signal)) + " after " +
                            std::to_string(frames) + (frames == 1 ? " frame\n" : " frames\n"));
        EXPECT_EQ(Text(dir.File("out.txt")).rfind("frames=" + std::to_string(frames) + " ", 0), 0u);
        if (c.walk) {
            EXPECT_EQ(frames, 1) << "the frame under way, and no other";
            // The walk's log on stderr: each run of one line is counted.
            const std::string invalid = "2A03: Invalid Instruction: $02\r\n";
            EXPECT_NE(err.find(invalid + "(the line above repeated "), std::string::npos);
            EXPECT_EQ(err.find(invalid + invalid), std::string::npos);
        } else {
            EXPECT_GE(frames, 1);
        }

        const std::vector<uint8_t> sav = ReadFile(dir.File("run/" + name + ".sav"));
        ASSERT_EQ(sav.size(), 8192u);
        if (c.walk) {
            EXPECT_EQ(sav[0], 1) << "the walk's power-on count";
        }
        EXPECT_EQ(ReadFile(dir.File("ram.bin")).size(), 2048u);
        int rate = 0;
        std::vector<int16_t> samples;
        ASSERT_TRUE(ReadWav(dir.File("a.wav"), &rate, &samples));
        EXPECT_EQ(rate, 44100);
        const double made = SamplesOfFrames(frames, 44100, false);
        EXPECT_NEAR(static_cast<double>(samples.size()), made, 2 + made / 1000);
        EXPECT_EQ(FolderNames(dir.path),
                  (std::set<std::string>{name + ".nes", "run", "a.wav", "ram.bin", "out.txt", "err.txt"}));
        EXPECT_EQ(FolderNames(dir.File("run")), std::set<std::string>{name + ".sav"});
    }
}

// A run that its first signal cannot end at once (here its trace waits on a
// pipe that nobody reads) ends at the second, by that signal's default
// action, whichever of the two each is.
TEST(HeadlessSignals, ASecondSignalEndsTheProcessAtOnce) {
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage().bytes);
    const std::string fifo = dir.File("trace");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<int, int> cases[] = {{SIGINT, SIGINT}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}, {SIGTERM, SIGTERM}};
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(testing::Message() << SignalName(first) << ", then " << SignalName(second));
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        // A folder of the scratch one: the process killed leaves it behind.
        const pid_t pid =
            StartHeadless({dir.File("loop.nes"), "--frames", "100", "--trace", fifo, "--dir", dir.File("run")},
                          dir.File("out.txt"), dir.File("err.txt"));
        // Read until the run is built, then no more: the trace fills the pipe.
        std::string seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen.find("Reset Vector") == std::string::npos && std::chrono::steady_clock::now() < end) {
            char chunk[4096];
            const ssize_t n = read(reader, chunk, sizeof chunk);
            if (n > 0)
                seen.append(chunk, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_NE(seen.find("Reset Vector"), std::string::npos);
        kill(pid, first);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(Ended(pid)) << "the first signal ended the process";
        kill(pid, second);
        EXPECT_EQ(WaitForChild(pid, 10), Ending::Signal(second));
        close(reader);
    }
}

// A second signal 10 or 30 ms after the first is the same request (timeout
// sends one to the tool and one to its group, not always at once): the run
// still ends through its stop and keeps its .sav. The run is held on its
// trace, a pipe that is read only after both signals, so that it is still
// under way when the second comes.
TEST(HeadlessSignals, ASecondSignalSoonAfterTheFirstIsTheSameRequest) {
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage(0x02).bytes);
    const std::string fifo = dir.File("trace");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<int, int> cases[] = {{SIGTERM, 10}, {SIGINT, 10}, {SIGTERM, 30}};
    for (const auto& [signal, gapMs] : cases) {
        SCOPED_TRACE(testing::Message() << SignalName(signal) << " twice, " << gapMs << " ms apart");
        std::filesystem::remove_all(dir.File("run"));
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const pid_t pid =
            StartHeadless({dir.File("loop.nes"), "--frames", "100000000", "--trace", fifo, "--dir", dir.File("run")},
                          dir.File("out.txt"), dir.File("err.txt"));
        const std::string seen =
            ReadPipe(reader, [](const std::string& t) { return t.find("Reset Vector") != std::string::npos; }, 30);
        EXPECT_NE(seen.find("Reset Vector"), std::string::npos);
        const auto first = std::chrono::steady_clock::now();
        kill(pid, signal);
        // Delivered, so that the kernel cannot merge the two.
        while (Pending(pid, signal) && std::chrono::steady_clock::now() < first + std::chrono::seconds(5))
            std::this_thread::yield();
        std::this_thread::sleep_until(first + std::chrono::milliseconds(gapMs));
        kill(pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(Ended(pid)) << "the second signal ended the process";
        ReadPipe(reader, ToTheEnd, 30);
        close(reader);
        EXPECT_EQ(WaitForChild(pid, 30), Ending::Signal(signal));
        EXPECT_EQ(ReadFile(dir.File("run/loop.sav")).size(), 8192u);
        const std::string err = Text(dir.File("err.txt"));
        EXPECT_NE(err.find(std::string("zelmo-headless: stopped by ") + SignalName(signal) + " after "),
                  std::string::npos)
            << err.substr(err.size() > 300 ? err.size() - 300 : 0);
    }
}

// A write that meets a pipe whose reader has gone (as under "| head") ends
// the run as a stop does: the .sav is written, no temporary is left, and
// the tool ends by SIGPIPE without a word of it. Trace, dumps, the result
// line and the log each meet it.
TEST(HeadlessSignals, AReaderThatHasGoneEndsTheRunBySigpipe) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool stdoutPipe, stderrPipe;
        size_t readFirst;  // bytes read before the reader goes; 0: gone at once
    };
    const Case cases[] = {
        {"--trace /dev/stdout | head -1", {"--frames", "100000000", "--trace", "/dev/stdout"}, true, false, 1},
        // A trace short enough to stay in its buffer until it is closed.
        {"--trace /dev/stdout --frames 0 | true", {"--frames", "0", "--trace", "/dev/stdout"}, true, false, 0},
        {"--dump-ram /dev/stdout | true", {"--frames", "60", "--dump-ram", "/dev/stdout"}, true, false, 0},
        {"--dump-frame /dev/stdout | true", {"--frames", "60", "--dump-frame", "/dev/stdout"}, true, false, 0},
        {"--dump-audio /dev/stdout | head -c 100", {"--frames", "100000000", "--dump-audio", "/dev/stdout"}, true,
         false, 100},
        {"--dump-audio /dev/stdout | true", {"--frames", "100000000", "--dump-audio", "/dev/stdout"}, true, false, 0},
        {"the result line | true", {"--frames", "60"}, true, false, 0},
        {"the log 2>&1 | true", {"--frames", "100000000"}, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFile(dir.File("loop.nes"), LoopImage(0x02).bytes);
        std::vector<std::string> args = {dir.File("loop.nes"), "--dir", dir.File("run")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int channel[2];
        ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
        const int errFd = c.stderrPipe ? dup3(channel[1], 100, O_CLOEXEC)
                                       : open(dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (!c.readFirst) close(channel[0]);
        const pid_t pid = StartHeadlessOn(args, channel[1], errFd);
        if (c.readFirst) {
            fcntl(channel[0], F_SETFL, O_NONBLOCK);
            const std::string read =
                ReadPipe(channel[0], [&](const std::string& t) { return t.size() >= c.readFirst; }, 30);
            EXPECT_GE(read.size(), c.readFirst);
            close(channel[0]);
        }
        const Ending ending = WaitForChild(pid, 30);
        ASSERT_NE(ending.kind, Ending::Hung) << "the run went on without its reader";
        EXPECT_EQ(ending, Ending::Signal(SIGPIPE));
        EXPECT_EQ(ReadFile(dir.File("run/loop.sav")).size(), 8192u);
        EXPECT_EQ(FolderNames(dir.File("run")), std::set<std::string>{"loop.sav"});
        if (!c.stderrPipe) {
            const std::string err = Text(dir.File("err.txt"));
            EXPECT_EQ(err.find("zelmo-headless: could not"), std::string::npos) << err;
            EXPECT_EQ(err.find("zelmo-headless: stopped"), std::string::npos) << err;
        }
    }
}

namespace {
volatile sig_atomic_t callerHandlerRan = 0;
void CallersHandler(int) { callerHandlerRan = 1; }
}  // namespace

// The dispositions are the run's only while it lives, and only when asked
// for: its stop handlers (but for a signal the caller ignores), and SIGPIPE
// and SIGXFSZ ignored. They are looked at while the run waits on its trace,
// a pipe read only once they have been seen.
TEST(HeadlessSignals, TheCallersHandlersComeBackAfterTheRun) {
    Watchdog watchdog(60);
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage().bytes);
    const std::string fifo = dir.File("trace");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    enum Expected { kCallers, kRunsOwn, kIgnored };
    struct Case { int signal; void (*callers)(int); Expected during; };
    const Case cases[] = {
        {SIGINT, CallersHandler, kRunsOwn},   {SIGTERM, SIG_IGN, kCallers},  // an ignored one stays so
        {SIGHUP, CallersHandler, kRunsOwn},   {SIGPIPE, CallersHandler, kIgnored},
        {SIGXFSZ, SIG_DFL, kIgnored},
    };
    std::vector<struct sigaction> before(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        struct sigaction callers = {};
        callers.sa_handler = cases[i].callers;
        sigaction(cases[i].signal, &callers, &before[i]);
    }
    auto handler = [](int signal) {
        struct sigaction now;
        sigaction(signal, nullptr, &now);
        return now.sa_handler;
    };
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "not asked for");
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        HeadlessOptions o;
        o.image = dir.File("loop.nes");
        o.frames = 3;
        o.traceFile = fifo;
        o.stopOnSignals = asked;
        HeadlessResult r;
        bool ran = false;
        std::thread run([&] { ran = RunHeadless(o, &r); });
        // Three traced frames are far more than the pipe holds: the run is
        // still under way once its reset has been traced.
        std::string seen;
        char chunk[65536];
        while (seen.find("Reset Vector") == std::string::npos) {
            const ssize_t n = read(reader, chunk, sizeof chunk);
            if (n > 0) seen.append(chunk, static_cast<size_t>(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(strsignal(c.signal));
            const Expected during = asked ? c.during : kCallers;
            if (during == kCallers) {
                EXPECT_EQ(handler(c.signal), c.callers);
            } else if (during == kIgnored) {
                EXPECT_EQ(handler(c.signal), SIG_IGN);
            } else {
                EXPECT_TRUE(handler(c.signal) != c.callers && handler(c.signal) != SIG_IGN &&
                            handler(c.signal) != SIG_DFL);
            }
        }
        // Drained to its end, and the run ends with it.
        for (;;) {
            const ssize_t n = read(reader, chunk, sizeof chunk);
            if (n == 0) break;
            if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        run.join();
        close(reader);
        EXPECT_TRUE(ran);
        EXPECT_EQ(r.stopSignal, 0);
        EXPECT_TRUE(r.unwritten.empty());
        for (const Case& c : cases) EXPECT_EQ(handler(c.signal), c.callers) << strsignal(c.signal) << ", after";
    }
    EXPECT_EQ(callerHandlerRan, 0);
    for (size_t i = 0; i < std::size(cases); ++i) sigaction(cases[i].signal, &before[i], nullptr);
}

// Which names lead to an open descriptor: the same file by any name, or the
// descriptor itself by its /proc name and links to it; a character device
// only by the descriptor's own name, since every open of /dev/null is
// another user of it.
TEST(HeadlessCommandLine, OutputsGoToTheFileOfADescriptor) {
    ScratchDir dir;
    WriteFile(dir.File("out"), {});
    WriteFile(dir.File("other"), {});
    const int file = open(dir.File("out").c_str(), O_WRONLY | O_CLOEXEC);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_GE(null, 0);
    const std::string fileFd = "/proc/self/fd/" + std::to_string(file);
    const std::string nullFd = "/proc/self/fd/" + std::to_string(null);
    std::filesystem::create_symlink(dir.File("out"), dir.File("link"));
    std::filesystem::create_symlink(fileFd, dir.File("to-file-fd"));
    std::filesystem::create_symlink(nullFd, dir.File("to-null-fd"));
    std::filesystem::create_symlink("/dev/fd", dir.File("fds"));
    struct Case { std::string name; int fd; bool goes; };
    const Case cases[] = {
        {dir.File("out"), file, true},
        {"out", file, true},  // relative, from the working folder
        {dir.File("link"), file, true},
        {fileFd, file, true},
        {"/dev/fd/" + std::to_string(file), file, true},
        {dir.File("to-file-fd"), file, true},
        {dir.File("fds") + "/" + std::to_string(file), file, true},
        {dir.File("other"), file, false},
        {dir.File("missing"), file, false},
        {"/dev/null", null, false},
        {nullFd, null, true},
        {dir.File("to-null-fd"), null, true},
        {nullFd, file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.fd == file ? " for the file" : " for /dev/null"));
        for (std::string HeadlessOptions::*field : {&HeadlessOptions::dumpRam, &HeadlessOptions::dumpSram,
                                                    &HeadlessOptions::dumpFrame, &HeadlessOptions::dumpAudio,
                                                    &HeadlessOptions::traceFile, &HeadlessOptions::logFile}) {
            HeadlessOptions o;
            o.*field = c.name;
            EXPECT_EQ(OutputsGoTo(o, c.fd), c.goes);
        }
    }
    EXPECT_FALSE(OutputsGoTo(HeadlessOptions(), file)) << "no outputs";
    close(file);
    close(null);
}

namespace {

int64_t g_fakeNow = 0;
int64_t FakeNow() { return g_fakeNow; }

}  // namespace

// A line that repeats the one before is counted: the count follows when
// another line comes, at the end, and once a second while the repeats go
// on. Lines come in any fragments, and the note ends as its line does.
TEST(HeadlessLog, RepeatedLinesAreCounted) {
    struct Step { int64_t ms; std::string text; };
    struct Case { const char* what; std::vector<Step> steps; std::string out; };
    const std::string a = "2A03: Invalid Instruction: $02\r\n";
    const Case cases[] = {
        {"different lines", {{0, "a\nb\na\n"}}, "a\nb\na\n"},
        {"repeats, then another line", {{0, "a\na\na\nb\n"}}, "a\n(the line above repeated 2 more times)\nb\n"},
        {"one repeat", {{0, "a\na\nb\n"}}, "a\n(the line above repeated 1 more time)\nb\n"},
        {"repeats at the end", {{0, a + a + a}}, a + "(the line above repeated 2 more times)\r\n"},
        {"in fragments", {{0, "ab"}, {0, "c\nab"}, {0, "c"}, {0, "\n"}, {0, "abc\nb\n"}},
         "abc\n(the line above repeated 2 more times)\nb\n"},
        {"a line that starts as the one before", {{0, "abc\n"}, {0, "ab"}, {0, "x\n"}}, "abc\nabx\n"},
        {"a shorter line", {{0, "abc\nab\n"}}, "abc\nab\n"},
        {"a longer line", {{0, "ab\nabc\n"}}, "ab\nabc\n"},
        {"a line not ended", {{0, "a\n"}, {0, "a"}}, "a\na"},
        {"repeats, then a line not ended", {{0, "a\na\nb"}}, "a\n(the line above repeated 1 more time)\nb"},
        {"once a second",
         {{0, "a\n"}, {500, "a\n"}, {1000, "a\n"}, {1499, "a\n"}, {1500, "a\n"}, {1700, "a\n"}, {1800, "b\n"}},
         "a\n(the line above repeated 4 more times)\n(the line above repeated 1 more time)\nb\n"},
        {"the second starts again", {{0, "a\na\n"}, {900, "a\n"}, {1000, "b\nb\n"}, {1500, "b\n"}, {2100, "c\n"}},
         "a\n(the line above repeated 2 more times)\nb\n(the line above repeated 2 more times)\nc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        ASSERT_NE(out, nullptr);
        {
            RepeatedLines lines(out, FakeNow);
            for (const Step& step : c.steps) {
                g_fakeNow = step.ms * 1'000'000;
                EXPECT_TRUE(lines.Add(step.text.data(), step.text.size()));
            }
            EXPECT_TRUE(lines.Finish());
        }
        std::fclose(out);
        EXPECT_EQ(std::string(text, length), c.out);
        std::free(text);
    }
}
