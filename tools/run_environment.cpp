#include "tools/run_environment.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "platform/system_reason.h"

namespace fs = std::filesystem;

RunEnvironment::RunEnvironment() = default;

RunEnvironment::~RunEnvironment() {
    if (machine) {
        g_machine = nullptr;
        machine.reset();
    }
    if (logSet) g_logWindow = oldLog;
    if (settingsSet) g_settings = oldSettings;
    if (!inFolder) return;
    // In-process callers go on resolving relative paths from where they were.
    std::error_code ec;
    if (!oldDir.empty()) fs::current_path(oldDir, ec);
    if (!privateDir.empty()) fs::remove_all(privateDir, ec);
}

bool RunEnvironment::EnterFolder(const std::string& dir, std::string* error) {
    std::error_code ec;
    oldDir = fs::current_path(ec);
    if (dir.empty()) {
        char pattern[] = "/tmp/zelmo-headless-XXXXXX";
        if (const char* made = mkdtemp(pattern)) {
            privateDir = made;
            fs::current_path(privateDir, ec);
        }
    } else {
        // The reason is the first step's that failed: the folder's making,
        // else the change into it.
        std::error_code failed;
        fs::create_directories(dir, failed);
        if (!failed) fs::current_path(dir, failed);
        if (failed) {
            *error = "cannot work in " + dir + ": " + SystemReason(failed.value());
            return false;
        }
    }
    inFolder = true;
    return true;
}

void RunEnvironment::UseMemorySettings() {
    oldSettings = g_settings;
    g_settings = &store;
    settingsSet = true;
}

void RunEnvironment::UseLog(LogWindow* log) {
    oldLog = g_logWindow;
    g_logWindow = log;
    logSet = true;
}

Machine& RunEnvironment::MakeMachine() {
    host.Install();
    machine = std::make_unique<Machine>();
    g_machine = machine.get();
    return *machine;
}
