#pragma once
#include <cstdint>
#include <string>

#include "core/memory_block.h"

class Cpu;
class LogSink;
class Mapper;
class StateReader;
class StateWriter;
struct HostBitmap;

// The picture unit's two sections of a state file, as read before they are
// applied: part 0 the memories, part 1 the registers.
struct PpuState {
    uint8_t oam[256];
    uint8_t vram[16384];
    uint8_t oamAddress;
    int32_t scanline;
    uint16_t vramAddress, tempAddress;
    uint8_t fineX, mirroring;
    uint8_t accurateLayout;  // the saving engine's: 1 raw pattern RAM, 0 interleaved
    uint8_t chrRomMapped, writeToggle;
    uint8_t registers[8];
    uint16_t chrPageNumbers[8];
};

// The picture processing unit (log name "PPU"): picture memory, pattern ROM,
// sprite memory, registers $2000-$2007 and the two rendering engines. One
// per run, touched by the emulation thread only.
class Ppu {
public:
    Ppu();
    ~Ppu();
    Ppu(const Ppu&) = delete;
    Ppu& operator=(const Ppu&) = delete;

    // Board services.
    void MapChr(uint16_t address, uint16_t bank, uint32_t size);
    void MapChrPages(uint8_t** pages, uint16_t address, uint16_t bank, uint32_t size);
    void SetMirroring(int code);

    // Save-state sections: part 0 memory (16640 bytes), part 1 registers (55
    // bytes). ParseState reads and checks a part without changing anything
    // (false with the reason when refused); LoadState applies both parts,
    // converting pattern RAM saved under the other engine's layout.
    void SaveState(StateWriter& out, int part) const;
    bool ParseState(StateReader& in, int part, PpuState* state, std::string* reason) const;
    void LoadState(const PpuState& state);

    // Memory services.
    void WriteOam(uint8_t value);
    void WriteNametable(uint16_t address, uint8_t value);
    uint8_t ReadNametable(uint16_t address) const;
    void WritePattern(uint16_t address, uint8_t value);
    uint8_t ReadPattern(uint16_t address) const;
    uint8_t ReadChr(uint16_t address) const;
    uint8_t ReadChrSplit(uint8_t* const* pages, uint16_t address) const;
    void InterleaveChr();
    // Pattern data of `size` bytes from the raw to the interleaved layout,
    // and back.
    static void Interleave(uint8_t* data, uint32_t size);
    static void Deinterleave(uint8_t* data, uint32_t size);

    // Registers, as the memory bus reaches them.
    uint8_t ReadRegister(uint16_t address);
    void WriteRegister(uint16_t address, uint8_t value);

    // Fills columns x0 to x1 (inclusive) of the current line with the
    // backdrop colour.
    void FillBackdrop(int x0, int x1);

    // Sprite evaluation: tests the entry at oamEvalIndex. Inline, since most
    // of the 64 calls per line only step past an entry out of range.
    void EvaluateSprite() {
        if (!RenderingOn()) return;
        const int16_t diff = static_cast<int16_t>(scanline - oam.data[oamEvalIndex & oam.mask]);
        const int16_t height = (registers[0] & 0x20) ? 15 : 7;
        if (diff < 0 || diff > height) {
            oamEvalIndex = static_cast<uint16_t>(oamEvalIndex + 4);
            return;
        }
        TakeSprite(diff);
    }

    // What the frame loops ask of the picture unit, the same for both
    // engines; each engine keeps its own line timing behind it. A frame is
    // StartFrame, then for lines 0-239 RunVisibleLine, the loop's sound
    // sync and FinishVisibleLine; the blank lines each end with
    // FinishBlankLine, vertical blank starts with StartVerticalBlank, and
    // the pre-render line is RunPreRenderLine.
    void StartFrame(HostBitmap* bitmap);
    // Renders line `scanline` and runs its dots and board hooks, up to the
    // point of the loop's sound sync.
    void RunVisibleLine();
    // After the sound sync: a line-end board hook, then the next line.
    void FinishVisibleLine();
    void FinishBlankLine() { ++scanline; }
    void StartVerticalBlank() {
        inVblank = 1;
        registers[2] |= 0x80;
    }
    bool NmiEnabled() const { return (registers[0] & 0x80) != 0; }
    // Clears the status and the frame's sprite-0 hit, then runs the line's
    // 341 dots and its board hook.
    void RunPreRenderLine();
    int Line() const { return scanline; }

