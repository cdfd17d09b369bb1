// Boards 2, 3, 7, 11, 34 and 71: what each write maps, their resets,
// mirroring and label hooks.
#include <gtest/gtest.h>

#include "cartridge/mapper002.h"
#include "cartridge/mapper003.h"
#include "cartridge/mapper007.h"
#include "cartridge/mapper011.h"
#include "cartridge/mapper034.h"
#include "cartridge/mapper071.h"
#include "core/bus.h"
#include "core/label_logger.h"
#include "tests/cartridge/board_rig.h"
#include "tests/support/test_machine.h"

namespace {

// Eight 4 KB pages from 32 KB bank b.
std::array<int, 8> Bank32(int b) { return Run8(8 * b); }

}  // namespace

// Bank values are masked by the image. On board 2, $0B against 8 pages is bank 3, 4 KB pages
// 12-15, with the last bank 7 fixed at page 28. On board 11, $F3 splits into program bank 3, which
// wraps to 1 of two 32 KB banks, and pattern bank 15, which wraps to 3 of four, page 24.
TEST(LatchBoards, RegisterWritesMapProgramPatternAndMirroring) {
    struct Case {
        const char* name;
        int board, prgPages, chrPages;
        uint8_t flags6;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> program, pattern;
        int mirroring;
        int currentBank;
    };
    const std::array<int, 8> chr0 = Run8(0);
    // Board 7's bit 4 and board 71's $9000-$9FFF bit 4 pick opposite one-screen layouts: set gives
    // 4 on board 7 but 2 on board 71.
    const Case cases[] = {
        {"2: reset", 2, 8, 1, 0, {}, Run4(0, 28), chr0, 0, 0},
        {"2: $0B maps bank 3, $C000 keeps bank 7", 2, 8, 1, 0, {{0x8000, 0x0B}}, Run4(12, 28), chr0, 0, 3},
        {"2: any address from $8000", 2, 8, 1, 0, {{0xFFFF, 0x05}}, Run4(20, 28), chr0, 0, 5},
        {"2: $5000-$7FFF map nothing", 2, 8, 1, 0, {{0x6000, 0x03}, {0x5000, 3}}, Run4(0, 28), chr0, 0, 0},
        {"3: reset is board 0's", 3, 1, 4, 0, {}, Run4(0, 0), chr0, 0, 0},
        {"3: an 8 KB pattern bank", 3, 1, 4, 0, {{0x8000, 0x02}}, Run4(0, 0), Run8(16), 0, 0},
        {"3: masked by the image", 3, 1, 4, 0, {{0xC123, 0x07}}, Run4(0, 0), Run8(24), 0, 0},
        {"7: reset shows 32 KB bank 0, mirroring untouched", 7, 8, 1, 1, {}, Bank32(0), chr0, 1, 0},
        {"7: $10 is bank 0 with one screen $2400", 7, 8, 1, 0, {{0x8000, 0x10}}, Bank32(0), chr0, 4, 0},
        {"7: $01 is bank 1 with one screen $2000", 7, 8, 1, 0, {{0x8000, 0x01}}, Bank32(1), chr0, 2, 1},
        {"7: masked by the image", 7, 8, 1, 0, {{0xE000, 0x17}}, Bank32(3), chr0, 4, 3},
        {"11: reset", 11, 4, 4, 0, {}, Bank32(0), chr0, 0, 0},
        {"11: $21 is program bank 1, pattern bank 2", 11, 4, 4, 0, {{0x8000, 0x21}}, Bank32(1), Run8(16), 0, 0},
        {"11: banks wrap at the memories' sizes", 11, 4, 4, 0, {{0x8000, 0xF3}}, Bank32(1), Run8(24), 0, 0},
        {"34: reset", 34, 4, 2, 0, {}, Bank32(0), chr0, 0, 0},
        {"34: $8000 maps 32 KB", 34, 4, 2, 0, {{0x8000, 0x01}}, Bank32(1), chr0, 0, 0},
        {"34: $7FFD maps the same bank", 34, 4, 2, 0, {{0x7FFD, 0x01}}, Bank32(1), chr0, 0, 0},
        {"34: $7FFE and $7FFF map 4 KB pattern banks", 34, 4, 2, 0, {{0x7FFE, 0x03}, {0x7FFF, 0x01}},
         Bank32(0), Run4(12, 4), 0, 0},
        {"34: pattern banks are masked", 34, 4, 2, 0, {{0x7FFE, 0x06}}, Bank32(0), Run4(8, 4), 0, 0},
        {"34: $7FFC and $5FFD map nothing", 34, 4, 2, 0, {{0x7FFC, 0x01}, {0x5FFD, 0x01}}, Bank32(0), chr0, 0, 0},
        {"71: reset", 71, 8, 1, 1, {}, Run4(0, 28), chr0, 1, 0},
        {"71: $C000 maps 16 KB at $8000", 71, 8, 1, 1, {{0xC000, 0x02}}, Run4(8, 28), chr0, 1, 2},
        {"71: $8000 and $A000 change nothing", 71, 8, 1, 1, {{0x8000, 0x02}, {0xA000, 0x10}}, Run4(0, 28), chr0, 1, 0},
        {"71: $9000 bit 4 set is one screen $2000", 71, 8, 1, 1, {{0x9000, 0x10}}, Run4(0, 28), chr0, 2, 0},
        {"71: $9FFF bit 4 clear is one screen $2400", 71, 8, 1, 1, {{0x9FFF, 0x00}}, Run4(0, 28), chr0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(c.board, c.prgPages, c.chrPages, c.flags6);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        EXPECT_EQ(r.ppu().mirroring, c.mirroring);
        // currentBank follows the switchable program bank of boards 2, 7 and 71 only; rows for 3,
        // 11 and 34 keep it 0 even when their writes map.
        EXPECT_EQ(r.board().currentBank, c.currentBank);
    }
}

// Board 34's registers at $7FFD-$7FFF lie in cartridge RAM, and a write
// there lands in the RAM as well as mapping; the RAM's other bytes, from
// its first at $6000, only store.
TEST(LatchBoards, Board34RegistersAlsoLandInCartridgeRam) {
    struct Case {
        uint16_t address;
        uint8_t value;
        std::array<int, 8> program, pattern;
    };
    // $7FFF with 3 maps 4 KB pattern bank 3, pages 12-15, into the upper half.
    const Case cases[] = {
        {0x6000, 0x01, Bank32(0), Run8(0)},
        {0x7FFC, 0x01, Bank32(0), Run8(0)},
        {0x7FFD, 0x01, Bank32(1), Run8(0)},
        {0x7FFE, 0x03, Bank32(0), Run4(12, 4)},
        {0x7FFF, 0x03, Bank32(0), Run4(0, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "$" << c.address);
        BoardRig r(34, 4, 2);
        ASSERT_TRUE(r.built);
        r.m().o_bus->Write(c.address, c.value);
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        const MemoryBlock& sram = *r.m().o_sram;
        EXPECT_EQ(sram[c.address & 0x1FFF], c.value);
        // The last four RAM bytes must be zero except the one written, so a register write stores
        // only at its own address.
        for (uint16_t a = 0x1FFC; a <= 0x1FFF; ++a)
            EXPECT_EQ(sram[a], a == (c.address & 0x1FFF) ? c.value : 0) << std::hex << "$" << a;
    }
}

// A reset goes back to the power-on banks, and leaves what the board does
// not reset.
TEST(LatchBoards, ResetRestoresTheProgramBanks) {
    struct Case {
        int board;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> program, pattern;
        int mirroring;
    };
    // Mirroring is not reset: board 7 keeps 4 from $13 and board 71 keeps 2 from $10, while
    // program and pattern banks return to their power-on pages.
    const Case cases[] = {
        {2, {{0x8000, 3}}, Run4(0, 28), Run8(0), 0},
        {3, {{0x8000, 3}}, Run4(0, 28), Run8(0), 0},
        {7, {{0x8000, 0x13}}, Bank32(0), Run8(0), 4},
        {11, {{0x8000, 0x33}}, Bank32(0), Run8(0), 0},
        {34, {{0x8000, 3}, {0x7FFE, 3}}, Bank32(0), Run8(0), 0},
        {71, {{0xC000, 3}, {0x9000, 0x10}}, Run4(0, 28), Run8(0), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << c.board);
        BoardRig r(c.board, 8, 4);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        r.cpu().Reset();
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        EXPECT_EQ(r.ppu().mirroring, c.mirroring);
        EXPECT_EQ(r.board().currentBank, 0);
    }
}

// The label logger finds a stored label by the bank that GetBank gives, so
// FillLabel stores that same bank.
TEST(LatchBoards, LabelsCarryTheBankTheAddressShows) {
    struct Case {
        int board;
        uint16_t bankRegister;
        uint8_t value;
        uint16_t address;
        int bank;
    };
    // GetBank reports 16 KB banks on boards 2 and 71, where $C000 and above give bank 7, the last
    // of 8 pages, and the 32 KB bank on board 7. Boards 3, 11 and 34 give 0 whatever was written.
    const Case cases[] = {
        {2, 0x8000, 5, 0x8123, 5},  {2, 0x8000, 5, 0xBFFF, 5},  {2, 0x8000, 5, 0xC000, 7},
        {71, 0xC000, 3, 0x9000, 3}, {71, 0xC000, 3, 0xFFFC, 7}, {7, 0x8000, 3, 0x8000, 3},
        {7, 0x8000, 3, 0xFFFF, 3},  {3, 0x8000, 3, 0x8000, 0},  {11, 0x8000, 3, 0xC000, 0},
        {34, 0x8000, 3, 0x8000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << c.board << " at $" << std::hex << c.address);
        BoardRig r(c.board, 8, 1);
        ASSERT_TRUE(r.built);
        r.Write(c.bankRegister, c.value);
        EXPECT_EQ(r.board().GetBank(c.address), c.bank);
        LabelNode node;
        // Prefilling bank and type with $EE shows that FillLabel overwrites both.
        node.bank = 0xEE;
        node.type = 0xEE;
        EXPECT_EQ(r.board().FillLabel(&node, c.address, 1), &node);
        EXPECT_EQ(node.bank, c.bank);
        EXPECT_EQ(node.type, 1);
        EXPECT_EQ(node.address, c.address);
    }
}

// Boards 3 and 11 print no line of their own. The others print theirs right after the base board's
// when installing and right before it when uninstalling, and each sequence must appear unbroken in
// the log.
TEST(LatchBoards, InstallAndUninstallUnderTheirNames) {
    struct Case { int board; const char* name; };
    const Case cases[] = {{2, "Mapper #002"}, {3, nullptr}, {7, "Mapper #007"}, {11, nullptr},
                          {34, "Mapper #034"}, {71, "Mapper #071"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << c.board);
        TestMachine t;
        ASSERT_TRUE(t.Build(BoardImage(c.board, 2, 1)));
        t.machine.Shutdown();
        const std::string base = "Mapper: Installing... OK.\r\n";
        const std::string own = c.name ? std::string(c.name) + ": Installing... OK.\r\n" : "";
        EXPECT_NE(t.log.text.find(base + own + "NMI Vector"), std::string::npos) << t.log.text;
        const std::string down = (c.name ? std::string(c.name) + ": Uninstalling... OK.\r\n" : "") +
                                 "Mapper: Uninstalling... OK.\r\nPPU: Uninstalling";
        EXPECT_NE(t.log.text.find(down), std::string::npos) << t.log.text;
    }
}
