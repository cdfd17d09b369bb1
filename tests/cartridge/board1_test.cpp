// Board 1: the serial register, what each register write maps, cartridge
// RAM, the label hooks and the state section.
#include <gtest/gtest.h>

#include <cstring>

#include "cartridge/mapper001.h"
#include "core/bus.h"
#include "core/label_logger.h"
#include "core/state_stream.h"
#include "tests/cartridge/board_rig.h"

namespace {

// Five writes of v's bits, low bit first; the last goes to `address`.
void Load(BoardRig& r, uint16_t address, uint8_t v) {
    // Only the fifth write's address picks the register, so the first four can all go to $8000.
    // For v = $13 (binary 10011) the writes carry 1, 1, 0, 0 and then 1 to `address`.
    for (int bit = 0; bit < 4; ++bit) r.Write(0x8000, static_cast<uint8_t>((v >> bit) & 1));
    r.Write(address, static_cast<uint8_t>((v >> 4) & 1));
}

// The cast is valid only on a rig built as board 1, which every test in this file uses; the first
// test checks the type with dynamic_cast.
Mapper001& Board(BoardRig& r) { return static_cast<Mapper001&>(r.board()); }

}  // namespace

TEST(Board1, InstallsUnderItsOwnNameAndResetsToTheLastPage) {
    BoardRig r(1, 8, 4);
    ASSERT_TRUE(r.built);
    EXPECT_NE(dynamic_cast<Mapper001*>(&r.board()), nullptr);
    // With 8 program pages of 16 KB the image holds 32 pages of 4 KB. The first 16 KB, pages 0-3,
    // sits at $8000 and the last 16 KB, pages 28-31, sits at $C000.
    EXPECT_EQ(r.ProgramPages(), Run4(0, 28));
    EXPECT_EQ(r.PatternPages(), (std::array<int, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
    const uint8_t expected[4] = {0x0C, 0, 0, 0};
    // Control powers on as $0C, the 16 KB mode that switches $8000, and the other three registers
    // as 0; those values give the pages checked above.
    EXPECT_EQ(0, std::memcmp(Board(r).boardRegisters, expected, 4));
    r.m().Shutdown();
    // Shutdown logs the board's own uninstall line and then the general one, each ended by CR LF;
    // find only asks that the pair appears together in that order.
    EXPECT_NE(r.t.log.text.find("Mapper #001: Uninstalling... OK.\r\nMapper: Uninstalling... OK.\r\n"), std::string::npos);
}

TEST(Board1, RegisterWritesMapProgramAndPatternPages) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> loads;  // each a serial load
        std::array<int, 8> program, pattern;
        int currentBank;
    };
    // 8 program pages (32 4 KB pages), 4 pattern pages (32 1 KB pages).
    const std::array<int, 8> resetPattern = {0, 1, 2, 3, 4, 5, 6, 7};
    // Worked numbers: $13 is bank 19, which the 8-page image reduces to 3, pages 12-15. In 32 KB
    // mode bits 1-3 of 5 give 32 KB bank 2, pages 16-23, and $0E gives 7, which comes down to 3 of
    // the four 32 KB banks, pages 24-31. Pattern bank $0A in 4 KB mode is 10 of 8, so pages 8-11
    // at $1000.
    const Case cases[] = {
        {"16 KB at $8000: value $13 is bank 3", {{0xE000, 0x13}}, Run4(12, 28), resetPattern, 3},
        {"all five bits name the bank", {{0xE000, 0x1E}}, Run4(24, 28), resetPattern, 6},
        {"16 KB at $C000, $8000 fixed to bank 0", {{0x8000, 0x08}, {0xE000, 0x05}}, Run4(0, 20), resetPattern, 0},
        {"32 KB: bits 1-3", {{0x8000, 0x00}, {0xE000, 0x05}}, Run4(16, 20), resetPattern, 0},
        {"32 KB bank beyond the image wraps", {{0x8000, 0x00}, {0xE000, 0x0E}}, Run4(24, 28), resetPattern, 0},
        {"control alone remaps nothing", {{0x8000, 0x10}}, Run4(0, 28), resetPattern, 0},
        {"8 KB pattern bank from bits 1-4", {{0xA000, 0x05}}, Run4(0, 28), Run4(16, 20), 0},
        {"8 KB mode: pattern 1 changes nothing", {{0xC000, 0x03}}, Run4(0, 28), resetPattern, 0},
        {"4 KB pattern banks", {{0x8000, 0x1C}, {0xA000, 0x03}, {0xC000, 0x06}}, Run4(0, 28), Run4(12, 24), 0},
        {"4 KB bank beyond the image is masked", {{0x8000, 0x1C}, {0xC000, 0x0A}}, Run4(0, 28), Run4(0, 8), 0},
        {"mode bits wait for the next program write",
         {{0x8000, 0x08}, {0x8000, 0x0C}, {0xE000, 0x02}}, Run4(8, 28), resetPattern, 2},
        // Registers are chosen by the fifth write's address anywhere in its 8 KB.
        {"mirrors of the registers", {{0x9FFF, 0x08}, {0xFFFF, 0x03}}, Run4(0, 12), resetPattern, 0},
    };
    // Each case starts from a fresh rig, so its loads act on the power-on registers and earlier
    // cases leave nothing behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(1, 8, 4);
        ASSERT_TRUE(r.built);
        for (const BoardRig::Access& w : c.loads) Load(r, w.address, w.value);
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        // currentBank follows the program register only when $8000 is the switched page; the $C000
        // and 32 KB cases expect it to stay 0.
        EXPECT_EQ(r.board().currentBank, c.currentBank);
    }
}

