// The accurate engine through the frame loop: what an engine that runs the
// processor dot by dot shows that a whole-line engine cannot, on small
// fixtures of pattern RAM, four nametables and a program that writes one
// register at a chosen dot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "tests/ppu/ppu_rig.h"
#include "tests/support/recording_board.h"

namespace {

constexpr uint8_t kBackdrop = 0x0F;
// Background palette bytes 0x10 + 4p + v, sprite ones 0x30 + 4p + v.
uint8_t BgByte(int palette, int value) { return static_cast<uint8_t>(0x10 + palette * 4 + value); }
uint8_t SpriteByte(int palette, int value) { return static_cast<uint8_t>(0x30 + palette * 4 + value); }

class ScopedPal {
public:
    explicit ScopedPal(bool pal) { Write(pal); }
    ~ScopedPal() { Write(false); }

private:
    static void Write(bool pal) {
        SettingsAccess s;
        s.Write(keys::kMode, pal);
    }
};

// An accurate-engine machine whose board records its line hooks; `onClock`
// runs at each, with the line it was called on.
struct AccurateScene {
    explicit AccurateScene(int depth = 8, Mapper::LineClock clock = Mapper::kClockAfterDot260, bool pal = false)
        : palSetting(pal), rig(depth, 0, 0x08, true) {
        EXPECT_TRUE(rig.built);
        EXPECT_TRUE(rig.ppu->accuracy);
        board = rig.t.InstallBoard(new RecordingBoard);
        board->lineClock = clock;
        board->onClock = [this] {
            const Cpu& cpu = *rig.t.machine.o_cpu;
            clocks.push_back({rig.ppu->scanline, cpu.frameTime / cpu.SubcyclesPerDot()});
            if (onClock) onClock(rig.ppu->scanline);
        };
        Ppu& ppu = *rig.ppu;
        // Bits 6 and 7 of the stored bytes choose nothing.
        for (int i = 0; i < 16; ++i) {
            ppu.bgPalette[i] = static_cast<uint8_t>(BgByte(i / 4, i % 4) | 0xC0);
            ppu.spritePalette[i] = static_cast<uint8_t>(SpriteByte(i / 4, i % 4) | 0x40);
        }
        ppu.bgPalette[0] = ppu.spritePalette[0] = kBackdrop | 0x40;
        for (int i = 0; i < 256; ++i) ppu.oam.data[i] = 0xF0;  // every sprite below the picture
    }

    // Tile `tile` of table 0 from its two plane bytes, the same on every row.
    void SetRows(int tile, uint8_t low, uint8_t high) {
        for (int r = 0; r < 8; ++r) {
            rig.ppu->WritePattern(static_cast<uint16_t>(tile * 16 + r), low);
            rig.ppu->WritePattern(static_cast<uint16_t>(tile * 16 + 8 + r), high);
        }
    }
    // Every tile of nametable n is `tile`, every attribute byte `attribute`.
    void FillNametable(int n, uint8_t tile, uint8_t attribute) {
        for (int i = 0; i < 1024; ++i)
            rig.ppu->WriteNametable(static_cast<uint16_t>(0x2000 + n * 0x400 + i), i < 960 ? tile : attribute);
    }
    void SetSprite(int entry, int y, int tile, int attributes, int x) {
        uint8_t* e = rig.ppu->oam.data + 4 * entry;
        e[0] = static_cast<uint8_t>(y);
        e[1] = static_cast<uint8_t>(tile);
        e[2] = static_cast<uint8_t>(attributes);
        e[3] = static_cast<uint8_t>(x);
    }
    void SetRegisters(uint8_t control, uint8_t mask, int scrollX = 0, int scrollY = 0) {
        Ppu& ppu = *rig.ppu;
        ppu.WriteRegister(0x2000, control);
        ppu.ReadRegister(0x2002);
        ppu.WriteRegister(0x2005, static_cast<uint8_t>(scrollX));
        ppu.WriteRegister(0x2005, static_cast<uint8_t>(scrollY));
        ppu.WriteRegister(0x2001, mask);
    }

