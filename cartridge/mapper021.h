#pragma once
#include "cartridge/mapper.h"

// Boards 21 and 25: two switchable 8 KB program banks with a swap bit,
// eight 1 KB pattern banks each written as two nibbles, mirroring, and an
// 8-bit line counter holding the level line. The decoder takes both boards'
// wirings of the pattern registers.
class Mapper021 : public Mapper {
public:
    Mapper021();
    ~Mapper021() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    void ClockScanline() override;

    uint16_t irqEnable = 0;  // set by $F002 values 2 and 3, cleared by 0
    uint16_t prgSwap = 0;    // $9002 & 2
    uint8_t irqCounter = 0;  // counts lines upwards
    uint8_t irqLatch = 0;    // the $F000/$F001 value
    uint8_t chrLowWritten[8] = {};   // per page: low nibble written since the page last changed
    uint8_t chrHighWritten[8] = {};  // the same for the high nibble
    uint8_t chrBankBytes[8] = {};    // per page: the bank being assembled

private:
    void WriteChrNibble(int page, bool high, uint8_t nibble);
};
