/*
 * Builds the picture unit from the loaded image and serves the boards and memory bus: it loads
 * pattern ROM, maps it in 1 KB pages, points the four nametable slots into vram by mirroring code,
 * and reads and writes pattern memory in either engine's layout. The scanline engine keeps pattern
 * data interleaved (one 16-bit word per row), the accurate engine keeps the raw two-plane layout,
 * and Interleave/Deinterleave convert between them. chrPages, chrPageNumbers and chrRomMapped
 * together decide whether pattern reads go to ROM or to the copy in vram. State is saved in two
 * parts; ParseState checks a part into a PpuState and LoadState then applies it.
 */
#include "ppu/ppu.h"

#include <algorithm>
#include <cstring>

#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "core/state_stream.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/host.h"

namespace {

// Rows are mirroring codes 0-4, columns the four nametable slots; each entry is the slot's base in
// vram, masked with vram.mask when used.
const uint16_t kMirrorOffsets[5][4] = {
    {0x2000, 0x2000, 0x2400, 0x2400},  // horizontal
    {0x2000, 0x2400, 0x2000, 0x2400},  // vertical
    {0x2000, 0x2000, 0x2000, 0x2000},  // one screen, first nametable
    {0x2000, 0x2400, 0x2800, 0x2C00},  // four screens
    {0x2400, 0x2400, 0x2400, 0x2400},  // one screen, second nametable
};

// Interleaved row word offset of raw pattern address a.
inline uint32_t RowWord(uint16_t a) { return (a & 0xFFF0u) + 2u * (a & 7u); }

// Spreads a plane byte over the even bits of a word.
inline uint16_t Spread(uint8_t v) {
    // Bit k goes to bit 2k, e.g. 0x05 gives 0x0011; since plane pixel p sits in bit 7-p, it lands
    // at bit 14-2p, where DecodeWord reads it.
    uint16_t w = 0;
    for (int k = 0; k < 8; ++k) w |= static_cast<uint16_t>(((v >> k) & 1) << (2 * k));
    return w;
}

// Gathers the even bits of a word into a byte.
inline uint8_t Gather(uint16_t w) {
    uint8_t v = 0;
    // Odd bits are ignored, so callers shift the word right by one to gather the high plane.
    for (int k = 0; k < 8; ++k) v |= static_cast<uint8_t>(((w >> (2 * k)) & 1) << k);
    return v;
}

}  // namespace

// vram is allocated before the palette pointers and SetMirroring use it, and accuracy is read
// before the ROM is loaded because it decides the layout.
Ppu::Ppu() {
    Machine& m = *g_machine;
    m.logSink.Print("ss", "PPU", ": Installing...");
    const RomImage& rom = *m.o_rom;
    vram.Allocate(16384);
    chrRom.Allocate(static_cast<uint32_t>(rom.chrPages) * 8192);
    bgPalette = vram.data + 0x3F00;
    spritePalette = vram.data + 0x3F10;
    colorTable = g_colorTable;
    oam.Allocate(256);
    secondaryOam.Allocate(32);
    spriteLineBuffer.Allocate(64);
    // Codes above 3 from the image fall back to 0.
    SetMirroring(rom.mirroring <= 3 ? rom.mirroring : 0);
    {
        SettingsAccess settings;
        accuracy = settings.Read(keys::kAccuracy);
    }
    if (rom.chrPages) {
        // Pattern ROM is read from after 16 bytes and prgPages 16 KB program pages.
        m.o_rom->Read(chrRom.data, 16 + static_cast<uint32_t>(rom.prgPages) * 16384, chrRom.size);
        if (!accuracy) InterleaveChr();
        chrRomMapped = 1;
        for (int i = 0; i < 8; ++i) {
            chrPageNumbers[i] = static_cast<uint16_t>(i);
            chrPages[i] = chrRom.data + ((static_cast<uint32_t>(i) * 1024) & chrRom.mask);
        }
    } else {
        // Without pattern ROM, the pages are the first 8 KB of vram, used as pattern RAM.
        for (int i = 0; i < 8; ++i) {
            chrPageNumbers[i] = static_cast<uint16_t>(i);
            chrPages[i] = vram.data + i * 1024;
        }
        chrRomMapped = 0;
    }
    if (m.o_graphics) frame = m.o_graphics->frame;
    m.logSink.Print("s", " OK.\r\n");
}

Ppu::~Ppu() {
    LogSink& log = g_machine->logSink;
    log.Print("ss", "PPU", ": Uninstalling...");
    log.Print("s", " OK.\r\n");
}

