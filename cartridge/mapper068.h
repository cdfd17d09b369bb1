#pragma once
#include "cartridge/mapper.h"

// Board 68: four 2 KB pattern banks, a 16 KB program bank at $8000, and
// nametables either from the picture unit's RAM in one of four arrangements
// or from two selectable 1 KB pages of pattern ROM.
class Mapper068 : public Mapper {
public:
    Mapper068();
    ~Mapper068() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    void SaveState(StateWriter& out) override;
    bool ParseState(StateReader& in, std::string* reason) override;
    void LoadState() override;
    void RestoreNametables() override;

    uint16_t ntRomEnable = 0;  // $E000 bit 4: nametables from pattern ROM
    uint16_t ntMirroring = 0;  // $E000 & 3
    uint16_t ntBanks[2] = {};  // $C000 and $D000: the two ROM nametable pages

private:
    void UpdateNametables();
    // The scanline engine holds pattern ROM interleaved, so the ROM
    // nametables are raw copies of the two pages.
    uint8_t ntCopies[2][1024] = {};
    // The board section as ParseState read and checked it.
    struct SavedRegisters {
        uint16_t ntRomEnable, ntMirroring, ntBanks[2];
    };
    SavedRegisters parsed = {};
};