    // From the first frame on the processor stays idle until subcycle
    // `start`, then runs `code` once (X and Y preset) and loops.
    void RunCodeAt(int32_t start, std::vector<uint8_t> code, uint8_t x = 0, uint8_t y = 0) {
        const uint16_t at = 0x8100;
        const uint16_t loop = static_cast<uint16_t>(at + code.size());
        code.insert(code.end(), {0x4C, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});
        std::memcpy(rig.t.machine.o_cpu->prg.data + (at & 0x3FFF), code.data(), code.size());
        Cpu2A03::regPc = at;
        Cpu2A03::regX = x;
        Cpu2A03::regY = y;
        Cpu2A03::SetCycles(start);
    }

    uint16_t Pixel(int x, int y) const { return rig.Pixel(x, y); }
    uint16_t Colour(uint8_t paletteByte) const { return rig.Colour(paletteByte); }

    struct Clock {
        int line, dot;  // dot of the frame at the hook
        bool operator==(const Clock& o) const { return line == o.line && dot == o.dot; }
    };

    ScopedPal palSetting;
    PpuRig rig;
    RecordingBoard* board = nullptr;
    std::vector<Clock> clocks;
    std::function<void(int)> onClock;
};

std::ostream& operator<<(std::ostream& os, const AccurateScene::Clock& c) {
    return os << "{line " << c.line << ", dot " << c.dot << "}";
}

// The subcycle at which a write must complete so that the work of frame dot
// `dot` is the first to see it (NTSC): the processor has run up to the start
// of a dot when that dot's pixel is plotted and its fetches are made.
int32_t WriteTimeSeenFrom(int dot) { return 16 * (dot - 1) + 8; }

const std::vector<uint8_t> kStx2001 = {0x8E, 0x01, 0x20};
const std::vector<uint8_t> kStxSty2006 = {0x8E, 0x06, 0x20, 0x8C, 0x06, 0x20};
constexpr int32_t kStoreTime = 4 * 48;  // an absolute store completes 4 cycles after it starts

}  // namespace

TEST(AccurateEngine, DotsPerFrame) {
    struct Case {
        const char* name;
        bool pal;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"NTSC: line 0 of every second frame drops a dot, starting with a full one", false,
         {89342, 89341, 89342, 89341}},
        {"PAL: no frame is short", true, {106392, 106392, 106392}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccurateScene scene(8, Mapper::kClockAfterDot260, c.pal);
        scene.SetRegisters(0x00, 0x1E);
        scene.rig.t.RunFrames(static_cast<int>(c.frames.size()));
        // The pre-render line's hook comes 81 dots before the frame's end.
        const int last = c.pal ? 311 : 261;
        std::vector<int> lengths;
        for (const auto& clock : scene.clocks)
            if (clock.line == last) lengths.push_back(clock.dot + 81);
        EXPECT_EQ(lengths, c.frames);
    }
}

// Columns 0-7 show positions fineX to fineX + 7 of tiles 0 and 1.
TEST(AccurateEngine, FineXPicksTheFirstPixels) {
    const uint8_t tile1[8] = {1, 2, 3, 1, 2, 3, 0, 1};
    const uint8_t tile2[8] = {3, 3, 2, 2, 1, 1, 0, 3};
    for (int fine : {0, 3, 5, 7}) {
        SCOPED_TRACE(testing::Message() << "fine X " << fine);
        AccurateScene scene;
        uint8_t low[3] = {}, high[3] = {};
        for (int j = 0; j < 8; ++j) {
            low[1] |= static_cast<uint8_t>((tile1[j] & 1) << (7 - j));
            high[1] |= static_cast<uint8_t>((tile1[j] >> 1) << (7 - j));
            low[2] |= static_cast<uint8_t>((tile2[j] & 1) << (7 - j));
            high[2] |= static_cast<uint8_t>((tile2[j] >> 1) << (7 - j));
        }
        scene.SetRows(1, low[1], high[1]);
        scene.SetRows(2, low[2], high[2]);
        for (int i = 0; i < 960; ++i) scene.rig.ppu->WriteNametable(static_cast<uint16_t>(0x2000 + i), (i & 1) ? 2 : 1);
        scene.SetRegisters(0x00, 0x0A, fine, 0);
        scene.rig.t.RunFrames(1);
        for (int x = 0; x < 8; ++x) {
            const int position = fine + x;
            const int value = position < 8 ? tile1[position] : tile2[position - 8];
            EXPECT_EQ(scene.Pixel(x, 20), scene.Colour(value ? BgByte(0, value) : kBackdrop)) << "column " << x;
        }
    }
}

