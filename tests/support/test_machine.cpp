/*
 * TestMachine swaps its own log and machine into the globals for its lifetime and restores the
 * previous ones when destroyed. A run ends when the headless host's poll presses Escape once
 * enough frames have been presented. The lifecycle helpers filter a log down to its ROM, install
 * and uninstall lines, and give the sequence expected for a board-0 image.
 */
#include "tests/support/test_machine.h"

#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/rom_lines.h"

TestMachine::TestMachine() : previousLog(g_logWindow), previousMachine(g_machine) {
    host.Install();
    g_logWindow = &log;
    g_machine = &machine;
    host.onPoll = [this](HeadlessHost& h) {
        // Escape is held from the poll where framesPresented reaches stopAt: RunFrames(2) with 10
        // already presented sets stopAt to 12.
        h.keys[static_cast<int>(HostKey::Escape)] = h.framesPresented >= stopAt;
    };
}

TestMachine::~TestMachine() {
    // Shuts the machine down while g_logWindow still points at this log.
    machine.Shutdown();
    g_machine = previousMachine;
    g_logWindow = previousLog;
}

bool TestMachine::Build(const TestImage& image, const std::string& name) {
    std::string path = dir.File(name);
    WriteFile(path, image.bytes);
    return machine.Build(path.c_str());
}

bool TestMachine::BuildFile(const std::string& path) { return machine.Build(path.c_str()); }

void TestMachine::RunFrames(int frames) {
    stopAt = host.framesPresented + frames;
    machine.running = 1;
    machine.RunFrames();
}

std::vector<std::string> LifecycleLines(const std::string& log) {
    return LogLines(log, [](const std::string& line) {
        // rfind at position 0 matches only lines that start with "ROM:".
        return line.rfind("ROM:", 0) == 0 || line.find(": Installing...") != std::string::npos ||
               line.find(": Uninstalling...") != std::string::npos;
    });
}

std::vector<std::string> ExpectedLifecycle(const std::string& imagePath) {
    return {"ROM: Loaded " + imagePath,
            "ROM: iNES format identified.",
            "ROM: Cartridge information:",
            "Multi-Hardware Controller: Installing... OK.",
            "Graphics: Installing... OK.",
            "Input: Installing... OK.",
            "CPU: Installing... OK.",
            "PPU: Installing... OK.",
            "Mapper: Installing... OK.",
            "CPU: Uninstalling... OK.",
            "Multi-Hardware Controller: Uninstalling... OK.",
            "Graphics: Uninstalling... OK.",
            "Input: Uninstalling... OK.",
            "Mapper: Uninstalling... OK.",
            "PPU: Uninstalling... OK.",
            "ROM: Uninstalled."};
}