// Example: address $1000, bank 3, size 2048 gives first page 4, two pages numbered 6 and 7, at ROM
// offsets 6144 and 7168; the loop stops after page 7.
void Ppu::MapChr(uint16_t address, uint16_t bank, uint32_t size) {
    if (g_machine->o_rom->chrPages == 0) return;
    if (Cpu2A03::IsTracing())
        g_machine->logSink.Print("sbsws", "PPU: Page ", bank, " swapped at ", address, "\r\n");
    chrRomMapped = 1;
    uint32_t p = (address >> 10) & 7;
    uint32_t n = size >> 10;
    uint16_t number = static_cast<uint16_t>(n * bank);
    uint32_t offset = (static_cast<uint32_t>(bank) * size) & chrRom.mask;
    for (uint32_t i = 0; i < n && p + i < 8; ++i) {
        chrPageNumbers[p + i] = static_cast<uint16_t>(number + i);
        chrPages[p + i] = chrRom.data + ((offset + i * 1024) & chrRom.mask);
    }
}

// The same mapping into a caller's four-page set, such as a board's background set; no page
// numbers are recorded for it.
void Ppu::MapChrPages(uint8_t** pages, uint16_t address, uint16_t bank, uint32_t size) {
    if (g_machine->o_rom->chrPages == 0) return;
    if (Cpu2A03::IsTracing())
        g_machine->logSink.Print("sbsws", "PPU: Page ", bank, " swapped at ", address, "\r\n");
    chrRomMapped = 1;
    uint32_t p = address >> 10;
    uint32_t n = size >> 10;
    uint32_t offset = (static_cast<uint32_t>(bank) * size) & chrRom.mask;
    for (uint32_t i = 0; i < n; ++i) pages[p + i] = chrRom.data + ((offset + i * 1024) & chrRom.mask);
}

// New nametable pointers make any cached tiles stale, and no slot stays read-only.
void Ppu::SetMirroring(int code) {
    if (code < 0 || code > 4) code = 0;
    mirroring = static_cast<uint8_t>(code);
    readOnlyNametables = 0;
    tileCacheInvalid = 1;
    for (int i = 0; i < 4; ++i) nametables[i] = vram.data + (kMirrorOffsets[code][i] & vram.mask);
}

// Each 16-byte tile holds 8 low-plane rows then 8 high-plane rows; the words are built first so
// that writing them in place does not overwrite high-plane bytes still to be read. A tail shorter
// than 16 bytes is left unchanged.
void Ppu::Interleave(uint8_t* data, uint32_t size) {
    for (uint32_t tile = 0; tile + 16 <= size; tile += 16) {
        uint16_t words[8];
        for (int r = 0; r < 8; ++r) {
            uint8_t low = data[tile + r];
            uint8_t high = data[tile + 8 + r];
            words[r] = static_cast<uint16_t>(Spread(low) | Spread(high) << 1);
        }
        for (int r = 0; r < 8; ++r) {
            data[tile + 2 * r] = static_cast<uint8_t>(words[r]);
            data[tile + 2 * r + 1] = static_cast<uint8_t>(words[r] >> 8);
        }
    }
}

// Reverses Interleave tile by tile: even bits give the low plane, odd bits the high plane.
void Ppu::Deinterleave(uint8_t* data, uint32_t size) {
    for (uint32_t tile = 0; tile + 16 <= size; tile += 16) {
        uint8_t planes[16];
        for (int r = 0; r < 8; ++r) {
            uint16_t word = static_cast<uint16_t>(data[tile + 2 * r] | data[tile + 2 * r + 1] << 8);
            planes[r] = Gather(word);
            planes[8 + r] = Gather(static_cast<uint16_t>(word >> 1));
        }
        std::memcpy(data + tile, planes, sizeof planes);
    }
}

void Ppu::InterleaveChr() { Interleave(chrRom.data, chrRom.size); }

// oamAddress is 8-bit, so 255 wraps to 0 and writes stay in the 256 bytes.
void Ppu::WriteOam(uint8_t value) {
    oam.data[oamAddress] = value;
    ++oamAddress;
}

// Address bits 10-11 pick the slot.
void Ppu::WriteNametable(uint16_t address, uint8_t value) {
    const int table = (address >> 10) & 3;
    if ((readOnlyNametables >> table) & 1) return;
    nametables[table][address & 0x3FF] = value;
}