// A $2006 pair that completes inside tile step 10 of line 20: each fetch of
// that step made after it uses the new v, and the next step's tile comes
// wholly from the new v. The old v shows tile 1 with palette 0 at fine Y 4
// (nametable 0), the new one tile 2 with palette 1 at fine Y 1 (nametable
// 1). Each row's two plane bytes name the tile and the row, so the plotted
// pixels tell which v each fetch saw.
TEST(AccurateEngine, MidLineAddressPairActsFromTheNextDot) {
    auto low = [](int tile, int row) { return static_cast<uint8_t>(0x80 | tile << 4 | row); };
    auto high = [](int tile, int row) { return static_cast<uint8_t>(0x40 | tile << 4 | row); };
    struct Seen {
        uint8_t low, high;
        int palette;
    };
    // The 8 columns from `x` back into plane bytes and a palette.
    auto seenAt = [](const AccurateScene& scene, int x, int y) {
        Seen s{0, 0, -1};
        for (int j = 0; j < 8; ++j) {
            const uint16_t pixel = scene.Pixel(x + j, y);
            for (int p = 0; p < 4; ++p)
                for (int v = 1; v < 4; ++v)
                    if (pixel == scene.Colour(BgByte(p, v))) {
                        s.low |= static_cast<uint8_t>((v & 1) << (7 - j));
                        s.high |= static_cast<uint8_t>((v >> 1) << (7 - j));
                        s.palette = p;
                    }
        }
        return s;
    };
    constexpr int kLine = 20, kStep = 10;
    // s: the first dot of the step (0-8) whose work sees the new v.
    for (int s = 0; s <= 8; ++s) {
        SCOPED_TRACE(testing::Message() << "new v seen from dot " << s << " of the step");
        AccurateScene scene;
        for (int tile = 1; tile <= 2; ++tile)
            for (int r = 0; r < 8; ++r) {
                scene.rig.ppu->WritePattern(static_cast<uint16_t>(tile * 16 + r), low(tile, r));
                scene.rig.ppu->WritePattern(static_cast<uint16_t>(tile * 16 + 8 + r), high(tile, r));
            }
        scene.FillNametable(0, 1, 0x00);
        scene.FillNametable(1, 2, 0x55);
        scene.SetRegisters(0x00, 0x0A);
        // v = $1400: fine Y 1, nametable 1, coarse X and Y 0.
        const int dot = kLine * 341 + kStep * 8 + s;
        scene.RunCodeAt(WriteTimeSeenFrom(dot) - 2 * kStoreTime, kStxSty2006, 0x14, 0x00);
        scene.rig.t.RunFrames(1);

        // Tiles fetched before the step are wholly old.
        const Seen before = seenAt(scene, 8 * kStep + 8, kLine);
        EXPECT_EQ(before.low, low(1, 4));
        EXPECT_EQ(before.high, high(1, 4));
        EXPECT_EQ(before.palette, 0);
        // The step's own tile: the nametable address is taken in its slot 0,
        // the attribute after the dot of slot 1, fine Y in slots 4 and 6.
        const int tile = s == 0 ? 2 : 1;
        const Seen step = seenAt(scene, 8 * kStep + 16, kLine);
        EXPECT_EQ(step.low, low(tile, s <= 4 ? 1 : 4));
        EXPECT_EQ(step.high, high(tile, s <= 6 ? 1 : 4));
        EXPECT_EQ(step.palette, s <= 2 ? 1 : 0);
        const Seen next = seenAt(scene, 8 * kStep + 24, kLine);
        EXPECT_EQ(next.low, low(2, 1));
        EXPECT_EQ(next.high, high(2, 1));
        EXPECT_EQ(next.palette, 1);
    }
}

