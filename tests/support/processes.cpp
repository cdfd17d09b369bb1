/*
 * Helpers for running code in other processes during the tests: starting a program with chosen
 * descriptors, signals and environment, forking a lambda, and waiting for a child with a deadline.
 * RunInChild is the common path: a prepare step in the forked child (dropping to an unprivileged
 * user, or entering user or mount namespaces) either declines with a reason or lets the body run,
 * and the outcome comes back to the parent over a pipe as a one-letter tag followed by text.
 * Watchdog ends the whole process when a test overruns. LeaseHolder keeps a file lease in a child
 * and reports over a pipe whether anyone asked to break it. The remaining helpers probe /proc for
 * pending signals and count the processors this process may use.
 */
#include "tests/support/processes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

// Renders an Ending as text for messages; PrintTo lets gtest print it the same way in assertion
// failures.
std::string HowItEnded(const Ending& e) {
    switch (e.kind) {
    case Ending::Hung: return "hung, killed";
    case Ending::Exited: return "exit status " + std::to_string(e.value);
    case Ending::Signalled:
        return "ended by signal " + std::to_string(e.value) + " (" + strsignal(e.value) + ")";
    case Ending::NoChild: return "no child";
    }
    return "?";
}

void PrintTo(const Ending& e, std::ostream* out) { *out << HowItEnded(e); }

// program.out and program.err become the child's stdout and stderr and are then closed in the
// parent, so the caller hands them over; when both are the same descriptor it is closed only once.
pid_t StartChild(const ChildProgram& program) {
    // Built before the fork: the child may only exec.
    std::vector<char*> argv, envp;
    for (const std::string& a : program.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (program.env) {
        for (const std::string& e : *program.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char** const environment = program.env ? envp.data() : environ;
    const pid_t pid = ::fork();
    // If execve fails, the child ends with status 127.
    if (pid == 0) {
        if (program.out >= 0) ::dup2(program.out, 1);
        if (program.err >= 0) ::dup2(program.err, 2);
        // A forked child inherits the test process's dispositions and signal mask, so both are
        // reset here; ignored dispositions and the mask survive execve, which is why
        // program.ignored takes effect in the program.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
        for (int s : program.ignored) ::signal(s, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environment);
        ::_exit(127);
    }
    if (program.out >= 0) ::close(program.out);
    if (program.err >= 0 && program.err != program.out) ::close(program.err);
    return pid;
}

// Flushing every stdio stream first keeps buffered output from being written twice, once by each
// process; the child leaves through _exit with the body's result and runs no atexit handlers.
pid_t ForkChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

// Polls wait4 every 5 ms instead of blocking, so that the deadline can be kept; once `seconds`
// have passed, the child is killed and reaped and a value-initialised Ending is returned.
Ending WaitForChild(pid_t pid, int seconds, rusage* usage) {
    if (pid <= 0) return {Ending::NoChild, 0};
    rusage unused;
    if (!usage) usage = &unused;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    pid_t got;
    // EINTR is retried; any other wait4 error leaves the loop with got < 0 and ends in the
    // value-initialised Ending.
    while ((got = ::wait4(pid, &status, WNOHANG, usage)) == 0 || (got < 0 && errno == EINTR)) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, usage);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (got == pid && WIFEXITED(status)) return Ending::Exit(WEXITSTATUS(status));
    if (got == pid && WIFSIGNALED(status)) return Ending::Signal(WTERMSIG(status));
    return {};
}

// WNOWAIT leaves the child waitable for a later WaitForChild; si_pid stays 0 while the child runs,
// and a failing waitid, as for a pid that is not our child, also counts as ended.
bool Ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

struct Watchdog::State {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};

// The lambda captures the State pointer and a copy of the name rather than this, so the thread
// never touches the Watchdog object itself.
Watchdog::Watchdog(int seconds) : state(new State) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
    state->thread = std::thread([s = state, seconds, name] {
        std::unique_lock<std::mutex> hold(s->lock);
        if (!s->changed.wait_for(hold, std::chrono::seconds(seconds), [s] { return s->done; })) {
            std::fprintf(stderr, "\n%s did not finish within %d s\n", name.c_str(), seconds);
            std::fflush(stderr);
            std::_Exit(3);
        }
    });
}

// The notify wakes the thread, which sees done and returns, so the join here waits only for that
// wake-up.
Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->done = true;
    }
    state->changed.notify_all();
    state->thread.join();
    delete state;
}

