#pragma once
#include "cartridge/mapper.h"

// Board 3: the base board with an 8 KB pattern bank chosen by any write to
// $8000-$FFFF.
class Mapper003 : public Mapper {
public:
    void Write(uint16_t address, uint8_t value) override;
};
