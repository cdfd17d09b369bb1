// The accurate engine: one visible line per call, the processor run one dot
// at a time inside it. Every background pixel is plotted in its own dot and
// every fetch comes at a fixed dot of its 8-dot tile step, so a register
// write acts from the dot after the one in which it lands.
#include <cstring>

#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/trace_banners.h"
#include "host/host.h"
#include "ppu/pattern.h"
#include "ppu/ppu.h"

// The tile of `entry` as 8 pixel values at `position` of bgPixels.
inline void Ppu::DecodeTile(int entry, int position) {
    const uint64_t v = RawRowValues(patternLow[entry], patternHigh[entry]);
    std::memcpy(bgPixels + position, &v, 8);
}

void Ppu::FetchAttribute() {
    if (RenderingOn()) tileAttributes[fetchIndex] = TileAttribute(vramAddress);
}

void Ppu::ComputePatternAddress() {
    if (!RenderingOn()) return;
    bgPatternAddress =
        static_cast<uint16_t>(tileIndices[fetchIndex] * 16 + bgPatternBase + ((vramAddress >> 12) & 7));
}

void Ppu::FetchPatternLow() {
    if (!RenderingOn()) return;
    patternLow[fetchIndex] =
        bgBankSetActive ? ReadChrSplit(bgBankPages, bgPatternAddress) : ReadChr(bgPatternAddress);
}

void Ppu::FetchPatternHigh() {
    if (!RenderingOn()) return;
    const uint16_t address = static_cast<uint16_t>(bgPatternAddress + 8);
    patternHigh[fetchIndex] = bgBankSetActive ? ReadChrSplit(bgBankPages, address) : ReadChr(address);
}

void Ppu::RefreshBackgroundColours() {
    const uint8_t* const palette = bgPalette;
    for (int i = 0; i < 16; ++i) bgColours[i] = colorTable[(palette[(i & 3) ? i : 0] & 0x3F) & greyMask];
    bgColoursStale = false;
}

// The pixels of the columns from runColumn up to `end`, each from
// bgPixels[bgPixelIndex] against what the sprites left in its flag byte.
// Only the processor changes what they depend on, so the pixels of the dots
// between two of its runs are plotted together, before it runs again.
template <typename Pixel>
inline void Ppu::PlotRun(Pixel* row, int end) {
    int x = runColumn;
    if (x >= end) return;
    if (bgColoursStale) RefreshBackgroundColours();
    const uint8_t mask = registers[1];
    uint8_t* const flags = pixelFlags;
    const uint16_t* const colours = bgColours;
    // Column x shows position x + offset of bgPixels.
    const int offset = bgPixelIndex - x;
    const int last = end;
    if ((mask & 0x18) == 0x18) {
        for (; x < last; ++x) {
            const unsigned position = static_cast<unsigned>(x + offset);
            const uint8_t f = flags[x];
            const uint8_t p = bgPixels[position];
            // A value of 0 picks the backdrop, entry 4n.
            const uint16_t colour = colours[p | tileAttributes[position >> 3]];
            if (!f) {
                row[x] = static_cast<Pixel>(colour);
            } else if (p) {
                // Drawn unless a sprite's colour in front of the background
                // is there; sprite 0 hits either way.
                if ((f & 0x0C) != 0x04) row[x] = static_cast<Pixel>(colour);
                if ((f & 0x10) && spriteZeroOnLine && !spriteZeroHit) RecordHit(scanline, x, droppedDots);
            }
        }
    } else {
        const bool sprites = mask & 0x10, background = mask & 0x08;
        for (; x < last; ++x) {
            const unsigned position = static_cast<unsigned>(x + offset);
            uint8_t f = flags[x];
            if (!sprites) {
                // Sprites hidden: whatever a sprite wrote here gives way.
                f = 0;
                flags[x] = 0;
            }
            const uint8_t p = background ? bgPixels[position] : 0;
            if (p) {
                if ((f & 0x0C) != 0x04) row[x] = static_cast<Pixel>(colours[p | tileAttributes[position >> 3]]);
                if ((f & 0x10) && spriteZeroOnLine && !spriteZeroHit) RecordHit(scanline, x, droppedDots);
            } else if (!f) {
                row[x] = static_cast<Pixel>(colours[0]);
            }
        }
    }
    runColumn = x;
    bgPixelIndex = static_cast<uint16_t>(x + offset);
}