// A $2001 write in the middle of line 40 changes the picture from the pixel
// of the dot after the one in which it completes: the background solid
// value 1, eight sprites in front of it covering columns 64-127.
TEST(AccurateEngine, MidLineMaskWriteActsFromTheNextDot) {
    struct Case {
        const char* name;
        uint8_t before, after;
        int writeColumn;
    };
    const Case cases[] = {
        {"background hidden", 0x1E, 0x16, 100}, {"background hidden, late in a step", 0x1E, 0x16, 103},
        {"background shown", 0x16, 0x1E, 70},   {"sprites hidden", 0x1E, 0x0E, 90},
        {"sprites shown", 0x0E, 0x1E, 121},
    };
    constexpr int kLine = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccurateScene scene;
        scene.SetRows(1, 0xFF, 0x00);
        scene.SetRows(3, 0x00, 0xFF);
        scene.FillNametable(0, 1, 0x00);
        for (int i = 0; i < 8; ++i) scene.SetSprite(i, kLine - 1, 3, 0x00, 64 + 8 * i);
        scene.SetRegisters(0x00, c.before);
        scene.RunCodeAt(WriteTimeSeenFrom(kLine * 341 + c.writeColumn) - kStoreTime, kStx2001, c.after);
        scene.rig.t.RunFrames(1);
        auto expected = [&](int x, uint8_t mask) {
            const bool sprite = (mask & 0x10) && x >= 64 && x < 128;
            if (sprite) return scene.Colour(SpriteByte(0, 2));
            return scene.Colour((mask & 0x08) ? BgByte(0, 1) : kBackdrop);
        };
        for (int x = 8; x < 256; ++x)
            ASSERT_EQ(scene.Pixel(x, kLine), expected(x, x < c.writeColumn ? c.before : c.after)) << "column " << x;
    }
}

