// The hooks a board asks for: the pattern addresses the scanline engine
// hands to a board that watches fetches, and when; the $2006 address-line
// call; the background set of 8x16-sprite mode; the line hook of the
// accurate engine's line.
#include <gtest/gtest.h>

#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "tests/ppu/ppu_rig.h"
#include "tests/support/images.h"
#include "tests/support/recording_board.h"
#include "tests/support/test_machine.h"

namespace {

// Two 4 KB banks of pattern ROM: every row of bank 0 is solid value 1, of
// bank 1 solid value 2, of bank 2 solid value 3 (raw layout in the image).
TestImage BankedImage() {
    TestImage image(1, 2);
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

// A recording board in place of the machine's; on $FD of table 0 it
// switches the first 4 KB to bank *latchBank, as a latch board would.
RecordingBoard* LatchBoard(TestMachine& t, const uint16_t* latchBank) {
    RecordingBoard* board = t.InstallBoard(new RecordingBoard);
    board->onNotify = [latchBank](uint16_t* address) {
        if (address && (*address & 0xFFF0) == 0x0FD0) g_machine->o_ppu->MapChr(0x0000, *latchBank, 0x1000);
    };
    return board;
}

void PrepareLine(Ppu& ppu, int line) {
    for (int i = 0; i < 256; ++i) ppu.oam.data[i] = 0xF8;
    ppu.scanline = line;
    ppu.vramAddress = static_cast<uint16_t>(((line & 7) << 12) | ((line >> 3) << 5));
    ppu.tileCacheInvalid = 1;
    ppu.FillBackdrop(0, 256);
}

}  // namespace

TEST(BoardHooks, AFetchWatcherSeesEachTileAfterItIsPlottedAndEachSpriteBefore) {
    TestMachine t;
    {
        SettingsAccess s;
        s.Write(keys::kColorDepth, 0);
    }
    ASSERT_TRUE(t.Build(BankedImage()));
    uint16_t latchBank = 2;
    RecordingBoard* board = LatchBoard(t, &latchBank);
    board->watchesPatternFetches = true;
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
    ASSERT_EQ(board->notified.size(), 33u);
    for (int k = 0; k < 33; ++k) EXPECT_EQ(board->notified[k], (k == 5 ? 0x0FD0 : 0x0010) + 6) << "tile " << k;
    // Tiles 0-5 come from bank 0 (value 1), the rest from bank 2 (value 3).
    for (int col = 0; col < 264; ++col) {
        const int value = col / 8 <= 5 ? 1 : 3;
        EXPECT_EQ(ppu.frame->pixels[19 * ppu.frame->pitch + col], TestColour(0, 0x10 + value) & 0xFF)
            << "column " << col;
    }

    // The next line draws the sprite; its address comes before its pixels.
    board->notified.clear();
    latchBank = 0;
    PrepareLine(ppu, 20);
    ppu.RenderScanline();
    ASSERT_EQ(board->notified.size(), 34u);
    EXPECT_EQ(board->notified[33], 0x1000 + 0x22 * 16 + 0);
    EXPECT_EQ(ppu.spritePatternAddress, 0x1000 + 0x22 * 16);
}

TEST(BoardHooks, BoardsThatDoNotWatchAreNotCalledPerTile) {
    TestMachine t;
    ASSERT_TRUE(t.Build(BankedImage()));
    uint16_t latchBank = 2;
    RecordingBoard* board = LatchBoard(t, &latchBank);
    Ppu& ppu = *t.machine.o_ppu;
    ppu.frame = t.machine.o_graphics->frame;
    ppu.WriteRegister(0x2001, 0x1E);
    PrepareLine(ppu, 19);
    ppu.oam.data[0] = 18;
    ppu.RenderScanline();
    PrepareLine(ppu, 20);
    ppu.RenderScanline();
    EXPECT_TRUE(board->notified.empty());
}

// The second $2006 write calls an address-line watcher when it raises
// address line 12 (t bit 12 set, v bit 12 clear), and no other board.
TEST(BoardHooks, AddressLineWatcherIsCalledWhenA12Rises) {
    struct Case {
        const char* name;
        bool watches;
        uint16_t before, after;
        bool called;
    };
    const Case cases[] = {
        {"rises", true, 0x0000, 0x1000, true},
        {"rises from a high address", true, 0x2FFF, 0x1234, true},
        {"stays high", true, 0x1000, 0x1FFF, false},
        {"stays low", true, 0x0FFF, 0x0000, false},
        {"falls", true, 0x1000, 0x0000, false},
        {"rises, not watched", false, 0x0000, 0x1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine t;
        ASSERT_TRUE(t.Build(BankedImage()));
        uint16_t latchBank = 0;
        RecordingBoard* board = LatchBoard(t, &latchBank);
        board->watchesAddressLine = c.watches;
        Ppu& ppu = *t.machine.o_ppu;
        ppu.vramAddress = c.before;
        ppu.writeToggle = 0;
        ppu.WriteRegister(0x2006, static_cast<uint8_t>(c.after >> 8));
        EXPECT_TRUE(board->notified.empty());  // only the second write counts
        ppu.WriteRegister(0x2006, static_cast<uint8_t>(c.after));
        EXPECT_EQ(ppu.vramAddress, c.after);
        EXPECT_EQ(board->notified, c.called ? std::vector<int>{-1} : std::vector<int>{});
    }
}

// The accurate engine's line clocks the board 260 dots in, or after the
// line's last dot for a board that asks for the line end.
TEST(BoardHooks, AccurateLineClocksWhereTheBoardAsks) {
    for (Mapper::LineClock clock : {Mapper::kClockAfterDot260, Mapper::kClockAtLineEnd}) {
        SCOPED_TRACE(clock == Mapper::kClockAtLineEnd ? "line end" : "dot 260");
        TestMachine t;
        ASSERT_TRUE(t.Build(BankedImage()));
        uint16_t latchBank = 0;
        RecordingBoard* board = LatchBoard(t, &latchBank);
        board->lineClock = clock;
        Cpu& cpu = *t.machine.o_cpu;
        std::vector<int> dots;
        board->onClock = [&] { dots.push_back(cpu.frameTime / cpu.SubcyclesPerDot()); };
        t.machine.o_ppu->scanline = 5;
        t.machine.o_ppu->RunScanlineAccurate();
        EXPECT_EQ(dots, std::vector<int>{clock == Mapper::kClockAtLineEnd ? 341 : 260});
        EXPECT_EQ(cpu.frameTime, 341 * cpu.SubcyclesPerDot());
    }
}

namespace {

// A machine on either engine for BankedImage, its board a recording one, the
// background filled with tile $01 and every sprite off the picture.
struct BankedRun {
    explicit BankedRun(bool accurate) {
        {
            SettingsAccess s;
            s.Write(keys::kColorDepth, 0);
            s.Write(keys::kAccuracy, accurate);
        }
        EXPECT_TRUE(t.Build(BankedImage()));
        {
            SettingsAccess s;
            s.Write(keys::kAccuracy, false);
        }
        board = LatchBoard(t, &latchBank);
        Ppu& ppu = *t.machine.o_ppu;
        EXPECT_EQ(ppu.accuracy != 0, accurate);
        FillTestColourTable();
        for (int i = 0; i < 16; ++i) ppu.bgPalette[i] = static_cast<uint8_t>(0x10 + i);
        for (int i = 0; i < 0x400; ++i) ppu.WriteNametable(static_cast<uint16_t>(0x2000 + i), 0x01);
        for (int i = 0; i < 256; ++i) ppu.oam.data[i] = 0xF8;
    }
    TestMachine t;
    uint16_t latchBank = 2;
    RecordingBoard* board = nullptr;
};

}  // namespace

// The accurate engine hands no pattern address to a board: a latch board's
// latches do not follow its picture.
TEST(BoardHooks, AccurateEngineCallsNoFetchWatcher) {
    BankedRun run(true);
    run.board->watchesPatternFetches = true;
    Ppu& ppu = *run.t.machine.o_ppu;
    ppu.WriteNametable(0x2045, 0xFD);
    ppu.oam.data[0] = 30;
    ppu.WriteRegister(0x2001, 0x1E);
    run.t.RunFrames(1);
    EXPECT_TRUE(run.board->notified.empty());
}

// With 8x16 sprites a board's background set replaces the pattern table
// for the background, under either engine. Where the set's page is null the
// engines differ: the scanline engine reads pattern pages 0-3, the accurate
// engine the pattern table that $2000 bit 4 selects.
TEST(BoardHooks, TallSpritesSwitchTheBackgroundToTheBoardsOwnSet) {
    struct Case {
        const char* name;
        bool hasSet;
        int setPage;  // the page of the set that shows bank 2; the others are null
        uint8_t tile, control;
        int scanlineValue, accurateValue;  // of the background pixels
    };
    // Bank 2 is value 3; without the set, table 1 ($2000 bit 4) is bank 1 of
    // the first 8 KB, value 2, and table 0 value 1. Tile $C1 lies in the
    // set's page 3 (address bits 10-11).
    const Case cases[] = {
        {"a set, 8x16", true, 0, 0x01, 0x30, 3, 3},
        {"a set, 8x16, a tile of the set's page 3", true, 3, 0xC1, 0x30, 3, 3},
        {"a set, 8x16, table 1, a null page falls back", true, 0, 0xC1, 0x30, 1, 2},
        {"a set, 8x16, table 0, a null page falls back", true, 0, 0xC1, 0x20, 1, 1},
        {"a set, 8x8 uses the pattern table", true, 0, 0x01, 0x10, 2, 2},
        {"no set, 8x16", false, 0, 0x01, 0x30, 2, 2},
    };
    for (const Case& c : cases) {
        for (bool accurate : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (accurate ? ", accurate" : ", scanline"));
            BankedRun run(accurate);
            Ppu& ppu = *run.t.machine.o_ppu;
            for (int i = 0; i < 0x3C0; ++i) ppu.WriteNametable(static_cast<uint16_t>(0x2000 + i), c.tile);
            uint8_t* set[4] = {};
            set[c.setPage] = ppu.chrRom.data + 0x2000;
            if (c.hasSet) run.board->tallSpriteBackground = set;
            ppu.WriteRegister(0x2001, 0x1E);
            ppu.WriteRegister(0x2000, c.control);
            run.t.RunFrames(1);
            EXPECT_EQ(ppu.bgBankSetActive, c.hasSet && (c.control & 0x20) ? 1 : 0);
            const int value = accurate ? c.accurateValue : c.scanlineValue;
            for (int col : {0, 100, 255})
                EXPECT_EQ(ppu.frame->pixels[19 * ppu.frame->pitch + col], TestColour(0, 0x10 + value) & 0xFF) << col;
            run.board->tallSpriteBackground = nullptr;
        }
    }
}
