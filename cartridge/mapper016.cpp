/*
 * Emulates board 16's registers, decoded identically in three 13-byte windows. Write turns an
 * address into the register number n and then banks memory, sets mirroring or drives the counter.
 * ClockScanline runs the counter down once it is enabled and raises the interrupt line when it
 * expires. Only a write to register $A lowers the line again.
 */
#include "cartridge/mapper016.h"

#include "cartridge/cycle_counter.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "ppu/ppu.h"

Mapper016::Mapper016() {
    LogStep("Mapper #016", "Installing");
}

Mapper016::~Mapper016() {
    LogStep("Mapper #016", "Uninstalling");
}

// The registers keep their values.
void Mapper016::Reset() {
    MapFirstAndLastPrg();
}

// The board has no cartridge RAM write.
void Mapper016::Write(uint16_t address, uint8_t value) {
    int n;
    // Each window base is a multiple of 16, so n runs from 0 to 12 and address & 7 equals n for
    // the pattern registers.
    if (address >= 0x6000 && address <= 0x600C)
        n = address - 0x6000;
    else if (address >= 0x7FF0 && address <= 0x7FFC)
        n = address - 0x7FF0;
    else if (address >= 0x8000 && address <= 0x800C)
        n = address - 0x8000;
    else
        return;
    Machine& m = *g_machine;
    switch (n) {
    case 0x8:
        m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg16kMask), 0x4000);
        break;
    case 0x9: {
        // Bits 0-1 index the mirroring code, for example 2 gives code 2.
        static const int kCodes[4] = {1, 0, 2, 4};  // vertical, horizontal, one-screen $2000, $2400
        m.o_ppu->SetMirroring(kCodes[value & 3]);
        break;
    }
    case 0xA:
        irqEnable = value & 1;
        // Any write to register $A acknowledges a pending interrupt, whether it enables or
        // disables the counter.
        Cpu2A03::SetIrqLine(0);
        // From the count written, so that enabling again starts afresh.
        if (irqEnable) RestartCounter(irqCount, irqCounter);
        break;
    case 0xB: WriteCountLow(irqCount, irqCounter, value); break;
    case 0xC: WriteCountHigh(irqCount, irqCounter, value); break;
    default:
        // n 0-7 selects the 1 KB page at n × $400; for example, n 5 maps $1400-$17FF.
        m.o_ppu->MapChr(static_cast<uint16_t>((address & 7) * 0x400), static_cast<uint16_t>(value & chr1kMask), 0x400);
        break;
    }
}

void Mapper016::ClockScanline() {
    if (irqEnable && RunDownLine(irqCounter)) Cpu2A03::SetIrqLine(1);
}
