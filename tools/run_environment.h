#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "core/settings.h"
#include "host/headless_host.h"

class LogWindow;
class Machine;

// What a headless run changes in the process while it lasts, each put back
// by the destructor in the reverse order: the working folder (a private
// one, removed afterwards, or the one asked for), the settings store, the
// log window, the host and g_machine with the machine itself.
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

    HeadlessHost host;

private:
    std::filesystem::path oldDir;
    bool inFolder = false;
    std::string privateDir;
    MemorySettingsStore store;
    SettingsStore* oldSettings = nullptr;
    bool settingsSet = false;
    LogWindow* oldLog = nullptr;
    bool logSet = false;
    std::unique_ptr<Machine> machine;
};
