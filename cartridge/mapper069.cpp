/*
 * Emulates board 69. A write to $8000 stores a command number, and a write to $A000 is its
 * parameter: pattern or program banks, the $6000-$7FFF window, mirroring or the cycle counter.
 * ClockScanline runs the counter down whenever counterEnable is set, but raises the interrupt line
 * only while irqEnable is also set. Writes to $6000-$7FFF reach cartridge RAM only while command 8
 * has enabled it.
 */
#include "cartridge/mapper069.h"

#include "cartridge/cycle_counter.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "ppu/ppu.h"

Mapper069::Mapper069() {
    LogStep("Mapper #069", "Installing");
}

Mapper069::~Mapper069() {
    LogStep("Mapper #069", "Uninstalling");
}

// The counter enable and what $6000-$7FFF shows keep their values.
void Mapper069::Reset() {
    irqEnable = 0;
    ramEnable = 0;
    irqCounter = 0;
    command = 0;
    currentBank = 0;
    MapFirstAndLastPrg();
}

void Mapper069::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    if (address < 0x8000) {
        // Writes below $6000, and any write while the RAM is disabled, are dropped.
        if (address >= 0x6000 && ramEnable) (*m.o_sram)[address & 0x1FFF] = value;
        return;
    }
    if (address == 0x8000) {
        command = value & 0x0F;
        return;
    }
    // Any other address from $8000 up is ignored.
    if (address != 0xA000) return;
    Cpu& cpu = *m.o_cpu;
    switch (command) {
    case 8:
        // The bank is masked to the image and then to six bits, so at most bank 63 shows at $6000.
        romBank6000 = static_cast<uint8_t>((value & prg8kMask) & 0x3F);
        romAt6000 = (value & 0x40) ? 0 : 1;
        // The RAM is writable only when bits 6 and 7 are both set, for example $C0, which also
        // leaves romAt6000 at 0.
        ramEnable = (value & 0xC0) == 0xC0 ? 1 : 0;
        // The bus reads the bank in place; the cartridge RAM keeps its bytes.
        m.o_bus->MapSramWindow(romAt6000 ? cpu.prg.data + ((static_cast<uint32_t>(romBank6000) * 0x2000) & cpu.prg.mask)
                                         : nullptr);
        break;
    case 9: cpu.MapPrg(0x8000, static_cast<uint16_t>(value & prg8kMask), 0x2000); break;
    case 10: cpu.MapPrg(0xA000, static_cast<uint16_t>(value & prg8kMask), 0x2000); break;
    case 11: cpu.MapPrg(0xC000, static_cast<uint16_t>(value & prg8kMask), 0x2000); break;
    case 12: {
        static const int kCodes[4] = {1, 0, 2, 4};  // vertical, horizontal, one-screen $2000, $2400
        m.o_ppu->SetMirroring(kCodes[value & 3]);
        break;
    }
    case 13:
        counterEnable = value & 1;
        // irqEnable is $80 only when bits 7 and 0 are both set, for example $81. $80 alone leaves
        // the counter stopped and the interrupt off.
        irqEnable = (value & 0x81) == 0x81 ? 0x80 : 0;
        // Every write acknowledges.
        Cpu2A03::SetIrqLine(0);
        if (counterEnable) RestartCounter(irqCount, irqCounter);
        break;
    case 14: WriteCountLow(irqCount, irqCounter, value); break;
    case 15: WriteCountHigh(irqCount, irqCounter, value); break;
    default:
        // Commands 0-7 map the 1 KB pattern page at command × $400; for example, command 3 maps
        // $0C00.
        m.o_ppu->MapChr(static_cast<uint16_t>(command * 0x400), static_cast<uint16_t>(value & chr1kMask), 0x400);
        break;
    }
}

void Mapper069::ClockScanline() {
    // The counter runs with the interrupt off; only the line waits for it.
    if (counterEnable && RunDownLine(irqCounter) && irqEnable) Cpu2A03::SetIrqLine(1);
}