    // Scanline engine.
    void RenderScanline();
    void IncrementY();

    // Accurate engine: one line, running the processor dot by dot, and the
    // fetch steps of a tile.
    void RunScanlineAccurate();
    void FetchAttribute();
    void ComputePatternAddress();
    void FetchPatternLow();
    void FetchPatternHigh();
    void IncrementX() {
        if ((vramAddress & 0x1F) == 31)
            vramAddress ^= 0x041F;
        else
            ++vramAddress;
    }
    // The horizontal bits of t into v, once a line's pixels are done.
    void CopyHorizontal() {
        if (RenderingOn()) vramAddress = static_cast<uint16_t>(vramAddress ^ ((tempAddress ^ vramAddress) & 0x041F));
    }
    // Where the nametable byte of v's tile is.
    uint16_t NametableAddress() const { return static_cast<uint16_t>(0x2000 | (vramAddress & 0x0FFF)); }

    // Plotters; the 8 variants write one byte per pixel, the 16 variants two.
    void DrawTile8(uint16_t word, int paletteBase);
    void DrawTile16(uint16_t word, int paletteBase);
    void DrawFirstTile8(uint16_t word, int paletteBase);
    void DrawFirstTile16(uint16_t word, int paletteBase);
    void DrawSpriteZero8(int x, int row, uint16_t patternAddress, int palette, int hflip, int behind);
    void DrawSpriteZero16(int x, int row, uint16_t patternAddress, int palette, int hflip, int behind);
    void DrawSprite8(int x, uint16_t patternAddress, int palette, int hflip, int behind);
    void DrawSprite16(int x, uint16_t patternAddress, int palette, int hflip, int behind);
    void FetchSprite();

    bool RenderingOn() const { return (registers[1] & 0x18) != 0; }
    // The strict sense used by the register refusals.
    bool Rendering() const { return inVblank == 0 && (registers[1] & 0x18) != 0; }

    // The frame bitmap the plotters write into: row = scanline.
    HostBitmap* frame = nullptr;

    // Both engines.
    int16_t spriteZeroHit = 0;
    int16_t inVblank = 0;
    int16_t spriteZeroPending = 0;
    int32_t plotX = 0;
    int32_t emphasisOffset = 0;
    uint32_t greyMask = 0xFF;
    int32_t bgPatternBase = 0;
    int32_t spritePatternBase = 0;
    int32_t scanline = 0;
    int32_t spriteZeroTime = 0;
    uint8_t fineX = 0;
    uint16_t vramAddress = 0;
    uint16_t tempAddress = 0;
    uint8_t secondaryOamReadIndex = 0;
    uint8_t spriteLineWriteIndex = 0;
    uint8_t readBuffer = 0;
    uint8_t spritesFound = 0;
    uint8_t spritesToDraw = 0;
    uint8_t spriteZeroFound = 0;
    uint8_t spriteZeroOnLine = 0;
    uint8_t oamAddress = 0;
    uint8_t pixelFlags[264] = {};
    uint8_t* chrPages[8] = {};
    uint16_t chrPageNumbers[8] = {};
    int16_t chrRomMapped = 0;
    // Fetch scratch, written and read within one fetch.
    uint8_t fetchCoarseX = 0;
    uint8_t fetchCoarseY = 0;  // the attribute row offset in the scanline engine
    uint8_t fetchFineY = 0;    // fine Y x 2 in the scanline engine
    uint8_t fetchAttributeShift = 0;
    uint8_t mirroring = 0;
    uint8_t* nametables[4] = {};
    // Bit i set: nametable i shows pattern ROM, so writes to it are dropped.
    // Cleared by SetMirroring.
    uint8_t readOnlyNametables = 0;
    int16_t writeToggle = 0;
    uint8_t registers[8] = {};
    uint16_t attributeAddress = 0;
    uint16_t spritePatternAddress = 0;
    uint8_t tileAttributes[35] = {};
    uint16_t tileIndices[35] = {};  // x 16 in the scanline engine, plain in the accurate one
    uint8_t* bgPalette = nullptr;
    uint8_t* spritePalette = nullptr;
    const uint16_t* colorTable = nullptr;
    uint16_t secondaryOamWriteIndex = 0;
    uint16_t oamEvalIndex = 0;
    bool accuracy = false;
    int16_t bgBankSetActive = 0;
    MemoryBlock vram, chrRom, oam, secondaryOam, spriteLineBuffer;

