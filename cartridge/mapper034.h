#pragma once
#include "cartridge/mapper.h"

// Board 34 in both of its layouts: a 32 KB program bank written at
// $8000-$FFFF, or at $7FFD with two 4 KB pattern banks at $7FFE and $7FFF
// (those three also land in cartridge RAM).
class Mapper034 : public Mapper {
public:
    Mapper034();
    ~Mapper034() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
};
