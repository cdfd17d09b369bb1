// Boards 21 and 25: program banks with the swap bit, pattern banks written
// as two nibbles, mirroring and the line counter with its level line.
#include <gtest/gtest.h>

#include "cartridge/mapper021.h"
#include "core/bus.h"
#include "tests/cartridge/board_rig.h"

namespace {

// The cast is valid on rigs built as 21 or 25; the first test shows both numbers build Mapper021.
Mapper021& Board(BoardRig& r) { return static_cast<Mapper021&>(r.board()); }

}  // namespace

TEST(Board21, BothNumbersBuildTheOneClass) {
    // Both numbers share the class, so the log names board 021 in each case and the latch starts
    // at 0.
    for (int number : {21, 25}) {
        SCOPED_TRACE(number);
        BoardRig r(number, 8, 16);
        ASSERT_TRUE(r.built);
        EXPECT_NE(dynamic_cast<Mapper021*>(&r.board()), nullptr);
        EXPECT_EQ(Board(r).irqLatch, 0);
        r.m().Shutdown();
        EXPECT_NE(r.t.log.text.find("Mapper #021: Uninstalling... OK.\r\nMapper: Uninstalling... OK.\r\n"),
                  std::string::npos);
    }
}

// Pages are 4 KB, so 8 KB bank n fills pages 2n and 2n+1. $8000 = 5 gives 10 and 11, and $A000 =
// $17 (23) comes down to 7 of the 16 banks, 14 and 15, while $C000 keeps bank 14 and $E000 the
// last, 15. With the swap bit set a $8000 write maps at $C000 instead (9 gives 18 and 19), and the
// swap write itself remaps nothing.
TEST(Board21, ProgramBanksAndMirroring) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> program;
        int mirroring;
    };
    // 8 program pages: 16 8 KB banks.
    const Case cases[] = {
        {"reset", {}, Run4(0, 28), 0},
        {"$8000 and $A000", {{0x8000, 5}, {0xA000, 0x17}}, {10, 11, 14, 15, 28, 29, 30, 31}, 0},
        {"with the swap bit $8000 maps at $C000", {{0x8000, 5}, {0x9002, 2}, {0x8000, 9}},
         {10, 11, 2, 3, 18, 19, 30, 31}, 0},
        {"the swap bit alone remaps nothing", {{0x9002, 0xFF}}, Run4(0, 28), 0},
        {"bit 0 is not the swap bit", {{0x9002, 1}, {0x8000, 9}}, {18, 19, 2, 3, 28, 29, 30, 31}, 0},
        {"$9000 0 is vertical", {{0x9000, 0}}, Run4(0, 28), 1},
        {"1 horizontal", {{0x9000, 0x05}}, Run4(0, 28), 0},
        {"2 one screen $2400", {{0x9000, 2}}, Run4(0, 28), 4},
        {"3 one screen $2000", {{0x9000, 3}}, Run4(0, 28), 2},
        {"exact addresses only", {{0x8001, 5}, {0xA004, 5}, {0x9001, 2}}, Run4(0, 28), 0},
    };
    // A fresh rig per case keeps each write list independent of the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(21, 8, 16);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        EXPECT_EQ(r.ProgramPages(), c.program);
        // The low two bits of $9000 select mirroring: 0 gives vertical (1), 1 horizontal (0), 2
        // code 4 and 3 code 2. The $05 case shows the higher bits are ignored.
        EXPECT_EQ(r.ppu().mirroring, c.mirroring);
    }
}

