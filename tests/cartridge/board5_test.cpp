// Board 5: program and pattern banking in their four modes, the background
// set, extension RAM, fill and nametable sources, cartridge RAM protection,
// the multiplier, the line interrupt, its log lines and the state section.
#include <gtest/gtest.h>

#include <cstring>

#include "cartridge/mapper005.h"
#include "core/bus.h"
#include "core/state_stream.h"
#include "tests/cartridge/board_rig.h"

namespace {

// Downcasts the rig's board without a check, so it holds only for a rig built with board number 5,
// as Rig5 is; the tests reach the board's fields through it.
Mapper005& Board(BoardRig& r) { return static_cast<Mapper005&>(r.board()); }

// 16 program pages (32 8 KB banks), 16 pattern pages (128 1 KB pages).
struct Rig5 : BoardRig {
    // Builds board 5 with prgPages 16 KB program pages and chrPages 8 KB pattern pages; the
    // defaults give 256 KB of program, which ProgramPages() reports as sixty-four 4 KB units, so
    // the last 16 KB is units 60 to 63.
    explicit Rig5(int prgPages = 16, int chrPages = 16) : BoardRig(5, prgPages, chrPages) {}
    Mapper005& b() { return Board(*this); }
    // The 1 KB pattern ROM pages of the background set, -1 for a null one.
    std::array<int, 4> Set() {
        std::array<int, 4> pages;
        for (int i = 0; i < 4; ++i)
            pages[i] = b().bgChrPages[i] ? static_cast<int>((b().bgChrPages[i] - ppu().chrRom.data) / 1024) : -1;
        return pages;
    }
    // What each nametable shows: 0 and 1 the picture unit's RAM at $2000
    // and $2400, 'E' extension RAM, 'F' the fill table.
    std::array<int, 4> Sources() {
        std::array<int, 4> s;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* p = ppu().nametables[i];
            // The checks run in this order and the first match wins; 'E' and 'F' are character
            // codes, so they cannot be confused with 0, 1 or -1, and -1 marks a pointer into none
            // of the four buffers.
            s[i] = p == b().exram.data       ? 'E'
                   : p == b().fillTable.data ? 'F'
                   : p == ppu().vram.data + 0x2000 ? 0
                   : p == ppu().vram.data + 0x2400 ? 1
                                                   : -1;
        }
        return s;
    }
};

}  // namespace

TEST(Board5, InstallsWithItsHooksAndResetsToTheLastBank) {
    Rig5 r;
    ASSERT_TRUE(r.built);
    EXPECT_EQ(r.board().lineClock, Mapper::kClockAtLineEnd);
    // The rig's hook for tall-sprite background fetches points at the board's own background set
    // array, the same one Set() decodes.
    EXPECT_EQ(r.board().tallSpriteBackground, r.b().bgChrPages);
    EXPECT_FALSE(r.board().watchesPatternFetches);
    // The last 16 KB at $C000, and at $8000 too until the program maps it.
    EXPECT_EQ(r.ProgramPages(), Run4(60, 60));
    // Pattern pages start as 1 KB pages 0 to 7, and the background set stays empty until a set
    // register is written.
    EXPECT_EQ(r.PatternPages(), Run8(0));
    EXPECT_EQ(r.Set(), (std::array<int, 4>{-1, -1, -1, -1}));
    // Shutdown logs the board's uninstall line before the base board's, and the search needs both
    // lines adjacent and in that order.
    r.m().Shutdown();
    EXPECT_NE(r.t.log.text.find("Mapper #005: Uninstalling... OK.\r\nMapper: Uninstalling... OK.\r\n"), std::string::npos);
}

