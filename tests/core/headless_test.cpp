// zelmo-headless: options, determinism, the controller script and the
// $6000 status protocol.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/fixtures.h"
#include "tools/headless_run.h"
#include "tools/wav_writer.h"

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
}

TEST(HeadlessOptions, RefusesBadCommandLines) {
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
        {"a.nes", "--sample-rate", "-1"},
        {"a.nes", "--sample-rate", "fast"},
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

TEST(Headless, ARunDirectoryThatCannotBeMadeIsReported) {
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), RoundTripGame(0).bytes);
    WriteFile(dir.File("file"), {1});
    HeadlessOptions o;
    o.image = dir.File("game.nes");
    o.dir = dir.File("file/run");
    o.logFile = "/dev/null";
    HeadlessResult r;
    EXPECT_FALSE(RunHeadless(o, &r));
    EXPECT_NE(r.error.find("cannot work in"), std::string::npos) << r.error;
}

// A dump that cannot be written is named, the others are still written, and
// zelmo-headless fails.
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
    EXPECT_EQ(r.unwritten, (std::vector<std::string>{o.dumpRam, o.dumpFrame, o.dumpAudio}));
    EXPECT_EQ(ReadFile(o.dumpSram).size(), 8192u);
    o.dumpRam = dir.File("ram.bin");
    o.dumpFrame.clear();
    o.dumpAudio.clear();
    ASSERT_TRUE(RunHeadless(o, &r));
    EXPECT_TRUE(r.unwritten.empty());

    struct Case { std::string dump; int status; };
    const Case cases[] = {{dir.File("frame.png"), 0}, {missing + "frame.png", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        const std::string command = std::string("\"") + ZELMO_HEADLESS + "\" \"" + dir.File("loop.nes") +
                                    "\" --frames 2 --dump-frame \"" + c.dump + "\" 2> \"" + dir.File("err.txt") +
                                    "\" > /dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        const std::vector<uint8_t> err = ReadFile(dir.File("err.txt"));
        const std::string text(err.begin(), err.end());
        EXPECT_EQ(text.find("zelmo-headless: could not write " + c.dump + "\n") != std::string::npos, c.status != 0)
            << text;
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

TEST(Headless, DumpAudioHoldsWholeChunksOfFiveFrames) {
    // A chunk is rate / 60 x 5 samples; a frame brings about 734 at 44100
    // Hz, so the first chunk is complete after the sixth frame.
    struct Case { long rate; int frames; size_t samples; int wavRate; };
    const Case cases[] = {
        {1, 4, 0, 44100}, {1, 5, 0, 44100}, {1, 6, 3675, 44100}, {1, 12, 7350, 44100},
        {0, 6, 1835, 22050}, {2, 6, 7350, 88200}, {11025, 5, 915, 11025}, {11025, 11, 1830, 11025},
        {5, 6, 3675, 44100},  // no rate: the usual one
    };
    ScratchDir dir;
    WriteFile(dir.File("loop.nes"), LoopImage().bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SamplingRate " << c.rate << ", " << c.frames << " frames");
        HeadlessOptions o;
        o.image = dir.File("loop.nes");
        o.frames = c.frames;
        o.sampleRate = c.rate;
        o.dumpAudio = dir.File("out.wav");
        o.logFile = dir.File("log.txt");
        HeadlessResult r;
        ASSERT_TRUE(RunHeadless(o, &r));
        EXPECT_EQ(r.audioSamples, c.samples);
        EXPECT_EQ(r.audioRate, c.wavRate);
        EXPECT_FALSE(r.audioFull);
        int rate = 0;
        std::vector<int16_t> samples;
        ASSERT_TRUE(ReadWav(o.dumpAudio, &rate, &samples));
        EXPECT_EQ(rate, c.wavRate);
        EXPECT_EQ(samples.size(), c.samples);
        // A silent program: every sample is the midpoint.
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), static_cast<long>(samples.size()));
        const std::vector<uint8_t> log = ReadFile(o.logFile);
        EXPECT_EQ(std::string(log.begin(), log.end()).find("No sound stream"), std::string::npos);
    }
    // Without the option there is no stream, and the log says so.
    HeadlessOptions o;
    o.image = dir.File("loop.nes");
    o.frames = 12;
    o.logFile = dir.File("log.txt");
    HeadlessResult r;
    ASSERT_TRUE(RunHeadless(o, &r));
    const std::vector<uint8_t> log = ReadFile(o.logFile);
    EXPECT_NE(std::string(log.begin(), log.end())
                  .find("CPU: WARNING: No sound stream could be made; the run is silent and paced by the frame timer.\r\n"),
              std::string::npos);
}

