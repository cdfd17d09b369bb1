/*
 * Emulates board 34 in both of its layouts. Any write from $8000 up picks a 32 KB program bank.
 * Writes to $6000-$7FFF always go to cartridge RAM, and the last three of those addresses also act
 * as registers. Writes below $6000 are dropped.
 */
#include "cartridge/mapper034.h"

#include "core/cpu.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "ppu/ppu.h"

Mapper034::Mapper034() {
    LogStep("Mapper #034", "Installing");
}

Mapper034::~Mapper034() {
    LogStep("Mapper #034", "Uninstalling");
}

void Mapper034::Reset() {
    Machine& m = *g_machine;
    m.o_cpu->MapPrg(0x8000, 0, 0x8000);
    m.o_ppu->MapChr(0, 0, 0x2000);
}

void Mapper034::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    if (address >= 0x8000) {
        m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg32kMask), 0x8000);
        return;
    }
    // Cartridge RAM is $6000-$7FFF only, battery or not.
    if (address < 0x6000) return;
    (*m.o_sram)[address & 0x1FFF] = value;
    switch (address) {
    // Same effect as a write at $8000 or above.
    case 0x7FFD: m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg32kMask), 0x8000); break;
    case 0x7FFE: m.o_ppu->MapChr(0x0000, static_cast<uint16_t>(value & chr4kMask), 0x1000); break;
    case 0x7FFF: m.o_ppu->MapChr(0x1000, static_cast<uint16_t>(value & chr4kMask), 0x1000); break;
    default: break;
    }
}
