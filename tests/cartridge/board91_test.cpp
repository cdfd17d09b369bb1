// Board 91: pattern and program registers below $8000 and the eight-line
// interrupt.
#include <gtest/gtest.h>

#include "cartridge/mapper091.h"
#include "core/bus.h"
#include "tests/cartridge/board_rig.h"

namespace {

// The downcast is valid only when the rig built board 91, so each caller asserts r.built before
// reading irqCounter or irqEnable.
Mapper091& Board(BoardRig& r) { return static_cast<Mapper091&>(r.board()); }

}  // namespace

// Worked case: $6003 = $7F shows pages 126 and 127, which is 2 KB bank 63, so the value keeps only
// what 64 banks need. $7001 = $15 likewise becomes 8 KB bank 5, which is pages 10 and 11.
TEST(Board91, RegistersBelow8000) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> program, pattern;
    };
    // 8 program pages (16 8 KB banks), 16 pattern pages (64 2 KB banks).
    const Case cases[] = {
        {"reset: the last 16 KB in both halves", {}, Run4(28, 28), Run8(0)},
        {"$6000-$6003: 2 KB pattern banks", {{0x6000, 1}, {0x6001, 2}, {0x6002, 3}, {0x6003, 0x7F}},
         Run4(28, 28), {2, 3, 4, 5, 6, 7, 126, 127}},
        {"$6FFB is $6003, $5000 is $6000", {{0x6FFB, 4}, {0x5000, 5}}, Run4(28, 28), {10, 11, 2, 3, 4, 5, 8, 9}},
        {"$7000 and $7001: 8 KB program banks", {{0x7000, 3}, {0x7001, 0x15}}, {6, 7, 10, 11, 28, 29, 30, 31},
         Run8(0)},
        {"$6FFC is $7000", {{0x6FFC, 2}}, {4, 5, 30, 31, 28, 29, 30, 31}, Run8(0)},
        {"$7FFC-$FFFF are nothing", {{0x7FFC, 2}, {0x7FFD, 2}, {0x7FFF, 2}, {0x8000, 2}, {0xFFFF, 2}},
         Run4(28, 28), Run8(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case keeps one case's writes out of the next. Flags6 0x02 is the battery
        // bit, so cartridge RAM would take any write that reached it.
        BoardRig r(91, 8, 16, 0x02);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        // Writes to $6000-$7FFF here land in registers, so cartridge RAM byte 0 must stay zero.
        EXPECT_EQ((*r.m().o_sram)[0], 0) << "no cartridge RAM write";
    }
}

TEST(Board91, RequestsFromTheEighthCountedLineUntilDisabled) {
    BoardRig r(91, 8, 16);
    ASSERT_TRUE(r.built);
    EXPECT_TRUE(r.RaisedOn(20).empty()) << "not enabled";
    r.Write(0x7003, 0);
    // From line 100: lines 100-240 count, 242-261 do not, 0 on count again.
    std::vector<int> raised = r.RaisedOn(400, 100);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.front(), 7);
    // A request on every counted line from the eighth on: lines 107-240
    // and 0-238 of the next frame.
    std::vector<int> expected;
    for (int k = 7; k <= 140; ++k) expected.push_back(k);
    for (int k = 161; k < 400; ++k) expected.push_back(k);
    EXPECT_EQ(raised, expected);
    EXPECT_EQ(Board(r).irqCounter, 8) << "the counter stops at eight";
    // A write to $7002 disables the request and clears the counter.
    r.Write(0x7002, 0);
    EXPECT_EQ(Board(r).irqCounter, 0);
    EXPECT_TRUE(r.RaisedOn(20).empty());
    // Enabled again, eight lines once more.
    r.Write(0x7003, 0);
    // Enabling again restarts the count from zero, so the first request again comes on the eighth
    // clock.
    raised = r.RaisedOn(10);
    ASSERT_FALSE(raised.empty());
    EXPECT_EQ(raised.front(), 7);
}

// A one-shot request, never the level line.
TEST(Board91, TheInterruptIsAOneShotRequest) {
    BoardRig r(91, 8, 16);
    ASSERT_TRUE(r.built);
    r.Write(0x7003, 0);
    for (int line = 0; line < 8; ++line) r.Clock(line);
    // Clock clears irqRequest before each clock, so this value comes from the eighth clock alone.
    EXPECT_EQ(Cpu2A03::irqRequest, 1);
    EXPECT_EQ(Cpu2A03::IrqLine(), 0);
}

TEST(Board91, ResetShowsTheLastBankAndStopsTheCounter) {
    BoardRig r(91, 8, 16);
    ASSERT_TRUE(r.built);
    r.Write({{0x7000, 1}, {0x7001, 2}, {0x6000, 9}, {0x7003, 0}});
    // Three clocks leave the counter short of eight, so the reset below is what must clear it.
    r.RaisedOn(3);
    r.cpu().Reset();
    EXPECT_EQ(r.ProgramPages(), Run4(28, 28));
    // $6000 = 9 selects 2 KB bank 9, which is 1 KB page 18, and the reset leaves it mapped.
    EXPECT_EQ(r.PatternPages()[0], 18) << "pattern pages stay";
    EXPECT_EQ(Board(r).irqCounter, 0);
    EXPECT_EQ(Board(r).irqEnable, 0);
}
