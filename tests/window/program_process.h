#pragma once
// The program in a child process of a window test (the test program started
// again as the program, tests/window/program_child.cpp), and what it wrote
// on stderr.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/processes.h"

// stdout comes back through a pipe (the child's "ready"), stderr goes to
// "stderr.txt" in `dir`, and its settings to "config" there. The child's
// signals take their default action (SIGHUP ignored with hupIgnored, as
// nohup starts it) and none is blocked, whatever the test process does with
// them. `environment`: "NAME=value" entries in place of the test process's
// own of that name (another display, say); `arguments`: the program's
// command line after its name.
class ProgramProcess {
public:
    ProgramProcess(const ScratchDir& dir, const std::string& step, const std::string& image, bool hupIgnored,
                   const std::vector<std::string>& environment = {},
                   const std::vector<std::string>& arguments = {});
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Until the child has printed "ready", or `seconds` have passed.
    bool Ready(int seconds);

    void Send(int signal);
    // Until the signal sent has been delivered, so that a second one cannot
    // merge with it.
    void Delivered(int signal);

    bool Ended();

    // How it ended; a child that outlives `seconds` is killed.
    Ending Wait(int seconds);

    bool Started() const { return pid > 0; }
    // Why the child could not be started here, or "".
    std::string refused;

private:
    pid_t pid = -1;
    int reader = -1;
    std::string said;
    bool waited = false;
};

// The last 1500 bytes of a file, for a failure's message.
std::string Tail(const std::string& path);