// Sprite 0 at line 30 and column 100 over the background; the hit time
// counts the dots before the pixel's dot, one fewer after a short line 0.
TEST(AccurateEngine, SpriteZeroHitTime) {
    struct Case {
        const char* name;
        bool pal;
        int frame;  // 0: line 0 had 341 dots; 1 (NTSC): 340
        uint8_t mask, attributes;
        bool opaqueBackground;
        int expected;  // spriteZeroTime, or -1 for no hit
    };
    const Case cases[] = {
        {"NTSC, full line 0", false, 0, 0x1E, 0x00, true, (30 * 341 + 100) * 16},
        {"NTSC, short line 0", false, 1, 0x1E, 0x00, true, (30 * 341 + 99) * 16},
        {"NTSC, full line 0, sprite behind", false, 0, 0x1E, 0x20, true, (30 * 341 + 100) * 16},
        {"NTSC, short line 0, sprite behind", false, 1, 0x1E, 0x20, true, (30 * 341 + 99) * 16},
        {"PAL", true, 0, 0x1E, 0x00, true, (30 * 341 + 100) * 15},
        {"PAL, second frame", true, 1, 0x1E, 0x00, true, (30 * 341 + 100) * 15},
        {"transparent background", false, 0, 0x1E, 0x00, false, -1},
        {"sprites hidden", false, 0, 0x0E, 0x00, true, -1},
        {"background hidden", false, 0, 0x16, 0x00, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccurateScene scene(8, Mapper::kClockAfterDot260, c.pal);
        scene.SetRows(1, 0xFF, 0x00);
        scene.SetRows(3, 0x00, 0xFF);
        scene.FillNametable(0, c.opaqueBackground ? 1 : 0, 0x00);
        scene.SetSprite(0, 29, 3, c.attributes, 100);
        scene.SetRegisters(0x00, c.mask);
        int found = -1, hit = -1, time = -1, frames = 0;
        scene.onClock = [&](int line) {
            const Ppu& ppu = *scene.rig.ppu;
            if (line == 30 && frames == c.frame) found = ppu.spritesFound;
            if (line == 240 && frames++ == c.frame) {
                hit = ppu.spriteZeroHit;
                time = ppu.spriteZeroTime;
            }
        };
        scene.rig.t.RunFrames(c.frame + 1);
        // Sprite 0 was evaluated on line 30 whatever the mask showed.
        EXPECT_EQ(found, 1);
        EXPECT_EQ(hit, c.expected >= 0 ? 1 : 0);
        if (c.expected >= 0) {
            EXPECT_EQ(time, c.expected);
        }
        const uint16_t sprite = scene.Colour(SpriteByte(0, 2)), background = scene.Colour(BgByte(0, 1));
        uint16_t shown = scene.Colour(kBackdrop);
        if (c.mask & 0x08 && c.opaqueBackground) shown = background;
        if ((c.mask & 0x10) && !((c.attributes & 0x20) && (c.mask & 0x08) && c.opaqueBackground)) shown = sprite;
        for (int x = 100; x < 108; ++x) EXPECT_EQ(scene.Pixel(x, 30), shown) << "column " << x;
    }
}

// A sprite over a background tile whose left half is opaque and right half
// transparent: behind, it shows only through the transparent half; in front,
// everywhere. Sprite 0 hits either way, at the first opaque column.
TEST(AccurateEngine, PriorityAgainstAnOpaqueBackground) {
    struct Case {
        const char* name;
        int entry;
        uint8_t attributes;
    };
    const Case cases[] = {
        {"sprite 0 in front", 0, 0x00},
        {"sprite 0 behind", 0, 0x20},
        {"other sprite in front", 5, 0x00},
        {"other sprite behind", 5, 0x20},
    };
    constexpr int kLine = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccurateScene scene(16);
        scene.SetRows(1, 0xF0, 0x00);
        scene.SetRows(3, 0x00, 0xFF);
        scene.FillNametable(0, 1, 0x00);
        scene.SetSprite(c.entry, kLine - 1, 3, c.attributes, 96);
        scene.SetRegisters(0x00, 0x1E);
        int hit = -1, time = -1;
        scene.onClock = [&](int line) {
            if (line == 240 && hit < 0) {
                hit = scene.rig.ppu->spriteZeroHit;
                time = scene.rig.ppu->spriteZeroTime;
            }
        };
        scene.rig.t.RunFrames(1);
        const bool behind = c.attributes & 0x20;
        for (int x = 96; x < 104; ++x) {
            const bool opaque = x < 100;
            const uint16_t want = scene.Colour(opaque && behind ? BgByte(0, 1) : SpriteByte(0, 2));
            EXPECT_EQ(scene.Pixel(x, kLine), want) << "column " << x;
        }
        EXPECT_EQ(hit, c.entry == 0 ? 1 : 0);
        if (c.entry == 0) {
            EXPECT_EQ(time, (kLine * 341 + 96) * 16);
        }
    }
}

// With the left background column hidden, columns 0-7 show the backdrop
// even where a sprite was drawn, and sprite 0 still hits there against the
// background pixel it hides.
TEST(AccurateEngine, HiddenLeftColumnBlanksSpritesToo) {
    for (uint8_t attributes : {0x00, 0x20}) {
        SCOPED_TRACE(attributes ? "behind" : "in front");
        AccurateScene scene;
        scene.SetRows(1, 0xFF, 0x00);
        scene.SetRows(3, 0x00, 0xFF);
        scene.FillNametable(0, 1, 0x00);
        scene.SetSprite(0, 59, 3, attributes, 4);
        scene.SetRegisters(0x00, 0x1C);
        int hit = -1, time = -1;
        scene.onClock = [&](int line) {
            if (line == 240 && hit < 0) {
                hit = scene.rig.ppu->spriteZeroHit;
                time = scene.rig.ppu->spriteZeroTime;
            }
        };
        scene.rig.t.RunFrames(1);
        for (int x = 0; x < 8; ++x) EXPECT_EQ(scene.Pixel(x, 60), scene.Colour(kBackdrop)) << "column " << x;
        for (int x = 8; x < 12; ++x)
            EXPECT_EQ(scene.Pixel(x, 60), scene.Colour(attributes ? BgByte(0, 1) : SpriteByte(0, 2))) << "column " << x;
        EXPECT_EQ(hit, 1);
        EXPECT_EQ(time, (60 * 341 + 4) * 16);
    }
}

