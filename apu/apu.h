#pragma once
#include <cstdint>

// The sound unit as the rest of the machine sees it. Its channels, frame
// sequencer and sample output are not built yet: the unit is silent, reads
// of $4015 give 0 and it never raises an interrupt.
class Apu {
public:
    static constexpr int32_t NoIrq = 0x40000000;

    typedef void (*IrqNotifier)(void* userData);
    typedef uint8_t (*DmcReader)(void* userData, uint16_t address);

    void Reset(bool pal, int mode);
    void WriteRegister(int32_t cycles, uint16_t address, uint8_t value);
    uint8_t ReadStatus(int32_t cycles);
    void RunUntil(int32_t cycles);
    void EndFrame(int32_t cycles);

    int32_t earliestIrqTime = NoIrq;
    IrqNotifier irqNotifier = nullptr;
    void* irqUserData = nullptr;
    DmcReader dmcReader = nullptr;
    void* dmcUserData = nullptr;
};