// The sound dump's bytes, header and samples, as the run of each program,
// rate and region gives them; the checksums were taken from runs that kept
// every sample in memory and wrote the file at the end.
TEST(Headless, DumpedSoundIsByteForByteTheKnownOutput) {
    struct Case {
        const char* image;  // a fixture, or a shared program with its folder
        std::vector<std::string> args;
        size_t size;
        uint32_t crc;
    };
    const Case cases[] = {
        {"tones.nes", {"--frames", "370"}, 536594, 0x1f7cb0b3},
        {"tones.nes", {"--frames", "300", "--pal", "--sample-rate", "0"}, 260234, 0x71e8906a},
        {"tones.nes", {"--frames", "130", "--sample-rate", "2", "--accurate"}, 367544, 0xf0d713a7},
        {"tones.nes", {"--frames", "130", "--sample-rate", "48000"}, 200044, 0x74b30254},
        {"tones.nes", {"--frames", "200", "--pal", "--sample-rate", "11025"}, 88044, 0xb62a4497},
        {"tones.nes", {"--frames", "4"}, 44, 0xfa4cfde7},  // no whole block: the header alone
        {"testroms/apu_test/rom_singles/7-dmc_basics.nes", {"--frames", "200", "--battery"}, 286694, 0x2b443a73},
        {"testroms/apu_test/apu_test.nes", {"--frames", "600", "--until-status", "--battery"}, 102944, 0x06d5a63c},
        {"testroms/mmc3_test_2/rom_singles/1-clocking.nes",
         {"--frames", "200", "--battery", "--pal", "--sample-rate", "2"}, 688004, 0x604d2aa7},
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

// A dump stops at the last whole block of five frames that fits under the
// limit; the header describes what is there, stderr says so once, and the
// run goes on to its end.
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
    o.frames = 60;  // 11 whole blocks
    o.logFile = "/dev/null";
    o.dumpAudio = dir.File("whole.wav");
    HeadlessResult whole;
    ASSERT_TRUE(RunHeadless(o, &whole));
    ASSERT_EQ(whole.audioSamples, 11 * kBlock);
    int rate;
    std::vector<int16_t> all;
    ASSERT_TRUE(ReadWav(o.dumpAudio, &rate, &all));

    struct Case { uint64_t limit; uint64_t samples; };
    const Case cases[] = {
        {3 * kBlock * 2, 3 * kBlock},          // exactly three blocks
        {4 * kBlock * 2 - 2, 3 * kBlock},      // a sample short of four
        {4 * kBlock * 2 + 1, 4 * kBlock},
        {kBlock * 2 - 2, 0},                   // not even one
        {11 * kBlock * 2, 11 * kBlock},        // all of it: nothing left out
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
// of a child process stands in for a full disk). A file already there
// keeps what it held.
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
    const std::string command = std::string("trap '' XFSZ; ulimit -f 64 && exec \"") + ZELMO_HEADLESS + "\" \"" +
                                FixtureRom("tones.nes") + "\" --frames 370 --dump-audio \"" + o.dumpAudio + "\" 2> \"" +
                                dir.File("err.txt") + "\" > \"" + dir.File("out.txt") + "\"";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<uint8_t> err = ReadFile(dir.File("err.txt"));
    const std::string text(err.begin(), err.end());
    const std::vector<uint8_t> out = ReadFile(dir.File("out.txt"));
    EXPECT_EQ(std::string(out.begin(), out.end()).rfind("frames=370 ", 0), 0u) << "the run itself went through";
    EXPECT_NE(text.find("zelmo-headless: could not write " + o.dumpAudio + "\n"), std::string::npos) << text;
    EXPECT_EQ(ReadFile(o.dumpAudio), before);
    EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
}

namespace {

// The peak resident memory of zelmo-headless with these arguments, in KB.
long PeakMemoryKb(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {ZELMO_HEADLESS};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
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
    EXPECT_EQ(unread.unwritten, std::vector<std::string>{o.dumpAudio});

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