// Rendering off for the whole of line 60 (switched at the line ends by the
// board's hook): no fetch, no evaluation, v unchanged and every column the
// backdrop; the sprite that line 60 would have found is missing from line
// 61, while the background is back.
TEST(AccurateEngine, RenderingOffForAWholeLine) {
    AccurateScene scene(8, Mapper::kClockAtLineEnd);
    scene.SetRows(1, 0xFF, 0x00);
    scene.SetRows(3, 0x00, 0xFF);
    scene.FillNametable(0, 1, 0x00);
    scene.SetSprite(0, 59, 3, 0x00, 40);   // found on line 59, drawn on 60
    scene.SetSprite(1, 60, 3, 0x00, 120);  // would be found on line 60
    scene.SetSprite(2, 58, 3, 0x00, 200);  // found on 59 and 61, drawn on 60 and 62
    scene.SetRegisters(0x00, 0x1E);
    struct Snapshot {
        uint16_t v;
        uint8_t patternLow[35], patternHigh[35];
        uint16_t tileIndices[35];
    };
    Snapshot end59{}, end60{};
    int evaluated = -1, found = -1;
    auto take = [&](Snapshot& s) {
        const Ppu& ppu = *scene.rig.ppu;
        s.v = ppu.vramAddress;
        std::memcpy(s.patternLow, ppu.patternLow, sizeof s.patternLow);
        std::memcpy(s.patternHigh, ppu.patternHigh, sizeof s.patternHigh);
        std::memcpy(s.tileIndices, ppu.tileIndices, sizeof s.tileIndices);
    };
    bool done = false;
    scene.onClock = [&](int line) {
        Ppu& ppu = *scene.rig.ppu;
        if (done) return;
        if (line == 59) {
            take(end59);
            ppu.WriteRegister(0x2001, 0x00);
        } else if (line == 60) {
            take(end60);
            evaluated = ppu.oamEvalIndex;
            found = ppu.spritesFound;
            ppu.WriteRegister(0x2001, 0x1E);
            done = true;
        }
    };
    scene.rig.t.RunFrames(1);
    EXPECT_EQ(end60.v, end59.v);
    EXPECT_EQ(0, std::memcmp(end60.patternLow, end59.patternLow, sizeof end59.patternLow));
    EXPECT_EQ(0, std::memcmp(end60.patternHigh, end59.patternHigh, sizeof end59.patternHigh));
    EXPECT_EQ(0, std::memcmp(end60.tileIndices, end59.tileIndices, sizeof end59.tileIndices));
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(found, 0);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(scene.Pixel(x, 60), scene.Colour(kBackdrop)) << "column " << x;
    for (int x = 120; x < 128; ++x) EXPECT_EQ(scene.Pixel(x, 61), scene.Colour(BgByte(0, 1))) << "column " << x;
    // Line 59 drew what line 58 found, and line 62 what line 61 found.
    EXPECT_EQ(scene.Pixel(200, 59), scene.Colour(SpriteByte(0, 2)));
    EXPECT_EQ(scene.Pixel(200, 62), scene.Colour(SpriteByte(0, 2)));
}

