#pragma once
#include "cartridge/mapper.h"

// Board 71: a 16 KB program bank at $8000 written at $C000-$FFFF (the last
// bank stays at $C000), and the one-screen page at $9000-$9FFF.
class Mapper071 : public Mapper {
public:
    Mapper071();
    ~Mapper071() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    LabelNode* FillLabel(LabelNode* node, uint16_t address, uint8_t type) override;
    uint8_t GetBank(uint16_t address) override;
};
