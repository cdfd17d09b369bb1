// The background tile plotters of the scanline engine.
#include <cstring>

#include "host/host.h"

// The whole-word merges below put pixel 0 in the lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the plotters assume a little-endian host");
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
        DecodeWordFast(word, decodedPixels);
        lastPatternWord = word;
        decodeCacheValid = true;
    }
    return decodedPixels;
}

namespace {

constexpr uint64_t kLowBits = 0x0101010101010101ull;

// The 8 pixel values of a row, pixel 0 in the lowest byte.
inline uint64_t LoadValues(const uint8_t* values) {
    uint64_t v;
    std::memcpy(&v, values, 8);
    return v;
}

// Spreads 4 bytes over the 16-bit lanes of a word.
inline uint64_t Widen(uint32_t x) {
    return (x & 0xFFull) | (x & 0xFF00ull) << 8 | (x & 0xFF0000ull) << 16 | (x & 0xFF000000ull) << 24;
}

// Stores the opaque pixels of 8 (8-bit) or 4 (16-bit) lanes: `lo` and `hi`
// hold the two bits of each value in the lowest bit of each lane.
template <typename Pixel>
inline void Blend(Pixel* line, uint64_t lo, uint64_t hi, const Pixel* colours) {
    constexpr uint64_t laneMax = sizeof(Pixel) == 1 ? 0xFF : 0xFFFF;
    const uint64_t opaque = lo | hi;
    const uint64_t colour = (lo & ~hi) * colours[1] + (hi & ~lo) * colours[2] + (lo & hi) * colours[3];
    uint64_t old;
    std::memcpy(&old, line, 8);
    old = (old & ~(opaque * laneMax)) | colour;
    std::memcpy(line, &old, 8);
}

}  // namespace

// Opaque pixels and flags are merged as whole words, so a row costs the same
// whatever its transparent pixels.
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
    if (word == 0) {
        // Nothing to plot; the cache still ends up holding the word.
        lastPatternWord = 0;
        std::memset(decodedPixels, 0, sizeof decodedPixels);
        decodeCacheValid = true;
        return;
    }
    // Pixel `first` moves to the lowest byte; the lanes freed above are 0,
    // transparent, so they leave their columns alone.
    const uint64_t values = LoadValues(DecodeCached(word)) >> (8 * first);
    const uint64_t lo = values & kLowBits, hi = (values >> 1) & kLowBits;
    const Pixel colours[4] = {0, static_cast<Pixel>(colorTable[(pal[1] & 0x3F) & greyMask]),
                              static_cast<Pixel>(colorTable[(pal[2] & 0x3F) & greyMask]),
                              static_cast<Pixel>(colorTable[(pal[3] & 0x3F) & greyMask])};
    if constexpr (sizeof(Pixel) == 1) {
        Blend(line, lo, hi, colours);
    } else {
        Blend(line, Widen(static_cast<uint32_t>(lo)), Widen(static_cast<uint32_t>(hi)), colours);
        Blend(line + 4, Widen(static_cast<uint32_t>(lo >> 32)), Widen(static_cast<uint32_t>(hi >> 32)), colours);
    }
    uint64_t f;
    std::memcpy(&f, flags, 8);
    f = (f & ~((lo | hi) * 0xFF)) | lo | hi;
    std::memcpy(flags, &f, 8);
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

namespace {

struct QuadTable {
    uint32_t entries[256];
    QuadTable() {
        for (int b = 0; b < 256; ++b) {
            uint8_t v[8];
            DecodeWord(static_cast<uint16_t>(b << 8), v);
            entries[b] = static_cast<uint32_t>(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24);
        }
    }
};
const QuadTable kQuads;

}  // namespace

void DecodeWordFast(uint16_t word, uint8_t* values) {
    const uint32_t left = kQuads.entries[word >> 8], right = kQuads.entries[word & 0xFF];
    std::memcpy(values, &left, 4);
    std::memcpy(values + 4, &right, 4);
}

namespace {

// A plane byte spread over the low bits of 8 bytes, leftmost pixel first.
struct PlaneTable {
    uint64_t entries[256];
    PlaneTable() {
        for (int b = 0; b < 256; ++b) {
            uint64_t v = 0;
            for (int j = 0; j < 8; ++j) v |= static_cast<uint64_t>((b >> (7 - j)) & 1) << (8 * j);
            entries[b] = v;
        }
    }
};
const PlaneTable kPlanes;

}  // namespace

uint64_t RawRowValues(uint8_t low, uint8_t high) { return kPlanes.entries[low] | kPlanes.entries[high] << 1; }
