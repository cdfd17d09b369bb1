/*
 * Emulates board 11: Reset shows bank 0 of program and pattern memory, and any write from $8000 up
 * picks both banks at once.
 */
#include "cartridge/mapper011.h"

#include "core/cpu.h"
#include "core/machine.h"
#include "ppu/ppu.h"

void Mapper011::Reset() {
    Machine& m = *g_machine;
    m.o_cpu->MapPrg(0x8000, 0, 0x8000);
    m.o_ppu->MapChr(0, 0, 0x2000);
}

void Mapper011::Write(uint16_t address, uint8_t value) {
    if (address < 0x8000) {
        Mapper::Write(address, value);
        return;
    }
    // Four bits each; the memories' sizes wrap them.
    Machine& m = *g_machine;
    m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & 0x0F), 0x8000);
    // Example: $31 maps program bank 1 and pattern bank 3.
    m.o_ppu->MapChr(0x0000, static_cast<uint16_t>((value >> 4) & 0x0F), 0x2000);
}
