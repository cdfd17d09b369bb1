#pragma once
#include "cartridge/mapper.h"

// Board 4: four 8 KB program windows of which two switch, eight 1 KB
// pattern pages from six bank registers in two layouts, mirroring, and a
// line counter clocked once per line (and by address line 12 on $2006
// writes) that raises one-shot interrupts.
class Mapper004 : public Mapper {
public:
    Mapper004();
    ~Mapper004() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    void NotifyPpuAddress(uint16_t* address) override;
    void ClockScanline() override;
    void SaveState(StateWriter& out) override;
    bool ParseState(StateReader& in, std::string* reason) override;
    void LoadState() override;

    uint8_t reserved = 0;  // saved, never used
    uint16_t irqCounter = 0;
    uint16_t irqLatch = 0;
    uint16_t irqEnable = 0;
    uint16_t reservedWords[2] = {};  // the first is saved (one byte), neither is used
    uint16_t irqReload = 0;
    uint16_t a12Rise = 0;  // the clock comes from address line 12
    uint16_t prgBanks[4] = {};  // [0] register 6, [1] register 7, [2] and [3] never written
    // [0] register 0, [1] its copy, [2] register 1, [3] its copy, [4]-[7] registers 2-5
    uint16_t chrBanks[8] = {};
    uint8_t bankSelect = 0;

private:
    void UpdateProgramBanks();
    void UpdatePatternBanks();
    // The board section as ParseState read and checked it.
    struct SavedRegisters {
        uint8_t reserved, bankSelect;
        uint16_t irqCounter, irqLatch, irqEnable, reservedWord, irqReload;
        uint16_t prgBanks[4], chrBanks[8];
    };
    SavedRegisters parsed = {};
};
