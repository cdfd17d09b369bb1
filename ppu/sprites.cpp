// Sprite evaluation, the sprite fetch into the line buffer, and the four
// sprite plotters.
#include <cstring>

#include "core/cpu.h"
#include "core/machine.h"
#include "host/graphics.h"
#include "host/host.h"
#include "ppu/pattern.h"
#include "ppu/ppu.h"

// The entry at oamEvalIndex lies on the line: the eighth found is the last
// copied, and a ninth sets the overflow bit without moving on.
void Ppu::TakeSprite(int16_t diff) {
    // e points at the entry's Y byte. The next three bytes are copied, and the fourth slot of the
    // record holds diff in place of Y. Both indices wrap through their buffer masks.
    const uint32_t e = oamEvalIndex;
    if (spritesFound == 8) {
        // The index stays, so the rest of the line keeps finding this one.
        registers[2] |= 0x20;
        return;
    }
    ++spritesFound;
    const uint32_t w = secondaryOamWriteIndex;
    const uint32_t m = secondaryOam.mask;
    secondaryOam.data[w & m] = oam.data[(e + 1) & oam.mask];
    secondaryOam.data[(w + 1) & m] = oam.data[(e + 2) & oam.mask];
    secondaryOam.data[(w + 2) & m] = oam.data[(e + 3) & oam.mask];
    secondaryOam.data[(w + 3) & m] = static_cast<uint8_t>(diff);
    // An index of 0 means OAM entry 0, which marks sprite zero as present on this line.
    if (e == 0) spriteZeroFound = 1;
    secondaryOamWriteIndex = static_cast<uint16_t>(secondaryOamWriteIndex + 4);
    oamEvalIndex = static_cast<uint16_t>(oamEvalIndex + 4);
}

// Each call turns one 4-byte secondaryOam record into an 8-byte spriteLineBuffer slot holding
// tile, attributes, X, row and the low and high address bytes; PlotSprites later reads these slots
// at s * 8. The read index advances by 4 and the write index by 8.
void Ppu::FetchSprite() {
    if (!RenderingOn() || spritesToDraw == 0) return;
    const uint32_t sm = secondaryOam.mask;
    const uint32_t r = secondaryOamReadIndex;
    uint8_t tile = secondaryOam.data[r & sm];
    const uint8_t attributes = secondaryOam.data[(r + 1) & sm];
    const uint8_t x = secondaryOam.data[(r + 2) & sm];
    uint8_t row = secondaryOam.data[(r + 3) & sm];
    const bool tall = (registers[0] & 0x20) != 0;
    // Vertical flip mirrors the row; for example, row 2 of an 8x16 sprite becomes 13.
    if (attributes & 0x80) row ^= tall ? 15 : 7;
    // In the fast engine the row offset is doubled to fit the word layout that SpriteRow reads
    // through PageWord. The accurate engine reads two plane bytes that lie 8 apart.
    const int shift = accuracy ? 0 : 1;
    uint32_t address;
    if (tall) {
        // In 8x16 mode, bit 0 of the tile picks the table and row bit 3 picks the odd half. For
        // example, tile 0x25 at row 11 gives half 0x25 and address 0x1256 with shift 1, or 0x1253
        // with shift 0.
        const uint8_t half = static_cast<uint8_t>((tile & 0xFE) | ((row >> 3) & 1));
        address = (tile & 1u) * 0x1000u + half * 16u + ((row & 7u) << shift);
        tile = half;
        row &= 7;
    } else {
        // In 8x8 mode, bit 3 of the control register picks the $0000 or $1000 table.
        address = ((registers[0] & 0x08) ? 0x1000u : 0u) + tile * 16u + (static_cast<uint32_t>(row) << shift);
    }
    spritePatternAddress = static_cast<uint16_t>(address);
    const uint32_t bm = spriteLineBuffer.mask;
    const uint32_t s = spriteLineWriteIndex;
    spriteLineBuffer.data[s & bm] = tile;
    spriteLineBuffer.data[(s + 1) & bm] = attributes;
    spriteLineBuffer.data[(s + 2) & bm] = x;
    spriteLineBuffer.data[(s + 3) & bm] = row;
    spriteLineBuffer.data[(s + 4) & bm] = static_cast<uint8_t>(address);
    spriteLineBuffer.data[(s + 5) & bm] = static_cast<uint8_t>(address >> 8);
    spriteLineWriteIndex = static_cast<uint8_t>(spriteLineWriteIndex + 8);
    secondaryOamReadIndex = static_cast<uint8_t>(secondaryOamReadIndex + 4);
}

