// Sprite evaluation and the fetch into the line buffer.
#include <gtest/gtest.h>

#include "tests/ppu/ppu_rig.h"

namespace {

// Fields in the order LoadOam stores them in an OAM entry: Y, tile, attributes, X.
struct Sprite {
    uint8_t y, tile, attributes, x;
};

// Evaluates line `line` the way the engines do: reset, 64 calls.
void Evaluate(Ppu& ppu, int line) {
    // Clearing the counts and both indices is the start-of-line reset; without it the calls would
    // continue from an earlier evaluation.
    ppu.scanline = line;
    ppu.spritesFound = 0;
    ppu.spriteZeroFound = 0;
    ppu.secondaryOamWriteIndex = 0;
    ppu.oamEvalIndex = 0;
    // Each call examines one OAM entry and moves oamEvalIndex by 4, so 64 calls reach 256 unless a
    // ninth sprite stops it.
    for (int i = 0; i < 64; ++i) ppu.EvaluateSprite();
}

void LoadOam(Ppu& ppu, const std::vector<std::pair<int, Sprite>>& sprites) {
    // Y $F8 keeps every unlisted entry off the lines the cases evaluate.
    for (int i = 0; i < 256; ++i) ppu.oam.data[i] = 0xF8;  // all below the picture
    for (const auto& [index, s] : sprites) {
        ppu.oam.data[4 * index] = s.y;
        ppu.oam.data[4 * index + 1] = s.tile;
        ppu.oam.data[4 * index + 2] = s.attributes;
        ppu.oam.data[4 * index + 3] = s.x;
    }
}

}  // namespace

