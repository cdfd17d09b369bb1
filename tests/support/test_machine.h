#pragma once
// A machine on the headless host with its log captured, and the lines of a
// run's log that tell its life.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/mapper.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "host/headless_host.h"
#include "tests/support/files.h"
#include "tests/support/images.h"

// The machine's log text, captured in order.
class CaptureLog : public LogWindow {
public:
    void Clear() override { ++clears; text.clear(); }
    void Append(const char* t, size_t n) override { text.append(t, n); }
    void AppendBatched(const char* t, size_t n) override {
        ++batched;
        text.append(t, n);
    }
    void Show(bool visible) override { shown = visible; }
    uint64_t Clears() const override { return static_cast<uint64_t>(clears); }
    std::string text;
    int clears = 0;
    int batched = 0;  // texts that came batched
    bool shown = true;
};

// A machine on the headless host, published in g_machine, with its log
// captured. Build powers it on for an image without running frames.
class TestMachine {
public:
    TestMachine();
    ~TestMachine();
    bool Build(const TestImage& image, const std::string& name = "test.nes");
    bool BuildFile(const std::string& path);
    // Before Build: the run logs into no window, which costs nothing (long
    // runs of undefined opcodes log every execution).
    void DiscardLog() { g_logWindow = nullptr; }
    // Runs frames until `frames` more have been presented.
    void RunFrames(int frames);
    // Puts `board` in place of the machine's board; the machine owns it
    // from now on.
    template <class Board>
    Board* InstallBoard(Board* board) {
        delete machine.o_mapper;
        machine.o_mapper = board;
        return board;
    }
    Machine machine;
    HeadlessHost host;
    CaptureLog log;
    ScratchDir dir;
private:
    LogWindow* previousLog;
    Machine* previousMachine;
    int stopAt = 0;
};

// The lines of a run's log that tell its life: the image reader's "ROM:"
// lines and every module's install and uninstall line, without line ends.
std::vector<std::string> LifecycleLines(const std::string& log);
// Those lines for a board-0 image that loads, runs and shuts down.
std::vector<std::string> ExpectedLifecycle(const std::string& imagePath);
