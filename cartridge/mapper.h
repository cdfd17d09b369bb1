#pragma once
#include <cstdint>
#include <string>

struct LabelNode;
class StateReader;
class StateWriter;

// A cartridge board. The base class is board 0 and the fallback for every
// number without a class of its own. Boards own no memory: they point the
// CPU module's program windows and the PPU's pattern pages and nametables
// at banks of the memories those modules loaded.
class Mapper {
public:
    enum SramFileRule : uint8_t {
        kSramFileAlways,
        kSramFileWithBattery,
    };

    // Board 0 passes kSramFileWithBattery; the base board that stands in
    // for an unsupported number keeps the default.
    explicit Mapper(SramFileRule sramFileRule = kSramFileAlways);
    virtual ~Mapper();
    Mapper(const Mapper&) = delete;
    Mapper& operator=(const Mapper&) = delete;

    virtual void Reset();
    virtual void Write(uint16_t address, uint8_t value);
    virtual uint8_t Read(uint16_t address);
    virtual void NotifyPpuAddress(uint16_t* address);
    virtual void ClockScanline();
    virtual LabelNode* FillLabel(LabelNode* node, uint16_t address, uint8_t type);
    virtual uint8_t GetBank(uint16_t address);
    // The board's section of a state file. ParseState reads it into a copy
    // the board keeps aside and checks it, changing nothing else (false with
    // the reason when refused); LoadState then makes that copy the board's
    // registers and maps nothing. The base board has no section.
    virtual void SaveState(StateWriter& out);
    virtual bool ParseState(StateReader& in, std::string* reason);
    virtual void LoadState();
    // After a state load: points the nametables where the loaded registers
    // say. The base sets the picture unit's loaded mirroring; a board that
    // maps nametables of its own rebuilds them from its selectors.
    virtual void RestoreNametables();

    // The board class for an iNES board number, from the one table of
    // supported boards; null when the number has none.
    static Mapper* Create(int number);
    // Whether that table holds the number.
    static bool Supports(int number);

    uint16_t chr1kMask, chr2kMask, chr4kMask, chr8kMask;
    uint16_t prg8kMask, prg16kMask, prg32kMask;
    uint8_t currentBank = 0;

    // The hooks the board asks for, set by its constructor and fixed for the
    // run; the frame loops and the picture unit read them instead of the
    // board number, once per line at most.
    enum LineClock : uint8_t {
        kClockAfterDot260,  // visible lines clock it in the horizontal blank
        kClockAtLineEnd,    // visible lines clock it after the line's last dot
    };
    LineClock lineClock = kClockAfterDot260;
    // The scanline engine hands every background and sprite pattern address
    // to NotifyPpuAddress.
    bool watchesPatternFetches = false;
    // A second $2006 write that raises address line 12 calls
    // NotifyPpuAddress(nullptr).
    bool watchesAddressLine = false;
    // The four 1 KB pages the background reads while 8x16 sprites are on (a
    // null page falls back to the pattern pages); null for boards without.
    uint8_t* const* tallSpriteBackground = nullptr;
    // The end of a run writes cartridge RAM to the .sav file always, or
    // only when the image has the battery flag (boards 0 and 2).
    SramFileRule sramFile = kSramFileAlways;
    // The program wrote to $6000-$7FFF, which holds cartridge RAM on this
    // board only with the battery flag, and the image has none.
    bool ramWriteDropped = false;

protected:
    // One line of a board's life in the log: "<name>: <step>... OK.".
    static void LogStep(const char* name, const char* step);
    // Fills a new label with the bank, the type and the address.
    static LabelNode* FillNode(LabelNode* node, uint8_t bank, uint16_t address, uint8_t type);
    // The bank for a 16 KB switchable bank at $8000 and the last bank fixed
    // at $C000: `currentBank` below $C000, the last bank from there up.
    uint8_t SwitchedOrLastBank(uint16_t address) const;
    // The first 16 KB program bank at $8000 and the last at $C000, where
    // most boards start.
    static void MapFirstAndLastPrg();
};