TEST(Board5, ProgramBanksInEachMode) {
    struct Case {
        const char* name;
        int prgPages;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> program;
    };
    // The reset mapping, used by cases whose writes must leave the program banks untouched.
    const std::array<int, 8> reset = Run4(60, 60);
    // Entries are 4 KB units of the image. In mode 0, $5117 = $FF keeps bits 2 to 6, giving 8 KB
    // bank $7C, which the 32-bank image masks to 28, so 32 KB from unit 56. In mode 2, $5115 = 2
    // maps 16 KB from 8 KB bank 2 (units 4 to 7), $5116 = 5 gives units 10 and 11, and $5117 = 7
    // units 14 and 15. In mode 3, $5114 = $FF masks to bank 31 (units 62 and 63) while the rest
    // keep their reset pages.
    const Case cases[] = {
        {"mode 0: $5117 maps 32 KB", 16, {{0x5100, 0}, {0x5117, 0x04}}, Run8(8)},
        {"mode 0: bits 2-6, masked", 16, {{0x5100, 0}, {0x5117, 0xFF}}, Run8(56)},
        {"mode 0: a 16 KB image ignores $5117", 1, {{0x5100, 0}, {0x5117, 0x04}}, Run4(0, 0)},
        {"mode 0: $5114-$5116 do nothing", 16, {{0x5100, 0}, {0x5114, 1}, {0x5115, 2}, {0x5116, 3}}, reset},
        {"mode 1: $5115 at $8000, $5117 at $C000", 16, {{0x5100, 1}, {0x5115, 0x06}, {0x5117, 0x04}}, Run4(12, 8)},
        {"mode 1: $5114 and $5116 do nothing", 16, {{0x5100, 1}, {0x5114, 0x06}, {0x5116, 0x04}}, reset},
        {"mode 2: 16 KB and two 8 KB", 16, {{0x5100, 2}, {0x5115, 0x02}, {0x5116, 0x05}, {0x5117, 0x07}},
         {4, 5, 6, 7, 10, 11, 14, 15}},
        {"mode 3: four 8 KB", 16, {{0x5100, 3}, {0x5114, 0x83}, {0x5115, 0x84}, {0x5116, 0x09}, {0x5117, 0x8A}},
         {6, 7, 8, 9, 18, 19, 20, 21}},
        {"mode 3: masked by the image", 16, {{0x5100, 3}, {0x5114, 0xFF}}, {62, 63, 62, 63, 60, 61, 62, 63}},
        {"the mode alone maps nothing", 16, {{0x5100, 3}}, reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so no mode or bank carries over; prgPages of 1 gives a 16 KB
        // image, where the result is that single bank at both halves.
        Rig5 r(c.prgPages);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        EXPECT_EQ(r.ProgramPages(), c.program);
    }
}

TEST(Board5, ProgramWritesWithBit7ClearAreLoggedAsRam) {
    Rig5 r;
    ASSERT_TRUE(r.built);
    r.Write(0x5100, 3);
    // In mode 3 a value with bit 7 clear logs one RAM line naming its register, yet $03 still maps
    // 8 KB bank 3, unit 6; the $84 write below has bit 7 set and adds no line.
    r.Write(0x5114, 0x03);
    r.Write(0x5115, 0x84);
    EXPECT_EQ(r.t.log.text, "RAM: $5114\r\n");
    EXPECT_EQ(r.ProgramPages()[0], 6) << "ROM is mapped all the same";
}

TEST(Board5, PatternBanksInEachMode) {
    struct Case {
        const char* name;
        uint8_t mode;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> pattern;
    };
    // Entries are 1 KB pages of the 128-page pattern ROM. Mode 1 masked: $5123 = $25 asks for 4 KB
    // bank 37, which wraps at 32 banks to 5, so pages 20 to 23, while the unwritten upper half
    // keeps pages 4 to 7. In mode 2, $5127 = $3F maps 2 KB bank 63, pages 126 and 127; in mode 3,
    // $5126 = $83 keeps only page 3.
    const Case cases[] = {
        {"mode 0: $5127 maps 8 KB", 0, {{0x5127, 3}}, Run8(24)},
        {"mode 0: $5120-$5126 do nothing", 0, {{0x5120, 3}, {0x5123, 3}, {0x5126, 3}}, Run8(0)},
        {"mode 1: $5123 and $5127 map 4 KB", 1, {{0x5123, 5}, {0x5127, 2}}, Run4(20, 8)},
        {"mode 1: masked", 1, {{0x5123, 0x25}}, Run4(20, 4)},
        {"mode 2: four 2 KB", 2, {{0x5121, 1}, {0x5123, 2}, {0x5125, 3}, {0x5127, 0x3F}},
         {2, 3, 4, 5, 6, 7, 126, 127}},
        {"mode 2: the even registers do nothing", 2, {{0x5120, 1}, {0x5124, 2}}, Run8(0)},
        {"mode 3: eight 1 KB", 3,
         {{0x5120, 9}, {0x5121, 8}, {0x5122, 7}, {0x5123, 6}, {0x5124, 5}, {0x5125, 4}, {0x5126, 0x83}, {0x5127, 2}},
         {9, 8, 7, 6, 5, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig5 r;
        ASSERT_TRUE(r.built);
        // The mode goes in first, so each case's bank writes are taken in that mode.
        r.Write(0x5101, c.mode);
        r.Write(c.writes);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        EXPECT_EQ(r.Set(), (std::array<int, 4>{-1, -1, -1, -1})) << "the main registers leave the set alone";
    }
}

TEST(Board5, BackgroundSetHoldsFourPagesAndNeedsTallSprites) {
    struct Case {
        const char* name;
        uint8_t mode;
        bool tall;
        std::vector<BoardRig::Access> writes;
        std::array<int, 4> set;
    };
    // Mode 0 puts only the first 4 KB of the chosen 8 KB bank in the set: $512B = 2 gives pages 16
    // to 19, and $13 = 19 wraps at 16 banks to 3, pages 24 to 27. Mode 2 fills the set's halves
    // from $5129 and $512B; in mode 3, $81 keeps only page 1.
    const Case cases[] = {
        {"mode 0: the first 4 KB of the 8 KB bank", 0, true, {{0x512B, 2}}, {16, 17, 18, 19}},
        {"mode 0: masked", 0, true, {{0x512B, 0x13}}, {24, 25, 26, 27}},
        {"mode 1: $512B maps 4 KB", 1, true, {{0x512B, 3}}, {12, 13, 14, 15}},
        {"mode 1: $5128 does nothing", 1, true, {{0x5128, 3}}, {-1, -1, -1, -1}},
        {"mode 2: $5129 and $512B map 2 KB", 2, true, {{0x5129, 5}, {0x512B, 7}}, {10, 11, 14, 15}},
        {"mode 3: one page each", 3, true, {{0x5128, 4}, {0x5129, 3}, {0x512A, 2}, {0x512B, 0x81}}, {4, 3, 2, 1}},
        {"8x8 sprites drop the write", 3, false, {{0x5128, 4}, {0x512B, 4}}, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig5 r;
        ASSERT_TRUE(r.built);
        // Bit 5 of $2000 selects 8x16 sprites; with it clear, the last case's set writes are
        // dropped.
        r.ppu().WriteRegister(0x2000, c.tall ? 0x20 : 0x00);
        r.Write(0x5101, c.mode);
        r.Write(c.writes);
        EXPECT_EQ(r.Set(), c.set);
        EXPECT_EQ(r.PatternPages(), Run8(0)) << "the set is not the main pages";
    }
    Rig5 r;
    ASSERT_TRUE(r.built);
    // A tall-sprite rig in mode 3, to show that set writes add no log line and that a CPU reset
    // clears all four entries.
    r.ppu().WriteRegister(0x2000, 0x20);
    r.Write(0x5101, 3);
    r.Write(0x5128, 4);
    EXPECT_TRUE(r.t.log.text.empty()) << "set writes are never logged: " << r.t.log.text;
    r.cpu().Reset();
    EXPECT_EQ(r.Set(), (std::array<int, 4>{-1, -1, -1, -1})) << "reset empties the set";
}

TEST(Board5, ExtensionRamByMode) {
    struct Case {
        uint8_t mode;
        bool writes, reads, logged;
    };
    // By $5104 mode: only mode 2 takes writes through $5C00-$5FFF, modes 2 and 3 return its bytes
    // on reads while the others read 0, and mode 3 logs each refused write with its address and
    // data.
    const Case cases[] = {{0, false, false, false}, {1, false, false, false}, {2, true, true, false}, {3, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        Rig5 r;
        ASSERT_TRUE(r.built);
        // Sentinel bytes at both ends, so that a dropped write leaves them visible.
        r.b().exram[0] = 0x11;
        r.b().exram[0x3FF] = 0x22;
        r.Write(0x5104, c.mode);
        r.Write(0x5C00, 0xA5);
        r.Write(0x5FFF, 0x5A);
        EXPECT_EQ(r.b().exram[0], c.writes ? 0xA5 : 0x11);
        EXPECT_EQ(r.b().exram[0x3FF], c.writes ? 0x5A : 0x22);
        EXPECT_EQ(r.m().o_bus->Read(0x5C00), c.reads ? r.b().exram[0] : 0);
        EXPECT_EQ(r.m().o_bus->Read(0x5FFF), c.reads ? r.b().exram[0x3FF] : 0);
        EXPECT_EQ(r.t.log.text, c.logged ? "Address: $5c00 Data: $a5\r\nAddress: $5fff Data: $5a\r\n" : "");
    }
}

TEST(Board5, MultiplierGivesTheProductsBytes) {
    struct Case { uint8_t a, b, low, high; };
    // Worked products: 7 x 9 = 63 fits the low byte; $FF x $FF = 65025 = $FE01, so low $01 and
    // high $FE; $10 x $20 = $200 gives low 0 and high 2; a zero factor gives zero.
    const Case cases[] = {{7, 9, 63, 0}, {0xFF, 0xFF, 0x01, 0xFE}, {0x10, 0x20, 0x00, 0x02}, {0, 0xFF, 0, 0}};
    for (const Case& c : cases) {
        Rig5 r;
        ASSERT_TRUE(r.built);
        // $5205 and $5206 take the two factors on write and return the product's low and high
        // bytes on read.
        r.Write(0x5205, c.a);
        r.Write(0x5206, c.b);
        EXPECT_EQ(r.m().o_bus->Read(0x5205), c.low) << int(c.a) << " x " << int(c.b);
        EXPECT_EQ(r.m().o_bus->Read(0x5206), c.high) << int(c.a) << " x " << int(c.b);
    }
}

// The protect registers decide at every write; cartridge RAM is $6000-$7FFF
// only.
TEST(Board5, CartridgeRamIsWritableWhileTheProtectRegistersHoldTwoAndOne) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> protect;
        bool writable;
    };
    // Only the low two bits of each register count ($FE gives 2, $05 gives 1), and the pair must
    // hold 2 in $5102 and 1 in $5103 when the RAM write happens; any later write that breaks the
    // pair locks RAM again.
    const Case cases[] = {
        {"never unlocked", {}, false},
        {"2 then 1", {{0x5102, 2}, {0x5103, 1}}, true},
        {"1 then 2, in either order", {{0x5103, 1}, {0x5102, 2}}, true},
        {"the low two bits count", {{0x5102, 0xFE}, {0x5103, 0x05}}, true},
        {"other values", {{0x5102, 1}, {0x5103, 2}}, false},
        {"a later write locks it again", {{0x5102, 2}, {0x5103, 1}, {0x5103, 0}}, false},
        {"and unlocks it once more", {{0x5102, 2}, {0x5103, 1}, {0x5102, 3}, {0x5102, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig5 r;
        ASSERT_TRUE(r.built);
        r.Write(c.protect);
        // Two writes at the ends of $6000-$7FFF and two below it; $5000 masked to 13 bits would
        // land on offset $1000, which the checks below require to stay 0.
        for (uint16_t a : {0x6000, 0x7FFF, 0x5000, 0x5FFF}) r.m().o_bus->Write(a, 0x77);
        // A fresh rig's cartridge RAM reads 0, so 0 marks a dropped write.
        const MemoryBlock& sram = *r.m().o_sram;
        EXPECT_EQ(sram[0x0000], c.writable ? 0x77 : 0);
        EXPECT_EQ(sram[0x1FFF], c.writable ? 0x77 : 0);
        EXPECT_EQ(sram[0x1000], 0) << "$5000 must not alias cartridge RAM";
        EXPECT_EQ(sram[0x0FFF], 0);
    }
}

TEST(Board5, NametableSourcesAndTheFillTable) {
    struct Case {
        const char* name;
        uint8_t exramMode, select;
        std::array<int, 4> sources;
    };
    // $5105 holds two bits per nametable, lowest first: $E4 = 11 10 01 00 gives $2000 RAM, $2400
    // RAM, extension RAM and fill. $AA asks for extension RAM everywhere, but in modes 2 and 3
    // that shows as the $2400 RAM.
    const Case cases[] = {
        {"vertical", 0, 0x44, {0, 1, 0, 1}},
        {"each source, modes 0 and 1", 1, 0xE4, {0, 1, 'E', 'F'}},
        {"extension RAM is the $2400 RAM in modes 2 and 3", 2, 0xAA, {1, 1, 1, 1}},
        {"fill everywhere", 3, 0xFF, {'F', 'F', 'F', 'F'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig5 r;
        ASSERT_TRUE(r.built);
        // Cleared first, so the check below proves that the selector write set it again.
        r.ppu().tileCacheInvalid = 0;
        r.Write(0x5104, c.exramMode);
        r.Write(0x5105, c.select);
        EXPECT_EQ(r.Sources(), c.sources);
        EXPECT_EQ(r.ppu().tileCacheInvalid, 1);
    }
    Rig5 r;
    ASSERT_TRUE(r.built);
    // $5106 fills the 960 tile bytes; the low two bits of $5107 are copied into all four fields of
    // each attribute byte, so $FE gives 2, that is $AA, in bytes 960 to 1023.
    r.Write(0x5106, 0x3C);
    r.Write(0x5107, 0xFE);
    EXPECT_EQ(r.b().fillTable[0], 0x3C);
    EXPECT_EQ(r.b().fillTable[959], 0x3C);
    EXPECT_EQ(r.b().fillTable[960], 0xAA);
    EXPECT_EQ(r.b().fillTable[1023], 0xAA);
    // The picture unit reads the fill table through its nametables.
    r.Write(0x5105, 0xC0);
    EXPECT_EQ(r.ppu().ReadNametable(0x2C10), 0x3C);
    EXPECT_EQ(r.ppu().ReadNametable(0x2FC0), 0xAA);
}

TEST(Board5, LineInterruptOverAFrame) {
    Rig5 r;
    ASSERT_TRUE(r.built);
    // $18 in $2001 turns on background and sprite rendering, which the interrupt needs; $5203 sets
    // target 32 and bit 7 of $5204 enables it.
    r.ppu().WriteRegister(0x2001, 0x18);
    r.Write(0x5203, 32);
    r.Write(0x5204, 0x80);
    // The compare runs at the end of line 31: the line is up as line 32
    // begins, and stays up to line 0 of the next frame.
    std::vector<int> raised = r.RaisedOn(261 + 20);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.front(), 31);
    EXPECT_EQ(raised.back(), 260) << "up to the pre-render line";
    EXPECT_EQ(raised.size(), 260u - 31u + 1u);
    // $5204 read: status $C0 after the compare (in frame), and the line drops.
    r.Write(0x5203, 100);
    r.RaisedOn(101);
    ASSERT_EQ(Cpu2A03::IrqLine(), 1);
    r.ppu().scanline = 100;
    EXPECT_EQ(r.m().o_bus->Read(0x5204), 0xC0);
    EXPECT_EQ(Cpu2A03::IrqLine(), 0);
    EXPECT_EQ(r.b().irqPending, 0);
    EXPECT_EQ(r.m().o_bus->Read(0x5204), 0x44) << "nothing pending, rendering on line 100";
    r.ppu().scanline = 240;
    EXPECT_EQ(r.m().o_bus->Read(0x5204), 0x04) << "out of frame";
}

TEST(Board5, TheInterruptNeedsEnableAndRenderingButThePendingBitDoesNot) {
    struct Case {
        const char* name;
        uint8_t target, enable, mask;
        bool line, pending;
    };
    const Case cases[] = {
        {"enabled, rendering", 10, 0x80, 0x08, true, true},
        {"disabled", 10, 0x00, 0x18, false, true},
        {"rendering off", 10, 0x80, 0x00, false, true},
        {"target 0 never matches", 0, 0x80, 0x18, false, false},
        {"line 240 is compared", 241, 0x80, 0x18, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig5 r;
        ASSERT_TRUE(r.built);
        r.ppu().WriteRegister(0x2001, c.mask);
        r.Write(0x5203, c.target);
        r.Write(0x5204, c.enable);
        for (int line = 0; line <= 240; ++line) r.Clock(line);
        EXPECT_EQ(Cpu2A03::IrqLine() != 0, c.line);
        EXPECT_EQ(r.b().irqPending != 0, c.pending);
    }
}

TEST(Board5, DisablingLowersTheLine) {
    Rig5 r;
    ASSERT_TRUE(r.built);
    r.ppu().WriteRegister(0x2001, 0x18);
    r.Write(0x5203, 5);
    r.Write(0x5204, 0x80);
    r.RaisedOn(10);
    ASSERT_EQ(Cpu2A03::IrqLine(), 1);
    // Clearing the enable lowers the line at once, though the pending bit stays 1.
    r.Write(0x5204, 0x00);
    EXPECT_EQ(Cpu2A03::IrqLine(), 0);
    EXPECT_EQ(r.b().irqPending, 1) << "the status still tells";
}

TEST(Board5, LogLinesOfTheUnbuiltRegisters) {
    Rig5 r;
    ASSERT_TRUE(r.built);
    // Writes to $8000-$FFFF change no bank on this board and are logged with their address and
    // data; $5113, the $5130 upper-bits register (only the low two bits of $FF, $03, are logged)
    // and $5200 each log a line of their own.
    r.Write(0x8000, 0x12);
    r.Write(0xFFFF, 0x34);
    r.Write(0x5113, 1);
    r.Write(0x5130, 0xFF);
    r.Write(0x5200, 0x56);
    EXPECT_EQ(r.t.log.text,
              "Writing data at: $8000 Data: $12.\r\nWriting data at: $ffff Data: $34.\r\nChanging RAM banks.\r\n"
              "Upper bits: $03\r\nAddress: $5200 Data: $56\r\n");
    EXPECT_EQ(r.ProgramPages(), Run4(60, 60));
    // The sound registers, written every frame by games: one line for all.
    r.t.log.text.clear();
    // Three frames of writes to all 22 registers $5000-$5015 give a single warning line, not one
    // line per write.
    for (int frame = 0; frame < 3; ++frame)
        for (uint16_t a = 0x5000; a <= 0x5015; ++a) r.Write(a, 0x30);
    EXPECT_EQ(r.t.log.text,
              "Mapper #005: WARNING: Sound registers $5000-$5015 are not emulated; writes to them are ignored.\r\n");
    r.t.log.text.clear();
    // $5016 lies just past the sound range, so it gets the general address-and-data line.
    r.Write(0x5016, 1);
    EXPECT_EQ(r.t.log.text, "Address: $5016 Data: $01\r\n");
}

TEST(Board5, StateSectionRoundTripAndRefusals) {
    Rig5 r;
    ASSERT_TRUE(r.built);
    // Byte 3 is set directly, since extension RAM reaches mode 2 only with the last write below.
    r.b().exram[3] = 0x33;
    r.Write({{0x5106, 0x21}, {0x5107, 1}, {0x5204, 0x80}, {0x5203, 0x40}, {0x5205, 3}, {0x5206, 5},
             {0x5100, 2}, {0x5101, 1}, {0x5102, 2}, {0x5103, 1}, {0x5104, 2}});
    r.ppu().WriteRegister(0x2001, 0x18);
    r.RaisedOn(70);
    StateWriter out;
    r.board().SaveState(out);
    // 2072 bytes: 1024 of extension RAM, 1024 of fill table, then 24: enable, pending and
    // RAM-writable as single bytes; four-byte little-endian fields for the compare line, the two
    // factors (5, then 3) and the product 15; then program mode, pattern mode, both protect values
    // and extension RAM mode.
    ASSERT_EQ(out.bytes.size(), 2072u);
    EXPECT_EQ(out.bytes[3], 0x33);
    EXPECT_EQ(out.bytes[1024], 0x21);
    EXPECT_EQ(out.bytes[2047], 0x55);
    // The compare line is held as $3F for a written target of $40, one less, so target 0 would be
    // -1, the floor that the refusals below keep.
    const std::vector<uint8_t> tail = {0x80, 0x01, 0x01, 0x3F, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 15, 0, 0, 0,
                                       2, 1, 2, 1, 2};
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 2048, out.bytes.end()), tail);

    Rig5 other;
    ASSERT_TRUE(other.built);
    std::string reason;
    StateReader in(out.bytes.data(), out.bytes.size());
    // ParseState only checks the bytes and holds them; LoadState then applies them to the board.
    ASSERT_TRUE(other.board().ParseState(in, &reason)) << reason;
    EXPECT_EQ(other.b().irqTarget, 0) << "parsing changes nothing";
    other.board().LoadState();
    EXPECT_EQ(other.b().exram[3], 0x33);
    EXPECT_EQ(other.b().fillTable[0], 0x21);
    EXPECT_EQ(other.b().irqEnable, 0x80);
    EXPECT_EQ(other.b().irqPending, 1);
    EXPECT_EQ(other.b().ramWriteEnable, 1);
    EXPECT_EQ(other.b().irqTarget, 0x3F);
    EXPECT_EQ(other.b().product, 15u);
    EXPECT_EQ(other.b().prgMode, 2);
    EXPECT_EQ(other.b().exramMode, 2);
    // The load sets the modes but remaps no program bank.
    EXPECT_EQ(other.ProgramPages(), Run4(60, 60)) << "a load maps nothing";

    // Each entry gives a byte offset into the section and a value there that must make the parse
    // fail: 2051 and 2054 are the low and high bytes of the compare line, 2056 the second byte of
    // the first factor, 2063 the product's low byte.
    ExpectRefused(other.board(), out.bytes, {
        {"interrupt enable $40", 2048, 0x40},
        {"pending 2", 2049, 2},
        {"RAM writable while protected", 2050, 0},
        {"compare line above 254", 2051, 0xFF},
        {"compare line below -1", 2054, 0x80},
        {"multiplicand above a byte", 2056, 1},
        {"product not the multiplicands'", 2063, 16},
        {"program mode 4", 2067, 4},
        {"pattern mode 4", 2068, 4},
        {"protect 4", 2069, 4},
        {"extension RAM mode 4", 2071, 4},
    });
    std::vector<uint8_t> unlocked = out.bytes;
    // Protect {3, 1} is a valid pair of values but does not unlock, so with the RAM-writable byte
    // still 1 the section is refused.
    unlocked[2069] = 3;  // protect {3, 1} with writes enabled
    StateReader bin(unlocked.data(), unlocked.size());
    EXPECT_FALSE(other.board().ParseState(bin, &reason));
    // A section one byte short, without the extension RAM mode, is refused.
    StateReader cut(out.bytes.data(), 2071);
    EXPECT_FALSE(other.board().ParseState(cut, &reason));
}

// A whole state: the nametables follow the board's own selectors, which the
// section does not hold.
TEST(Board5, StateLoadMapsTheNametablesByTheBoardsSelectors) {
    Rig5 r;
    ASSERT_TRUE(r.built);
    r.Write(0x5105, 0xE4);
    StateWriter out;
    r.m().WriteState(out);
    Rig5 other;
    ASSERT_TRUE(other.built);
    // $1B = 00 01 10 11 is the reverse of the saved $E4, so the result below shows whose selectors
    // are used.
    other.Write(0x5105, 0x1B);
    ASSERT_EQ(other.Sources(), (std::array<int, 4>{'F', 'E', 1, 0}));
    // The mirroring is disturbed, so only the state load can bring the sources back.
    other.ppu().SetMirroring(0);
    std::string reason;
    ASSERT_TRUE(other.m().ReadState(out.bytes.data(), out.bytes.size(), &reason)) << reason;
    // The sources follow the loading board's $1B, not the saved $E4.
    EXPECT_EQ(other.Sources(), (std::array<int, 4>{'F', 'E', 1, 0}));
}
