// Board 4: what each register write maps, mirroring, cartridge RAM, the
// line counter and its interrupts, the address-line clock and the state
// section.
#include <gtest/gtest.h>

#include <cstring>

#include "cartridge/mapper004.h"
#include "core/bus.h"
#include "core/state_stream.h"
#include "tests/cartridge/board_rig.h"

namespace {

// The cast is valid only for rigs built as board 4, which every test here uses.
Mapper004& Board(BoardRig& r) { return static_cast<Mapper004&>(r.board()); }

// Pages2 turns four 8 KB banks into the eight 4 KB pages ProgramPages reports: bank a fills 2a and
// 2a+1, so Pages2(0, 1, 30, 31) is pages 0-3 and 60-63.
std::array<int, 8> Pages2(int a, int b, int c, int d) { return {2 * a, 2 * a + 1, 2 * b, 2 * b + 1, 2 * c, 2 * c + 1, 2 * d, 2 * d + 1}; }

// A machine on board 4 whose line counter the tests clock by hand.
struct CounterRig : BoardRig {
    // The PPU is set up so that the counter counts: sprites come from $1000 with the background at
    // $0000, and both layers are shown. Clearing irqRequest leaves each test to see only the
    // requests it makes.
    CounterRig() : BoardRig(4, 2, 2) {
        Cpu2A03::irqRequest = 0;
        ppu().WriteRegister(0x2000, 0x08);  // background $0000, sprites $1000
        ppu().WriteRegister(0x2001, 0x18);
    }
    Mapper004& b() { return Board(*this); }
};

// A visible line, which the counter counts.
constexpr int kLine = 10;

}  // namespace

TEST(Board4, ResetMapsTheProgramAndLeavesThePatternPages) {
    BoardRig r(4, 16, 16);
    ASSERT_TRUE(r.built);
    EXPECT_NE(dynamic_cast<Mapper004*>(&r.board()), nullptr);
    // The last two of the 32 banks, 30 and 31, sit at $C000 and $E000 from the start, with banks 0
    // and 1 before them.
    EXPECT_EQ(r.ProgramPages(), Pages2(0, 1, 30, 31));
    EXPECT_EQ(r.PatternPages(), (std::array<int, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
    const uint16_t chr[8] = {0, 0, 2, 2, 4, 5, 6, 7};
    // Each 2 KB register is stored twice with its low bit cleared, so registers 0 and 1 read 0, 0,
    // 2, 2; the state section refuses a copy that differs.
    EXPECT_EQ(0, std::memcmp(Board(r).chrBanks, chr, sizeof chr));
    EXPECT_EQ(Board(r).prgBanks[2], 0);
    EXPECT_EQ(Board(r).prgBanks[3], 0);
    EXPECT_TRUE(r.board().watchesAddressLine);
    EXPECT_FALSE(r.board().watchesPatternFetches);
    EXPECT_EQ(r.board().lineClock, Mapper::kClockAfterDot260);
    r.m().Shutdown();
    EXPECT_NE(r.t.log.text.find("Mapper #004: Uninstalling... OK.\r\nMapper: Uninstalling... OK.\r\n"), std::string::npos);
}

TEST(Board4, RegisterWritesMapProgramAndPatternPages) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> program, pattern;
    };
    // 16 program pages (32 8 KB banks), 16 pattern pages (128 1 KB pages).
    const std::array<int, 8> program0 = Pages2(0, 1, 30, 31);
    const std::array<int, 8> chr0 = {0, 1, 2, 3, 4, 5, 6, 7};
    // The select write picks a register and $8001 fills it. Bit 6 swaps bank 30 into $8000 and
    // moves register 6 to $C000, and bit 7 puts the four 1 KB registers before the two 2 KB ones.
    // Masks follow the image: $25 (37) becomes 5 of 32 banks, $FF becomes $7F of 128 pages, and
    // register 0's $0B drops its low bit to the pair 10, 11.
    const Case cases[] = {
        {"register 6 at $8000", {{0x8000, 6}, {0x8001, 5}}, Pages2(5, 1, 30, 31), chr0},
        {"register 6 at $C000 with bit 6", {{0x8000, 0x46}, {0x8001, 5}}, Pages2(30, 1, 5, 31), chr0},
        {"bit 6 alone swaps the fixed bank in", {{0x8000, 0x40}}, Pages2(30, 1, 0, 31), chr0},
        {"register 7 at $A000", {{0x8000, 7}, {0x8001, 9}}, Pages2(0, 9, 30, 31), chr0},
        {"banks are masked by the image", {{0x8000, 6}, {0x8001, 0x25}}, Pages2(5, 1, 30, 31), chr0},
        {"register 0: a 2 KB bank, low bit dropped", {{0x8000, 0}, {0x8001, 0x0B}}, program0,
         {10, 11, 2, 3, 4, 5, 6, 7}},
        {"register 1", {{0x8000, 1}, {0x8001, 0x21}}, program0, {0, 1, 0x20, 0x21, 4, 5, 6, 7}},
        {"registers 2-5", {{0x8000, 2}, {0x8001, 0x40}, {0x8000, 5}, {0x8001, 0x7F}}, program0,
         {0, 1, 2, 3, 0x40, 5, 6, 0x7F}},
        {"bit 7 swaps the halves", {{0x8000, 0x82}, {0x8001, 0x20}}, program0, {0x20, 5, 6, 7, 0, 1, 2, 3}},
        {"pattern banks are masked by the image", {{0x8000, 3}, {0x8001, 0xFF}}, program0, {0, 1, 2, 3, 4, 0x7F, 6, 7}},
        {"$9FFF, $8002 and $E003 change nothing",
         {{0x9FFF, 0x46}, {0x8002, 0x46}, {0xE003, 0x46}, {0xBFFF, 1}}, program0, chr0},
    };
    // A fresh rig per case keeps each write list independent of the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(4, 16, 16);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        // None of these writes is at $A000, so mirroring stays at its code 0.
        EXPECT_EQ(r.ppu().mirroring, 0);
    }
}

