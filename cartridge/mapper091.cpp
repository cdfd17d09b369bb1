#include "cartridge/mapper091.h"

#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "ppu/ppu.h"

namespace {
constexpr int16_t kIrqLines = 8;
}

Mapper091::Mapper091() {
    LogStep("Mapper #091", "Installing");
}

Mapper091::~Mapper091() {
    LogStep("Mapper #091", "Uninstalling");
}

// Both halves show the last 16 KB until the program maps its banks; the
// pattern pages stay as they are.
void Mapper091::Reset() {
    Machine& m = *g_machine;
    irqCounter = 0;
    irqEnable = 0;
    currentBank = 0;
    const uint16_t last = static_cast<uint16_t>(m.o_rom->prgPages - 1);
    m.o_cpu->MapPrg(0x8000, last, 0x4000);
    m.o_cpu->MapPrg(0xC000, last, 0x4000);
}

// The board has no cartridge RAM write.
void Mapper091::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    if (address < 0x5000 || address >= 0x7FFC) return;
    const int n = address & 3;
    if (address < 0x6FFC) {
        m.o_ppu->MapChr(static_cast<uint16_t>(n * 0x800), static_cast<uint16_t>(value & chr2kMask), 0x800);
        return;
    }
    switch (n) {
    case 0: m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg8kMask), 0x2000); break;
    case 1: m.o_cpu->MapPrg(0xA000, static_cast<uint16_t>(value & prg8kMask), 0x2000); break;
    case 2:
        irqCounter = 0;
        irqEnable = 0;
        break;
    default: irqEnable = 1; break;
    }
}

// Lines 0-240 count. The counter stops at eight, so a request comes on
// every counted line from the eighth on until the program disables it.
void Mapper091::ClockScanline() {
    if (g_machine->o_ppu->scanline > 240) return;
    if (irqEnable && irqCounter < kIrqLines) ++irqCounter;
    if (irqCounter >= kIrqLines) Cpu2A03::RequestIrq();
}
