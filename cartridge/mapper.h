#pragma once
#include <cstdint>

class LogSink;
struct LabelNode;

// A cartridge board. The base class is board 0 and the fallback for every
// number without a class of its own. Boards own no memory: they point the
// CPU module's program windows and the PPU's pattern pages and nametables
// at banks of the memories those modules loaded.
class Mapper {
public:
    Mapper();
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
    virtual void SaveState(LogSink* sink);
    virtual void LoadState(LogSink* sink);

    // The board class for an iNES board number; null when the number has none.
    static Mapper* Create(int number);

    uint16_t chr1kMask, chr2kMask, chr4kMask, chr8kMask;
    uint16_t prg8kMask, prg16kMask, prg32kMask;
    uint8_t currentBank = 0;
};
