#include "tools/run_environment.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "platform/system_reason.h"

namespace fs = std::filesystem;

WorkingFolder::~WorkingFolder() {
    // In-process callers go on resolving relative paths from where they were.
    std::error_code ec;
    if (!before.empty()) fs::current_path(before, ec);
    if (!privateDir.empty()) fs::remove_all(privateDir, ec);
}

RunEnvironment::RunEnvironment() = default;

// Cleared, never put back: the run's machine is gone.
RunEnvironment::~RunEnvironment() {
    if (machine) {
        g_machine = nullptr;
        machine.reset();
    }
}

bool RunEnvironment::EnterFolder(const std::string& dir, std::string* error) {
    std::error_code ec;
    fs::path before = fs::current_path(ec);
    std::string privateDir;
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
    folder.emplace(std::move(before), std::move(privateDir));
    return true;
}

void RunEnvironment::UseMemorySettings() { settings.emplace(g_settings, &store); }

void RunEnvironment::UseLog(LogWindow* window) { log.emplace(g_logWindow, window); }

Machine& RunEnvironment::MakeMachine() {
    host.Install();
    machine = std::make_unique<Machine>();
    g_machine = machine.get();
    return *machine;
}