// Reads the raw layout: a mapped ROM page, or vram when a write has switched to the copy.
uint8_t Ppu::ReadChr(uint16_t address) const {
    if (chrRomMapped) return chrPages[(address >> 10) & 7][address & 0x3FF];
    return vram.data[address & vram.mask];
}

// A null page in the set falls back to the ordinary pattern pages.
uint8_t Ppu::ReadChrSplit(uint8_t* const* pages, uint16_t address) const {
    const uint8_t* page = SetPage(pages, address);
    return page ? page[address & 0x3FF] : ReadChr(address);
}

// After a write, reads come from vram until MapChr sets chrRomMapped again.
void Ppu::WritePattern(uint16_t address, uint8_t value) {
    address &= 0x1FFF;
    chrRomMapped = 0;
    if (g_machine->o_rom->chrPages > 0) {
        // The program gets an alterable copy of the pages it sees.
        for (uint32_t i = 0; i < 8; ++i)
            vram.CopyFrom(chrRom, (static_cast<uint32_t>(chrPageNumbers[i]) * 1024) & chrRom.mask, i * 1024, 1024);
    }
    if (accuracy) {
        vram.data[address] = value;
        return;
    }
    // Example: $001B is tile 1, row 3, high plane: RowWord gives $10 + 6 = $16, plane 1, mask
    // $AAAA, and the value is spread to the odd bits.
    uint32_t w = RowWord(address);
    uint16_t word = static_cast<uint16_t>(vram.data[w] | vram.data[w + 1] << 8);
    int plane = (address & 8) ? 1 : 0;
    uint16_t planeMask = static_cast<uint16_t>(0x5555 << plane);
    word = static_cast<uint16_t>((word & ~planeMask) | (Spread(value) << plane));
    vram.data[w] = static_cast<uint8_t>(word);
    vram.data[w + 1] = static_cast<uint8_t>(word >> 8);
}

uint8_t Ppu::ReadPattern(uint16_t address) const {
    address &= 0x1FFF;
    if (accuracy) return ReadChr(address);
    const uint16_t w = static_cast<uint16_t>(RowWord(address));
    // For vram, w & 0x1C00 picks the 1 KB page and PageWord adds the offset within it.
    const uint8_t* page = chrRomMapped ? PatternPage(w) : vram.data + (w & 0x1C00);
    const uint16_t word = PageWord(page, w);
    return Gather(static_cast<uint16_t>((address & 8) ? word >> 1 : word));
}

// x1 is inclusive, hence the + 1; 8-bit bitmaps take the low byte of the colour.
void Ppu::FillBackdrop(int x0, int x1) {
    if (!frame) return;
    uint16_t colour = colorTable[(bgPalette[0] & 0x3F) & greyMask];
    uint8_t* row = frame->pixels + scanline * frame->pitch;
    if (frame->depth == 8) {
        std::memset(row + x0, static_cast<uint8_t>(colour), static_cast<size_t>(x1 - x0 + 1));
    } else {
        uint16_t* p = reinterpret_cast<uint16_t*>(row);
        std::fill(p + x0, p + x1 + 1, colour);
    }
}

// Part 0 writes 256 + 16384 = 16640 bytes; vram goes out in the current engine's layout, which
// part 1 records in the accuracy byte. Other part numbers write nothing.
void Ppu::SaveState(StateWriter& out, int part) const {
    if (part == 0) {
        out.Bytes(oam.data, 256);
        out.Bytes(vram.data, 16384);
        return;
    }
    if (part != 1) return;
    out.Byte(oamAddress);
    out.Long(static_cast<uint32_t>(bgPatternBase));
    out.Long(static_cast<uint32_t>(spritePatternBase));
    out.Long(static_cast<uint32_t>(emphasisOffset));
    out.Long(greyMask);
    out.Long(static_cast<uint32_t>(scanline));
    out.Word(vramAddress);
    out.Word(tempAddress);
    out.Byte(fineX);
    out.Byte(mirroring);
    out.Byte(accuracy ? 1 : 0);
    out.Byte(static_cast<uint8_t>(chrRomMapped));
    out.Byte(static_cast<uint8_t>(writeToggle));
    out.Byte(static_cast<uint8_t>(tileCacheInvalid));
    out.Bytes(registers, 8);
    for (uint16_t page : chrPageNumbers) out.Word(page);
}

