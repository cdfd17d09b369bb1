// Whole frames through the frame loop, against a model of the picture
// written from the rules of the screen, not from the engine.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/state_stream.h"
#include "tests/ppu/ppu_rig.h"

namespace {

// A linear congruential generator; Next returns the top 24 bits of the state. The same seed always
// gives the same scene, which is why failure pictures are named by seed.
class Random {
public:
    explicit Random(uint32_t seed) : state(seed) {}
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Returns a value in [0, n); n has to be positive.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

private:
    uint32_t state;
};

struct FrameCase {
    std::string name;
    uint8_t control;  // nametable select, pattern tables, 8x8 sprites only
    uint8_t mask;
    // Install writes both as bytes to $2005, so values of 256 and above wrap.
    int scrollX, scrollY;
    bool sprites;
};

// What the test put into the picture unit, kept on its own side.
struct Scene {
    // Each tile has 64 values from 0 to 3, row-major (row * 8 + column); tiles 16-31 are pattern
    // table 1.
    std::array<TilePixels, 2 * 16> tiles;  // table * 16 + tile
    // Four 1 KB tables: 960 tile bytes followed by 64 attribute bytes.
    std::array<std::array<uint8_t, 1024>, 4> nametables{};
    uint8_t bgPalette[16], spritePalette[16];
    // 64 entries of four bytes: Y, tile, attributes, X, as ModelFrame reads them.
    uint8_t oam[256];
};

Scene MakeScene(uint32_t seed, bool sprites) {
    Random rnd(seed);
    Scene s;
    for (int t = 0; t < 32; ++t) {
        TilePixels px(64);
        // Tiles cycle through the four kinds. A solid tile takes its value from t / 4 % 3 + 1, so
        // tile 5 is all 2.
        const int kind = t % 4;
        for (int i = 0; i < 64; ++i) {
            if (kind == 0)
                px[i] = static_cast<uint8_t>(rnd.Below(4));  // mixed, with transparent pixels
            else if (kind == 1)
                px[i] = static_cast<uint8_t>(1 + (t / 4) % 3);  // solid rows
            else if (kind == 2)
                px[i] = static_cast<uint8_t>((i / 8) % 2 ? rnd.Below(4) : 0);  // alternate empty rows
            else
                px[i] = static_cast<uint8_t>(1 + rnd.Below(3));  // opaque, mixed
        }
        s.tiles[t] = px;
    }
    // Tile bytes stay below 16, the tiles that hold pixels; attribute bytes can take any value.
    for (auto& nt : s.nametables)
        for (int i = 0; i < 1024; ++i) nt[i] = static_cast<uint8_t>(i < 960 ? rnd.Below(16) : rnd.Next());
    for (int i = 0; i < 16; ++i) {
        s.bgPalette[i] = static_cast<uint8_t>(0x01 + i * 3);
        // For i = 1 the byte is 0x45, and the comparison masks it to 0x05.
        s.spritePalette[i] = static_cast<uint8_t>(0x02 + i * 3 + 0x40 * (i & 1));  // high bits ignored
    }
    // Entry 0 is the backdrop, shown wherever a background pixel is 0.
    s.bgPalette[0] = s.spritePalette[0] = 0x0F;
    for (int i = 0; i < 64; ++i) {
        uint8_t* e = s.oam + 4 * i;
        if (!sprites) {
            // With Y 240 the model's row (y - 1) - 240 is negative on every line, so these sprites
            // never show.
            e[0] = 0xF0;
            e[1] = e[2] = e[3] = 0;
            continue;
        }
        // A crowd of ten on lines 100-107 (two beyond the eighth are dropped).
        e[0] = static_cast<uint8_t>(i < 10 ? 99 : rnd.Below(240));
        e[1] = static_cast<uint8_t>(rnd.Below(16));
        // Keeps bits 7, 6, 5, 1 and 0: vertical flip, horizontal flip, behind background, and
        // palette.
        e[2] = static_cast<uint8_t>(rnd.Next() & 0xE3);
        // The first ten sprites sit at X 0, 12, ..., 108, all of them on the same eight lines.
        e[3] = static_cast<uint8_t>(i < 10 ? i * 12 : rnd.Below(256));
    }
    return s;
}

// Palette bytes (or -1 for "backdrop") of the 256 x 240 picture.
std::vector<int> ModelFrame(const Scene& s, const FrameCase& c) {
    std::vector<int> out(256 * 240, 0);
    // Bits 10-11 are the nametable, 12-14 fine Y, 5-9 coarse Y and 0-4 coarse X. For control 3 and
    // scroll (77, 13): 0xC00 | 0x5000 | 0x20 | 9 = 0x5C29, and fine X is 5.
    const uint16_t t = static_cast<uint16_t>(((c.control & 3) << 10) | ((c.scrollY & 7) << 12) |
                                             ((c.scrollY >> 3) << 5) | (c.scrollX >> 3));
    const int fineX = c.scrollX & 7;
    const int bgTable = (c.control & 0x10) ? 1 : 0;
    const int spriteTable = (c.control & 0x08) ? 1 : 0;
    // The vertical position is taken from t once and advanced line by line; the horizontal one is
    // worked out again for each pixel from t's coarse X.
    int cy = (t >> 5) & 31, fy = t >> 12, nv = (t >> 11) & 1;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 256; ++x) {
            // The column in a 512-pixel strip of two tables. Coarse X 31, fine X 5, x 10 gives
            // 263: the other horizontal table, tile column 0.
            const int col = (t & 31) * 8 + fineX + x;
            const int nh = ((t >> 10) & 1) ^ ((col >> 8) & 1);
            const int cx = (col & 255) >> 3;
            const auto& nt = s.nametables[nh + 2 * nv];
            const int tile = nt[cy * 32 + cx];  // rows 30 and 31 read attribute bytes as tiles
            // One attribute byte covers 4 × 4 tiles.
            const int attribute = nt[0x3C0 + (cy >> 2) * 8 + (cx >> 2)];
            // For tile row 6, column 3 the shift is 4 | 2 = 6, so bits 6-7 choose the palette.
            const int palette = (attribute >> (((cy & 2) << 1) | (cx & 2))) & 3;
            // Only tiles 0-15 of each table hold pixels.
            int value = (c.mask & 0x08) && tile < 16 ? s.tiles[bgTable * 16 + tile][fy * 8 + (col & 7)] : 0;
            // Taken before the left-column blanking, so the priority test below sees the tile's
            // own pixel in columns 0-7.
            const bool bgOpaque = value != 0;
            if (x < 8 && !(c.mask & 0x02)) value = 0;
            int shown = value ? s.bgPalette[palette * 4 + value] : s.bgPalette[0];

            if ((c.mask & 0x10) && y > 0 && !(x < 8 && !(c.mask & 0x04))) {
                int found = 0;
                // Scans OAM in order and counts every sprite on the line, even one that does not
                // cover x. After eight it stops, which drops the ninth and tenth of the crowd.
                for (int i = 0; i < 64 && found < 8; ++i) {
                    const uint8_t* e = s.oam + 4 * i;
                    const int row = (y - 1) - e[0];
                    if (row < 0 || row > 7) continue;
                    ++found;
                    const int p = x - e[3];
                    if (p < 0 || p > 7) continue;
                    const int r = (e[2] & 0x80) ? 7 - row : row;
                    const int px = (e[2] & 0x40) ? 7 - p : p;
                    const int v = s.tiles[spriteTable * 16 + (e[1] & 15)][r * 8 + px];
                    if (!v) continue;
                    // An opaque sprite pixel behind an opaque background leaves the background
                    // showing but still ends the search, so a later sprite cannot show through.
                    if (!((e[2] & 0x20) && bgOpaque)) shown = s.spritePalette[(e[2] & 3) * 4 + v];
                    break;  // the first opaque sprite pixel decides
                }
            }
            out[y * 256 + x] = shown;
        }
        // Coarse Y 29 wraps to 0 and switches the vertical table. Rows 30 and 31 come only from a
        // start there (scroll Y 244 is row 30, fine 4), and row 31 wraps without a switch.
        if (++fy == 8) {
            fy = 0;
            if (cy == 29) {
                cy = 0;
                nv ^= 1;
            } else if (cy == 31) {
                cy = 0;
            } else {
                ++cy;
            }
        }
    }
    return out;
}

