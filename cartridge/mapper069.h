#pragma once
#include "cartridge/mapper.h"

// Board 69: a command register at $8000 and its parameter at $A000: eight
// 1 KB pattern banks, three 8 KB program banks, a program bank or the
// cartridge RAM at $6000-$7FFF, mirroring, and a 16-bit counter loaded in
// processor cycles and run down by a line of dots per line.
class Mapper069 : public Mapper {
public:
    Mapper069();
    ~Mapper069() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    void ClockScanline() override;

    uint16_t irqEnable = 0;      // command 13, bit 7 (kept only with bit 0)
    uint16_t counterEnable = 0;  // command 13, bit 0
    uint16_t ramEnable = 0;      // command 8: cartridge RAM selected and writable
    uint8_t command = 0;         // the last $8000 value & 0x0F
    int32_t irqCounter = 0;      // as board 16's
    uint16_t irqCount = 0;       // the last count written by commands 14 and 15
    uint8_t romBank6000 = 0;     // command 8: the program bank at $6000-$7FFF
    uint8_t romAt6000 = 0;       // command 8 bit 6 clear: that bank shows instead of the RAM
};