TEST(Board1, ControlSetsMirroring) {
    const int codes[4] = {2, 4, 1, 0};  // one screen $2000, one screen $2400, vertical, horizontal
    for (int low = 0; low < 4; ++low) {
        BoardRig r(1, 2, 1);
        ASSERT_TRUE(r.built);
        // ORing in $0C keeps the program mode fixed, so only bits 0-1, the mirroring field, differ
        // between the four loads.
        Load(r, 0x8000, static_cast<uint8_t>(0x0C | low));
        EXPECT_EQ(r.ppu().mirroring, codes[low]) << low;
    }
    // Bits 0, 1, 1, 1, 0 give control $0E: vertical.
    BoardRig r(1, 2, 1);
    for (uint8_t bit : {0, 1, 1, 1}) r.Write(0x8000, bit);
    r.Write(0x8000, 0);
    EXPECT_EQ(Board(r).boardRegisters[0], 0x0E);
    EXPECT_EQ(r.ppu().mirroring, 1);
}

TEST(Board1, ABit7WriteDiscardsTheBitsAndForces16KBAtC000Mode) {
    BoardRig r(1, 8, 4);
    ASSERT_TRUE(r.built);
    Load(r, 0x8000, 0x00);  // 32 KB mode
    const std::array<int, 8> before = r.ProgramPages();
    r.Write(0x8000, 1);
    r.Write(0x8000, 1);
    // Bit 7 makes this write reset the serial register even at the program register's address. The
    // two bits already collected are dropped and control goes from 0 to $0C.
    r.Write(0xE000, 0x80);
    EXPECT_EQ(Board(r).shiftCount, 0);
    EXPECT_EQ(Board(r).shiftValue, 0);
    EXPECT_EQ(Board(r).boardRegisters[0], 0x0C);
    EXPECT_EQ(r.ProgramPages(), before);  // nothing is remapped
    // The next five writes form a new value, in 16 KB mode at $8000 again.
    Load(r, 0xE000, 0x02);
    // Value 2 names bank 2, pages 8-11, which shows the $8000-switching mode is back in force.
    EXPECT_EQ(r.ProgramPages(), Run4(8, 28));
}

