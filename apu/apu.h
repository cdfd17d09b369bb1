#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "apu/apu_state.h"
#include "apu/channels.h"
#include "apu/dmc.h"
#include "apu/sample_buffer.h"
#include "apu/step_synth.h"

// The sound unit as the processor sees it: registers $4000-$4017, the frame
// sequencer and the interrupt bookkeeping, over the five channels. Every
// call carries the current time in processor cycles of the frame; the unit
// catches its channels up to it before it acts. The frame sequencer counts
// in half cycles.
class Apu {
public:
    static constexpr int32_t NoIrq = 0x40000000;
    static constexpr int32_t NtscStepPeriod = 14915;  // half cycles
    static constexpr int32_t PalStepPeriod = 16626;
    static constexpr double SquareVolume = 0.00752;
    static constexpr double TriangleVolume = 0.00851;
    static constexpr double NoiseVolume = 0.00494;
    static constexpr double DmcVolume = 0.003015;

    typedef void (*IrqNotifier)(void* userData);

    Apu();
    Apu(const Apu&) = delete;
    Apu& operator=(const Apu&) = delete;

    void SetOutput(SampleBuffer* buffer);
    void Reset(bool pal, int initialDmcLevel);
    // A region change during a run: the sequencer's later steps, the DMC's
    // rate and the interrupt times they predict follow the new region; what
    // is already scheduled keeps its time.
    void SetRegion(bool pal);
    void RunUntil(int time);
    void EndFrame(int time);
    void WriteRegister(int time, int address, int value);
    int ReadStatus(int time);
    void SetVolume(double volume);
    void SetTrebleEq(const TrebleEq& eq);
    void UpdateIrq();

    // The state text (the last section of a state file). Loading is split
    // so that a state file can check every section before applying any:
    // ParseState reads and checks the text without changing the unit
    // (false with a one-line reason), ApplyState stores it and finishes.
    void SaveState(FILE* file);
    bool LoadState(FILE* file, std::string* reason = nullptr);
    bool ParseState(const std::string& text, ApuState* state, std::string* reason) const;
    void ApplyState(const ApuState& state);
    void FinishLoad();
    ApuState CaptureState() const;

    ApuChannel* channels[5];  // square 1, square 2, triangle, noise, DMC
    SquareChannel square1, square2;
    NoiseChannel noise;
    TriangleChannel triangle;
    DmcChannel dmc;
    int32_t lastTime = 0;
    int32_t earliestIrqTime = NoIrq;  // 0 while one is asserted
    int32_t frameIrqTime = NoIrq;
    int32_t nextStepTime = 0;  // half cycles
    int32_t stepPeriod = NtscStepPeriod;
    int32_t stepCounter = 4;
    int32_t sequencerMode = 3;  // 3 four-step, 4 five-step
    uint8_t frameIrqFlag = 0;
    uint8_t frameIrqEnabled = 0;
    IrqNotifier irqNotifier = nullptr;
    void* irqNotifierData = nullptr;
    StepSynthesiser<12> squareSynth;

private:
    void ClockSequencer(int time);
    // One cycle after the next step that raises the frame interrupt.
    int32_t PredictFrameIrqTime() const;
};