// The scene's tiles as the cartridge's pattern ROM, in the layout of the
// rig's engine.
void PutTilesInRom(PpuRig& rig, const Scene& s) {
    // Writes each tile in planar form: bytes 0-7 are the low bit of each row and bytes 8-15 the
    // high bit, with bit 7 the leftmost pixel. Table 1 starts at 0x1000.
    Ppu& ppu = *rig.ppu;
    for (int t = 0; t < 32; ++t) {
        uint8_t* tile = ppu.chrRom.data + (t / 16) * 0x1000 + (t % 16) * 16;
        for (int r = 0; r < 8; ++r) {
            tile[r] = tile[8 + r] = 0;
            for (int p = 0; p < 8; ++p) {
                const uint8_t v = s.tiles[t][r * 8 + p];
                tile[r] |= static_cast<uint8_t>((v & 1) << (7 - p));
                tile[8 + r] |= static_cast<uint8_t>((v >> 1) << (7 - p));
            }
        }
        // The scanline engine, accuracy 0, reads pattern ROM in its own layout, so each tile is
        // converted after it is written.
        if (!ppu.accuracy) Ppu::Interleave(tile, 16);
    }
}

// The order matters. The $2000 write sets t's nametable bits, and the $2002 read clears the write
// toggle so the two $2005 writes go in as X then Y. The mask comes last.
void Install(PpuRig& rig, const Scene& s, const FrameCase& c) {
    Ppu& ppu = *rig.ppu;
    // A cartridge with pattern ROM gets the tiles written into the ROM; otherwise they go into
    // pattern RAM through SetTile.
    if (ppu.chrRom.size)
        PutTilesInRom(rig, s);
    else
        for (int t = 0; t < 32; ++t) rig.SetTile(t / 16, t % 16, s.tiles[t]);
    for (int n = 0; n < 4; ++n)
        for (int i = 0; i < 1024; ++i)
            ppu.WriteNametable(static_cast<uint16_t>(0x2000 + n * 0x400 + i), s.nametables[n][i]);
    for (int i = 0; i < 16; ++i) {
        ppu.bgPalette[i] = s.bgPalette[i];
        ppu.spritePalette[i] = s.spritePalette[i];
    }
    std::memcpy(ppu.oam.data, s.oam, 256);
    ppu.WriteRegister(0x2000, c.control);
    ppu.ReadRegister(0x2002);
    ppu.WriteRegister(0x2005, static_cast<uint8_t>(c.scrollX));
    ppu.WriteRegister(0x2005, static_cast<uint8_t>(c.scrollY));
    ppu.WriteRegister(0x2001, c.mask);
}

