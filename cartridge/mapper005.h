#pragma once
#include "cartridge/mapper.h"
#include "core/memory_block.h"

// Board 5: four program banking modes, four pattern banking modes with a
// separate four-page background set for 8x16 sprites, 1 KB of extension RAM
// usable as a nametable or as processor RAM, a fill nametable, per-nametable
// sources, write-protected cartridge RAM, an 8 x 8 bit multiplier and a
// line-compare interrupt on the level line. Clocked at the end of each line.
class Mapper005 : public Mapper {
public:
    Mapper005();
    ~Mapper005() override;

    void Reset() override;
    void Write(uint16_t address, uint8_t value) override;
    uint8_t Read(uint16_t address) override;
    void ClockScanline() override;
    void SaveState(StateWriter& out) override;
    bool ParseState(StateReader& in, std::string* reason) override;
    void LoadState() override;
    void RestoreNametables() override { MapNametables(); }

    // Points the four nametables at their sources by `ntSelect`.
    void MapNametables();

    uint16_t irqEnable = 0;       // $5204 & 0x80
    uint16_t irqPending = 0;      // the compare line was reached; a $5204 read clears it
    uint16_t ramWriteEnable = 0;  // the protect registers hold {2, 1}
    uint8_t prgMode = 0;          // $5100 & 3
    uint8_t chrMode = 0;          // $5101 & 3
    uint8_t ramProtect[2] = {};   // $5102 & 3, $5103 & 3
    uint8_t exramMode = 0;        // $5104 & 3
    uint8_t* bgChrPages[4] = {};  // the background set; a null page falls back to the pattern pages
    uint8_t ntSelect[4] = {};     // sources of $2000, $2400, $2800, $2C00 (from $5105)
    int32_t irqTarget = 0;        // $5203 value - 1
    uint32_t multiplicands[2] = {};  // [0] $5206, [1] $5205
    uint32_t product = 0;
    MemoryBlock exram{1024};
    MemoryBlock fillTable{1024};  // 960 tile bytes, 64 attribute bytes

private:
    void WriteProgramBank(uint16_t address, uint8_t value);
    void WritePatternBank(uint16_t address, uint8_t value);
    void WriteBackgroundBank(uint16_t address, uint8_t value);
    bool soundWriteLogged = false;
    // The board section as ParseState read and checked it.
    struct SavedRegisters {
        uint8_t exram[1024], fillTable[1024];
        uint8_t irqEnable, irqPending, ramWriteEnable;
        int32_t irqTarget;
        uint32_t multiplicands[2], product;
        uint8_t prgMode, chrMode, ramProtect[2], exramMode;
    };
    SavedRegisters parsed = {};
};