// Reads must follow SaveState's order; s is filled as the bytes come, and the stream's Short flag
// is checked once at the end of each part. Unknown parts are accepted untouched.
bool Ppu::ParseState(StateReader& in, int part, PpuState* s, std::string* reason) const {
    if (part == 0) {
        in.Bytes(s->oam, sizeof s->oam);
        in.Bytes(s->vram, sizeof s->vram);
        if (in.Short()) return *reason = "the file ends inside the picture memory", false;
        return true;
    }
    if (part != 1) return true;
    s->oamAddress = in.Byte();
    const uint32_t bgBase = in.Long();
    const uint32_t spriteBase = in.Long();
    // Emphasis and greyscale follow from $2001 and are taken from there.
    (void)in.Long();
    (void)in.Long();
    s->scanline = static_cast<int32_t>(in.Long());
    s->vramAddress = in.Word();
    s->tempAddress = in.Word();
    s->fineX = in.Byte();
    s->mirroring = in.Byte();
    s->accurateLayout = in.Byte();
    s->chrRomMapped = in.Byte();
    s->writeToggle = in.Byte();
    const uint8_t cacheInvalid = in.Byte();
    in.Bytes(s->registers, 8);
    for (uint16_t& page : s->chrPageNumbers) page = in.Word();
    if (in.Short()) return *reason = "the file ends inside the picture registers", false;

    // What no register write, reset or frame can leave behind.
    if (bgBase != static_cast<uint32_t>((s->registers[0] & 0x10) << 8) ||
        spriteBase != static_cast<uint32_t>((s->registers[0] & 0x08) << 9))
        return *reason = "a pattern table base differs from what $2000 selects", false;
    // 0-311 covers the 312 lines of a PAL frame.
    if (s->scanline < 0 || s->scanline > 311) return *reason = "the scanline is out of range", false;
    if (s->tempAddress & 0x8000) return *reason = "the temporary address has bit 15 set", false;
    if (s->mirroring > 4) return *reason = "the mirroring code is above 4", false;
    if (s->accurateLayout > 1 || s->chrRomMapped > 1 || s->writeToggle > 1 || cacheInvalid > 1)
        return *reason = "a picture unit flag is neither 0 nor 1", false;
    if (s->chrRomMapped && !chrRom.size) return *reason = "pattern ROM is mapped on an image without pattern ROM", false;
    // Only bits 5-7 of $2002 may be set.
    if (s->registers[2] & 0x1F) return *reason = "$2002 has bits set that no event sets", false;
    for (int i = 3; i < 8; ++i)
        if (s->registers[i]) return *reason = "an unused register image is not 0", false;
    return true;
}

// Meant for a state whose two parts ParseState has accepted.
void Ppu::LoadState(const PpuState& s) {
    std::memcpy(oam.data, s.oam, 256);
    std::memcpy(vram.data, s.vram, 16384);
    // The palette holds six bits per entry.
    for (int i = 0x3F00; i < 0x3F20; ++i) vram.data[i] &= 0x3F;
    // Only the first 8 KB, the pattern RAM, is converted when the saving engine's layout differs.
    if ((s.accurateLayout != 0) != accuracy) {
        if (accuracy)
            Deinterleave(vram.data, 0x2000);
        else
            Interleave(vram.data, 0x2000);
    }
    oamAddress = s.oamAddress;
    scanline = s.scanline;
    vramAddress = s.vramAddress;
    tempAddress = s.tempAddress;
    fineX = s.fineX & 7;
    mirroring = s.mirroring;
    chrRomMapped = s.chrRomMapped;
    writeToggle = s.writeToggle;
    std::memcpy(registers, s.registers, 8);
    std::memcpy(chrPageNumbers, s.chrPageNumbers, sizeof chrPageNumbers);
    // Derived fields are rebuilt from the registers: e.g. $2001 = $21 gives emphasis 64, selecting
    // the second 64-colour block, and greyMask $F0.
    bgPatternBase = (registers[0] & 0x10) << 8;
    spritePatternBase = (registers[0] & 0x08) << 9;
    greyMask = (registers[1] & 1) ? 0xF0 : 0xFF;
    emphasisOffset = (registers[1] >> 5) * 64;
    colorTable = g_colorTable + emphasisOffset;
    BackgroundColoursChanged();
    // The scanline engine reads pattern ROM through the pages whether or not
    // a write has made the copy in vram the current one, so the pages follow
    // the loaded numbers either way.
    if (chrRom.size) {
        for (int i = 0; i < 8; ++i)
            chrPages[i] = chrRom.data + ((static_cast<uint32_t>(chrPageNumbers[i]) * 1024) & chrRom.mask);
    }
    // Mirroring is stored without SetMirroring being called; the nametable pointers are left to
    // the board.
    g_machine->o_mapper->RestoreNametables();
    tileCacheInvalid = 1;
}