// One tile step: 8 pixels and 8 dots, with the fetches of the tile that
// shows two tiles further on. Slot j plots column plotX + j at the start of
// its dot.
template <typename Pixel>
inline void Ppu::StepTile() {
    Cpu& cpu = *dotClock;
    Pixel* row = reinterpret_cast<Pixel*>(lineRow);
    const uint8_t step = tileStep;
    const bool verticalStep = step == 31, lastStep = step == 32;
    if (step == 0) {
        bgPixelIndex = fineX;
        DecodeTile(0, 0);
        DecodeTile(1, 8);
    } else {
        DecodeTile(fetchIndex - 1, 8 * fetchIndex - 8);
    }
    const int x = plotX;
    runColumn = x;
    // The dot of slot j, its pixel plotted before the processor runs in it.
    auto dot = [&](int slot) { cpu.RunDot([&] { PlotRun(row, x + slot + 1); }); };

    // Slot 0: the nametable address from v.
    if (!lastStep) EvaluateSprite();
    if (RenderingOn()) ntFetchAddress = NametableAddress();
    dot(0);
    // Slot 1: the tile number, then the attribute from v after the dot.
    if (RenderingOn()) tileIndices[fetchIndex] = ReadNametable(ntFetchAddress);
    dot(1);
    FetchAttribute();
    // Slot 2.
    dot(2);
    // Slot 3: the vertical step in step 31, the board's hook in step 32,
    // the second sprite test of the step otherwise.
    if (verticalStep) trace::VerticalCounterBanner();
    dot(3);
    if (verticalStep) {
        IncrementY();
        EvaluateSprite();
    } else if (lastStep) {
        if (!clockAtLineEnd) {
            PlotRun(row, x + 4);
            lineBoard->ClockScanline();
        }
    } else {
        EvaluateSprite();
    }
    // Slots 4 to 7: the two pattern planes, fine Y taken from v each time.
    // Step 31's tile is never shown and fetches no pattern.
    if (!verticalStep) ComputePatternAddress();
    dot(4);
    bgBankSetActive = BankSetActive();
    if (!verticalStep) FetchPatternLow();
    dot(5);
    if (!verticalStep) ComputePatternAddress();
    dot(6);
    bgBankSetActive = BankSetActive();
    if (!verticalStep) FetchPatternHigh();
    dot(7);
    PlotRun(row, x + 8);

    if (!lastStep && RenderingOn()) IncrementX();
    plotX += 8;
}

void Ppu::StepTile8() { StepTile<uint8_t>(); }
void Ppu::StepTile16() { StepTile<uint16_t>(); }

template <typename Pixel>
void Ppu::AccurateLine() {
    Cpu& cpu = *dotClock;
    StartLine();

    // Last line's sprites go in first; the background settles against them.
    PlotSprites(nullptr);
    if (scanline == 0 && RenderingOn()) vramAddress = tempAddress;

    // The tile step of the line's pixel width.
    auto step = [this] {
        if constexpr (sizeof(Pixel) == 1)
            StepTile8();
        else
            StepTile16();
    };
    bgBankSetActive = 0;
    tileStep = 0;
    step();
    if (!(registers[1] & 0x02)) FillBackdrop(0, 7);
    ++fetchIndex;
    for (int k = 1; k < 32; ++k) {
        tileStep = static_cast<uint8_t>(k);
        step();
        ++fetchIndex;
    }
    trace::HorizontalCounterBanner();
    CopyHorizontal();
    tileStep = 32;
    step();

    // The sprites found, fetched for the next line one every 8 dots.
    HandOverSprites();
    FetchSprite();
    for (int s = 0; s < 7; ++s) {
        for (int d = 0; d < 8; ++d) cpu.RunDot();
        FetchSprite();
    }

    // Tiles 0 and 1 of the next line.
    fetchIndex = 0;
    if (RenderingOn()) ntFetchAddress = NametableAddress();
    for (int t = 0; t < 2; ++t) {
        cpu.RunDot();
        if (RenderingOn()) tileIndices[fetchIndex] = ReadNametable(ntFetchAddress);
        cpu.RunDot();
        FetchAttribute();
        cpu.RunDot();
        cpu.RunDot();
        ComputePatternAddress();
        cpu.RunDot();
        FetchPatternLow();
        cpu.RunDot();
        ComputePatternAddress();
        cpu.RunDot();
        FetchPatternHigh();
        cpu.RunDot();
        if (RenderingOn()) IncrementX();
        ++fetchIndex;
        if (RenderingOn()) ntFetchAddress = NametableAddress();
    }

    for (int d = 0; d < 4; ++d) cpu.RunDot();
    // Every second NTSC frame drops the last dot of line 0.
    if (scanline == 0 && !cpu.pal) {
        if (oddToggle) cpu.RunDot();
        oddToggle ^= 1;
    } else {
        cpu.RunDot();
    }
    if (clockAtLineEnd) lineBoard->ClockScanline();
}

void Ppu::RunScanlineAccurate() {
    Machine& m = *g_machine;
    dotClock = m.o_cpu;
    lineBoard = m.o_mapper;
    clockAtLineEnd = lineBoard->lineClock == Mapper::kClockAtLineEnd;
    bgBankPages = lineBoard->tallSpriteBackground;
    lineRow = frame->pixels + scanline * frame->pitch;
    // The toggle flips at the end of line 0; set after it, that line was
    // short.
    droppedDots = (!dotClock->pal && scanline > 0 && oddToggle) ? 1 : 0;
    if (frame->depth == 8)
        AccurateLine<uint8_t>();
    else
        AccurateLine<uint16_t>();
}
