#pragma once
#include "cartridge/mapper.h"

// Board 91: four 2 KB pattern banks and two 8 KB program banks, all written
// below $8000, and a line counter that requests interrupts once eight lines
// have been counted.
class Mapper091 : public Mapper {
public:
    Mapper091();
    ~Mapper091() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    void ClockScanline() override;

    int16_t irqCounter = 0;
    uint16_t reserved = 0;  // never used
    uint16_t irqEnable = 0;
};
