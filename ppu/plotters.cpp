// The background tile plotters of the scanline engine.
#include <cstring>

#include "host/host.h"
#include "ppu/pattern.h"
#include "ppu/ppu.h"

namespace {

inline void Store8x8(uint8_t* p, uint8_t value) {
    const uint32_t four = value * 0x01010101u;
    std::memcpy(p, &four, 4);
    std::memcpy(p + 4, &four, 4);
}

inline void Store8x16(uint16_t* p, uint16_t value) {
    const uint32_t two = value * 0x00010001u;
    for (int i = 0; i < 8; i += 2) std::memcpy(p + i, &two, 4);
}

inline void StoreSolid(uint8_t* p, uint8_t colour) { Store8x8(p, colour); }
inline void StoreSolid(uint16_t* p, uint16_t colour) { Store8x16(p, colour); }

}  // namespace

const uint8_t* Ppu::DecodeCached(uint16_t word) {
    if (!decodeCacheValid || word != lastPatternWord) {
        DecodeWord(word, decodedPixels);
        lastPatternWord = word;
        decodeCacheValid = true;
    }
    return decodedPixels;
}

template <typename Pixel>
void Ppu::PlotTile(uint16_t word, int paletteBase, int first, bool solidPath) {
    Pixel* line = reinterpret_cast<Pixel*>(frame->pixels + scanline * frame->pitch) + plotX;
    uint8_t* flags = pixelFlags + plotX;
    const uint8_t* pal = bgPalette + paletteBase;
    if (solidPath && IsSolidWord(word)) {
        StoreSolid(line, static_cast<Pixel>(colorTable[(pal[word & 3] & 0x3F) & greyMask]));
        Store8x8(flags, 1);
        return;
    }
    const uint8_t* values = DecodeCached(word);
    const Pixel colours[4] = {0, static_cast<Pixel>(colorTable[(pal[1] & 0x3F) & greyMask]),
                              static_cast<Pixel>(colorTable[(pal[2] & 0x3F) & greyMask]),
                              static_cast<Pixel>(colorTable[(pal[3] & 0x3F) & greyMask])};
    for (int p = first; p < 8; ++p) {
        const uint8_t v = values[p];
        if (!v) continue;
        line[p - first] = colours[v];
        flags[p - first] = 1;
    }
}

void Ppu::DrawTile8(uint16_t word, int paletteBase) { PlotTile<uint8_t>(word, paletteBase, 0, true); }

void Ppu::DrawTile16(uint16_t word, int paletteBase) { PlotTile<uint16_t>(word, paletteBase, 0, true); }

// The first tile of a line shows its pixels fineX to 7 from plotX on; a
// solid row takes the whole-tile path only when nothing is clipped.
void Ppu::DrawFirstTile8(uint16_t word, int paletteBase) {
    PlotTile<uint8_t>(word, paletteBase, fineX, plotX != 0 || fineX == 0);
}

void Ppu::DrawFirstTile16(uint16_t word, int paletteBase) {
    PlotTile<uint16_t>(word, paletteBase, fineX, plotX != 0 || fineX == 0);
}
