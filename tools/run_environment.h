#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/settings.h"
#include "host/headless_host.h"

class LogWindow;
class Machine;

// `variable` holds `value` while this lives; the value before comes back
// when it goes.
template <class T>
class ScopedAssignment {
public:
    ScopedAssignment(T& variable, T value) : variable(variable), old(variable) { variable = value; }
    ~ScopedAssignment() { variable = old; }
    ScopedAssignment(const ScopedAssignment&) = delete;
    ScopedAssignment& operator=(const ScopedAssignment&) = delete;

private:
    T& variable;
    const T old;
};

// The working folder of the process while this lives: the one before comes
// back afterwards, and a private folder of the run is removed.
class WorkingFolder {
public:
    WorkingFolder(std::filesystem::path before, std::string privateDir)
        : before(std::move(before)), privateDir(std::move(privateDir)) {}
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    const std::filesystem::path before;
    const std::string privateDir;
};

// What a headless run changes in the process while it lasts, in the order
// of its steps: the working folder (a private one, removed afterwards, or
// the one asked for), the settings store, the log window, the host and
// g_machine with the machine itself. Each comes back in the reverse order:
// the destructor clears g_machine and deletes the machine, then the members
// below go from the last to the first.
class RunEnvironment {
public:
    RunEnvironment();
    ~RunEnvironment();
    RunEnvironment(const RunEnvironment&) = delete;
    RunEnvironment& operator=(const RunEnvironment&) = delete;

    // Into `dir`, made when missing, or into a private folder when `dir` is
    // empty (the run stays where it is if none can be made). False, with
    // the reason in *error and nothing to put back, when `dir` can be
    // neither made nor entered.
    bool EnterFolder(const std::string& dir, std::string* error);
    // The run reads the settings it writes and the readers' defaults,
    // never a file.
    void UseMemorySettings();
    void UseLog(LogWindow* log);
    // The host installed, then the run's machine, which is g_machine until
    // the end.
    Machine& MakeMachine();
    HeadlessHost& Host() { return host; }

private:
    std::optional<WorkingFolder> folder;
    MemorySettingsStore store;
    std::optional<ScopedAssignment<SettingsStore*>> settings;
    std::optional<ScopedAssignment<LogWindow*>> log;
    HeadlessHost host;
    std::unique_ptr<Machine> machine;
};
