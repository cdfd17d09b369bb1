/*
 * Emulates board 9's latch-switched pattern memory. Write stores four pattern bank registers and
 * the program bank and mirroring. NotifyPpuAddress watches pattern fetch addresses and flips
 * latch0 or latch1 when tile $FD or $FE is read from its half, remapping that half to the bank its
 * new latch state selects. Only the latches and the four bank registers go into a saved state.
 * ParseState reads and checks them into `parsed`, and LoadState copies them in only after a
 * successful parse.
 */
#include "cartridge/mapper009.h"

#include <algorithm>
#include <initializer_list>

#include "core/cpu.h"
#include "core/machine.h"
#include "core/state_stream.h"
#include "ppu/ppu.h"

namespace {
// The values Reset gives latchBanks. ParseState accepts these even where chr4kMask would not
// produce them.
const uint16_t kResetBanks[4] = {0, 4, 0, 0};
}

Mapper009::Mapper009() {
    LogStep("Mapper #009", "Installing");
    watchesPatternFetches = true;
}

Mapper009::~Mapper009() {
    LogStep("Mapper #009", "Uninstalling");
}

void Mapper009::Reset() {
    Machine& m = *g_machine;
    Cpu& cpu = *m.o_cpu;
    // The last three 8 KB banks at $A000-$FFFF.
    cpu.MapPrg(0x8000, 0, 0x2000);
    // Assumes prg8kMask + 1 is the count of 8 KB banks. With 16 banks (mask 15), $A000, $C000 and
    // $E000 get banks 13, 14 and 15.
    cpu.MapPrg(0xA000, static_cast<uint16_t>(prg8kMask - 2), 0x2000);
    cpu.MapPrg(0xC000, static_cast<uint16_t>(prg8kMask - 1), 0x2000);
    cpu.MapPrg(0xE000, prg8kMask, 0x2000);
    // Both latches at $FE select latchBanks[1] (4) for $0000 and latchBanks[3] (0) for $1000,
    // which is what the two MapChr calls below show.
    latch0 = latch1 = 0xFE;
    for (int i = 0; i < 4; ++i) latchBanks[i] = kResetBanks[i];
    m.o_ppu->MapChr(0x0000, 4, 0x1000);
    m.o_ppu->MapChr(0x1000, 0, 0x1000);
}

// The board has no cartridge RAM write.
void Mapper009::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    Ppu& ppu = *m.o_ppu;
    const uint16_t bank = static_cast<uint16_t>(value & chr4kMask);
    switch (address & 0xF000) {
    case 0xA000:
        m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg8kMask), 0x2000);
        break;
    case 0xB000:
        latchBanks[0] = bank;
        // A register is always stored, but it reaches the picture unit only if its latch state is
        // the current one; otherwise it waits for the next flip.
        if (latch0 == 0xFD) ppu.MapChr(0x0000, bank, 0x1000);
        break;
    case 0xC000:
        latchBanks[1] = bank;
        if (latch0 == 0xFE) ppu.MapChr(0x0000, bank, 0x1000);
        break;
    case 0xD000:
        latchBanks[2] = bank;
        if (latch1 == 0xFD) ppu.MapChr(0x1000, bank, 0x1000);
        break;
    case 0xE000:
        latchBanks[3] = bank;
        if (latch1 == 0xFE) ppu.MapChr(0x1000, bank, 0x1000);
        break;
    case 0xF000:
        // Bit 0 set gives mirroring code 0, clear gives code 1.
        ppu.SetMirroring((value & 1) ? 0 : 1);
        break;
    default:
        break;
    }
}

// Every byte of tiles $FD and $FE counts; a latch already in the requested
// state does not remap.
void Mapper009::NotifyPpuAddress(uint16_t* address) {
    if (!address) return;
    Ppu& ppu = *g_machine->o_ppu;
    // The mask keeps the half bit and the tile number and drops the byte within the tile. For
    // example, $0FD8 becomes $0FD0, so any of the 16 bytes of tile $FD in the low half sets
    // latch0.
    switch (*address & 0x1FF0) {
    case 0x0FD0:
        if (latch0 == 0xFD) return;
        latch0 = 0xFD;
        ppu.MapChr(0x0000, latchBanks[0], 0x1000);
        break;
    case 0x0FE0:
        if (latch0 == 0xFE) return;
        latch0 = 0xFE;
        ppu.MapChr(0x0000, latchBanks[1], 0x1000);
        break;
    case 0x1FD0:
        if (latch1 == 0xFD) return;
        latch1 = 0xFD;
        ppu.MapChr(0x1000, latchBanks[2], 0x1000);
        break;
    case 0x1FE0:
        if (latch1 == 0xFE) return;
        latch1 = 0xFE;
        ppu.MapChr(0x1000, latchBanks[3], 0x1000);
        break;
    default:
        break;
    }
}

void Mapper009::SaveState(StateWriter& out) {
    out.Word(latch0);
    out.Word(latch1);
    for (uint16_t bank : latchBanks) out.Word(bank);
}

bool Mapper009::ParseState(StateReader& in, std::string* reason) {
    SavedRegisters& r = parsed;
    r.latch0 = in.Word();
    r.latch1 = in.Word();
    for (uint16_t& bank : r.latchBanks) bank = in.Word();
    // Short is checked once after all six reads, before any value is trusted.
    if (in.Short()) return *reason = "the file ends inside the board section", false;
    for (uint16_t latch : {r.latch0, r.latch1})
        if (latch != 0xFD && latch != 0xFE) return *reason = "a board latch is neither $FD nor $FE", false;
    // A write stores one byte masked to the image; reset stores its own.
    for (int i = 0; i < 4; ++i) {
        const uint16_t bank = r.latchBanks[i];
        // A bank passes if it equals its reset value, or if it fits a byte and chr4kMask leaves it
        // unchanged. For example, with a mask of $1F, $25 fails unless it is a reset value.
        if (bank != kResetBanks[i] && (bank > 0xFF || (bank & chr4kMask) != bank))
            return *reason = "a board pattern bank is out of range", false;
    }
    return true;
}

void Mapper009::LoadState() {
    const SavedRegisters& r = parsed;
    latch0 = r.latch0;
    latch1 = r.latch1;
    // Only the registers are copied; no pattern page is remapped here.
    std::copy(r.latchBanks, r.latchBanks + 4, latchBanks);
}
