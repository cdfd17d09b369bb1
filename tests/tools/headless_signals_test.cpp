// zelmo-headless's end at a signal: SIGINT, SIGTERM and SIGHUP stop the run
// and keep what it made, a second signal, a reader that has gone, and the
// caller's handlers after a run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/tools/headless_support.h"
#include "tools/headless_run.h"
#include "tools/wav_writer.h"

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
