// The tile and sprite plotters, seen through whole lines of the scanline
// engine and through direct calls where a flag rule is the point.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/cpu.h"
#include "core/state_stream.h"
#include "tests/ppu/ppu_rig.h"

namespace {

TilePixels Solid(int v) { return TilePixels(64, static_cast<uint8_t>(v)); }

// Only pixel `p` of every row is set.
TilePixels Column(int p, int v) {
    TilePixels t(64, 0);
    for (int r = 0; r < 8; ++r) t[r * 8 + p] = static_cast<uint8_t>(v);
    return t;
}

// Pixel p of every row: value (p % 3) + 1, so neighbouring pixels differ.
TilePixels Stripes() {
    TilePixels t(64, 0);
    for (int r = 0; r < 8; ++r)
        for (int p = 0; p < 8; ++p) t[r * 8 + p] = static_cast<uint8_t>(p % 3 + 1);
    return t;
}

enum Tile { kClear = 0, kBg = 1, kSprite = 2, kLeftPixel = 3, kStripes = 4, kRightPixel = 5 };

// A rig with the tiles above, palettes with distinct bytes, and every line
// of nametable 0 showing `tiles` (32 columns).
class LineRig : public PpuRig {
public:
    explicit LineRig(int depth) : PpuRig(depth) {
        SetTile(0, kBg, Solid(1));
        SetTile(0, kSprite, Solid(2));
        SetTile(0, kLeftPixel, Column(0, 3));
        SetTile(0, kStripes, Stripes());
        SetTile(0, kRightPixel, Column(7, 1));
        for (int i = 0; i < 16; ++i) {
            ppu->bgPalette[i] = static_cast<uint8_t>(0x01 + i);
            ppu->spritePalette[i] = static_cast<uint8_t>(0x21 + i);
        }
        ppu->bgPalette[0] = 0x0F;
        for (int i = 0; i < 256; ++i) ppu->oam.data[i] = 0xF8;
    }
    // The same tiles in all four nametables, so the 33rd tile of a line
    // repeats column 0.
    void SetColumns(const std::vector<int>& tiles) {
        for (int nt = 0; nt < 4; ++nt)
            for (int row = 0; row < 30; ++row)
                for (int c = 0; c < 32; ++c)
                    ppu->WriteNametable(static_cast<uint16_t>(0x2000 + nt * 0x400 + row * 32 + c),
                                        static_cast<uint8_t>(c < static_cast<int>(tiles.size()) ? tiles[c] : 0));
    }
    void SetSprite(int index, int y, int tile, int attributes, int x) {
        uint8_t* e = ppu->oam.data + 4 * index;
        e[0] = static_cast<uint8_t>(y);
        e[1] = static_cast<uint8_t>(tile);
        e[2] = static_cast<uint8_t>(attributes);
        e[3] = static_cast<uint8_t>(x);
    }
    // Lines first to last as the frame loop runs them, v from line numbers;
    // at a new frame the tile cache starts invalid, as the frame loop
    // leaves it.
    void Lines(int first, int last, bool newFrame = true) {
        if (newFrame) ppu->tileCacheInvalid = 1;
        for (int y = first; y <= last; ++y) {
            ppu->scanline = y;
            ppu->vramAddress = static_cast<uint16_t>(((y & 7) << 12) | ((y >> 3) << 5) | (ppu->tempAddress & 0x041F));
            ClearLine(y, 0);
            ppu->FillBackdrop(0, 256);
            ppu->RenderScanline();
        }
    }
    uint16_t Backdrop() const { return Colour(0x0F); }
    uint16_t Bg(int value, int palette = 0) const { return Colour(0x01 + palette * 4 + value); }
    uint16_t Spr(int value, int palette = 0) const { return Colour(0x21 + palette * 4 + value); }
};

class PlotterDepth : public testing::TestWithParam<int> {};

}  // namespace

