#pragma once
#include "cartridge/mapper.h"

// Board 2: a 16 KB program bank at $8000 chosen by any write to
// $8000-$FFFF; the last bank stays at $C000.
class Mapper002 : public Mapper {
public:
    Mapper002();
    ~Mapper002() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    LabelNode* FillLabel(LabelNode* node, uint16_t address, uint8_t type) override;
    uint8_t GetBank(uint16_t address) override;
};
