#pragma once
// Child processes of the tests and time limits: a program or a function
// started in a child, the wait for it with a time limit and how it ended, a
// function run in a child made what the case needs, a process that holds a
// lease on a file, a watchdog over a case, and what the kernel says of a
// process.
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// How a child process ended: its exit status, or the signal that ended it.
struct Ending {
    // Hung: it outlived its time and was killed; NoChild: there was none.
    enum Kind { Hung, Exited, Signalled, NoChild } kind = Hung;
    int value = 0;
    static Ending Exit(int status) { return {Exited, status}; }
    static Ending Signal(int signal) { return {Signalled, signal}; }
    bool operator==(const Ending& other) const { return kind == other.kind && value == other.value; }
    bool operator!=(const Ending& other) const { return !(*this == other); }
};
// "exit status 2", "ended by signal 15 (Terminated)", "hung, killed" or
// "no child".
std::string HowItEnded(const Ending& e);
void PrintTo(const Ending& e, std::ostream* out);

// A program for a child process: its arguments (the first is its path),
// its environment (the test process's own when none is given), and the
// descriptors that become its stdout and stderr (-1: the test process's).
struct ChildProgram {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> env;
    int out = -1, err = -1;
    std::vector<int> ignored;  // signals it starts with ignored
};
// Starts the program in a child whose SIGINT, SIGTERM, SIGHUP, SIGPIPE and
// SIGXFSZ take their default action but for those it ignores, with no
// signal blocked, whatever the test process does with them. Its out and err
// descriptors are closed here. -1 when no child could be made.
pid_t StartChild(const ChildProgram& program);
// Runs `body` in a forked child, which exits with what body returns.
pid_t ForkChild(const std::function<int()>& body);
// Waits up to `seconds` for the child; one that outlives them is killed
// and has Hung. `usage`, when given, receives the resources it used. A pid
// of -1 (no child was made) is NoChild, so that no other child is waited
// for or killed.
Ending WaitForChild(pid_t pid, int seconds, rusage* usage = nullptr);
// The child has ended (it is left to be waited for).
bool Ended(pid_t pid);

// Runs `body` in a forked child once `prepare` has made the child what the
// case needs. What body returns is the child's verdict, "" for a pass; its
// exit status says which, and the text comes along for the message. `ran`
// is false, with the reason in `failure`, when prepare could not: it
// returns "" when done, else names the step that was refused, and the
// caller then skips.
struct ChildRun {
    bool ran = false;
    std::string failure;
};
ChildRun RunInChild(const std::function<std::string()>& prepare, const std::function<std::string()>& body);
// As a user without privileges: as root the child drops to user and group
// 65534 with no supplementary groups first, so that file modes hold for it.
ChildRun RunUnprivileged(const std::function<std::string()>& body);
// In a mount namespace of the child's own, whose mounts reach no other
// process: as root the child unshares the mount namespace alone, as any
// other user a user namespace with it (keeping its ids); every mount is
// made private, then `mounts` makes the case's mounts ("" when done, else
// the step that was refused).
ChildRun RunWithOwnMounts(const std::function<std::string()>& mounts, const std::function<std::string()>& body);
// In a user namespace of the child's own that maps its user and group
// alone, as a container does: a file of any other user belongs there to
// the overflow user, whom no file can be given.
ChildRun RunWithOwnUsers(const std::function<std::string()>& body);

// Another process that holds a lease on a file, as a file server does for
// its clients (F_RDLCK or F_WRLCK), and gives it up `releaseMs` after the
// system asks for it back, or after `unaskedMs` unasked: long enough by
// default for a program started meanwhile to reach its open on a busy
// machine. `beforeGivingUp`, when given, runs in that process just before,
// once it was asked.
class LeaseHolder {
public:
    LeaseHolder(const std::string& path, int lease, int releaseMs,
                const std::function<void()>& beforeGivingUp = nullptr, int unaskedMs = 30000);
    ~LeaseHolder();
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;
    // Why the lease could not be taken; "" while it is held.
    std::string refused;
    // Waits for the holder to give the lease up: whether it was asked to.
    bool Asked();

private:
    pid_t child = -1;
    int reports = -1;
};

// Ends the test process with a message when the case it guards outlives its
// time, so that a hang (a join that never returns) fails instead of
// blocking the run.
class Watchdog {
public:
    explicit Watchdog(int seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
private:
    struct State;
    State* state;
};

// Whether `signal` waits in the shared pending set of process `pid`: sent,
// not yet delivered. A second one sent meanwhile would merge with it.
bool Pending(int pid, int signal);

// The processors this process may run on (taskset narrows them).
int UsableProcessors();
