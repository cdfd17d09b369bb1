/*
 * Provides helpers for tests of zelmo-headless. Parse hands words to the tool's own option parser.
 * StartHeadlessOn and StartHeadless launch the tool as a child process with its output redirected,
 * and RunTool chains StartHeadless, WaitForChild and Text to collect a finished run. WaitForText
 * and ReadPipe poll a file or a descriptor until the wanted text appears or a deadline on the
 * steady clock passes, and SamplesOfFrames gives the sample count a run is expected to produce.
 */
#include "tests/tools/headless_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

void PrintTo(const WriteError& e, std::ostream* out) { *out << e.path << ": " << e.reason; }

bool Parse(std::vector<std::string> args, HeadlessOptions* o, std::string* error) {
    std::vector<char*> argv = {const_cast<char*>("zelmo-headless")};
    // args is taken by value, so its strings can lend writable buffers to argv that stay alive for
    // the whole parse.
    for (std::string& a : args) argv.push_back(a.data());
    return ParseHeadlessOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

pid_t StartHeadlessOn(const std::vector<std::string>& arguments, int outFd, int errFd, bool ignoreTerm) {
    ChildProgram tool;
    tool.args = {ZELMO_HEADLESS};
    tool.args.insert(tool.args.end(), arguments.begin(), arguments.end());
    tool.out = outFd;
    tool.err = errFd;
    if (ignoreTerm) tool.ignored = {SIGTERM};
    return StartChild(tool);
}

pid_t StartHeadless(const std::vector<std::string>& arguments, const std::string& out, const std::string& err,
                    bool ignoreTerm) {
    // Both files are created or truncated with mode 0644. O_CLOEXEC closes them across exec in any
    // program the test process starts.
    return StartHeadlessOn(arguments, open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                           open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), ignoreTerm);
}

std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

Outcome RunTool(const ScratchDir& dir, const std::vector<std::string>& args) {
    Outcome o;
    // The output files are read only after the child has been waited for, so they hold everything
    // it wrote.
    o.ending = WaitForChild(StartHeadless(args, dir.File("out.txt"), dir.File("err.txt")), 60);
    o.out = Text(dir.File("out.txt"));
    o.err = Text(dir.File("err.txt"));
    return o;
}

bool WaitForText(const std::string& path, const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string seen;
    // Each poll reopens the file and resumes at offset, so bytes already scanned are not read
    // again. seen keeps the last text.size() bytes, so a match split across reads is still found:
    // with text "ready", a read ending in "rea" followed by one starting "dy" matches.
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
        // Polls every 5 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string ReadPipe(int fd, const std::function<bool(const std::string&)>& enough, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    char chunk[65536];
    while (!enough(text) && std::chrono::steady_clock::now() < end) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // End of file with nothing read yet is taken as a writer still to come, and polling goes
        // on. A negative result, such as no data yet on the non-blocking descriptor, sleeps 1 ms
        // before the next try.
        if (n == 0 && !text.empty()) break;
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return text;
}

bool ToTheEnd(const std::string&) { return false; }

double SamplesOfFrames(int frames, int rate, bool pal) {
    // For example, 60 NTSC frames at 44100 Hz give 60 * 29780.5 * 44100 / 1789773, about 44027.5
    // samples.
    return pal ? frames * 33247.5 * rate / 1662607 : frames * 29780.5 * rate / 1789773;
}
