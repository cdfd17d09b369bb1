#include "ppu/ppu.h"

#include <algorithm>
#include <cstring>

#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "gui/settings.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/host.h"

namespace {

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
    uint16_t w = 0;
    for (int k = 0; k < 8; ++k) w |= static_cast<uint16_t>(((v >> k) & 1) << (2 * k));
    return w;
}

// Gathers the even bits of a word into a byte.
inline uint8_t Gather(uint16_t w) {
    uint8_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<uint8_t>(((w >> (2 * k)) & 1) << k);
    return v;
}

}  // namespace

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
    SetMirroring(rom.mirroring <= 3 ? rom.mirroring : 0);
    {
        SettingsAccess settings;
        accuracy = settings.Read(keys::kAccuracy);
    }
    if (accuracy) {
        // The per-tile engine is not built yet.
        m.logSink.Print("s", "\r\nPPU: WARNING: The accurate engine is not available; using the scanline engine.\r\n");
        accuracy = false;
    }
    if (rom.chrPages) {
        m.o_rom->Read(chrRom.data, 16 + static_cast<uint32_t>(rom.prgPages) * 16384, chrRom.size);
        if (!accuracy) InterleaveChr();
        chrRomMapped = 1;
        for (int i = 0; i < 8; ++i) {
            chrPageNumbers[i] = static_cast<uint16_t>(i);
            chrPages[i] = chrRom.data + ((static_cast<uint32_t>(i) * 1024) & chrRom.mask);
        }
    } else {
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

void Ppu::SetMirroring(int code) {
    if (code < 0 || code > 4) code = 0;
    mirroring = static_cast<uint8_t>(code);
    tileCacheInvalid = 1;
    for (int i = 0; i < 4; ++i) nametables[i] = vram.data + (kMirrorOffsets[code][i] & vram.mask);
}

void Ppu::InterleaveChr() {
    for (uint32_t tile = 0; tile + 16 <= chrRom.size; tile += 16) {
        uint16_t words[8];
        for (int r = 0; r < 8; ++r) {
            uint8_t low = chrRom.data[tile + r];
            uint8_t high = chrRom.data[tile + 8 + r];
            words[r] = static_cast<uint16_t>(Spread(low) | Spread(high) << 1);
        }
        for (int r = 0; r < 8; ++r) {
            chrRom.data[tile + 2 * r] = static_cast<uint8_t>(words[r]);
            chrRom.data[tile + 2 * r + 1] = static_cast<uint8_t>(words[r] >> 8);
        }
    }
}

void Ppu::WriteOam(uint8_t value) {
    oam.data[oamAddress] = value;
    ++oamAddress;
}

void Ppu::WriteNametable(uint16_t address, uint8_t value) {
    nametables[(address >> 10) & 3][address & 0x3FF] = value;
}

uint8_t Ppu::ReadNametable(uint16_t address) const {
    return nametables[(address >> 10) & 3][address & 0x3FF];
}

uint8_t Ppu::ReadChr(uint16_t address) const {
    if (chrRomMapped) return chrPages[(address >> 10) & 7][address & 0x3FF];
    return vram.data[address & vram.mask];
}

uint8_t Ppu::ReadChrSplit(uint8_t* const* pages, uint16_t address) const {
    const uint8_t* page = pages[(address >> 10) & 3];
    return page ? page[address & 0x3FF] : ReadChr(address);
}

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
    uint32_t w = RowWord(address);
    const uint8_t* p = chrRomMapped ? chrPages[(w >> 10) & 7] + (w & 0x3FF) : vram.data + w;
    uint16_t word = static_cast<uint16_t>(p[0] | p[1] << 8);
    return Gather(static_cast<uint16_t>((address & 8) ? word >> 1 : word));
}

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

void Ppu::SaveState(LogSink* sink, int part) {
    if (part == 0) {
        oam.Dump(sink, "", 0, 256, 0);
        vram.Dump(sink, "", 0, 16384, 0);
        return;
    }
    if (part != 1) return;
    uint8_t b[55];
    size_t n = 0;
    auto put8 = [&](uint32_t v) { b[n++] = static_cast<uint8_t>(v); };
    auto put16 = [&](uint32_t v) { put8(v); put8(v >> 8); };
    auto put32 = [&](uint32_t v) { put16(v); put16(v >> 16); };
    put8(oamAddress);
    put32(static_cast<uint32_t>(bgPatternBase));
    put32(static_cast<uint32_t>(spritePatternBase));
    put32(static_cast<uint32_t>(emphasisOffset));
    put32(greyMask);
    put32(static_cast<uint32_t>(scanline));
    put16(vramAddress);
    put16(tempAddress);
    put8(fineX);
    put8(mirroring);
    put8(accuracy ? 1 : 0);
    put8(static_cast<uint32_t>(chrRomMapped));
    put8(static_cast<uint32_t>(writeToggle));
    put8(static_cast<uint32_t>(tileCacheInvalid));
    for (uint8_t r : registers) put8(r);
    for (uint16_t p : chrPageNumbers) put16(p);
    sink->Write(b, n);
}

void Ppu::LoadState(LogSink* sink, int part) {
    if (part == 0) {
        sink->Read(oam.data, 256);
        sink->Read(vram.data, 16384);
        return;
    }
    if (part != 1) return;
    uint8_t b[55];
    size_t have = sink->Read(b, sizeof b);
    size_t n = 0;
    // A short file loads what it holds; the rest keeps its values.
    auto get = [&](size_t bytes, auto& field) {
        if (n + bytes > have) { n += bytes; return; }
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(b[n + i]) << (8 * i);
        n += bytes;
        using T = std::remove_reference_t<decltype(field)>;
        field = static_cast<T>(v);
    };
    uint8_t dropped = 0;
    get(1, oamAddress);
    get(4, bgPatternBase);
    get(4, spritePatternBase);
    get(4, emphasisOffset);
    get(4, greyMask);
    get(4, scanline);
    get(2, vramAddress);
    get(2, tempAddress);
    get(1, fineX);
    get(1, mirroring);
    get(1, dropped);  // the engine is fixed for the run
    get(1, chrRomMapped);
    get(1, writeToggle);
    get(1, tileCacheInvalid);
    for (uint8_t& r : registers) get(1, r);
    for (uint16_t& p : chrPageNumbers) get(2, p);
    // Values this machine never writes are kept in range for the lookups.
    emphasisOffset &= 7 * 64;
    fineX &= 7;
    colorTable = g_colorTable + emphasisOffset;
    if (chrRomMapped && g_machine->o_rom->chrPages) {
        for (int i = 0; i < 8; ++i)
            chrPages[i] = chrRom.data + ((static_cast<uint32_t>(chrPageNumbers[i]) * 1024) & chrRom.mask);
    }
    SetMirroring(mirroring <= 4 ? mirroring : 0);
    tileCacheInvalid = 1;
}