// prepare returns empty to go on, or a reason to decline; body returns its verdict, empty for a
// pass. The child sends 'D' plus the reason or 'R' plus the verdict and exits 0 for a decline or
// an empty verdict, else 1: a body returning "bad mode" sends "Rbad mode", exits 1, and the parent
// reports "bad mode".
ChildRun RunInChild(const std::function<std::string()>& prepare, const std::function<std::string()>& body) {
    ChildRun result;
    int channel[2];
    if (::pipe(channel) != 0) {
        result.failure = "no pipe to the child: " + std::string(std::strerror(errno));
        return result;
    }
    const pid_t child = ForkChild([&] {
        ::close(channel[0]);
        // 'D': a step was refused; 'R': body ran, its verdict follows.
        const std::string refused = prepare();
        const std::string verdict = refused.empty() ? "R" + body() : "D" + refused;
        size_t done = 0;
        while (done < verdict.size()) {
            const ssize_t n = ::write(channel[1], verdict.data() + done, verdict.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return verdict.size() == 1 || verdict[0] == 'D' ? 0 : 1;
    });
    if (child < 0) {
        result.failure = "no child: " + std::string(std::strerror(errno));
        ::close(channel[0]);
        ::close(channel[1]);
        return result;
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    // The read ends at end of file only once every write end is closed, which is why the parent
    // closed its own copy of channel[1] first.
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    // The child has closed its end: it is ending, or has ended.
    const Ending ending = WaitForChild(child, 60);
    // A decline leaves ran false, so the caller can skip rather than fail.
    if (!text.empty() && text[0] == 'D') {
        result.failure = text.substr(1);
        return result;
    }
    result.ran = true;
    // A child that did not exit normally, for example one that crashed inside body, is reported as
    // giving no verdict even when some text arrived.
    if (ending.kind != Ending::Exited || text.empty())
        result.failure = "the child ended without a verdict";
    else if (ending.value != 0)
        result.failure = text.size() > 1 ? text.substr(1) : "the child failed";
    return result;
}

// Root drops its supplementary groups first, then the group and then the user, because it could no
// longer change its groups after setresuid; a caller that is not root runs body under its own ids.
ChildRun RunUnprivileged(const std::function<std::string()>& body) {
    return RunInChild(
        [] {
            const uid_t nobody = 65534;
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                 ::setresuid(nobody, nobody, nobody) != 0))
                return std::string("cannot drop to user 65534: ") + std::strerror(errno);
            return std::string();
        },
        body);
}

namespace {

// Writes the text in a single write call, as these /proc files expect; errno is saved before close
// can change it.
std::string WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::string("open ") + path + ": " + std::strerror(errno);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    return written ? std::string() : std::string("write ") + path + ": " + std::strerror(error);
}

// Enters a user namespace of its own in which the caller keeps its ids.
std::string UnshareUsers() {
    // The ids are read before unshare because inside the new namespace they show as unmapped until
    // uid_map is written. The braced list is evaluated left to right, so setgroups is set to deny
    // before gid_map is written, which a process without privilege needs; each map sends one id to
    // itself.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) return std::string("unshare(CLONE_NEWUSER): ") + std::strerror(errno);
    for (const std::string& why :
         {WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"),
          WriteProcFile("/proc/self/setgroups", "deny"),
          WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")})
        if (!why.empty()) return why;
    return std::string();
}

}  // namespace

ChildRun RunWithOwnUsers(const std::function<std::string()>& body) { return RunInChild(UnshareUsers, body); }

ChildRun RunWithOwnMounts(const std::function<std::string()>& mounts, const std::function<std::string()>& body) {
    return RunInChild(
        [&] {
            // Any other user needs a user namespace for the mounts.
            if (::geteuid() != 0) {
                if (const std::string why = UnshareUsers(); !why.empty()) return why;
            }
            // Every mount is made private, recursively, in the new namespace, so that what
            // `mounts` mounts does not propagate back to the parent's namespace.
            if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("making every mount private: ") + std::strerror(errno);
            return mounts();
        },
        body);
}

// ShdPnd is the hex mask of signals pending for the whole process, with signal n at bit n-1:
// SIGINT (2) is bit 1. A process or line that is missing gives false.
bool Pending(int pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Counts the processors this process may run on, which can be fewer than hardware_concurrency;
// that count is used only when the affinity cannot be read.
int UsableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

// The child takes the lease and reports on a close-on-exec pipe: 'L' once it is held, or a reason
// if it is refused. It then waits up to unaskedMs for SIGIO, which arrives when another opener
// asks to break the lease; if asked, it waits releaseMs, calls beforeGivingUp, unlocks and writes
// 'B', and otherwise unlocks and writes '-'. The constructor returns after the first report, so
// the lease is held whenever refused is empty.
LeaseHolder::LeaseHolder(const std::string& path, int lease, int releaseMs,
                         const std::function<void()>& beforeGivingUp, int unaskedMs) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        refused = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    child = ForkChild([&] {
        ::close(report[0]);
        // SIGIO is blocked so that sigtimedwait can take it in turn instead of its default action
        // ending the child.
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        ::sigprocmask(SIG_BLOCK, &io, nullptr);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fcntl(fd, F_SETLEASE, lease) != 0) {
            const std::string why = std::string("a lease is refused here: ") + std::strerror(errno);
            (void)!::write(report[1], why.data(), why.size());
            return 0;
        }
        (void)!::write(report[1], "L", 1);
        // Splits milliseconds into a timespec: 2500 ms gives 2 s and 500000000 ns.
        const timespec unasked = {unaskedMs / 1000, (unaskedMs % 1000) * 1000000L};
        const bool asked = ::sigtimedwait(&io, nullptr, &unasked) == SIGIO;
        if (asked) {
            const timespec hold = {releaseMs / 1000, (releaseMs % 1000) * 1000000L};
            ::nanosleep(&hold, nullptr);
            if (beforeGivingUp) beforeGivingUp();
        }
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        (void)!::write(report[1], asked ? "B" : "-", 1);
        return 0;
    });
    ::close(report[1]);
    reports = report[0];
    if (child < 0) {
        refused = std::string("fork: ") + std::strerror(errno);
        return;
    }
    // The first byte decides: 'L' means the lease is held. Any other byte begins a reason, and one
    // more read takes up to 255 further bytes; no byte at all means the child ended without a
    // word.
    char first[256];
    const ssize_t n = ::read(reports, first, 1);
    if (n == 1 && first[0] == 'L') return;
    const ssize_t more = n == 1 ? ::read(reports, first + 1, sizeof first - 1) : 0;
    refused = n == 1 ? std::string(first, static_cast<size_t>(1 + std::max<ssize_t>(more, 0)))
                     : std::string("the holder ended without a word");
}

// Waits up to 60 s for the holder, which ends on its own after releasing, or after unaskedMs
// without a break request.
LeaseHolder::~LeaseHolder() {
    if (reports >= 0) ::close(reports);
    WaitForChild(child, 60);
}

// Blocks until the holder's second report: true only for 'B', a break request; '-' or end of file
// gives false, so call it once, after the lease should have been contested.
bool LeaseHolder::Asked() {
    char c = 0;
    return ::read(reports, &c, 1) == 1 && c == 'B';
}
