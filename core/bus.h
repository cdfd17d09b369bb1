#pragma once
#include <cstdint>

// The processor's memory map (log name "Multi-Hardware Controller"). Program
// windows and work RAM are decided inline, first; everything else goes to
// the module that owns the range.
class MultiHardwareController {
public:
    MultiHardwareController();
    ~MultiHardwareController();

    uint8_t Read(uint16_t address) {
        if (address >= 0x8000) return windows[(address >> 12) & 7][address & 0xFFF];
        if (address < 0x2000) return ram[address & 0x7FF];
        return ReadOther(address);
    }
    void Write(uint16_t address, uint8_t value) {
        if (address < 0x2000) {
            ram[address & 0x7FF] = value;
            return;
        }
        WriteOther(address, value);
    }
    // No side effects: $2000-$5FFF read as 0.
    uint16_t ReadWord(uint16_t address) const {
        return static_cast<uint16_t>(PeekByte(address) | PeekByte(static_cast<uint16_t>(address + 1)) << 8);
    }

    uint8_t ReadIo(uint16_t address);
    void WriteIo(uint16_t address, uint8_t value);

    // The CPU module shows its eight 4 KB program windows here.
    void AttachProgramWindows(uint8_t* const* programWindows) { windows = programWindows; }
    // A board shows 8 KB of program ROM to reads of $6000-$7FFF in place of
    // the cartridge RAM, which keeps its bytes; null shows the RAM again.
    void MapSramWindow(const uint8_t* rom) { sramWindow = rom ? rom : sram; }

private:
    uint8_t ReadOther(uint16_t address);
    void WriteOther(uint16_t address, uint8_t value);
    void SpriteDma(uint8_t page);
    uint8_t PeekByte(uint16_t address) const {
        if (address >= 0x8000) return windows[(address >> 12) & 7][address & 0xFFF];
        if (address < 0x2000) return ram[address & 0x7FF];
        if (address >= 0x6000) return sramWindow[address & 0x1FFF];
        return 0;
    }

    uint8_t* ram;
    uint8_t* sram;
    const uint8_t* sramWindow;  // what reads of $6000-$7FFF see
    uint8_t* const* windows;  // a blank bank until the CPU module attaches its own
};
