/*
 * Emulates board 3: writes below $8000 go to the base board, and writes above them bank pattern
 * memory.
 */
#include "cartridge/mapper003.h"

#include "core/machine.h"
#include "ppu/ppu.h"

void Mapper003::Write(uint16_t address, uint8_t value) {
    if (address < 0x8000) {
        Mapper::Write(address, value);
        return;
    }
    g_machine->o_ppu->MapChr(0x0000, static_cast<uint16_t>(value & chr8kMask), 0x2000);
}