    // Scanline engine: the tile cache and the plotters' decode cache.
    uint16_t tileCacheKey = 0;
    int16_t tileCacheInvalid = 1;
    uint16_t lastPatternWord = 0;
    uint8_t decodedPixels[8] = {};

    // Accurate engine: the line's background pixels, the per-tile fetches
    // and the odd-frame toggle.
    uint8_t bgPixels[272] = {};
    uint16_t ntFetchAddress = 0;
    uint16_t bgPatternAddress = 0;
    uint8_t patternLow[35] = {};
    uint8_t patternHigh[35] = {};
    uint16_t bgPixelIndex = 0;
    uint8_t fetchIndex = 0;
    uint8_t tileStep = 0;
    int16_t oddToggle = 1;

    // The picture unit's writes that change a background colour call this:
    // $2001, the palette, a state load, and the frame start for the colour
    // table itself.
    void BackgroundColoursChanged() { bgColoursStale = true; }

private:
    void TakeSprite(int16_t diff);
    void PlotSprites(Mapper* watcher);
    bool SpriteRow(uint16_t patternAddress, uint8_t* values) const;
    template <typename Pixel, bool zero>
    void PlotSprite(int x, int row, uint16_t patternAddress, int palette, int hflip, int behind);

    // Scanline engine.
    void RunScanlineLine();
    void FetchTiles();
    uint16_t BackgroundWord(uint16_t address) const;
    template <bool depth16>
    void PlotBackground(Mapper* watcher);
    const uint8_t* DecodeCached(uint16_t word);
    template <typename Pixel>
    void PlotTile(uint16_t word, int paletteBase, int first, bool solidPath);
    bool decodeCacheValid = false;  // the decode cache is empty until the first decode

    // Accurate engine. The tile step of 8 dots exists once per pixel width;
    // it runs inside a line only.
    void StepTile8();
    void StepTile16();
    template <typename Pixel>
    void AccurateLine();
    template <typename Pixel>
    void StepTile();
    template <typename Pixel>
    void PlotRun(Pixel* row, int end);
    void DecodeTile(int entry, int position);
    void RecordHit(int x);
    void RefreshBackgroundColours();
    bool BankSetActive() const {
        return bgBankPages && (registers[0] & 0x20) && RenderingOn();
    }
    // What a line needs at every dot: the processor's clock, the row it
    // plots into, the board and the hit time of column 0.
    Cpu* dotClock = nullptr;
    uint8_t* lineRow = nullptr;
    Mapper* lineBoard = nullptr;
    bool clockAtLineEnd = false;
    int runColumn = 0;  // the first column of the step not yet plotted
    // The 16 background colours by palette entry, entries 4n the backdrop.
    uint16_t bgColours[16] = {};
    bool bgColoursStale = true;
    int32_t hitTimeBase = 0;
    int32_t dotLength = 16;

    // The board's background set of the current line; read while
    // bgBankSetActive is set.
    uint8_t* const* bgBankPages = nullptr;
};
