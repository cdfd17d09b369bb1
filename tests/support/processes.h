#pragma once
// Child processes of the tests and time limits: a function run in a child
// made what the case needs, a watchdog over a case, and what the kernel
// says of a process.
#include <functional>
#include <string>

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
