// zelmo-headless as a user meets it on the command line: the exit status,
// what goes to stdout and stderr, and the outputs that name a descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/tools/headless_support.h"
#include "tools/headless_output.h"

namespace {

// Reports "running" ($80) through the $6000 status protocol, then waits.
TestImage RunningStatusImage() {
    TestImage image(1, 1);
    image.Put(0x8000, {0xA9, 0xDE, 0x8D, 0x01, 0x60, 0xA9, 0xB0, 0x8D, 0x02, 0x60, 0xA9, 0x61, 0x8D, 0x03, 0x60,
                       0xA9, 0x80, 0x8D, 0x00, 0x60, 0x4C, 0x14, 0x80});
    image.SetVectors(0x8014, 0x8000, 0x8014);
    return image;
}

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
    const std::string help = HeadlessHelp();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // stdout, or its start for a run ("frames=")
        std::string err;  // the whole of stderr for a refusal, else a line it holds
        std::string neverSaid = "";
    };
    const Case cases[] = {
        {{"--help"}, 0, help, ""},
        {{"-h"}, 0, help, ""},
        {{image, "--frames", "2", "--help"}, 0, help, ""},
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
        if (c.status == 2 || c.out == help) {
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
