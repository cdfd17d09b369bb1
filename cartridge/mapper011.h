#pragma once
#include "cartridge/mapper.h"

// Board 11: a 32 KB program bank (low nibble) and an 8 KB pattern bank (high
// nibble), both chosen by any write to $8000-$FFFF.
class Mapper011 : public Mapper {
public:
    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
};
