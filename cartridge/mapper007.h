#pragma once
#include "cartridge/mapper.h"

// Board 7: a 32 KB program bank and the one-screen nametable page, both
// chosen by any write to $8000-$FFFF.
class Mapper007 : public Mapper {
public:
    Mapper007();
    ~Mapper007() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    LabelNode* FillLabel(LabelNode* node, uint16_t address, uint8_t type) override;
    uint8_t GetBank(uint16_t address) override;
};
