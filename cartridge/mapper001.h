#pragma once
#include "cartridge/mapper.h"

// Board 1: four 5-bit registers loaded one bit per write through a serial
// shift register at $8000-$FFFF; mirroring, 4 or 8 KB pattern banks and 16
// or 32 KB program banks.
class Mapper001 : public Mapper {
public:
    Mapper001();
    ~Mapper001() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    LabelNode* FillLabel(LabelNode* node, uint16_t address, uint8_t type) override;
    uint8_t GetBank(uint16_t address) override;
    void SaveState(StateWriter& out) override;
    bool ParseState(StateReader& in, std::string* reason) override;
    void LoadState() override;

    uint8_t shiftCount = 0;  // bits collected, 0-4
    uint8_t shiftValue = 0;  // first write in bit 0
    // [0] control, [1] pattern bank 0, [2] pattern bank 1, [3] program bank
    uint8_t boardRegisters[4] = {0x0C, 0, 0, 0};

private:
    void Apply(int index, uint8_t v);
    uint8_t staged[6] = {};
};