// Each 1 KB page takes its low nibble from one register and its high nibble from another: $B000
// and $B002 feed page 0, while $B001 or $B004 and $B003 or $B006 feed page 1, and so on through
// $E00x. A page changes only once both halves are written since its last change, so 3 then 1 gives
// $13, and $F with $F gives $FF, masked to $7F by the 128-page image.
TEST(Board21, APatternPageChangesWhenBothNibblesAreWritten) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> pattern;
    };
    // 16 pattern pages: 128 1 KB banks.
    const Case cases[] = {
        {"$B000 = 3 then $B002 = 1 is bank $13", {{0xB000, 3}, {0xB002, 1}}, {0x13, 1, 2, 3, 4, 5, 6, 7}},
        {"$B000 alone changes nothing", {{0xB000, 3}}, Run8(0)},
        {"either order", {{0xB002, 1}, {0xB000, 3}}, {0x13, 1, 2, 3, 4, 5, 6, 7}},
        {"only the low nibble of each value", {{0xB000, 0xF3}, {0xB002, 0xE1}}, {0x13, 1, 2, 3, 4, 5, 6, 7}},
        {"a second write of a half replaces it", {{0xB000, 3}, {0xB000, 4}, {0xB002, 2}}, {0x24, 1, 2, 3, 4, 5, 6, 7}},
        {"$B001 then $B006 completes page 1", {{0xB001, 5}, {0xB006, 2}}, {0, 0x25, 2, 3, 4, 5, 6, 7}},
        {"as $B004 then $B003 does", {{0xB004, 5}, {0xB003, 2}}, {0, 0x25, 2, 3, 4, 5, 6, 7}},
        {"pages 2-7", {{0xC000, 1}, {0xC002, 1}, {0xC004, 2}, {0xC006, 1}, {0xD000, 3}, {0xD002, 1}, {0xD001, 4},
                       {0xD003, 1}, {0xE000, 5}, {0xE002, 1}, {0xE004, 6}, {0xE003, 1}},
         {0, 1, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}},
        {"masked by the image", {{0xE001, 0xF}, {0xE006, 0xF}}, {0, 1, 2, 3, 4, 5, 6, 0x7F}},
        {"after a change both halves are needed again", {{0xB000, 3}, {0xB002, 1}, {0xB000, 4}},
         {0x13, 1, 2, 3, 4, 5, 6, 7}},
        {"other offsets are not registers", {{0xB005, 1}, {0xB007, 1}, {0xB008, 1}, {0xB002, 1}, {0xB100, 1}},
         Run8(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Board 25 is used here and 21 elsewhere, since the first test shows both build the same
        // class.
        BoardRig r(25, 8, 16);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        EXPECT_EQ(r.PatternPages(), c.pattern);
    }
}

TEST(Board21, LineCounterRaisesAtTheWrapAndAtTheLatch) {
    BoardRig r(21, 8, 16);
    ASSERT_TRUE(r.built);
    r.Write(0xF000, 0xF0);
    r.Write(0xF002, 2);
    // Up on the 16th counted line (the wrap to 0) and held.
    std::vector<int> raised = r.RaisedOn(20);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.front(), 15);
    EXPECT_EQ(raised.size(), 5u);
    // Acknowledged, the count goes on: up again when it equals the latch,
    // 240 lines after the wrap.
    r.Write(0xF002, 2);
    EXPECT_EQ(Cpu2A03::IrqLine(), 0);
    // Twenty lines were run and the wrap came on the 16th, so the count has gone on to 4. Another
    // 236 lines reach 240, the latch, hence index 235.
    EXPECT_EQ(Board(r).irqCounter, 4);
    raised = r.RaisedOn(240);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.front(), 235);
    // $F003 restarts the count from 0: the next rise comes at the latch.
    r.Write(0xF003, 0);
    EXPECT_EQ(Cpu2A03::IrqLine(), 0);
    raised = r.RaisedOn(241);
    ASSERT_FALSE(raised.empty());
    // Counting up from 0, 240 lines reach the latch $F0, so the rise lands at index 239.
    EXPECT_EQ(raised.front(), 239);
}

TEST(Board21, EnableValuesAndReset) {
    struct Case { uint8_t value; bool enabled; };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {0xFC, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        BoardRig r(21, 8, 16);
        ASSERT_TRUE(r.built);
        // Enabling with 2 first is why value 1 reads as enabled. 0 and $FC, both with bit 1 clear,
        // disable, while 2 and 3 enable.
        r.Write(0xF002, 2);
        Cpu2A03::SetIrqLine(1);
        r.Write(0xF002, c.value);
        EXPECT_EQ(Cpu2A03::IrqLine(), 0) << "every $F002 write acknowledges";
        EXPECT_EQ(Board(r).irqEnable != 0, c.enabled) << "1 keeps the enable as it was";
    }
    // flags6 $02 marks a battery, yet the $6000 write below still stores nothing.
    BoardRig r(21, 8, 16, 0x02);
    ASSERT_TRUE(r.built);
    // Each write sets something a reset might clear: the latch, the enable, the swap bit, a
    // program bank, a full pattern page 0 of $13 and a lone low half for page 2.
    r.Write({{0xF001, 0x80}, {0xF002, 2}, {0x9002, 2}, {0x8000, 3}, {0xB000, 3}, {0xB002, 1}, {0xC000, 5}});
    r.cpu().Reset();
    EXPECT_EQ(Board(r).irqEnable, 0);
    EXPECT_EQ(Board(r).irqCounter, 0);
    EXPECT_EQ(Board(r).prgSwap, 0);
    EXPECT_EQ(Board(r).irqLatch, 0x80) << "the latch keeps its value";
    EXPECT_EQ(r.ProgramPages(), Run4(0, 28));
    EXPECT_EQ(r.PatternPages()[0], 0x13) << "pattern pages stay";
    r.Write(0xC002, 1);
    EXPECT_EQ(r.PatternPages()[2], 2) << "a half written before the reset is forgotten";
    r.m().o_bus->Write(0x6000, 0x44);
    EXPECT_EQ((*r.m().o_sram)[0], 0) << "no cartridge RAM write";
}
