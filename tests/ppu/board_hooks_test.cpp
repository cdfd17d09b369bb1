// What the scanline engine does for boards 9 and 5: the pattern addresses it
// hands to board 9 and when, and board 5's background pattern set.
#include <gtest/gtest.h>

#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "tests/ppu/ppu_rig.h"

namespace {

// Two 4 KB banks of pattern ROM: every row of bank 0 is solid value 1, of
// bank 1 solid value 2, of bank 2 solid value 3 (raw layout in the image).
TestImage BankedImage(uint8_t flags6) {
    TestImage image(1, 2, flags6);
    image.Put(0x8000, {0x4C, 0x00, 0x80});
    image.SetVectors(0x8000, 0x8000, 0x8000);
    for (uint32_t offset = 0; offset < 16384; ++offset) {
        const int bank = static_cast<int>(offset / 4096);
        const int value = bank % 3 + 1;
        const bool highPlane = (offset & 8) != 0;
        *image.Pattern(offset) = ((value >> (highPlane ? 1 : 0)) & 1) ? 0xFF : 0x00;
    }
    return image;
}

// Records every address it is handed; on $FD of table 0 it switches the
// first 4 KB to bank `latchBank`, as a latch board would.
class RecordingBoard : public Mapper {
public:
    void NotifyPpuAddress(uint16_t* address) override {
        seen.push_back(address ? *address : -1);
        if (address && (*address & 0xFFF0) == 0x0FD0) g_machine->o_ppu->MapChr(0x0000, latchBank, 0x1000);
    }
    std::vector<int> seen;
    uint16_t latchBank = 2;
};

void PrepareLine(Ppu& ppu, int line) {
    for (int i = 0; i < 256; ++i) ppu.oam.data[i] = 0xF8;
    ppu.scanline = line;
    ppu.vramAddress = static_cast<uint16_t>(((line & 7) << 12) | ((line >> 3) << 5));
    ppu.tileCacheInvalid = 1;
    ppu.FillBackdrop(0, 256);
}

}  // namespace

TEST(BoardHooks, Board9SeesEachTileAfterItIsPlottedAndEachSpriteBefore) {
    TestMachine t;
    {
        SettingsAccess s;
        s.SetPath("/Video");
        s.WriteInt("ColorDepth", 0);
    }
    ASSERT_TRUE(t.Build(BankedImage(0x90)));  // board 9
    ASSERT_EQ(t.machine.o_rom->mapperNumber, 9);
    delete t.machine.o_mapper;
    auto* board = new RecordingBoard;
    t.machine.o_mapper = board;
    Ppu& ppu = *t.machine.o_ppu;
    FillTestColourTable();
    ppu.frame = t.machine.o_graphics->frame;
    for (int i = 0; i < 16; ++i) ppu.bgPalette[i] = ppu.spritePalette[i] = static_cast<uint8_t>(0x10 + i);

    // Tile $FD in column 5 of the line, tile $01 elsewhere; the 33rd tile
    // comes from $2400, the same table under horizontal mirroring.
    for (int c = 0; c < 32; ++c) ppu.WriteNametable(static_cast<uint16_t>(0x2040 + c), c == 5 ? 0xFD : 0x01);
    ppu.WriteRegister(0x2001, 0x1E);
    ppu.WriteRegister(0x2000, 0x08);  // sprites from table 1
    PrepareLine(ppu, 19);
    ppu.oam.data[0] = 19;
    ppu.oam.data[1] = 0x22;
    ppu.oam.data[2] = 0x00;
    ppu.oam.data[3] = 200;
    ppu.RenderScanline();
    // Line 19: fine Y 3. 33 tiles, the latch switching after tile 5.
    ASSERT_EQ(board->seen.size(), 33u);
    for (int k = 0; k < 33; ++k) EXPECT_EQ(board->seen[k], (k == 5 ? 0x0FD0 : 0x0010) + 6) << "tile " << k;
    // Tiles 0-5 come from bank 0 (value 1), the rest from bank 2 (value 3).
    for (int col = 0; col < 264; ++col) {
        const int value = col / 8 <= 5 ? 1 : 3;
        EXPECT_EQ(ppu.frame->pixels[19 * ppu.frame->pitch + col], TestColour(0, 0x10 + value) & 0xFF)
            << "column " << col;
    }

    // The next line draws the sprite; its address comes before its pixels.
    board->seen.clear();
    board->latchBank = 0;
    PrepareLine(ppu, 20);
    ppu.RenderScanline();
    ASSERT_EQ(board->seen.size(), 34u);
    EXPECT_EQ(board->seen[33], 0x1000 + 0x22 * 16 + 0);
    EXPECT_EQ(ppu.spritePatternAddress, 0x1000 + 0x22 * 16);
}

TEST(BoardHooks, OtherBoardsAreNotCalledPerTile) {
    TestMachine t;
    ASSERT_TRUE(t.Build(BankedImage(0x00)));
    delete t.machine.o_mapper;
    auto* board = new RecordingBoard;
    t.machine.o_mapper = board;
    Ppu& ppu = *t.machine.o_ppu;
    ppu.frame = t.machine.o_graphics->frame;
    ppu.WriteRegister(0x2001, 0x1E);
    PrepareLine(ppu, 19);
    ppu.oam.data[0] = 18;
    ppu.RenderScanline();
    PrepareLine(ppu, 20);
    ppu.RenderScanline();
    EXPECT_TRUE(board->seen.empty());
}

TEST(BoardHooks, Board5TallSpritesSwitchTheBackgroundToItsOwnSet) {
    struct Case {
        const char* name;
        uint8_t flags6, control;
        bool attachSet;
        int value;  // of the background pixels
    };
    // The set's page 0 shows bank 1 (value 2); without the set, table 1
    // ($2000 bit 4) is bank 1 of the first 8 KB, value 2, and table 0 value 1.
    const Case cases[] = {
        {"board 5, 8x16, set attached", 0x50, 0x30, true, 3},
        {"board 5, 8x16, null page falls back to pages 0-3", 0x50, 0x30, false, 1},
        {"board 5, 8x8 uses the pattern table", 0x50, 0x10, true, 2},
        {"other board, 8x16", 0x00, 0x30, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SettingsAccess s;
            s.SetPath("/Video");
            s.WriteInt("ColorDepth", 0);
        }
        TestMachine t;
        ASSERT_TRUE(t.Build(BankedImage(c.flags6)));
        Ppu& ppu = *t.machine.o_ppu;
        FillTestColourTable();
        ppu.frame = t.machine.o_graphics->frame;
        for (int i = 0; i < 16; ++i) ppu.bgPalette[i] = static_cast<uint8_t>(0x10 + i);
        uint8_t* set[4] = {ppu.chrRom.data + 0x2000, nullptr, nullptr, nullptr};  // bank 2: value 3
        if (c.attachSet) ppu.AttachBgBankSet(set);
        for (int i = 0; i < 0x400; ++i) ppu.WriteNametable(static_cast<uint16_t>(0x2000 + i), 0x01);
        ppu.WriteRegister(0x2001, 0x1E);
        ppu.WriteRegister(0x2000, c.control);
        PrepareLine(ppu, 19);
        ppu.RenderScanline();
        EXPECT_EQ(ppu.bgBankSetActive, c.flags6 == 0x50 && (c.control & 0x20) ? 1 : 0);
        for (int col : {0, 100, 255})
            EXPECT_EQ(ppu.frame->pixels[19 * ppu.frame->pitch + col], TestColour(0, 0x10 + c.value) & 0xFF) << col;
        ppu.AttachBgBankSet(nullptr);
    }
}
