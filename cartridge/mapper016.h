#pragma once
#include "cartridge/mapper.h"

// Board 16: eight 1 KB pattern banks, a 16 KB program bank at $8000,
// mirroring, and a 16-bit counter that the program loads in processor
// cycles and the board runs down by a line of dots per line, holding the
// level line when it expires. Registers at $6000-$600C, $7FF0-$7FFC and
// $8000-$800C.
class Mapper016 : public Mapper {
public:
    Mapper016();
    ~Mapper016() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    void ClockScanline() override;

    uint16_t irqEnable = 0;    // register $A, bit 0
    uint16_t reserved = 0;     // never used
    int32_t irqCounter = 0;    // written in processor cycles, counted in dots once enabled
    uint16_t irqCount = 0;     // the last count written to registers $B and $C
};