TEST(SpriteEvaluation, FindsTheSpritesInRangeInOamOrder) {
    struct Case {
        const char* name;
        uint8_t control, mask;
        std::vector<std::pair<int, Sprite>> sprites;
        int line;
        std::vector<int> found;  // OAM indices copied, in order
        std::vector<int> rows;
        bool overflow;
    };
    // nine places Y-50 sprites at every third index, 0 to 24; eight uses indices 1-8, leaving
    // sprite 0 out; nineAndLater adds index 40 behind the ninth.
    std::vector<std::pair<int, Sprite>> nine, eight, nineAndLater;
    for (int i = 0; i < 9; ++i) nine.push_back({i * 3, {50, uint8_t(i), 0, uint8_t(i * 8)}});
    for (int i = 0; i < 8; ++i) eight.push_back({i + 1, {50, uint8_t(i), 0, 0}});
    nineAndLater = nine;
    nineAndLater.push_back({40, {50, 0x77, 0, 0}});
    const Case cases[] = {
        {"Y = 10 at line 9", 0x00, 0x18, {{0, {10, 1, 0, 0}}}, 9, {}, {}, false},
        {"Y = 10 at line 10, row 0", 0x00, 0x18, {{0, {10, 1, 0, 0}}}, 10, {0}, {0}, false},
        {"Y = 10 at line 17, row 7", 0x00, 0x18, {{0, {10, 1, 0, 0}}}, 17, {0}, {7}, false},
        {"Y = 10 at line 18", 0x00, 0x18, {{0, {10, 1, 0, 0}}}, 18, {}, {}, false},
        {"8x16 Y = 10 at line 25, row 15", 0x20, 0x18, {{3, {10, 1, 0, 0}}}, 25, {3}, {15}, false},
        {"8x16 Y = 10 at line 26", 0x20, 0x18, {{3, {10, 1, 0, 0}}}, 26, {}, {}, false},
        {"nine on a line", 0x00, 0x18, nine, 53, {0, 3, 6, 9, 12, 15, 18, 21}, {3, 3, 3, 3, 3, 3, 3, 3}, true},
        {"nine, then one more further on", 0x00, 0x18, nineAndLater, 53, {0, 3, 6, 9, 12, 15, 18, 21},
         {3, 3, 3, 3, 3, 3, 3, 3}, true},
        {"exactly eight", 0x00, 0x18, eight, 57, {1, 2, 3, 4, 5, 6, 7, 8}, {7, 7, 7, 7, 7, 7, 7, 7}, false},
        {"Y = 239 at line 239", 0x00, 0x18, {{0, {239, 1, 0, 0}}}, 239, {0}, {0}, false},
        {"Y = 240 never matches", 0x00, 0x18, {{0, {240, 1, 0, 0}}}, 239, {}, {}, false},
        {"Y = 255 never matches", 0x20, 0x18, {{0, {255, 1, 0, 0}}}, 0, {}, {}, false},
        {"sprites only shown", 0x00, 0x10, {{5, {20, 1, 0, 0}}}, 21, {5}, {1}, false},
        {"rendering off finds nothing", 0x00, 0x06, nine, 53, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuRig rig;
        Ppu& ppu = *rig.ppu;
        ppu.WriteRegister(0x2000, c.control);
        ppu.WriteRegister(0x2001, c.mask);
        // Clearing $2002 makes bit 5 afterwards depend only on this evaluation.
        ppu.registers[2] = 0;
        LoadOam(ppu, c.sprites);
        Evaluate(ppu, c.line);
        ASSERT_EQ(ppu.spritesFound, c.found.size());
        bool zero = false;
        for (size_t k = 0; k < c.found.size(); ++k) {
            const uint8_t* entry = ppu.oam.data + 4 * c.found[k];
            // A secondary entry is tile, attributes, X, then the row in place of Y.
            const uint8_t* copy = ppu.secondaryOam.data + 4 * k;
            EXPECT_EQ(copy[0], entry[1]) << "tile of " << k;
            EXPECT_EQ(copy[1], entry[2]) << "attributes of " << k;
            EXPECT_EQ(copy[2], entry[3]) << "X of " << k;
            EXPECT_EQ(copy[3], c.rows[k]) << "row of " << k;
            zero |= c.found[k] == 0;
        }
        EXPECT_EQ(ppu.spriteZeroFound, zero ? 1 : 0);
        EXPECT_EQ((ppu.registers[2] & 0x20) != 0, c.overflow);
        if (c.mask & 0x18) {
            // The ninth sprite holds the index; otherwise it ran to the end.
            EXPECT_EQ(ppu.oamEvalIndex, c.overflow ? 4 * 24 : 256);
        } else {
            // With neither mask bit 3 nor bit 4 set, the calls leave the index at 0.
            EXPECT_EQ(ppu.oamEvalIndex, 0);
        }
    }
}

TEST(SpriteEvaluation, FetchAppliesFlipAndTallTilesAndComputesPatternAddresses) {
    struct Case {
        const char* name;
        uint8_t control;
        Sprite sprite;
        int line;
        uint8_t tile, row;
        uint16_t address;
    };
    const Case cases[] = {
        {"8x8 table 0", 0x00, {10, 0x21, 0x00, 5}, 13, 0x21, 3, 0x0210 + 2 * 3},
        {"8x8 table 1", 0x08, {10, 0x21, 0x00, 5}, 13, 0x21, 3, 0x1210 + 2 * 3},
        {"8x8 vertical flip", 0x00, {10, 0x21, 0x80, 5}, 11, 0x21, 6, 0x0210 + 2 * 6},
        // 8x16: tile bit 0 picks the table, $2000 bit 3 does not count.
        {"8x16 top half", 0x28, {10, 0x42, 0x00, 5}, 13, 0x42, 3, 0x0420 + 2 * 3},
        {"8x16 bottom half", 0x20, {10, 0x43, 0x00, 5}, 22, 0x43, 4, 0x1430 + 2 * 4},
        {"8x16 flipped row 0 is row 7 of the bottom tile", 0x20, {10, 0x42, 0x80, 5}, 10, 0x43, 7,
         0x0430 + 2 * 7},
        {"8x16 flipped row 15 is row 0 of the top tile", 0x20, {10, 0x43, 0x80, 5}, 25, 0x42, 0, 0x1420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PpuRig rig;
        Ppu& ppu = *rig.ppu;
        ppu.WriteRegister(0x2000, c.control);
        ppu.WriteRegister(0x2001, 0x18);
        LoadOam(ppu, {{0, c.sprite}});
        Evaluate(ppu, c.line);
        ASSERT_EQ(ppu.spritesFound, 1);
        // The counts and indices the engines set before fetching; one fetch reads one 4-byte
        // secondary entry and writes one 8-byte slot.
        ppu.spritesToDraw = 1;
        ppu.secondaryOamReadIndex = 0;
        ppu.spriteLineWriteIndex = 0;
        ppu.FetchSprite();
        // A slot holds tile, attributes, X, row, then the pattern address low and high.
        const uint8_t* slot = ppu.spriteLineBuffer.data;
        EXPECT_EQ(slot[0], c.tile);
        EXPECT_EQ(slot[1], c.sprite.attributes);
        EXPECT_EQ(slot[2], c.sprite.x);
        EXPECT_EQ(slot[3], c.row);
        EXPECT_EQ(slot[4] | slot[5] << 8, c.address);
        EXPECT_EQ(ppu.spritePatternAddress, c.address);
        EXPECT_EQ(ppu.spriteLineWriteIndex, 8);
        EXPECT_EQ(ppu.secondaryOamReadIndex, 4);

        // The raw layout takes one byte per row.
        ppu.accuracy = true;
        ppu.spriteLineWriteIndex = 0;
        ppu.secondaryOamReadIndex = 0;
        ppu.FetchSprite();
        // For the first case $0216 becomes $0213: table plus tile × 16 plus row.
        EXPECT_EQ(slot[4] | slot[5] << 8, c.address - c.row);
        ppu.accuracy = false;
    }
}

TEST(SpriteEvaluation, FetchDoesNothingWhileRenderingIsOff) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    ppu.WriteRegister(0x2001, 0x18);
    LoadOam(ppu, {{0, {10, 1, 0, 0}}});
    Evaluate(ppu, 12);
    // The sprite is found with rendering on; rendering goes off only before the fetch, which must
    // leave both indices and all eight 8-byte slots at 0.
    ppu.spritesToDraw = 1;
    ppu.WriteRegister(0x2001, 0x00);
    ppu.FetchSprite();
    EXPECT_EQ(ppu.spriteLineWriteIndex, 0);
    EXPECT_EQ(ppu.secondaryOamReadIndex, 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(ppu.spriteLineBuffer.data[i], 0);
}

TEST(SpriteEvaluation, RenderScanlineCarriesTheSpritesFoundToTheNextLine) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    ppu.WriteRegister(0x2001, 0x18);
    LoadOam(ppu, {{0, {10, 1, 0, 0}}, {7, {10, 2, 0, 0}}});
    ppu.scanline = 10;
    ppu.RenderScanline();
    EXPECT_EQ(ppu.spritesToDraw, 2);
    EXPECT_EQ(ppu.spriteZeroOnLine, 1);
    EXPECT_EQ(ppu.spriteLineBuffer.data[0], 1);
    EXPECT_EQ(ppu.spriteLineBuffer.data[8], 2);

    // A line with rendering off finds nothing, so the next line draws none.
    ppu.WriteRegister(0x2001, 0x00);
    ppu.scanline = 11;
    ppu.RenderScanline();
    EXPECT_EQ(ppu.spritesToDraw, 0);
    EXPECT_EQ(ppu.spriteZeroOnLine, 0);
}