TEST(Board4, MirroringAndTheUnusedRegister) {
    BoardRig r(4, 2, 1);
    ASSERT_TRUE(r.built);
    r.Write(0xA000, 0x00);
    EXPECT_EQ(r.ppu().mirroring, 1);  // vertical
    r.Write(0xA000, 0x01);
    EXPECT_EQ(r.ppu().mirroring, 0);  // horizontal
    r.Write(0xA001, 0x80);
    // The whole log equals this one line, so the $A001 write only logs its value and building the
    // rig logged nothing.
    EXPECT_EQ(r.t.log.text, "$80 BOO\r\n");
    // flags6 $08 asks for four screens, code 3, which no $A000 write may change.
    BoardRig four(4, 2, 1, 0x08);
    ASSERT_EQ(four.ppu().mirroring, 3);
    four.Write(0xA000, 0x01);
    EXPECT_EQ(four.ppu().mirroring, 3) << "a four-screen image ignores $A000";
}

TEST(Board4, CartridgeRamIsSixToSevenFFFWhateverTheBattery) {
    BoardRig r(4, 2, 1);
    ASSERT_TRUE(r.built);
    r.m().o_bus->Write(0x6000, 0x11);
    r.m().o_bus->Write(0x7FFF, 0x22);
    r.m().o_bus->Write(0x5000, 0x33);
    r.m().o_bus->Write(0x5FFF, 0x44);
    // Only $6000-$7FFF reaches o_sram, indexed from $6000. The $5000 and $5FFF writes would land
    // at $1000 and $0FFF if addresses were folded by 8 KB, and those offsets stay 0.
    EXPECT_EQ((*r.m().o_sram)[0x0000], 0x11);
    EXPECT_EQ((*r.m().o_sram)[0x1FFF], 0x22);
    EXPECT_EQ((*r.m().o_sram)[0x1000], 0x00);
    EXPECT_EQ((*r.m().o_sram)[0x0FFF], 0x00);
}

TEST(Board4, CounterReloadsThenRequestsOnTheNthCountedLine) {
    CounterRig r;
    ASSERT_TRUE(r.built);
    r.Write(0xC000, 3);
    // $C001 only raises the reload flag. The next counted clock loads the latch instead of
    // counting, and the request comes when the count reaches 0, three clocks later.
    r.Write(0xC001, 0);
    r.Write(0xE001, 0);
    EXPECT_EQ(r.b().irqCounter, 0) << "$C001 reloads at the next clock, not at once";
    EXPECT_FALSE(r.Clock(kLine));
    EXPECT_EQ(r.b().irqCounter, 3) << "the reload does not count";
    EXPECT_FALSE(r.Clock(kLine));
    EXPECT_FALSE(r.Clock(kLine));
    EXPECT_TRUE(r.Clock(kLine));  // the third counted line after the reload
    // Reaching 0 sets the reload flag again, so the following clock loads 3 without a request.
    EXPECT_EQ(r.b().irqReload, 1);
    EXPECT_FALSE(r.Clock(kLine));  // reloads with 3 again
    EXPECT_EQ(r.b().irqCounter, 3);
    // Writing the latch does not reload: the count goes on to 0 first.
    r.Write(0xC000, 100);
    EXPECT_FALSE(r.Clock(kLine));
    EXPECT_FALSE(r.Clock(kLine));
    EXPECT_TRUE(r.Clock(kLine));
    r.Clock(kLine);
    // Three clocks took 3 to 0 with a request, and the next clock loaded the new latch, 100.
    EXPECT_EQ(r.b().irqCounter, 100);
}

