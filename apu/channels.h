#pragma once
#include <cstdint>

#include "apu/sample_buffer.h"
#include "apu/step_synth.h"

// The sound channels. Times are processor cycles of the current frame; a
// run emits every change of the channel's amplitude over [start, end) into
// the buffer as a band-limited step.
class ApuChannel {
public:
    virtual void Run(int start, int end) = 0;
    // index = address - $4000 (0-19), value = the byte written.
    virtual void WriteRegister(int index, int value) = 0;

    void ClockLength() {
        if (lengthCounter != 0 && lengthEnabled) --lengthCounter;
    }
    // Loads the length counter from a register 3 write (bits 3-7 index the
    // table); a disabled channel keeps it at 0.
    void LoadLength(int value);

    int32_t lengthCounter = 0;
    int32_t period = 1;
    int32_t delay = 0;  // from the end of the last run to the next timer event
    int32_t lastAmplitude = 0;
    uint8_t enabled = 0;
    uint8_t lengthEnabled = 0;
    SampleBuffer* output = nullptr;  // null: the channel is not run

protected:
    ApuChannel() = default;
    ~ApuChannel() = default;  // channels live inside the Apu
    void ResetCommon();
    // Emits the step from the last amplitude to `amp` at `time`, if any.
    template <int W>
    void EmitLevel(int time, int amp, const StepSynthesiser<W>& synth, SampleBuffer& out) {
        if (amp != lastAmplitude) {
            synth.AddDeltaAtCycle(time, amp - lastAmplitude, out);
            lastAmplitude = amp;
        }
    }
};

// The number of timer events, one every `period` cycles from `t` on, that
// fall before `end` (t < end).
inline int EventsBefore(int t, int end, int period) {
    return (period + end - t - 1) / period;
}

extern const uint8_t LengthTable[32];
extern const uint8_t DutyTable[4];
extern const int16_t NoisePeriodTable[16];

// The envelope unit shared by the squares and the noise channel.
class EnvelopeChannel : public ApuChannel {
public:
    void WriteEnvelope(int index, int value);
    void ClockEnvelope();

    int32_t envelopeLevel = 0;
    int32_t envelopePeriod = 1;
    int32_t envelopeDelay = 1;
    uint8_t envelopeLoop = 0;
    uint8_t envelopeEnabled = 0;
    uint8_t envelopeStart = 0;
    int32_t volume = 0;

protected:
    EnvelopeChannel() = default;
    ~EnvelopeChannel() = default;
    void ResetEnvelope();
};

class SquareChannel final : public EnvelopeChannel {
public:
    SquareChannel() { Reset(); }
    void Run(int start, int end) override;
    void WriteRegister(int index, int value) override;
    // Square 1 is clocked with -1, square 2 with 0.
    void ClockSweep(int adjustment);
    void Reset();

    int32_t sweepDelay = 1;
    int32_t sweepPeriod = 0;  // 0: sweep off
    int32_t sweepShift = 0;
    int32_t sweepNegate = 0;  // 0 or -1
    int32_t dutyOffset = 0;
    uint8_t sweepReload = 0;
    int32_t duty = 4;
    int32_t phase = 0;
    StepSynthesiser<12>* synth = nullptr;  // the Apu's, shared by both squares
};

class TriangleChannel final : public ApuChannel {
public:
    TriangleChannel() { Reset(); }
    void Run(int start, int end) override;
    void WriteRegister(int index, int value) override;
    void ClockLinearCounter();
    void Reset();

    int32_t linearCounter = 0;
    int32_t linearReload = 0;
    uint8_t linearReloadFlag = 0;
    uint8_t spareFlag = 0;  // carried by the state text only
    int32_t phase = 8;      // 1-32
    StepSynthesiser<12> synth;
};

class NoiseChannel final : public EnvelopeChannel {
public:
    NoiseChannel() { Reset(); }
    void Run(int start, int end) override;
    void WriteRegister(int index, int value) override;
    void Reset();

    int32_t tapShift = 13;  // 13 long mode, 8 short mode
    int32_t shiftRegister = 0x4000;
    uint8_t wasAudible = 0;
    StepSynthesiser<8> synth;
};
