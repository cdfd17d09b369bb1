#pragma once
#include "cartridge/mapper.h"

// Board 9: an 8 KB program bank at $8000 and two 4 KB pattern halves, each
// showing one of two banks as its latch says; a latch flips when the
// picture unit fetches tile $FD or $FE from its half.
class Mapper009 : public Mapper {
public:
    Mapper009();
    ~Mapper009() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    void NotifyPpuAddress(uint16_t* address) override;
    void SaveState(StateWriter& out) override;
    bool ParseState(StateReader& in, std::string* reason) override;
    void LoadState() override;

    uint16_t latch0 = 0xFE;  // 0xFD or 0xFE: which bank shows at $0000-$0FFF
    uint16_t latch1 = 0xFE;  // the same for $1000-$1FFF
    // [0] $0000 while latch0 is $FD, [1] while $FE; [2], [3] the same for $1000
    uint16_t latchBanks[4] = {0, 4, 0, 0};

private:
    // The board section as ParseState read and checked it.
    struct SavedRegisters {
        uint16_t latch0, latch1, latchBanks[4];
    };
    SavedRegisters parsed = {};
};