TEST(Board4, LatchZeroRequestsOnEveryCountedLineWhateverThePatternTables) {
    CounterRig r;
    ASSERT_TRUE(r.built);
    // This layout does not count in the next test, yet latch 0 still requests on every line: each
    // clock is a reload to 0, and reloads happen whatever the pattern tables.
    r.ppu().WriteRegister(0x2000, 0x10);  // background $1000, 8x8 sprites $0000
    r.Write(0xC000, 0);
    r.Write(0xC001, 0);
    r.Write(0xE001, 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(r.Clock(kLine)) << i;
}

TEST(Board4, CountingNeedsSpritesAtOneThousandOrTallSpritesAndActivity) {
    struct Case {
        const char* name;
        uint8_t control, mask;
        bool counts;
    };
    // Counting needs either sprites at $1000 with the background at $0000 (control bit 3) or 8x16
    // sprites (bit 5) whatever the background bit, and at least one layer shown (mask bit 3 or 4).
    const Case cases[] = {
        {"background $0000, sprites $1000", 0x08, 0x18, true},
        {"background $1000, sprites $0000", 0x10, 0x18, false},
        {"both at $0000", 0x00, 0x18, false},
        {"both at $1000", 0x18, 0x18, false},
        {"8x16 sprites", 0x30, 0x18, true},
        {"only the background shown", 0x08, 0x08, true},
        {"only sprites shown", 0x08, 0x10, true},
        {"rendering off", 0x08, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CounterRig r;
        ASSERT_TRUE(r.built);
        r.ppu().WriteRegister(0x2000, c.control);
        r.ppu().WriteRegister(0x2001, c.mask);
        r.Write(0xC000, 5);
        r.Write(0xC001, 0);
        r.Clock(kLine);
        ASSERT_EQ(r.b().irqCounter, 5) << "it reloads in any case";
        r.Clock(kLine);
        EXPECT_EQ(r.b().irqCounter, c.counts ? 4 : 5);
    }
}

TEST(Board4, DisableDropsRequestsAndLowersTheLine) {
    CounterRig r;
    ASSERT_TRUE(r.built);
    r.Write(0xC000, 1);
    r.Write(0xC001, 0);
    r.Write(0xE001, 0);
    // The first clock loads 1 and the second counts to 0, so that clock requests.
    r.Clock(kLine);
    EXPECT_TRUE(r.Clock(kLine));
    Cpu2A03::SetIrqLine(1);
    // $E000 disables requests and also lowers a line that is already up.
    r.Write(0xE000, 0);
    EXPECT_EQ(Cpu2A03::IrqLine(), 0);
    EXPECT_EQ(r.b().irqEnable, 0);
    r.Clock(kLine);
    EXPECT_FALSE(r.Clock(kLine)) << "the counter runs on, without a request";
    EXPECT_EQ(r.b().irqCounter, 0);
    // After re-enabling, the count at 0 reloads 1 on the next clock and the one after requests
    // again.
    r.Write(0xE001, 0);
    r.Clock(kLine);
    EXPECT_TRUE(r.Clock(kLine));
}

TEST(Board4, LinesCountedAreZeroTo240AndThePreRenderLine) {
    for (bool pal : {false, true}) {
        SCOPED_TRACE(pal ? "PAL" : "NTSC");
        CounterRig r;
        ASSERT_TRUE(r.built);
        // lastScanline is the pre-render line: 261 for NTSC and 311 for PAL.
        r.cpu().lastScanline = pal ? 311 : 261;
        r.Write(0xC000, 200);
        r.Write(0xC001, 0);
        // This clock takes the pending reload, so each later change of irqCounter marks one
        // counted line. Latch 200 makes every counted line a change, since 0 reloads to 200.
        r.Clock(0);
        std::vector<int> counted;
        for (int line = 0; line <= r.cpu().lastScanline; ++line) {
            const uint16_t before = r.b().irqCounter;
            r.Clock(line);
            if (r.b().irqCounter != before) counted.push_back(line);
        }
        ASSERT_EQ(counted.size(), 242u);
        EXPECT_EQ(counted[240], 240);
        EXPECT_EQ(counted[241], r.cpu().lastScanline);
    }
}

TEST(Board4, AddressLineClockCountsWithRenderingOff) {
    CounterRig r;
    ASSERT_TRUE(r.built);
    r.ppu().WriteRegister(0x2001, 0x00);
    r.Write(0xC000, 2);
    r.Write(0xC001, 0);
    r.Write(0xE001, 0);
    r.ppu().scanline = 100;
    auto toggle = [&] {
        Cpu2A03::irqRequest = 0;
        for (uint8_t v : {0x00, 0x00, 0x10, 0x00}) r.ppu().WriteRegister(0x2006, v);
        return Cpu2A03::irqRequest != 0;
    };
    EXPECT_FALSE(toggle());  // reload
    EXPECT_FALSE(toggle());
    EXPECT_TRUE(toggle());
    EXPECT_EQ(r.b().a12Rise, 0) << "the clock takes the rise";
    // The line filter holds for it too.
    r.ppu().scanline = 250;
    const uint16_t before = r.b().irqCounter;
    toggle();
    toggle();
    EXPECT_EQ(r.b().irqCounter, before);
}

TEST(Board4, StateSectionRoundTripAndRefusals) {
    BoardRig r(4, 16, 16);
    ASSERT_TRUE(r.built);
    r.Write(0x8000, 0x46);
    r.Write(0x8001, 0x0B);
    r.Write(0x8000, 0x00);
    r.Write(0x8001, 0x35);
    r.Write(0xC000, 0x12);
    r.Write(0xC001, 0);
    r.Write(0xE001, 0);
    r.ppu().scanline = 3;
    r.board().ClockScanline();
    r.Write(0xC001, 0);
    r.Write(0x8000, 0xC5);
    StateWriter out;
    r.board().SaveState(out);
    // Words are little-endian: the counter and latch are both $0012. The program part is four
    // words of which only registers 6 and 7 are used, then come eight pattern words with the 2 KB
    // registers each stored twice.
    const std::vector<uint8_t> golden = {
        0x00, 0xC5, 0x12, 0x00, 0x12, 0x00, 0x01, 0x00, 0x01,  // reserved, select, counter, latch, flags
        0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,        // program banks
        0x34, 0x00, 0x34, 0x00, 0x02, 0x00, 0x02, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00,
    };
    // Seven header bytes (1 + 1 + 2 + 2 + 1 + 1 + 1), four program words and eight pattern words
    // make 33.
    ASSERT_EQ(golden.size(), 33u);
    EXPECT_EQ(out.bytes, golden);

    BoardRig other(4, 16, 16);
    const std::array<int, 8> program = other.ProgramPages();
    std::string reason;
    StateReader in(golden.data(), golden.size());
    ASSERT_TRUE(other.board().ParseState(in, &reason)) << reason;
    EXPECT_EQ(Board(other).irqLatch, 0) << "parsing changes nothing";
    other.board().LoadState();
    EXPECT_EQ(Board(other).bankSelect, 0xC5);
    EXPECT_EQ(Board(other).irqCounter, 0x12);
    EXPECT_EQ(Board(other).irqLatch, 0x12);
    EXPECT_EQ(Board(other).irqEnable, 1);
    EXPECT_EQ(Board(other).irqReload, 1);
    EXPECT_EQ(Board(other).prgBanks[0], 0x0B);
    EXPECT_EQ(Board(other).chrBanks[1], 0x34);
    EXPECT_EQ(other.ProgramPages(), program) << "a load maps nothing";

    // Each entry names a byte offset in golden and a value the parser must refuse there. Offset 17
    // is register 0's low byte, where $35 is odd, and 19 is its copy, where $36 differs from $34;
    // offset 26 is the high byte of register 2's word.
    ExpectRefused(other.board(), golden, {
        {"reserved byte", 0, 1},
        {"counter above a byte", 3, 1},
        {"latch above a byte", 5, 1},
        {"enable 2", 6, 2},
        {"reserved word", 7, 1},
        {"reload 2", 8, 2},
        {"register 6 above a byte", 10, 1},
        {"unused program bank", 13, 1},
        {"odd 2 KB bank", 17, 0x35},
        {"2 KB bank differs from its copy", 19, 0x36},
        {"register 2 above a byte", 26, 1},
    });
    // A section one byte short of the 33 it needs is refused too.
    StateReader cut(golden.data(), 32);
    EXPECT_FALSE(other.board().ParseState(cut, &reason));
}
