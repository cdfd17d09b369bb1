#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu2a03.h"
#include "core/memory_block.h"

class SoundStream;
class StateReader;
class StateWriter;

// The module's section of a state file, as read before it is applied.
struct CpuState {
    uint16_t prgPages[8] = {};
    uint8_t oddFrame = 0;
    Cpu2A03::Registers registers;
};

// Set by the frame timer, cleared by the end-of-frame pacing.
extern std::atomic<int16_t> g_frameTick;

// The "CPU" module: the machine's time base, the program memory with its
// eight 4 KB windows at $8000-$FFFF, region timing, the frame loops and the
// pacing against the frame timer and the sound stream.
class Cpu {
public:
    Cpu();
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    void Reset();
    void LoadSettings();
    void RunDots(int dots);
    // One dot, as RunDots(1). The accurate picture engine calls it 341 times
    // a line; most dots lie inside an instruction already run, so only the
    // schedule moves. `beforeRun` is called when the processor is about to
    // run in this dot.
    template <typename BeforeRun>
    void RunDot(BeforeRun&& beforeRun) {
        frameTime += SubcyclesPerDot();
        if (Cpu2A03::cycleCount < frameTime) {
            beforeRun();
            RunToSchedule();
        }
    }
    void RunDot() {
        RunDot([] {});
    }
    void EndFrame(int32_t frameLength);
    void FinishFrame();
    // The finished samples that FinishFrame still holds toward the next
    // chunk of five frames, taken out of the buffer: what a run that ends
    // now has made past its last chunk.
    std::vector<uint16_t> TakeHeldSamples();
    void MapPrg(uint16_t address, uint16_t bank, uint32_t size);
    // Program page numbers, odd-frame toggle and processor registers (37
    // bytes). ParseState reads and checks them without changing anything
    // (false with the reason when refused); LoadState applies them and
    // rebuilds the program windows.
    void SaveState(StateWriter& out) const;
    bool ParseState(StateReader& in, CpuState* state, std::string* reason) const;
    void LoadState(const CpuState& state);
    void RunFramesFast();
    void RunFramesAccurate();

    static int ReadDmcByte(void* userData, int address);
    static void OnApuIrqChanged(void* userData);
    static void OnFrameTimer();

    int32_t SubcyclesPerDot() const { return pal ? 15 : 16; }

    // The rates in Hz that a SamplingRate setting other than 0, 1 or 2 may
    // give; any other value runs at 44100 Hz.
    static constexpr int32_t kLowestRate = 8000, kHighestRate = 192000;

    int32_t frameTime = 0;
    uint8_t oddFrame = 0;
    uint8_t* prgWindows[8] = {};
    uint16_t prgPages[8] = {};
    int16_t apuIrqEnabled = 1;
    std::atomic<int16_t> reloadSettings{0};  // set by the GUI thread
    int16_t soundEnabled = 1;
    int16_t streamCreated = 0;
    int16_t pal = 0;
    int32_t samplingRate = 44100;
    int32_t bitsPerSample = 16;
    int32_t framesPerSecond = 60;
    int32_t lastScanline = 261;
    MemoryBlock prg;
    SoundStream* stream = nullptr;

private:
    // Runs the processor until its count reaches frameTime.
    void RunToSchedule();
    void SetWindow(int window, uint32_t page);
    int32_t ChunkSamples() const { return samplingRate / framesPerSecond * 5; }
    // The settings without the log lines they cause, which go to *warnings.
    void ApplySettings(std::string* warnings);
    void DeliverSamples();
    bool BeginFrame();
    void VisibleLines();
    void BlankLines();
    void EndOfFrame(bool toggleOddFrame);
    bool LoopShouldEnd();
    void RunFrames(bool accurate);
};
