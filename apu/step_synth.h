#pragma once
#include <cstdint>
#include <cstring>

#include "apu/sample_buffer.h"

// A treble equaliser: the gain above a cutoff, for an output rate.
struct TrebleEq {
    double trebleDb = 0;
    int32_t cutoffHz = 0;
    int32_t sampleRate = 44100;
    bool operator==(const TrebleEq& o) const {
        return trebleDb == o.trebleDb && cutoffHz == o.cutoffHz && sampleRate == o.sampleRate;
    }
};

// The core of a step synthesiser: designs the band-limited impulse for an
// equaliser and scales it by the volume into a kernel of 64 rows (32 phases
// for each of two samples) of `width` 16-bit entries, each entry the unit
// plus a coefficient.
class StepSynth {
public:
    static constexpr int32_t Phases = 32;
    static const TrebleEq DefaultTreble;

    // Binds the table: 81 x width entries, the kernel then the impulse.
    void Init(uint16_t* table, int width);
    void SetVolume(double v);
    void SetTrebleEq(const TrebleEq& e);
    void BuildKernel(int u, uint16_t* out);

    TrebleEq eq;
    double volume = -1;
    uint16_t* table = nullptr;
    uint16_t* impulse = nullptr;
    int32_t width = 0;
    int32_t phases = Phases;
    uint8_t eqPending = 1;
    uint32_t unit = 0;  // the kernel unit in both 16-bit halves
};

// A synthesiser of width W: its table and its core. Adding a step costs W/2
// packed additions on pairs of samples.
template <int W>
class StepSynthesiser {
public:
    static_assert(W == 4 || W == 8 || W == 12, "widths 4, 8 and 12");
    static constexpr int Width = W;

    StepSynthesiser() {
        core.eq = TrebleEq{0, 0, 44100};
        core.Init(table, W);
    }
    StepSynthesiser(const StepSynthesiser&) = delete;
    StepSynthesiser& operator=(const StepSynthesiser&) = delete;

    // A change of `delta` amplitude units at a 16.16 sample position. Each
    // pair of samples is one 32-bit word, the lower-addressed sample in its
    // low half; the buffer's bias keeps the halves from carrying into each
    // other. Unsigned arithmetic: the result is the same modular sum.
    void AddDelta(uint32_t position, int delta, SampleBuffer& buffer) const {
        const uint32_t d = static_cast<uint32_t>(delta);
        const uint32_t k = core.unit * d;
        const uint32_t pair = (position >> 16) & 0xFFFE;
        const uint16_t* row = table + ((position >> 11) & 63) * W;
        uint16_t* out = buffer.samples + pair + 12 - W / 2;
        for (int i = 0; i < W; i += 2) {
            uint32_t word, kernel;
            std::memcpy(&word, out + i, 4);
            std::memcpy(&kernel, row + i, 4);
            word += kernel * d - k;
            std::memcpy(out + i, &word, 4);
        }
    }

    // The same at a processor-cycle time of the current frame.
    void AddDeltaAtCycle(int time, int delta, SampleBuffer& buffer) const {
        AddDelta(buffer.offset + static_cast<uint32_t>(time) * buffer.factor, delta, buffer);
    }

    uint16_t table[81 * W] = {};
    StepSynth core;
};
