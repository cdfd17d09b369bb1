// The scanline engine: one visible line per call, rendered before the
// processor runs the line's dots.
#include <cstring>

#include "cartridge/mapper.h"
#include "core/machine.h"
#include "host/host.h"
#include "ppu/ppu.h"

void Ppu::IncrementY() {
    if (!RenderingOn()) return;
    if ((vramAddress & 0x7000) != 0x7000) {
        vramAddress = static_cast<uint16_t>(vramAddress + 0x1000);
        return;
    }
    vramAddress &= 0x0FFF;
    const int coarseY = (vramAddress >> 5) & 31;
    if (coarseY == 29) {
        vramAddress = static_cast<uint16_t>((vramAddress & ~0x03E0) ^ 0x0800);
    } else if (coarseY == 31) {
        vramAddress = static_cast<uint16_t>(vramAddress & ~0x03E0);
    } else {
        vramAddress = static_cast<uint16_t>(vramAddress + 0x20);
    }
}

// The 33 tiles of the line starting at v, which ends 33 tiles on.
void Ppu::FetchTiles() {
    uint16_t v = vramAddress;
    tileCacheKey = v;
    tileCacheInvalid = 0;
    for (int k = 0; k < 33; ++k) {
        tileIndices[k] = static_cast<uint16_t>(ReadNametable(NametableAddress(v)) * 16);
        tileAttributes[k] = TileAttribute(v);
        v = NextTile(v);
    }
    vramAddress = v;
}

// The background row word at interleaved address `address`.
inline uint16_t Ppu::BackgroundWord(uint16_t address) const {
    const uint8_t* page = bgBankSetActive ? SetPage(bgBankPages, address) : nullptr;
    if (!page) page = PatternPage(address);
    return PageWord(page, address);
}

// `watcher` is the board that watches pattern fetches, or null.
template <bool depth16>
void Ppu::PlotBackground(Mapper* watcher) {
    const uint16_t base = bgBankSetActive ? 0 : static_cast<uint16_t>(bgPatternBase);
    const uint16_t row = fetchFineY;
    uint16_t address = static_cast<uint16_t>(tileIndices[0] | row | base);
    uint16_t word = BackgroundWord(address);
    if (word) {
        if constexpr (depth16)
            DrawFirstTile16(word, tileAttributes[0]);
        else
            DrawFirstTile8(word, tileAttributes[0]);
    }
    if (watcher) watcher->NotifyPpuAddress(&address);
    plotX += 8 - fineX;
    for (int k = 1; k < 33; ++k) {
        address = static_cast<uint16_t>(tileIndices[k] | row | base);
        word = BackgroundWord(address);
        if constexpr (depth16) {
            DrawTile16(word, tileAttributes[k]);
        } else {
            if (word) DrawTile8(word, tileAttributes[k]);
        }
        // After the tile: a latch switch shows from the next tile on.
        if (watcher) watcher->NotifyPpuAddress(&address);
        plotX += 8;
    }
}

void Ppu::PlotSprites(Mapper* watcher) {
    const bool depth16 = frame->depth != 8;
    const uint8_t* slots = spriteLineBuffer.data;
    for (int s = 0; s < spritesToDraw; ++s) {
        const uint8_t* slot = slots + ((s * 8) & spriteLineBuffer.mask);
        const uint8_t attributes = slot[1];
        const int x = slot[2];
        spritePatternAddress = static_cast<uint16_t>(slot[4] | slot[5] << 8);
        if (watcher) watcher->NotifyPpuAddress(&spritePatternAddress);
        const int palette = attributes & 3;
        const int hflip = attributes & 0x40;
        const int behind = attributes & 0x20;
        if (s == 0 && spriteZeroOnLine) {
            if (depth16)
                DrawSpriteZero16(x, scanline, spritePatternAddress, palette, hflip, behind);
            else
                DrawSpriteZero8(x, scanline, spritePatternAddress, palette, hflip, behind);
        } else {
            if (depth16)
                DrawSprite16(x, spritePatternAddress, palette, hflip, behind);
            else
                DrawSprite8(x, spritePatternAddress, palette, hflip, behind);
        }
    }
}

void Ppu::RenderScanline() {
    StartLine();
    const bool rendering = RenderingOn();
    if (rendering) {
        // The 64 tests of the evaluation. An entry off the line only moves
        // the index on, which is done here in a register; the others go
        // through EvaluateSprite.
        const uint8_t* y = oam.data;
        const int line = scanline;
        const int lastRow = LastSpriteRow();
        uint16_t index = oamEvalIndex;
        for (int i = 0; i < 64; ++i) {
            if (SpriteRowOnLine(line, y[index & oam.mask], lastRow) < 0) {
                index = static_cast<uint16_t>(index + 4);
                continue;
            }
            oamEvalIndex = index;
            EvaluateSprite();
            index = oamEvalIndex;
        }
        oamEvalIndex = index;
    }

    Mapper* board = g_machine->o_mapper;
    Mapper* watcher = board && board->watchesPatternFetches ? board : nullptr;
    bgBankPages = board ? board->tallSpriteBackground : nullptr;
    bgBankSetActive = 0;
    // Without a frame bitmap there is nowhere to plot; the line's
    // bookkeeping still runs so that v and the sprites stay in step.
    const bool canPlot = frame != nullptr;

    if (rendering) {
        if (!tileCacheInvalid && ((vramAddress ^ tileCacheKey) & 0x0FFF) == 0) {
            tileCacheKey = vramAddress;
            IncrementX();
        } else {
            FetchTiles();
        }
        fetchFineY = static_cast<uint8_t>(((vramAddress >> 12) & 7) * 2);
        bgBankSetActive = BankSetChosen();
        if ((registers[1] & 0x08) && canPlot) {
            if (frame->depth == 8)
                PlotBackground<false>(watcher);
            else
                PlotBackground<true>(watcher);
        }
        // The flags stay, so sprites in the left column still meet the
        // background that was plotted there.
        if (!(registers[1] & 0x02) && canPlot) FillBackdrop(0, 7);
    }

    if ((registers[1] & 0x10) && spritesToDraw && canPlot) PlotSprites(watcher);

    HandOverSprites();
    if (rendering)
        for (int i = 0; i < spritesFound; ++i) FetchSprite();
}
