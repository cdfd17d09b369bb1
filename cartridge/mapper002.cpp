/*
 * Emulates board 2, which keeps currentBank equal to the 16 KB bank mapped at $8000 so GetBank and
 * FillLabel can report it, while the last bank stays where MapFirstAndLastPrg put it.
 */
#include "cartridge/mapper002.h"

#include "core/cpu.h"
#include "core/machine.h"

Mapper002::Mapper002() : Mapper(kSramFileWithBattery) {
    LogStep("Mapper #002", "Installing");
}

Mapper002::~Mapper002() {
    LogStep("Mapper #002", "Uninstalling");
}

void Mapper002::Reset() {
    currentBank = 0;
    MapFirstAndLastPrg();
}

void Mapper002::Write(uint16_t address, uint8_t value) {
    if (address < 0x8000) {
        Mapper::Write(address, value);
        return;
    }
    // With prg16kMask 7, value 0x13 selects bank 3.
    currentBank = static_cast<uint8_t>(value & prg16kMask);
    g_machine->o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg16kMask), 0x4000);
}

uint8_t Mapper002::GetBank(uint16_t address) { return SwitchedOrLastBank(address); }

LabelNode* Mapper002::FillLabel(LabelNode* node, uint16_t address, uint8_t type) {
    return FillNode(node, GetBank(address), address, type);
}