// One sprite row as 8 pixel values, leftmost first; false when all are 0.
bool Ppu::SpriteRow(uint16_t patternAddress, uint8_t* values) const {
    if (!accuracy) {
        const uint16_t word = PageWord(PatternPage(patternAddress), patternAddress);
        if (word == 0) return false;
        DecodeWordFast(word, values);
        return true;
    }
    const uint8_t lo = ReadChr(patternAddress), hi = ReadChr(static_cast<uint16_t>(patternAddress + 8));
    if ((lo | hi) == 0) return false;
    const uint64_t row = RawRowValues(lo, hi);
    std::memcpy(values, &row, 8);
    return true;
}

void Ppu::RecordHit(int line, int column, int dropped) {
    spriteZeroPending = 1;
    spriteZeroHit = 1;
    spriteZeroTime = (line * 341 + column - dropped) * g_machine->o_cpu->SubcyclesPerDot();
}

// Bit 0x02 of pixelFlags marks a column already claimed by an earlier sprite, so later slots never
// cover it. Bit 0x01 is set elsewhere and decides the hit and whether a behind sprite shows.
template <typename Pixel, bool zero>
void Ppu::PlotSprite(int x, int row, uint16_t patternAddress, int palette, int hflip, int behind) {
    uint8_t values[8];
    if (!SpriteRow(patternAddress, values)) return;
    int j = 0;
    // Left-column clipping skips the first 8 - x pixels; for example, x = 3 starts at j = 5, which
    // is column 8.
    if (!(registers[1] & 0x04) && x < 8) j = 8 - x;
    // Sprite zero stops at column 255; for example, x = 252 gives end = 4.
    const int end = zero ? (256 - x < 8 ? 256 - x : 8) : 8;
    Pixel* line = reinterpret_cast<Pixel*>(frame->pixels + row * frame->pitch);
    const uint8_t* pal = spritePalette + 4 * palette;
    // Horizontal flip works by XOR on the index, so j = 0 reads values[7].
    const int flip = hflip ? 7 : 0;
    for (; j < end; ++j) {
        const uint8_t v = values[j ^ flip];
        if (!v) continue;
        const int column = x + j;
        // Each palette has four entries. The colour passes through greyMask and then the
        // colorTable block chosen by the emphasis bits.
        const uint16_t colour = colorTable[(pal[v] & 0x3F) & greyMask];
        uint8_t& f = pixelFlags[column];
        if (accuracy) {
            // The accurate engine draws its background afterwards and
            // settles the hit itself.
            if constexpr (zero) {
                f |= behind ? 0x1E : 0x16;
                if (behind)
                    g_machine->o_graphics->PutPixel(column, row, colour);
                else
                    line[column] = static_cast<Pixel>(colour);
            } else if (!(f & 0x02)) {
                line[column] = static_cast<Pixel>(colour);
                f |= behind ? 0x0E : 0x06;
            } else {
                f |= 0x02;
            }
            continue;
        }
        if constexpr (zero) {
            // The sprite-zero pixel always claims the column. A behind pixel is drawn only where
            // bit 0x01 is clear, and the hit is recorded only on the first opaque pixel over bit
            // 0x01.
            f |= 0x02;
            if (!behind)
                line[column] = static_cast<Pixel>(colour);
            else if (!(f & 0x01))
                g_machine->o_graphics->PutPixel(column, row, colour);
            // The line is drawn before its dots run, and its times count
            // line 0 whole even where the frame loop shortens it.
            if (!spriteZeroHit && (f & 0x01)) RecordHit(row, column, 0);
        } else if (!behind) {
            if (f & 0x02) continue;
            line[column] = static_cast<Pixel>(colour);
            f |= 0x06;
        } else {
            // A behind sprite draws only where bits 0x01 and 0x02 are both clear, yet it still
            // claims the column, so lower-priority sprites stay hidden there.
            if (!(f & 0x03)) {
                line[column] = static_cast<Pixel>(colour);
                f |= 0x0C;
            }
            f |= 0x02;
        }
    }
}

// The wrappers differ only in pixel width. DrawSprite8 and DrawSprite16 pass the current scanline
// as the row.
void Ppu::DrawSpriteZero8(int x, int row, uint16_t patternAddress, int palette, int hflip, int behind) {
    PlotSprite<uint8_t, true>(x, row, patternAddress, palette, hflip, behind);
}

void Ppu::DrawSpriteZero16(int x, int row, uint16_t patternAddress, int palette, int hflip, int behind) {
    PlotSprite<uint16_t, true>(x, row, patternAddress, palette, hflip, behind);
}

void Ppu::DrawSprite8(int x, uint16_t patternAddress, int palette, int hflip, int behind) {
    PlotSprite<uint8_t, false>(x, scanline, patternAddress, palette, hflip, behind);
}

void Ppu::DrawSprite16(int x, uint16_t patternAddress, int palette, int hflip, int behind) {
    PlotSprite<uint16_t, false>(x, scanline, patternAddress, palette, hflip, behind);
}