// A reset clears all four registers and the bits collected, and maps the
// power-on pages again; the bank at $8000 stays in currentBank.
TEST(Board1, ResetClearsTheRegistersAndKeepsTheBank) {
    BoardRig r(1, 8, 4);
    ASSERT_TRUE(r.built);
    Load(r, 0x8000, 0x1E);
    Load(r, 0xA000, 0x07);
    Load(r, 0xC000, 0x09);
    Load(r, 0xE000, 0x13);
    r.Write(0x8000, 1);
    r.Write(0x8000, 1);
    ASSERT_EQ(r.board().currentBank, 3);
    r.cpu().Reset();
    // The section holds shift count, collected bits, then the four registers, so these bytes show
    // all six back at power-on values even though two bits were pending.
    StateWriter out;
    r.board().SaveState(out);
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0, 0, 0x0C, 0, 0, 0}));
    EXPECT_EQ(r.ProgramPages(), Run4(0, 28));
    EXPECT_EQ(r.PatternPages(), Run8(0));
    // currentBank still holds 3 from the $13 load, though the pages are back to 0-3 and 28-31.
    EXPECT_EQ(r.board().currentBank, 3);
}

// Writes count whatever their timing: five writes at one time are five bits.
TEST(Board1, BackToBackWritesAreEachABit) {
    BoardRig r(1, 8, 4);
    ASSERT_TRUE(r.built);
    // These writes go to the bus directly, and the check below shows cycleCount does not move, so
    // all five land at one time.
    const int32_t time = Cpu2A03::cycleCount;
    for (uint8_t bit : {1, 1, 0, 0}) r.m().o_bus->Write(0xE000, bit);
    EXPECT_EQ(Board(r).shiftCount, 4);
    r.m().o_bus->Write(0xE000, 0);
    EXPECT_EQ(Cpu2A03::cycleCount, time);
    // Bits 1, 1, 0, 0, 0 form $03 in register 3, which is bank 3 at $8000: pages 12-15.
    EXPECT_EQ(Board(r).boardRegisters[3], 0x03);
    EXPECT_EQ(r.ProgramPages(), Run4(12, 28));
}

TEST(Board1, CartridgeRamIsSixToSevenFFFWhateverTheBattery) {
    // flags6 $02 sets the header's battery bit; cartridge RAM must behave the same with it clear
    // or set.
    for (uint8_t flags6 : {0x00, 0x02}) {
        BoardRig r(1, 2, 1, flags6);
        ASSERT_TRUE(r.built);
        r.m().o_bus->Write(0x6123, 0x11);
        r.m().o_bus->Write(0x7FFF, 0x22);
        r.m().o_bus->Write(0x5123, 0x33);
        // o_sram is indexed from $6000, so $6123 is offset $0123 and $7FFF is the last offset,
        // $1FFF.
        EXPECT_EQ((*r.m().o_sram)[0x0123], 0x11);
        EXPECT_EQ((*r.m().o_sram)[0x1FFF], 0x22);
        EXPECT_EQ((*r.m().o_sram)[0x1123], 0x00) << "$5000-$5FFF must not alias into cartridge RAM";
        // Writes below $8000 never reach the serial register.
        EXPECT_EQ(Board(r).shiftCount, 0);
    }
}

TEST(Board1, PatternRamIgnoresPatternBanks) {
    // Zero pattern pages gives the board pattern RAM, which must stay mapped in order at vram.data
    // whatever 4 KB bank the writes ask for.
    BoardRig r(1, 2, 0);
    ASSERT_TRUE(r.built);
    Load(r, 0x8000, 0x1C);
    Load(r, 0xA000, 0x03);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.ppu().chrPages[i], r.ppu().vram.data + i * 1024) << i;
    EXPECT_EQ(r.ppu().chrRomMapped, 0);
}

