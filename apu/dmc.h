#pragma once
#include <cstdint>

#include "apu/channels.h"

class Apu;

extern const int16_t DmcPeriodTable[2][16];

// The delta modulation channel: 1-bit delta samples fetched byte by byte
// from $8000-$FFFF through the reader, a 7-bit output level, and the DMC
// interrupt at the end of a sample that does not loop, predicted to the
// cycle. lengthCounter counts the bytes still to fetch.
class DmcChannel final : public ApuChannel {
public:
    typedef int (*Reader)(void* userData, int address);

    DmcChannel() { Reset(); }
    void Run(int start, int end) override;
    void WriteRegister(int index, int value) override;
    void Start();
    void FetchByte();
    void UpdateIrqTime();
    void Reset();
    // Moves the current period to the same rate index of the other region's
    // row; called by the Apu only when the region changes.
    void SetRegion(bool pal);

    int32_t startAddress = 0x4000;  // offsets from $8000
    int32_t startLength = 1;
    int32_t address = 0;
    int32_t dacLevel = 0;
    int32_t sampleByte = 0;
    int32_t bitsRemaining = 1;
    int32_t shiftRegister = 0;
    uint8_t bufferEmpty = 1;
    uint8_t silence = 1;
    uint8_t loop = 0;
    int32_t irqTime;
    uint8_t irqFlag = 0;
    uint8_t irqEnabled = 0;
    uint8_t pal = 0;
    Reader reader = nullptr;
    void* readerData = nullptr;
    Apu* apu = nullptr;
    StepSynthesiser<4> synth;
};