// Sprite priority against the background and against each other.
TEST_P(PlotterDepth, SpritePriority) {
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> sprites;  // {index, tile, attributes, x}
        uint16_t (*expect)(const LineRig&);
        bool hit;
    };
    // Columns 32-63 opaque background, the rest transparent.
    const Case cases[] = {
        {"front over opaque", {{1, kSprite, 0x01, 40}}, [](const LineRig& r) { return r.Spr(2, 1); }, false},
        {"front over transparent", {{1, kSprite, 0x01, 80}}, [](const LineRig& r) { return r.Spr(2, 1); }, false},
        {"behind over opaque", {{1, kSprite, 0x21, 40}}, [](const LineRig& r) { return r.Bg(1); }, false},
        {"behind over transparent", {{1, kSprite, 0x21, 80}}, [](const LineRig& r) { return r.Spr(2, 1); }, false},
        {"behind then front over opaque",
         {{1, kSprite, 0x21, 40}, {2, kSprite, 0x02, 40}}, [](const LineRig& r) { return r.Bg(1); }, false},
        {"front then front", {{1, kSprite, 0x01, 80}, {2, kSprite, 0x02, 80}},
         [](const LineRig& r) { return r.Spr(2, 1); }, false},
        {"behind then front over transparent", {{1, kSprite, 0x21, 80}, {2, kSprite, 0x02, 80}},
         [](const LineRig& r) { return r.Spr(2, 1); }, false},
        {"sprite 0 front over opaque", {{0, kSprite, 0x03, 40}}, [](const LineRig& r) { return r.Spr(2, 3); }, true},
        {"sprite 0 behind over opaque", {{0, kSprite, 0x23, 40}}, [](const LineRig& r) { return r.Bg(1); }, true},
        {"sprite 0 behind over transparent", {{0, kSprite, 0x23, 80}},
         [](const LineRig& r) { return r.Spr(2, 3); }, false},
        {"sprite 0 under a lower sprite", {{0, kSprite, 0x03, 80}, {1, kSprite, 0x01, 80}},
         [](const LineRig& r) { return r.Spr(2, 3); }, false},
        {"only sprite 0 hits", {{1, kSprite, 0x01, 40}}, [](const LineRig& r) { return r.Spr(2, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineRig rig(GetParam());
        Ppu& ppu = *rig.ppu;
        rig.SetColumns({0, 0, 0, 0, kBg, kBg, kBg, kBg});
        ppu.WriteRegister(0x2001, 0x1E);
        for (const auto& s : c.sprites) rig.SetSprite(s[0], 19, s[1], s[2], s[3]);
        rig.Lines(19, 20);
        const int x = c.sprites[0][3];
        for (int col = x; col < x + 8; ++col) EXPECT_EQ(rig.Pixel(col, 20), c.expect(rig)) << "column " << col;
        EXPECT_EQ(rig.Pixel(x - 1, 20), x - 1 >= 32 && x - 1 < 64 ? rig.Bg(1) : rig.Backdrop());
        EXPECT_EQ(ppu.spriteZeroHit, c.hit ? 1 : 0);
        EXPECT_EQ(ppu.spriteZeroPending, c.hit ? 1 : 0);
    }
}

// Where the pixels of one sprite row land: flip, left clip, right edge.
TEST_P(PlotterDepth, SpritePixelPlacement) {
    struct Case {
        const char* name;
        uint8_t mask;
        int index, tile, attributes, x;
        std::vector<int> columns;  // columns 0-263 that get the sprite's colour
    };
    const Case cases[] = {
        {"left pixel", 0x1E, 1, kLeftPixel, 0x00, 100, {100}},
        {"left pixel flipped", 0x1E, 1, kLeftPixel, 0x40, 100, {107}},
        {"solid at X 0 clipped", 0x18, 1, kSprite, 0x00, 0, {}},
        {"solid at X 5 clipped", 0x18, 1, kSprite, 0x00, 5, {8, 9, 10, 11, 12}},
        {"solid at X 5, sprites not clipped", 0x1C, 1, kSprite, 0x00, 5, {5, 6, 7, 8, 9, 10, 11, 12}},
        {"solid at X 255", 0x1E, 1, kSprite, 0x00, 255, {255, 256, 257, 258, 259, 260, 261, 262}},
        {"sprite 0 at X 255 stops at 255", 0x1E, 0, kSprite, 0x00, 255, {255}},
        {"sprite 0 at X 250", 0x1E, 0, kSprite, 0x00, 250, {250, 251, 252, 253, 254, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineRig rig(GetParam());
        Ppu& ppu = *rig.ppu;
        rig.SetColumns({});
        ppu.WriteRegister(0x2001, c.mask);
        rig.SetSprite(c.index, 19, c.tile, c.attributes, c.x);
        rig.Lines(19, 20);
        const uint16_t colour = c.tile == kLeftPixel ? rig.Spr(3) : rig.Spr(2);
        for (int col = 0; col < 263; ++col) {
            bool want = std::find(c.columns.begin(), c.columns.end(), col) != c.columns.end();
            uint16_t other = col <= 256 ? rig.Backdrop() : 0;
            EXPECT_EQ(rig.Pixel(col, 20), want ? colour : other) << "column " << col;
            EXPECT_EQ((ppu.pixelFlags[col] & 0x02) != 0, want) << "flags of column " << col;
        }
    }
}

TEST_P(PlotterDepth, LeftColumnBackgroundClipKeepsTheFlags) {
    struct Case {
        uint8_t mask;
        bool backgroundShown;  // in columns 0-7
        bool hit;              // sprite 0 over the left column
    };
    const Case cases[] = {
        {0x1E, true, true},
        {0x1C, false, true},  // hidden background still counts for the hit
        {0x1A, true, false},  // sprite clipped: nothing to hit with
        {0x18, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << std::hex << int(c.mask));
        LineRig rig(GetParam());
        Ppu& ppu = *rig.ppu;
        rig.SetColumns({kStripes, kStripes});
        ppu.WriteRegister(0x2001, c.mask);
        rig.SetSprite(0, 19, kLeftPixel, 0x00, 2);
        rig.Lines(19, 20);
        for (int col = 0; col < 16; ++col) {
            uint16_t bg = rig.Bg(col % 8 % 3 + 1);
            uint16_t want = col < 8 && !c.backgroundShown ? rig.Backdrop() : bg;
            if (col == 2 && (c.mask & 0x04)) want = rig.Spr(3);
            EXPECT_EQ(rig.Pixel(col, 20), want) << "column " << col;
            EXPECT_EQ(ppu.pixelFlags[col] & 0x01, 1) << "column " << col;
        }
        EXPECT_EQ(ppu.spriteZeroHit, c.hit ? 1 : 0);
    }
}

// The first tile shows its pixels fine X to 7; the 33rd ends in the
// hidden columns.
TEST_P(PlotterDepth, FineXSweepOfTheFirstTile) {
    for (int fine = 0; fine < 8; ++fine) {
        SCOPED_TRACE(testing::Message() << "fine X " << fine);
        LineRig rig(GetParam());
        Ppu& ppu = *rig.ppu;
        // Column c of the nametable: stripes with palette c % 4.
        std::vector<int> tiles(32, kStripes);
        rig.SetColumns(tiles);
        for (int a = 0; a < 64; ++a) {
            // Tile column c gets palette (c / 2) % 4.
            int leftPalette = (2 * (a & 7)) % 4, rightPalette = (2 * (a & 7) + 1) % 4;
            uint8_t v = static_cast<uint8_t>(leftPalette | rightPalette << 2 | leftPalette << 4 | rightPalette << 6);
            for (int nt = 0; nt < 4; ++nt) ppu.WriteNametable(static_cast<uint16_t>(0x23C0 + nt * 0x400 + a), v);
        }
        ppu.WriteRegister(0x2005, static_cast<uint8_t>(fine));
        ppu.WriteRegister(0x2005, 0);
        ppu.WriteRegister(0x2001, 0x0A);
        rig.Lines(20, 20);
        for (int col = 0; col < 264 - fine; ++col) {
            int worldX = col + fine;
            int tileColumn = (worldX / 8) % 32;
            int palette = (tileColumn / 2) % 4;
            EXPECT_EQ(rig.Pixel(col, 20), rig.Bg(worldX % 8 % 3 + 1, palette)) << "column " << col;
        }
        if (fine > 0) {
            EXPECT_EQ(rig.Pixel(264 - fine, 20), 0) << "nothing past the 33rd tile";
        }
    }
}

TEST_P(PlotterDepth, SolidFirstTileWithFineXTakesTheClippedPath) {
    LineRig rig(GetParam());
    Ppu& ppu = *rig.ppu;
    rig.SetColumns({kBg, kClear, kBg});
    ppu.WriteRegister(0x2005, 3);
    ppu.WriteRegister(0x2005, 0);
    ppu.WriteRegister(0x2001, 0x0A);
    rig.Lines(20, 20);
    for (int col = 0; col < 24; ++col) {
        bool opaque = col < 5 || (col >= 13 && col < 21);
        EXPECT_EQ(rig.Pixel(col, 20), opaque ? rig.Bg(1) : rig.Backdrop()) << "column " << col;
        EXPECT_EQ(ppu.pixelFlags[col], opaque ? 1 : 0) << "column " << col;
    }
}

TEST_P(PlotterDepth, GreyscaleEmphasisAndSixBitPaletteBytes) {
    struct Case {
        uint8_t mask, paletteByte;
        int row, value;  // expected colour-table entry
    };
    const Case cases[] = {
        {0x0A, 0x27, 0, 0x27}, {0x0B, 0x27, 0, 0x20}, {0x0B, 0x3D, 0, 0x30}, {0x0B, 0x0C, 0, 0x00},
        {0x0B, 0x1A, 0, 0x10}, {0x0A, 0x4F, 0, 0x0F}, {0x0A, 0xE5, 0, 0x25}, {0x2A, 0x16, 1, 0x16},
        {0x6B, 0x16, 3, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mask " << int(c.mask) << " byte " << int(c.paletteByte));
        LineRig rig(GetParam());
        Ppu& ppu = *rig.ppu;
        rig.SetColumns({kBg, kStripes});
        ppu.bgPalette[1] = c.paletteByte;
        ppu.WriteRegister(0x2001, c.mask);
        rig.Lines(20, 20);
        EXPECT_EQ(rig.Pixel(0, 20), rig.Shown(TestColour(c.row, c.value)));  // solid path
        EXPECT_EQ(rig.Pixel(8, 20), rig.Shown(TestColour(c.row, c.value)));  // decoded path
    }
}

// The time ignores the short-line toggle, which only the accurate engine
// keeps: a run switched from it may leave the toggle either way.
TEST_P(PlotterDepth, SpriteZeroHitTimeAndOnlyTheFirstHitOfAFrame) {
    for (int pal = 0; pal < 2; ++pal)
    for (int toggle = 0; toggle < 2; ++toggle) {
        SCOPED_TRACE(testing::Message() << (pal ? "PAL" : "NTSC") << ", toggle " << toggle);
        LineRig rig(GetParam());
        Ppu& ppu = *rig.ppu;
        rig.t.machine.o_cpu->pal = static_cast<int16_t>(pal);
        ppu.oddToggle = static_cast<int16_t>(toggle);
        std::vector<int> tiles(32, kBg);
        rig.SetColumns(tiles);
        ppu.WriteRegister(0x2001, 0x1E);
        rig.SetSprite(0, 29, kLeftPixel, 0x00, 100);
        rig.Lines(29, 31);
        EXPECT_EQ(ppu.spriteZeroTime, (30 * 341 + 100) * (pal ? 15 : 16));
        EXPECT_EQ(ppu.spriteZeroHit, 1);
    }
}

// The flag rules of the sprite plotters, column by column.
TEST_P(PlotterDepth, SpriteFlagRules) {
    struct Case {
        bool accurate, zero, behind;
        uint8_t before, after;
        bool written, hit;
    };
    const Case cases[] = {
        {false, false, false, 0x00, 0x06, true, false},
        {false, false, false, 0x01, 0x07, true, false},
        {false, false, false, 0x02, 0x02, false, false},
        {false, false, true, 0x00, 0x0E, true, false},
        {false, false, true, 0x01, 0x03, false, false},
        {false, false, true, 0x02, 0x02, false, false},
        {false, true, false, 0x01, 0x03, true, true},
        {false, true, false, 0x02, 0x02, true, false},
        {false, true, true, 0x00, 0x02, true, false},
        {false, true, true, 0x01, 0x03, false, true},
        {true, false, false, 0x00, 0x06, true, false},
        {true, false, false, 0x02, 0x02, false, false},
        {true, false, true, 0x00, 0x0E, true, false},
        {true, false, true, 0x01, 0x0F, true, false},
        {true, false, true, 0x02, 0x02, false, false},
        {true, true, false, 0x01, 0x17, true, false},
        {true, true, true, 0x01, 0x1F, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.accurate ? "accurate " : "scanline ") << (c.zero ? "sprite 0 " : "")
                                        << (c.behind ? "behind " : "front ") << "flags " << int(c.before));
        LineRig rig(GetParam());
        Ppu& ppu = *rig.ppu;
        ppu.WriteRegister(0x2001, 0x1E);
        ppu.scanline = 40;
        uint16_t address = kSprite * 16 + 2 * 3;  // row 3, interleaved
        if (c.accurate) {
            ppu.accuracy = true;
            // Raw layout in pattern RAM: value 2 is the high plane only.
            ppu.vram.data[0x300 + 3] = 0x00;
            ppu.vram.data[0x300 + 8 + 3] = 0xFF;
            address = 0x300 + 3;
        }
        rig.ClearLine(40, 0);
        std::memset(ppu.pixelFlags, 0, sizeof ppu.pixelFlags);
        ppu.pixelFlags[100] = c.before;
        const int behind = c.behind ? 0x20 : 0;
        const bool deep = GetParam() == 16;
        if (c.zero) {
            if (deep)
                ppu.DrawSpriteZero16(100, 40, address, 2, 0, behind);
            else
                ppu.DrawSpriteZero8(100, 40, address, 2, 0, behind);
        } else {
            if (deep)
                ppu.DrawSprite16(100, address, 2, 0, behind);
            else
                ppu.DrawSprite8(100, address, 2, 0, behind);
        }
        EXPECT_EQ(ppu.pixelFlags[100], c.after);
        EXPECT_EQ(rig.Pixel(100, 40), c.written ? rig.Spr(2, 2) : 0);
        EXPECT_EQ(ppu.spriteZeroHit, c.hit ? 1 : 0);
        EXPECT_EQ(rig.Pixel(101, 40), rig.Spr(2, 2));  // an empty column always takes it
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, PlotterDepth, testing::Values(8, 16),
                         [](const testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "bit"; });

namespace {

// The tile cache's flag as a state saved now holds it.
int SavedTileCacheInvalid(const Ppu& ppu) {
    StateWriter out;
    ppu.SaveState(out, 1);
    return out.bytes.at(30);
}

}  // namespace

// A tile row's tiles come from the line that fetched them: column 0 of tile
// rows 2 and 3 rewritten through $2007 while rendering is off in the
// middle of the frame shows from the next fetch, which the next tile row
// makes unless something invalidates the cache first.
TEST(TileCache, ARowRewrittenMidFrameShowsFromTheNextFetch) {
    struct Case {
        const char* name;
        bool mirroringSetAgain;  // after the writes
        int firstNewLine;
        int savedFlag;  // in a state saved when rendering is back on
    };
    const Case cases[] = {
        {"nothing invalidates: from tile row 3", false, 24, 0},
        {"the mirroring set again: at once", true, 18, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineRig rig(8);
        Ppu& ppu = *rig.ppu;
        rig.SetColumns({kBg});
        ppu.WriteRegister(0x2001, 0x0A);
        rig.Lines(16, 17);  // line 16 fetches tile row 2
        ppu.WriteRegister(0x2001, 0x00);
        ppu.WriteRegister(0x2000, 0x04);  // down the column
        ppu.WriteRegister(0x2006, 0x20);
        ppu.WriteRegister(0x2006, 0x40);
        ppu.WriteRegister(0x2007, kStripes);
        ppu.WriteRegister(0x2007, kStripes);
        ppu.WriteRegister(0x2000, 0x00);
        if (c.mirroringSetAgain) ppu.SetMirroring(ppu.mirroring);
        ppu.WriteRegister(0x2001, 0x0A);
        EXPECT_EQ(SavedTileCacheInvalid(ppu), c.savedFlag);
        // The lines' v stands for the scroll that the program sets back.
        rig.Lines(18, 25, false);
        for (int y = 18; y <= 25; ++y) {
            std::array<uint16_t, 8> shown, expected;
            for (int col = 0; col < 8; ++col) {
                shown[col] = rig.Pixel(col, y);
                expected[col] = y >= c.firstNewLine ? rig.Bg(col % 3 + 1) : rig.Bg(1);
            }
            EXPECT_EQ(shown, expected) << "line " << y;
        }
        EXPECT_EQ(SavedTileCacheInvalid(ppu), 0) << "line 24 fetched";
    }
}
