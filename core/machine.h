#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "apu/apu.h"
#include "core/log_sink.h"
#include "platform/write_failure.h"

class RomImage;
class MultiHardwareController;
class Cpu;
class Ppu;
class Graphics;
class Input;
class MemoryBlock;
class Mapper;
class StateSlot;
class StateWriter;
class LabelLogger;

// Shows a modal warning on the run's behalf and returns once it is
// dismissed. The GUI shows a message box; without one the text goes to the
// machine's log.
class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    virtual void Warning(const char* caption, const char* text) = 0;
};
extern UserNotifier* g_notifier;

// The emulated console of one run: owns every module, built by PowerOn and
// torn down by Shutdown.
class Machine {
public:
    Machine() = default;
    virtual ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    virtual void PowerOn(const char* path);
    virtual void Shutdown();
    virtual void Start();
    virtual void Reset();
    virtual void TogglePause();
    virtual void Stop();  // safe in a signal handler: it only stores two atomic words
    virtual void SaveState();
    virtual void LoadState();
    virtual void SelectSlot(int slot);
    virtual void LoadSramFile(const char* path);
    virtual void DumpHeader(const char* path);
    virtual void ReloadSettings();
    // Toggles the tracer, hiding the log window while it traces. Once
    // tracing ends by any other way (F12, a reset, the end of the run), the
    // frame loop or Shutdown shows the window again.
    void EnableTracer();
    void EnableLabelLogger();

    // PowerOn in its two halves: Build makes the run ready for its first
    // frame (true when the image loaded), RunFrames runs the frame loop.
    bool Build(const char* path);
    void RunFrames();

    // The save-state file's sections, in their order: cartridge RAM, work
    // RAM, the CPU module, picture memory, the board, the picture registers
    // and the sound unit's text. ReadState parses and checks every section
    // before it applies any; on a refusal nothing changes and *reason says
    // why. WriteState is false when the sound unit's text could not be made,
    // and `out` then holds no whole state.
    bool WriteState(StateWriter& out);
    // The memory stream that takes the sound unit's text (open_memstream).
    static FILE* (*openTextStream)(char** text, size_t* length);
    bool ReadState(const uint8_t* data, size_t size, std::string* reason);

    // Carries out the commands that other threads queued (reset, cartridge
    // RAM load, header dump, settings reload, state save and load); the
    // frame loops call it between frames and while paused, so no other
    // thread touches a module.
    void ServeRequests();

    std::atomic<int16_t> loadError{1};
    std::atomic<int16_t> running{0};
    std::atomic<int16_t> paused{0};
    RomImage* o_rom = nullptr;
    MultiHardwareController* o_bus = nullptr;
    Cpu* o_cpu = nullptr;
    Ppu* o_ppu = nullptr;
    Graphics* o_graphics = nullptr;
    Input* o_input = nullptr;
    MemoryBlock* o_ram = nullptr;
    MemoryBlock* o_sram = nullptr;
    Mapper* o_mapper = nullptr;
    StateSlot* o_slot = nullptr;
    LabelLogger* o_labels = nullptr;
    Apu apu;
    SampleBuffer sampleBuffer;
    LogSink logSink;
    // The cartridge-RAM file that the last Shutdown was to write ("" when it
    // was not due) and why it was not written (no reason when it was): how
    // the write failed, or that the file could not be read at power-on and
    // is kept. For a caller that reports the run's outcome.
    std::string sramFileName;
    WriteFailure sramFileFailure;

private:
    enum Request : uint32_t {
        kResetRequest = 1, kSramRequest = 2, kHeaderRequest = 4, kReloadRequest = 8, kSaveRequest = 16,
        kLoadRequest = 32,
    };
    void Queue(Request request, const char* path);
    void LoadSramFileAtPowerOn();
    void ResetNow();
    void DumpHeaderNow(const std::string& path);
    // Shows the log window again when EnableTracer hid it and tracing has
    // ended, or at once when the run ends.
    void ShowLogAfterTracing(bool runEnds);

    // Why the .sav, there at power-on, could not be read; 0 when it was
    // read or was absent. Shutdown then writes nothing over it.
    int sramFileUnread = 0;
    std::atomic<int16_t> stopRequested{0};
    std::atomic<bool> ready{false};  // the modules exist and the run is reset
    std::atomic<uint32_t> requests{0};
    std::mutex requestLock;  // guards the two paths
    std::string sramPath, headerPath;
    std::atomic<bool> logHiddenByTracer{false};
    std::mutex tracerLogLock;  // orders EnableTracer's hide with the show
};

extern Machine* g_machine;
