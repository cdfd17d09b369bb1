/*
 * Emulates board 68. Write maps four 2 KB pattern banks and the $8000 program bank, and its
 * nametable registers lead to UpdateNametables. That method either sets one of four RAM mirrorings
 * or shows two 1 KB pattern ROM pages as nametables, marked read-only. With accuracy on, the ROM
 * pages are mapped in place; otherwise de-interleaved copies in ntCopies are shown. The three
 * nametable registers are saved and checked like board 9's, and RestoreNametables rebuilds from
 * them.
 */
#include "cartridge/mapper068.h"

#include <cstring>

#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/state_stream.h"
#include "ppu/ppu.h"

Mapper068::Mapper068() {
    LogStep("Mapper #068", "Installing");
}

Mapper068::~Mapper068() {
    LogStep("Mapper #068", "Uninstalling");
}

// Pattern pages and nametables stay as they are.
void Mapper068::Reset() {
    // Only the registers are cleared; UpdateNametables is not called, so the nametables seen stay
    // as they were.
    ntRomEnable = ntMirroring = 0;
    ntBanks[0] = ntBanks[1] = 0;
    MapFirstAndLastPrg();
}

// The board has no cartridge RAM write.
void Mapper068::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    switch (address) {
    case 0x8000:
    case 0x9000:
    case 0xA000:
    case 0xB000:
        // Shifting the offset right by one turns $8000, $9000, $A000 and $B000 into pattern
        // addresses $0000, $0800, $1000 and $1800.
        m.o_ppu->MapChr(static_cast<uint16_t>((address - 0x8000) >> 1), static_cast<uint16_t>(value & chr2kMask), 0x800);
        break;
    case 0xC000:
    case 0xD000:
        // Bit 12 separates the two registers: $C000 writes ntBanks[0] and $D000 writes ntBanks[1].
        ntBanks[(address >> 12) & 1] = value;
        UpdateNametables();
        break;
    case 0xE000:
        ntRomEnable = (value >> 4) & 1;
        ntMirroring = value & 3;
        UpdateNametables();
        break;
    case 0xF000:
        m.o_cpu->MapPrg(0x8000, static_cast<uint16_t>(value & prg16kMask), 0x4000);
        break;
    default:
        break;
    }
}

void Mapper068::UpdateNametables() {
    Machine& m = *g_machine;
    Ppu& ppu = *m.o_ppu;
    if (!ntRomEnable) {
        static const int kCodes[4] = {1, 0, 2, 4};  // vertical, horizontal, one-screen $2000, $2400
        ppu.SetMirroring(kCodes[ntMirroring & 3]);
        return;
    }
    // Like every pattern mapping, nothing changes on pattern RAM.
    if (m.o_rom->chrPages == 0) return;
    // The pages lie 128 KB into pattern memory.
    const uint16_t pages[2] = {static_cast<uint16_t>((ntBanks[0] + 0x80) & chr1kMask),
                               static_cast<uint16_t>((ntBanks[1] + 0x80) & chr1kMask)};
    // Row ntMirroring lists, for nametables 0-3, which of the two pages each shows: 0 alternates
    // them, 1 pairs them, and 2 and 3 show only page 0 or only page 1.
    static const uint8_t kLayouts[4][4] = {{0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    const uint8_t* layout = kLayouts[ntMirroring & 3];
    if (ppu.accuracy) {
        for (int i = 0; i < 4; ++i) ppu.MapChrPages(ppu.nametables + i, 0, pages[layout[i]], 0x400);
    } else {
        for (int k = 0; k < 2; ++k) {
            // The byte offset wraps with the ROM's mask, and the copy is then de-interleaved so it
            // reads as raw bytes.
            std::memcpy(ntCopies[k], ppu.chrRom.data + ((static_cast<uint32_t>(pages[k]) * 1024) & ppu.chrRom.mask), 1024);
            Ppu::Deinterleave(ntCopies[k], 1024);
        }
        for (int i = 0; i < 4; ++i) ppu.nametables[i] = ntCopies[layout[i]];
    }
    // ROM: the program's nametable writes are dropped.
    ppu.readOnlyNametables = 0x0F;
    // Flags the tile cache so nametable contents are taken anew.
    ppu.tileCacheInvalid = 1;
}

void Mapper068::RestoreNametables() {
    // ROM nametables, or the loaded mirroring, which may still be the
    // header's (pattern RAM never shows ROM nametables).
    if (ntRomEnable && g_machine->o_rom->chrPages)
        UpdateNametables();
    else
        Mapper::RestoreNametables();
}

void Mapper068::SaveState(StateWriter& out) {
    out.Word(ntRomEnable);
    out.Word(ntMirroring);
    out.Word(ntBanks[0]);
    out.Word(ntBanks[1]);
}

bool Mapper068::ParseState(StateReader& in, std::string* reason) {
    SavedRegisters& r = parsed;
    r.ntRomEnable = in.Word();
    r.ntMirroring = in.Word();
    r.ntBanks[0] = in.Word();
    r.ntBanks[1] = in.Word();
    if (in.Short()) return *reason = "the file ends inside the board section", false;
    // Each field is checked against the range Write can produce: a single bit, two bits, and a
    // byte.
    if (r.ntRomEnable > 1) return *reason = "a board flag is neither 0 nor 1", false;
    if (r.ntMirroring > 3) return *reason = "the board's nametable arrangement is above 3", false;
    if (r.ntBanks[0] > 0xFF || r.ntBanks[1] > 0xFF)
        return *reason = "a board nametable page holds more than a byte", false;
    return true;
}

void Mapper068::LoadState() {
    const SavedRegisters& r = parsed;
    ntRomEnable = r.ntRomEnable;
    ntMirroring = r.ntMirroring;
    ntBanks[0] = r.ntBanks[0];
    ntBanks[1] = r.ntBanks[1];
}
