#pragma once
#include <cstdint>
#include <cstring>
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
    uint8_t ReadNametable(uint16_t address) const { return nametables[(address >> 10) & 3][address & 0x3FF]; }
    void WritePattern(uint16_t address, uint8_t value);
    uint8_t ReadPattern(uint16_t address) const;
    uint8_t ReadChr(uint16_t address) const;
    uint8_t ReadChrSplit(uint8_t* const* pages, uint16_t address) const;
    // The pattern page that shows `address`.
    const uint8_t* PatternPage(uint16_t address) const { return chrPages[(address >> 10) & 7]; }
    // The page of a board's four-page background set that holds `address`;
    // where it is null, the pattern pages serve instead.
    static const uint8_t* SetPage(uint8_t* const* pages, uint16_t address) { return pages[(address >> 10) & 3]; }
    // The interleaved row word at `address` of `page`.
    static uint16_t PageWord(const uint8_t* page, uint16_t address) {
        const uint8_t* p = page + (address & 0x3FF);
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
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
        const int row = SpriteRowOnLine(scanline, oam.data[oamEvalIndex & oam.mask], LastSpriteRow());
        if (row < 0) {
            oamEvalIndex = static_cast<uint16_t>(oamEvalIndex + 4);
            return;
        }
        TakeSprite(static_cast<int16_t>(row));
    }
    // The row of a sprite with its top at `top` that line `line` shows, or
    // -1 when the sprite is not on the line.
    static int SpriteRowOnLine(int line, uint8_t top, int lastRow) {
        const int16_t row = static_cast<int16_t>(line - top);
        return (row < 0 || row > lastRow) ? -1 : row;
    }
    int LastSpriteRow() const { return (registers[0] & 0x20) ? 15 : 7; }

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
    void IncrementX() { vramAddress = NextTile(vramAddress); }
    // v one tile to the right: past coarse X 31 into the neighbouring
    // nametable.
    static uint16_t NextTile(uint16_t v) {
        return static_cast<uint16_t>((v & 0x1F) != 31 ? v + 1 : v ^ 0x041F);
    }
    // The horizontal bits of t into v, once a line's pixels are done.
    void CopyHorizontal() {
        if (RenderingOn()) vramAddress = static_cast<uint16_t>(vramAddress ^ ((tempAddress ^ vramAddress) & 0x041F));
    }
    // Where the nametable byte of v's tile is.
    uint16_t NametableAddress() const { return NametableAddress(vramAddress); }
    static uint16_t NametableAddress(uint16_t v) { return static_cast<uint16_t>(0x2000 | (v & 0x0FFF)); }
    // The attribute of the tile at v: attributeAddress is set to its byte,
    // and the result is 4 x the tile's palette number. The byte is at
    // $23C0 | nametable | (coarse Y >> 2) << 3 | coarse X >> 2, and the
    // tile's two bits at (coarse Y & 2) * 2 + (coarse X & 2).
    uint8_t TileAttribute(uint16_t v) {
        attributeAddress = static_cast<uint16_t>(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 0x07));
        const unsigned shift = ((v >> 4) & 4) | (v & 2);
        return static_cast<uint8_t>(((ReadNametable(attributeAddress) >> shift) & 3) * 4);
    }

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
    // Scanline engine: fine Y x 2, the row word's offset in a tile.
    uint8_t fetchFineY = 0;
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
    // Both engines. Each visible line starts with no column flagged and no
    // sprite found; at its end the sprites found become the next line's.
    void StartLine() {
        std::memset(pixelFlags, 0, 256);
        plotX = 0;
        spritesFound = 0;
        spriteZeroFound = 0;
        secondaryOamWriteIndex = 0;
        oamEvalIndex = 0;
    }
    void HandOverSprites() {
        spritesToDraw = spritesFound;
        spriteZeroOnLine = spriteZeroFound;
        secondaryOamReadIndex = 0;
        spriteLineWriteIndex = 0;
    }
    // The background fetches of the line read the board's background set
    // while rendering with 8x16 sprites, on a board that has one.
    bool BankSetChosen() const { return bgBankPages && (registers[0] & 0x20); }
    bool BankSetActive() const { return BankSetChosen() && RenderingOn(); }
    // Records the frame's sprite-0 hit at `column` of `line`. Its time, in
    // subcycles from the frame start, counts the dots before the pixel's dot
    // as if every line had 341, less `dropped`, the dots that a short line 0
    // has left out before it.
    void RecordHit(int line, int column, int dropped);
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
    void RefreshBackgroundColours();
    // What a line needs at every dot: the processor's clock, the row it
    // plots into and the board.
    Cpu* dotClock = nullptr;
    uint8_t* lineRow = nullptr;
    Mapper* lineBoard = nullptr;
    bool clockAtLineEnd = false;
    int runColumn = 0;  // the first column of the step not yet plotted
    // The 16 background colours by palette entry, entries 4n the backdrop.
    uint16_t bgColours[16] = {};
    bool bgColoursStale = true;
    // The dots that a short line 0 has left out before the current line.
    int droppedDots = 0;

    // The board's background set of the current line; read while
    // bgBankSetActive is set.
    uint8_t* const* bgBankPages = nullptr;
};
