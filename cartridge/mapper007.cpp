/*
 * Emulates board 7, whose single register takes any write from $8000 up. Each write swaps the
 * whole 32 KB program window and picks which nametable page every screen shows. It also records
 * the bank in currentBank, which GetBank and FillLabel read back. Writes below $8000 go to the
 * base Mapper.
 */
#include "cartridge/mapper007.h"

#include "core/cpu.h"
#include "core/machine.h"
#include "ppu/ppu.h"

Mapper007::Mapper007() {
    LogStep("Mapper #007", "Installing");
}

Mapper007::~Mapper007() {
    LogStep("Mapper #007", "Uninstalling");
}

// Pattern pages and mirroring stay as the image set them up.
void Mapper007::Reset() {
    g_machine->o_cpu->MapPrg(0x8000, 0, 0x8000);
    currentBank = 0;
}

void Mapper007::Write(uint16_t address, uint8_t value) {
    if (address < 0x8000) {
        Mapper::Write(address, value);
        return;
    }
    Machine& m = *g_machine;
    // Example: with prg32kMask 7, the value $13 selects bank 3, and bit 4 chooses mirroring code 4
    // (the $2400 page); with bit 4 clear it is code 2 (the $2000 page).
    currentBank = static_cast<uint8_t>(value & prg32kMask);
    m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg32kMask), 0x8000);
    m.o_ppu->SetMirroring((value & 0x10) ? 4 : 2);
}

// One bank covers the whole of $8000-$FFFF.
uint8_t Mapper007::GetBank(uint16_t) { return currentBank; }

LabelNode* Mapper007::FillLabel(LabelNode* node, uint16_t address, uint8_t type) {
    return FillNode(node, GetBank(address), address, type);
}
