/*
 * Emulates board 71: writes from $C000 up pick the 16 KB bank at $8000, and writes to $9000-$9FFF
 * pick the one-screen page. The bank is kept in currentBank, and GetBank and FillLabel use it to
 * label addresses.
 */
#include "cartridge/mapper071.h"

#include "core/cpu.h"
#include "core/machine.h"
#include "ppu/ppu.h"

Mapper071::Mapper071() {
    LogStep("Mapper #071", "Installing");
}

Mapper071::~Mapper071() {
    LogStep("Mapper #071", "Uninstalling");
}

void Mapper071::Reset() {
    currentBank = 0;
    MapFirstAndLastPrg();
}

// The board has no cartridge RAM write.
void Mapper071::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    if (address >= 0xC000) {
        currentBank = static_cast<uint8_t>(value & prg16kMask);
        m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg16kMask), 0x4000);
    } else if ((address & 0xF000) == 0x9000) {
        // Bit 4 set gives code 2 (the $2000 page), clear gives code 4 (the $2400 page), the
        // reverse of board 7's bit.
        m.o_ppu->SetMirroring((value & 0x10) ? 2 : 4);
    }
}

// The choice between currentBank and the fixed bank is made by SwitchedOrLastBank from the
// address.
uint8_t Mapper071::GetBank(uint16_t address) { return SwitchedOrLastBank(address); }

LabelNode* Mapper071::FillLabel(LabelNode* node, uint16_t address, uint8_t type) {
    return FillNode(node, GetBank(address), address, type);
}
