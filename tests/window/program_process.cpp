/*
 * Starts the test program again as a child in its program-child mode, with stdout on a pipe and
 * stderr in a file, and follows it by pid. The constructor builds the child's arguments and an
 * environment in which the caller's entries and the scratch config directory take the place of
 * variables of the same name. Ready reads the pipe until "ready", Send and Delivered signal the
 * child, and Wait or the destructor reaps it.
 */
#include "tests/window/program_process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/window/window_support.h"

extern char** environ;

ProgramProcess::ProgramProcess(const ScratchDir& dir, const std::string& step, const std::string& image,
                               bool hupIgnored, const std::vector<std::string>& environment,
                               const std::vector<std::string>& arguments) {
    char self[4096];
    // readlink writes no terminator, so one byte is kept free for the one set after it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        refused = "the test program cannot name itself: /proc/self/exe cannot be read";
        return;
    }
    self[n] = 0;
    ChildProgram program;
    program.args = {self, kProgramChild, step, image};
    program.args.insert(program.args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> own = environment;
    own.push_back("XDG_CONFIG_HOME=" + dir.File("config"));
    program.env.emplace();
    for (char** e = environ; *e; ++e) {
        const bool replaced = std::any_of(own.begin(), own.end(), [&](const std::string& entry) {
            // Only the name and its '=' are compared, so "DISPLAY=:9" takes the place of
            // "DISPLAY=:0" but leaves "DISPLAYS=..." alone.
            return std::strncmp(*e, entry.c_str(), entry.find('=') + 1) == 0;
        });
        if (!replaced) program.env->emplace_back(*e);
    }
    program.env->insert(program.env->end(), own.begin(), own.end());
    if (hupIgnored) program.ignored = {SIGHUP};
    int out[2];
    // Without the pipe, pid stays -1, so Started() is false while refused stays empty.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    program.out = out[1];
    program.err = open(dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid = StartChild(program);
    reader = out[0];
}

ProgramProcess::~ProgramProcess() {
    // A child no one waited for is reaped here; with 0 seconds, one still running is killed.
    if (pid > 0 && !waited) Wait(0);
    if (reader >= 0) close(reader);
}

bool ProgramProcess::Ready(int seconds) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + std::chrono::seconds(seconds);
    // Everything read is kept, so a "ready" split across two reads is still found.
    while (said.find("ready\n") == std::string::npos) {
        const auto left = duration_cast<milliseconds>(end - steady_clock::now());
        if (left.count() <= 0 || reader < 0) return false;
        pollfd p = {reader, POLLIN, 0};
        // A timeout or an interrupted poll goes back to check the time left.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(reader, chunk, sizeof chunk);
        if (n <= 0) return false;  // it ended
        said.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

void ProgramProcess::Send(int signal) { kill(pid, signal); }

void ProgramProcess::Delivered(int signal) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::Pending(pid, signal) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
}

bool ProgramProcess::Ended() { return ::Ended(pid); }

Ending ProgramProcess::Wait(int seconds) {
    waited = true;
    return WaitForChild(pid, seconds);
}

std::string Tail(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    // A 4000-byte file gives bytes 2500 to 3999; a shorter one is returned whole.
    const size_t from = bytes.size() > 1500 ? bytes.size() - 1500 : 0;
    return std::string(bytes.begin() + static_cast<long>(from), bytes.end());
}