TEST(Board1, LabelsCarryTheBankOfTheirHalf) {
    BoardRig r(1, 8, 4);
    ASSERT_TRUE(r.built);
    // With control at its power-on $0C, value 5 puts bank 5 at $8000 and bank 7, the last, stays
    // at $C000; each half of the program range reports its own bank.
    Load(r, 0xE000, 0x05);
    struct Case { uint16_t address; uint8_t type; int bank; };
    for (const Case& c : {Case{0x8000, 0, 5}, Case{0xBFFF, 1, 5}, Case{0xC000, 0, 7}, Case{0xFFFF, 1, 7}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(r.board().GetBank(c.address), c.bank);
        LabelNode node;
        // $EE in every field shows that FillLabel writes all three fields rather than leaving any
        // as it found them.
        node.bank = 0xEE;
        node.type = 0xEE;
        node.address = 0xEEEE;
        EXPECT_EQ(r.board().FillLabel(&node, c.address, c.type), &node);
        EXPECT_EQ(node.bank, c.bank);
        EXPECT_EQ(node.type, c.type);
        EXPECT_EQ(node.address, c.address);
    }
    // In 32 KB mode the bank stays what it was.
    Load(r, 0x8000, 0x00);
    // The $8000 load switches to 32 KB mode, where a program write leaves currentBank at its
    // earlier 5.
    Load(r, 0xE000, 0x02);
    EXPECT_EQ(r.board().currentBank, 5);
}

TEST(Board1, StateSectionRoundTripAndRefusals) {
    BoardRig r(1, 8, 4);
    ASSERT_TRUE(r.built);
    Load(r, 0x8000, 0x1E);
    Load(r, 0xA000, 0x07);
    Load(r, 0xC000, 0x09);
    Load(r, 0xE000, 0x13);
    r.Write(0x8000, 1);
    // Two bits, 1 then 0, stay pending: shiftCount is 2 and shiftValue is 1, because the first bit
    // lands in bit 0.
    r.Write(0x8000, 0);
    StateWriter out;
    r.board().SaveState(out);
    // The bytes are shift count, collected bits, control, the two pattern registers and the
    // program register.
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{2, 1, 0x1E, 0x07, 0x09, 0x13}));

    BoardRig other(1, 8, 4);
    const std::array<int, 8> program = other.ProgramPages();
    std::string reason;
    StateReader in(out.bytes.data(), out.bytes.size());
    ASSERT_TRUE(other.board().ParseState(in, &reason)) << reason;
    EXPECT_EQ(Board(other).boardRegisters[0], 0x0C) << "parsing changes nothing";
    other.board().LoadState();
    EXPECT_EQ(Board(other).shiftCount, 2);
    EXPECT_EQ(Board(other).shiftValue, 1);
    const uint8_t registers[4] = {0x1E, 0x07, 0x09, 0x13};
    EXPECT_EQ(0, std::memcmp(Board(other).boardRegisters, registers, 4));
    EXPECT_EQ(other.ProgramPages(), program) << "a load maps nothing";

    struct Bad { const char* name; std::vector<uint8_t> bytes; };
    // The parser refuses a count of five or more, collected bits that do not fit in the count, and
    // a register above 5 bits. It also refuses a 5-byte section, and each refusal sets reason.
    const Bad bad[] = {
        {"five bits collected", {5, 0, 0x0C, 0, 0, 0}},
        {"more bits than collected", {2, 4, 0x0C, 0, 0, 0}},
        {"a bit with none collected", {0, 1, 0x0C, 0, 0, 0}},
        {"control above 5 bits", {0, 0, 0x2C, 0, 0, 0}},
        {"program above 5 bits", {0, 0, 0x0C, 0, 0, 0x20}},
        {"short", {0, 0, 0x0C, 0, 0}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        StateReader bin(b.bytes.data(), b.bytes.size());
        EXPECT_FALSE(other.board().ParseState(bin, &reason));
        EXPECT_FALSE(reason.empty());
    }
}