// With 8x16 sprites and a board's background set, the prefetch of the next
// line's first two tiles reads the set only when tile step 32 saw rendering
// on: rendering off from dot 257 of line 40 to dot 311, so through step 32
// and back before the prefetch at dot 320, leaves the set out of tiles 0
// and 1 of line 41 (columns 0-15), while its own steps read the set again.
TEST(AccurateEngine, ThePrefetchReadsTheBackgroundSetAsStep32LeftIt) {
    struct Case {
        const char* name;
        bool offForStep32;
        int firstTilesValue;  // of columns 0-15 of line 41
    };
    const Case cases[] = {
        {"rendering on throughout", false, 3},
        {"off for step 32, on before the prefetch", true, 1},
    };
    constexpr int kLine = 40;
    // Every byte of the set's pages 0xFF: pixel value 3; the pattern table's
    // tile 1 is value 1.
    std::vector<uint8_t> setPage(1024, 0xFF);
    uint8_t* const set[4] = {setPage.data(), setPage.data(), setPage.data(), setPage.data()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccurateScene scene;
        scene.board->tallSpriteBackground = set;
        scene.SetRows(1, 0xFF, 0x00);
        scene.FillNametable(0, 1, 0x00);
        scene.SetRegisters(0x20, 0x1E);
        if (c.offForStep32) {
            // STX $2001 ($06), 14 cycles of NOP, STY $2001 ($1E): 54 dots apart.
            std::vector<uint8_t> code = kStx2001;
            code.insert(code.end(), 7, 0xEA);
            code.insert(code.end(), {0x8C, 0x01, 0x20});
            scene.RunCodeAt(WriteTimeSeenFrom(kLine * 341 + 257) - kStoreTime, code, 0x06, 0x1E);
        }
        scene.rig.t.RunFrames(1);
        for (int x = 0; x < 256; ++x) {
            const int value = x < 16 ? c.firstTilesValue : 3;
            ASSERT_EQ(scene.Pixel(x, kLine + 1), scene.Colour(BgByte(0, value))) << "column " << x;
        }
        scene.board->tallSpriteBackground = nullptr;
    }
}

// The board's line hook on a visible line: 260 dots in, or after its last
// dot for a board that counts lines at their end (as boards 4 and 5 ask).
// Frame 1's line 0 is the short one.
TEST(AccurateEngine, BoardClockPoints) {
    struct Case {
        const char* name;
        Mapper::LineClock clock;
        int offset;  // dots into a line
    };
    const Case cases[] = {
        {"260 dots in", Mapper::kClockAfterDot260, 260},
        {"at the line end", Mapper::kClockAtLineEnd, 341},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccurateScene scene(8, c.clock);
        scene.SetRegisters(0x00, 0x1E);
        scene.rig.t.RunFrames(2);
        std::vector<AccurateScene::Clock> frames[2];
        int frame = 0;
        for (const auto& clock : scene.clocks) {
            if (clock.line < 240) frames[frame].push_back(clock);
            if (clock.line == 261) ++frame;
        }
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            ASSERT_EQ(frames[f].size(), 240u);
            for (int line = 0; line < 240; ++line) {
                int dot = 341 * line + c.offset;
                // The dot dropped from line 0 of frame 1 is its last.
                if (f == 1 && (line > 0 || c.offset == 341)) --dot;
                ASSERT_EQ(frames[f][line], (AccurateScene::Clock{line, dot}));
            }
        }
    }
}

// While tracing, each visible line writes the vertical-step banner and then
// the horizontal-copy one, between its own line banner and the next.
TEST(AccurateEngine, TraceBannersOfTheCounterUpdates) {
    AccurateScene scene;
    scene.SetRegisters(0x00, 0x1E);
    Cpu2A03::SetTracing(1);
    scene.rig.t.log.text.clear();
    scene.rig.t.RunFrames(1);
    Cpu2A03::SetTracing(0);
    const std::string& text = scene.rig.t.log.text;
    const std::string vertical = "---------------------- Vertical Counter Updated -----------------------\r\n";
    const std::string horizontal = "--------------------- Horizontal Counter Updated ----------------------\r\n";
    auto count = [&](const std::string& needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(vertical), 240);
    EXPECT_EQ(count(horizontal), 240);
    // On line 7: its banner, then the vertical banner, then the horizontal
    // one, then line 8's banner.
    const size_t line7 = text.find("---------------------- PROCESSING *SCANLINE* #007 ---------------------\r\n");
    const size_t line8 = text.find("---------------------- PROCESSING *SCANLINE* #008 ---------------------\r\n");
    ASSERT_NE(line7, std::string::npos);
    ASSERT_NE(line8, std::string::npos);
    const size_t v = text.find(vertical, line7), h = text.find(horizontal, line7);
    EXPECT_LT(v, h);
    EXPECT_LT(h, line8);
}
