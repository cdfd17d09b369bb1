// zelmo-headless's dumps: the picture, the sound and the memories as the
// run made them, the reason of each dump that fails, and dumps to pipes,
// devices and sockets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/tools/headless_support.h"
#include "tools/headless_run.h"
#include "tools/wav_writer.h"

namespace {

// Sets the backdrop to colour $16 and waits.
TestImage BackdropImage() {
    TestImage image(1, 1);
    image.Put(0x8000, {0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA9, 0x16, 0x8D, 0x07, 0x20,
                       0x4C, 0x0F, 0x80});
    image.SetVectors(0x800F, 0x8000, 0x800F);
    return image;
}

}  // namespace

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
