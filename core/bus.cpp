/*
 * Handles the accesses that the inline Read and Write in the header pass on: picture registers
 * below $4000, the I/O block at $4000-$401F, the cartridge ranges, and reads of $6000-$7FFF
 * through the SRAM window. Reads of $8000 and up are never handled here, but every write at $2000
 * and up is, so writes to program space reach the mapper. Sprite DMA copies a page of work RAM
 * into the picture unit's OAM and charges the processor for the copy.
 */
#include "core/bus.h"

#include "apu/apu.h"
#include "cartridge/mapper.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "host/input.h"
#include "ppu/ppu.h"

namespace {
// What $8000-$FFFF shows before the CPU module attaches its windows.
uint8_t blankBank[4096];
// All eight windows share one zeroed 4 KB bank, so $8000-$FFFF reads 0 until AttachProgramWindows
// replaces the array.
uint8_t* const blankWindows[8] = {blankBank, blankBank, blankBank, blankBank,
                                  blankBank, blankBank, blankBank, blankBank};
}  // namespace

MultiHardwareController::MultiHardwareController()
    : ram(g_machine->o_ram->data), sram(g_machine->o_sram->data), sramWindow(sram), windows(blankWindows) {
    g_machine->logSink.Print("ss", "Multi-Hardware Controller", ": Installing...");
    g_machine->logSink.Print("s", " OK.\r\n");
}

MultiHardwareController::~MultiHardwareController() {
    g_machine->logSink.Print("ss", "Multi-Hardware Controller", ": Uninstalling...");
    g_machine->logSink.Print("s", " OK.\r\n");
}

uint8_t MultiHardwareController::ReadOther(uint16_t address) {
    if (address < 0x4000) {
        Ppu* ppu = g_machine->o_ppu;
        return ppu ? ppu->ReadRegister(address) : 0;
    }
    if (address < 0x4020) return ReadIo(address);
    if (address < 0x6000) return g_machine->o_mapper->Read(address);
    // Masking with $1FFF maps $6000-$7FFF onto the 8 KB window: $6123 reads offset $0123 and $7FFF
    // reads offset $1FFF.
    return sramWindow[address & 0x1FFF];
}

void MultiHardwareController::WriteOther(uint16_t address, uint8_t value) {
    if (address < 0x4000) {
        if (Ppu* ppu = g_machine->o_ppu) ppu->WriteRegister(address, value);
    } else if (address < 0x4020) {
        WriteIo(address, value);
    } else if (address < 0x5000) {
        g_machine->logSink.Print("swsbs", "Multi-Hardware Controller: WARNING: Bad write at ", address, " ", value, "\r\n");
    } else {
        // Writes from $5000 to $FFFF, including $6000-$7FFF, go to the mapper; this file never
        // writes a cartridge RAM byte itself.
        g_machine->o_mapper->Write(address, value);
    }
}

uint8_t MultiHardwareController::ReadIo(uint16_t address) {
    // The counter runs 48 units per processor cycle, so the division gives whole cycles: a count
    // of 4800 is cycle 100.
    if (address == 0x4015) return static_cast<uint8_t>(g_machine->apu.ReadStatus(Cpu2A03::cycleCount / 48));
    if (address == 0x4016) {
        Input* input = g_machine->o_input;
        return static_cast<uint8_t>((input ? input->ReadSerial() : 0) | 0x40);
    }
    return 0x40;
}

void MultiHardwareController::WriteIo(uint16_t address, uint8_t value) {
    if (address == 0x4014) {
        SpriteDma(value);
    } else if (address == 0x4016) {
        if (Input* input = g_machine->o_input) input->WriteStrobe(value & 1);
    } else if (address <= 0x4017) {
        g_machine->apu.WriteRegister(Cpu2A03::cycleCount / 48, address, value);
    }
}

void MultiHardwareController::SpriteDma(uint8_t page) {
    Ppu* ppu = g_machine->o_ppu;
    if (!ppu) return;
    // A refused DMA copies nothing and charges no time.
    if (ppu->inVblank == 0 && (ppu->registers[1] & 0x18)) {
        if (Cpu2A03::IsTracing())
            g_machine->logSink.Print("s", "\r\nPPU: WARNING: Attempting to perform OAM DMA prior to VBlank without disabling rendering.");
        return;
    }
    // Only the low three bits of the page are used because work RAM is 2 KB: page $0A copies from
    // offset 512, the same as page $02. 24576 units are 512 processor cycles.
    ppu->oam.CopyFrom(*g_machine->o_ram, static_cast<uint32_t>(page & 7) * 256, 0, 256);
    Cpu2A03::AddCycles(24576);
}