// The parameter is the colour depth, 8 or 16 bits.
class FrameDepth : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(FrameDepth, FramesMatchTheModel) {
    std::vector<FrameCase> cases;
    // Coarse X 3 with each fine X from 0 to 7.
    for (int fine = 0; fine < 8; ++fine) cases.push_back({"fine X " + std::to_string(fine), 0x00, 0x0A, 24 + fine, 0, false});
    const FrameCase more[] = {
        {"coarse X 31 wraps into the next nametable", 0x00, 0x0A, 31 * 8 + 5, 0, false},
        {"nametable 3, scrolled both ways", 0x03, 0x0A, 77, 13, false},
        {"coarse Y 29 wraps into the next nametable", 0x00, 0x0A, 0, 200, false},
        {"coarse Y 30 runs through 31 and wraps without a flip", 0x02, 0x0A, 9, 244, false},
        {"left column hidden", 0x00, 0x18, 3, 0, true},
        {"background left column hidden, sprites shown", 0x00, 0x1C, 3, 0, true},
        {"sprite left column hidden", 0x00, 0x1A, 3, 0, true},
        {"sprites and background", 0x01, 0x1E, 140, 60, true},
        {"other pattern tables", 0x18, 0x1E, 5, 7, true},
        {"sprites only", 0x00, 0x14, 0, 0, true},
        {"greyscale and emphasis", 0x00, 0x3F, 17, 3, true},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));

    uint32_t seed = 7;
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        PpuRig rig(GetParam());
        ASSERT_TRUE(rig.built);
        // Each case gets its own seed; the failure picture names use seed - 1, the case's seed.
        const Scene scene = MakeScene(seed++, c.sprites);
        Install(rig, scene, c);
        rig.t.RunFrames(2);
        const std::vector<int> model = ModelFrame(scene, c);
        // Emphasis is mask bits 5-7. Greyscale clears the colour's low nibble, so $2A shows as
        // $20.
        const int emphasis = c.mask >> 5;
        const int grey = (c.mask & 1) ? 0xF0 : 0xFF;
        std::vector<uint16_t> want(256 * 240), got(256 * 240);
        int mismatches = 0, firstX = -1, firstY = -1;
        // Only rows 1-239 are compared.
        for (int y = 1; y < 240; ++y) {
            for (int x = 0; x < 256; ++x) {
                const int i = y * 256 + x;
                // The & 0x3F drops the 0x40 set in the odd sprite palette entries.
                want[i] = rig.Shown(TestColour(emphasis, (model[i] & 0x3F) & grey));
                got[i] = rig.Pixel(x, y);
                // Every mismatch is counted; only the first is recorded.
                if (want[i] != got[i] && mismatches++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "first at x " << firstX << " y " << firstY;
        if (mismatches) {
            // Writes the expected and actual pictures as PNGs only when the frames differ.
            std::string name = std::string("frame-") + std::to_string(GetParam()) + "-" + std::to_string(seed - 1);
            PpuRig::WriteValuesPng(FailurePngPath(name + "-expected"), want, 256, 240);
            PpuRig::WriteValuesPng(FailurePngPath(name + "-actual"), got, 256, 240);
            ADD_FAILURE() << "pictures in " << FailurePngPath(name + "-{expected,actual}");
        }
    }
}

// Names the two instances "8bit" and "16bit".
INSTANTIATE_TEST_SUITE_P(Depths, FrameDepth, testing::Values(8, 16),
                         [](const testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "bit"; });

namespace {

// The shown pixels (rows 0-239, columns 0-255) of the second frame of a
// scene under one engine.
std::vector<uint16_t> RenderScene(const Scene& scene, const FrameCase& c, int depth, bool accurate) {
    PpuRig rig(depth, 0, 0x08, accurate);
    EXPECT_TRUE(rig.built);
    // The rig has to have built the engine that was asked for, or the comparison would set one
    // engine against itself.
    EXPECT_EQ(rig.ppu->accuracy, accurate);
    Install(rig, scene, c);
    rig.t.RunFrames(2);
    std::vector<uint16_t> pixels(256 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 256; ++x) pixels[y * 256 + x] = rig.Pixel(x, y);
    return pixels;
}

}  // namespace

// Where the picture does not change during a line the two engines show the
// same rows 8-231. They differ by design in row 0 and, with the left
// background column hidden, in sprites over columns 0-7 (the accurate
// engine blanks those columns after its sprites, the scanline engine
// before), which are left out there.
TEST_P(FrameDepth, EnginesAgreeOnStillFrames) {
    std::vector<FrameCase> cases;
    for (int fine = 0; fine < 8; ++fine)
        cases.push_back({"scroll sweep x " + std::to_string(fine * 37 + fine), 0x00, 0x1E, fine * 37 + fine, fine * 29,
                         true});
    const FrameCase more[] = {
        {"coarse X 31 and coarse Y 29 wrap", 0x00, 0x1E, 31 * 8 + 3, 29 * 8 + 6, true},
        {"coarse Y 31 wraps without a flip", 0x02, 0x1E, 9, 244, true},
        {"both pattern tables swapped", 0x18, 0x1E, 5, 7, true},
        {"background table 1, sprites table 0", 0x10, 0x1E, 70, 3, true},
        {"8x16 sprites", 0x20, 0x1E, 12, 40, true},
        {"8x16 sprites, background table 1", 0x31, 0x1E, 200, 100, true},
        {"left columns hidden", 0x00, 0x18, 3, 0, true},
        {"sprite left column hidden", 0x00, 0x1A, 3, 0, true},
        {"background left column hidden", 0x08, 0x1C, 11, 5, true},
        {"sprites only", 0x00, 0x14, 0, 0, true},
        {"background only", 0x00, 0x0A, 99, 17, true},
        {"greyscale and emphasis", 0x00, 0x3F, 17, 3, true},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    uint32_t seed = 101;
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = MakeScene(seed++, c.sprites);
        const std::vector<uint16_t> fast = RenderScene(scene, c, GetParam(), false);
        const std::vector<uint16_t> accurate = RenderScene(scene, c, GetParam(), true);
        // When the background's left column is hidden (mask bit 1 clear), columns 0-7 are skipped.
        const int firstColumn = (c.mask & 0x02) ? 0 : 8;
        int mismatches = 0, firstX = -1, firstY = -1;
        for (int y = 8; y < 232; ++y)
            for (int x = firstColumn; x < 256; ++x)
                if (fast[y * 256 + x] != accurate[y * 256 + x] && mismatches++ == 0) {
                    firstX = x;
                    firstY = y;
                }
        EXPECT_EQ(mismatches, 0) << "first at x " << firstX << " y " << firstY;
        if (mismatches) {
            const std::string name = "engines-" + std::to_string(GetParam()) + "-" + std::to_string(seed - 1);
            PpuRig::WriteValuesPng(FailurePngPath(name + "-scanline"), fast, 256, 240);
            PpuRig::WriteValuesPng(FailurePngPath(name + "-accurate"), accurate, 256, 240);
            ADD_FAILURE() << "pictures in " << FailurePngPath(name + "-{scanline,accurate}");
        }
    }
}

// A state saved under one engine and loaded under the other goes on with the
// same picture: pattern RAM is turned into the loading engine's layout, and
// pattern ROM is the image's own under either.
TEST_P(FrameDepth, StateCarriesThePictureAcrossEngines) {
    struct Case {
        const char* name;
        bool savedAccurate;
        int chrPages;
    };
    const Case cases[] = {
        {"pattern RAM, scanline to accurate", false, 0},
        {"pattern RAM, accurate to scanline", true, 0},
        {"pattern ROM, scanline to accurate", false, 1},
        {"pattern ROM, accurate to scanline", true, 1},
    };
    // Control 0x11 is nametable 1 with background table 1; the mask shows both layers in all
    // columns.
    const FrameCase frame{"", 0x11, 0x1E, 37, 21, true};
    uint32_t seed = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = MakeScene(seed++, true);
        std::vector<uint8_t> state;
        std::vector<uint16_t> saved(256 * 240);
        {
            // The saving rig lives only in this block, so it is destroyed before the loading rig
            // is made.
            PpuRig rig(GetParam(), c.chrPages, 0x08, c.savedAccurate);
            ASSERT_TRUE(rig.built);
            Install(rig, scene, frame);
            rig.t.RunFrames(2);
            StateWriter out;
            rig.t.machine.WriteState(out);
            state = out.bytes;
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 256; ++x) saved[y * 256 + x] = rig.Pixel(x, y);
        }
        // The picture is the scene's, not a blank one.
        EXPECT_GT(std::set<uint16_t>(saved.begin() + 8 * 256, saved.begin() + 232 * 256).size(), 20u);
        // The loading rig runs the other engine from the one that saved.
        PpuRig rig(GetParam(), c.chrPages, 0x08, !c.savedAccurate);
        ASSERT_TRUE(rig.built);
        ASSERT_EQ(rig.ppu->accuracy, !c.savedAccurate);
        // The tiles are written into pattern ROM again, in the loading engine's layout; pattern
        // RAM comes only from the state.
        if (c.chrPages) PutTilesInRom(rig, scene);
        std::string reason;
        ASSERT_TRUE(rig.t.machine.ReadState(state.data(), state.size(), &reason)) << reason;
        // One frame after loading is compared with the saved picture, rows 8-231.
        rig.t.RunFrames(1);
        int mismatches = 0, firstX = -1, firstY = -1;
        for (int y = 8; y < 232; ++y)
            for (int x = 0; x < 256; ++x)
                if (rig.Pixel(x, y) != saved[y * 256 + x] && mismatches++ == 0) {
                    firstX = x;
                    firstY = y;
                }
        EXPECT_EQ(mismatches, 0) << "first at x " << firstX << " y " << firstY;
    }
}
