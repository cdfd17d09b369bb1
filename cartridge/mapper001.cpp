/*
 * Emulates board 1. Write collects the low bit of five writes to $8000-$FFFF in shiftValue, stores
 * the result in one of the four boardRegisters, and Apply turns that register into mirroring,
 * pattern or program mappings through the PPU and CPU modules. Apply reads the control register
 * only when a bank register is written. The state section is six bytes: SaveState writes them,
 * ParseState checks them into staged, and LoadState copies them back.
 */
#include "cartridge/mapper001.h"

#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/state_stream.h"
#include "ppu/ppu.h"

Mapper001::Mapper001() {
    LogStep("Mapper #001", "Installing");
}

Mapper001::~Mapper001() {
    LogStep("Mapper #001", "Uninstalling");
}

void Mapper001::Reset() {
    // 0x0C sets control bits 2 and 3, the mode Apply treats as a switchable 16 KB bank at $8000
    // with the last bank at $C000, which matches MapFirstAndLastPrg below; mirroring is not
    // reapplied.
    boardRegisters[0] = 0x0C;
    boardRegisters[1] = boardRegisters[2] = boardRegisters[3] = 0;
    shiftCount = shiftValue = 0;
    g_machine->o_ppu->MapChr(0, 0, 0x2000);
    MapFirstAndLastPrg();
}

void Mapper001::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    if (address < 0x8000) {
        // Cartridge RAM is $6000-$7FFF only, battery or not.
        if (address >= 0x6000) (*m.o_sram)[address & 0x1FFF] = value;
        return;
    }
    // Bit 7 drops any partial sequence and forces the same 16 KB mode bits as reset, without
    // remapping anything.
    if (value & 0x80) {
        shiftCount = 0;
        shiftValue = 0;
        boardRegisters[0] |= 0x0C;
        return;
    }
    if (shiftCount < 4) {
        // Bits arrive lowest first: writes whose bit 0 is 1, 0, 1, 1 leave shiftValue at 0x0D.
        shiftValue = static_cast<uint8_t>(shiftValue | (value & 1) << shiftCount);
        ++shiftCount;
        return;
    }
    // The fifth write's address alone chooses the register.
    const uint8_t v = static_cast<uint8_t>(shiftValue | (value & 1) << 4);
    // Address bits 13-14 pick the register: $8000 gives 0, $A000 gives 1, $C000 gives 2 and $E000
    // gives 3. With 0x0D collected, a fifth write of 0 at $E000 stores 0x0D in register 3.
    const int index = (address >> 13) & 3;
    boardRegisters[index] = v;
    Apply(index, v);
    shiftValue = 0;
    shiftCount = 0;
}

// Only the register written takes effect; the control register's mode bits
// wait for the next program or pattern write.
void Mapper001::Apply(int index, uint8_t v) {
    Machine& m = *g_machine;
    Ppu& ppu = *m.o_ppu;
    Cpu& cpu = *m.o_cpu;
    const uint8_t control = boardRegisters[0];
    switch (index) {
    case 0: {
        static const int kMirroring[4] = {2, 4, 1, 0};
        ppu.SetMirroring(kMirroring[v & 3]);
        break;
    }
    case 1:
        // In 8 KB mode bit 0 is dropped and register 2 is ignored: v = 5 maps 8 KB bank 2 over
        // $0000-$1FFF.
        if (control & 0x10)
            ppu.MapChr(0x0000, static_cast<uint16_t>(v & chr4kMask), 0x1000);
        else
            ppu.MapChr(0x0000, static_cast<uint16_t>((v >> 1) & chr8kMask), 0x2000);
        break;
    case 2:
        if (control & 0x10) ppu.MapChr(0x1000, static_cast<uint16_t>(v & chr4kMask), 0x1000);
        break;
    case 3:
        // With control bit 3 clear, 32 KB mode uses bits 1-3, so v = 0x06 maps 32 KB bank 3.
        // Otherwise bit 2 chooses between switching $8000 with the last bank fixed at $C000, and
        // switching $C000 with bank 0 at $8000.
        if (!(control & 0x08)) {
            cpu.MapPrg(0x8000, static_cast<uint16_t>(((v >> 1) & 7) & prg32kMask), 0x8000);
        } else if (control & 0x04) {
            // All five bits name the bank; the program memory's size wraps it.
            currentBank = static_cast<uint8_t>(v & prg16kMask);
            cpu.MapPrg(0x8000, v, 0x4000);
            cpu.MapPrg(0xC000, static_cast<uint16_t>(m.o_rom->prgPages - 1), 0x4000);
        } else {
            cpu.MapPrg(0xC000, v, 0x4000);
            cpu.MapPrg(0x8000, 0, 0x4000);
        }
        break;
    }
}

uint8_t Mapper001::GetBank(uint16_t address) { return SwitchedOrLastBank(address); }

LabelNode* Mapper001::FillLabel(LabelNode* node, uint16_t address, uint8_t type) {
    return FillNode(node, GetBank(address), address, type);
}

void Mapper001::SaveState(StateWriter& out) {
    out.Byte(shiftCount);
    out.Byte(shiftValue);
    out.Bytes(boardRegisters, 4);
}

bool Mapper001::ParseState(StateReader& in, std::string* reason) {
    in.Bytes(staged, sizeof staged);
    if (in.Short()) return *reason = "the file ends inside the board section", false;
    // Any bit at or above the count is refused: a count of 2 with value 5 gives 5 >> 2 = 1.
    if (staged[0] > 4 || staged[1] >> staged[0])
        return *reason = "the board's shift register holds more bits than it collected", false;
    for (int i = 2; i < 6; ++i)
        if (staged[i] > 0x1F) return *reason = "a board register holds more than 5 bits", false;
    return true;
}

void Mapper001::LoadState() {
    shiftCount = staged[0];
    shiftValue = staged[1];
    for (int i = 0; i < 4; ++i) boardRegisters[i] = staged[2 + i];
}
