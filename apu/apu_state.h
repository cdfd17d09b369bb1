/*
 * Holds the sound unit's saved values as plain 32-bit numbers, grouped as the state text is: a
 * common group for every channel, an envelope group for the squares and noise, then each channel's
 * own values. Giving every field the same type lets one reader and one writer handle them all, and
 * ApuState gathers the sequencer values with the five channel records.
 */
#pragma once
#include <cstdint>

// The sound unit's state text as plain values, in file order. Flags hold 0
// or 1.
struct ApuChannelState {
    int32_t enabled = 0, delay = 0, period = 0, lengthCounter = 0, lengthEnabled = 0;
};

struct EnvelopeState {
    int32_t volume = 0, envelopeEnabled = 0, envelopeStart = 0, envelopeLevel = 0, envelopeDelay = 0,
            envelopePeriod = 0, envelopeLoop = 0;
};

struct SquareState {
    ApuChannelState common;
    EnvelopeState envelope;
    // sweepNegate holds 0 or -1, as a $4001 write leaves it, not a flag.
    int32_t phase = 0, dutyOffset = 0, duty = 0, sweepDelay = 0, sweepPeriod = 0, sweepShift = 0,
            sweepNegate = 0, sweepReload = 0;
};

struct TriangleState {
    ApuChannelState common;
    // phase runs 1 to 32, above 16 while the level falls.
    int32_t phase = 0, linearCounter = 0, linearReload = 0, linearReloadFlag = 0, spareFlag = 0;
};

struct NoiseState {
    ApuChannelState common;
    EnvelopeState envelope;
    int32_t shiftRegister = 0, tapShift = 0;
};

struct DmcState {
    ApuChannelState common;
    int32_t dacLevel = 0, silence = 0, shiftRegister = 0, bitsRemaining = 0, sampleByte = 0, bufferEmpty = 0,
            address = 0, loop = 0, startAddress = 0, startLength = 0, irqFlag = 0, irqEnabled = 0;
};

struct ApuState {
    bool present = false;  // false: the text held no values, nothing is stored
    int32_t nextStepTime = 0, stepCounter = 0, sequencerMode = 0, frameIrqFlag = 0, frameIrqEnabled = 0;
    SquareState square1, square2;
    TriangleState triangle;
    NoiseState noise;
    DmcState dmc;
};
