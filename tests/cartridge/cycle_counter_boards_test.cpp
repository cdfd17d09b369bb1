// Boards 16 and 69: their registers, the cycle counter run down in dots and
// the level line it holds, and board 69's program ROM or cartridge RAM at
// $6000-$7FFF.
#include <gtest/gtest.h>

#include "cartridge/mapper016.h"
#include "cartridge/mapper069.h"
#include "core/bus.h"
#include "core/state_stream.h"
#include "tests/cartridge/board_rig.h"
#include "tests/support/files.h"
#include "tests/support/images.h"

namespace {

// Both casts hold only for a rig built with that board number; the tests use them to read the
// boards' counter and enable fields directly.
Mapper016& Board16(BoardRig& r) { return static_cast<Mapper016&>(r.board()); }
Mapper069& Board69(BoardRig& r) { return static_cast<Mapper069&>(r.board()); }

// Board 69's command and parameter.
void Command(BoardRig& r, uint8_t command, uint8_t value) {
    // The command number goes to $8000 first and the parameter to $A000 after it, so each
    // parameter lands on the command just latched; swapping the two writes would apply the value
    // to whatever command was latched before.
    r.Write(0x8000, command);
    r.Write(0xA000, value);
}

// 16 program pages whose 8 KB banks start with their number.
TestImage Board69Image(uint8_t flags6 = 0) {
    // BoardImage is asked for 16 program pages of 16 KB, which is 32 banks of 8 KB, and each bank
    // is tagged at both ends. Bank 5, for example, holds $B5 at its first byte and $E5 at its
    // last, so reads of $6000 and $7FFF tell which bank shows; bank 31 gives $CF and $FF, still
    // within a byte.
    TestImage image = BoardImage(69, 16, 16, flags6);
    for (uint32_t bank = 0; bank < 32; ++bank) {
        *image.Program(bank * 0x2000) = static_cast<uint8_t>(0xB0 + bank);
        *image.Program(bank * 0x2000 + 0x1FFF) = static_cast<uint8_t>(0xE0 + bank);
    }
    return image;
}

}  // namespace

// The cases show board 16 decoding the same registers at $6000, $7FF0 and $8000 by the low address
// bits: 0-7 pick 1 KB pattern pages, 8 the 16 KB bank at $8000, 9 the mirroring. Values are masked
// by the image's size: $0E against 8 program pages is bank 6, whose first 4 KB page is 24, and $FF
// against 128 pattern pages is $7F. Mirroring reads 0 horizontal, 1 vertical, 2 and 4 the two
// one-screen layouts, and $05 acts as its low two bits, 1.
TEST(Board16, RegistersAtThreeAddressSets) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> program, pattern;
        int mirroring;
    };
    // 8 program pages, 16 pattern pages (128 1 KB pages).
    const Case cases[] = {
        {"reset", {}, Run4(0, 28), Run8(0), 0},
        {"pattern pages at $8000-$8007", {{0x8000, 9}, {0x8003, 0x22}, {0x8007, 0xFF}}, Run4(0, 28),
         {9, 1, 2, 0x22, 4, 5, 6, 0x7F}, 0},
        {"at $6000-$6007 and $7FF0-$7FF7", {{0x6001, 40}, {0x7FF6, 41}}, Run4(0, 28), {0, 40, 2, 3, 4, 5, 41, 7}, 0},
        {"16 KB program bank", {{0x8008, 5}}, Run4(20, 28), Run8(0), 0},
        {"program bank masked, at $7FF8", {{0x7FF8, 0x0E}}, Run4(24, 28), Run8(0), 0},
        {"mirroring 0 is vertical", {{0x8009, 0}}, Run4(0, 28), Run8(0), 1},
        {"1 horizontal", {{0x6009, 0x05}}, Run4(0, 28), Run8(0), 0},
        {"2 one screen $2000", {{0x7FF9, 2}}, Run4(0, 28), Run8(0), 2},
        {"3 one screen $2400", {{0x8009, 3}}, Run4(0, 28), Run8(0), 4},
        // A write that reached the registers at $600D, $7FFD or $800D would
        // map page 5: each writes a value that page 5 does not show.
        {"beyond the sets nothing",
         {{0x600D, 0x21}, {0x6010, 5}, {0x7FFD, 0x22}, {0x8010, 5}, {0x800D, 0x23}, {0x7000, 5}, {0xC008, 5}},
         Run4(0, 28), Run8(0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(16, 8, 16);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        EXPECT_EQ(r.ppu().mirroring, c.mirroring);
    }
    // Header flag $02 gives the image cartridge RAM, yet writes across $6000-$7FFF must leave it
    // at zero; index $1FFF is the byte behind $7FFF.
    BoardRig r(16, 8, 16, 0x02);
    ASSERT_TRUE(r.built);
    for (uint16_t a : {0x6000, 0x6010, 0x7000, 0x7FFF}) r.m().o_bus->Write(a, 0x99);
    for (uint32_t a : {0x0000u, 0x0010u, 0x1000u, 0x1FFFu}) EXPECT_EQ((*r.m().o_sram)[a], 0) << "no cartridge RAM write";
}

// Writes are (address, value) for board 16 and (command, value) for 69.
TEST(CycleCounterBoards, CounterExpiresInTheLineWithFewerThan342DotsLeft) {
    struct Case {
        const char* name;
        int board;
        std::vector<BoardRig::Access> writes;
        // The counter takes three dots per CPU cycle written, so $10 cycles are 48 dots.
        int firstRaised;  // -1: never within 40 lines
    };
    const Case cases[] = {
        {"16: $10 cycles are 48 dots, up at the next line", 16, {{0x800B, 0x10}, {0x800C, 0}, {0x800A, 1}}, 0},
        {"16: 1000 cycles are 3000 dots, nine lines", 16, {{0x800B, 0xE8}, {0x800C, 0x03}, {0x800A, 1}}, 8},
        {"16: at $600A and $7FFA as well", 16, {{0x600B, 0xE8}, {0x7FFC, 0x03}, {0x600A, 1}}, 8},
        // 341 cycles are 1023 dots: two lines leave 341, which the third uses up.
        {"16: 341 dots left at a line start, up in that line", 16, {{0x800B, 0x55}, {0x800C, 0x01}, {0x800A, 1}}, 2},
        // 455 cycles are 1365 dots: three lines leave 342, one more than a line.
        {"16: 342 dots left at a line start, up in the next line", 16, {{0x800B, 0xC7}, {0x800C, 0x01}, {0x800A, 1}},
         4},
        {"16: enabling again starts from the count written", 16,
         {{0x800B, 0xE8}, {0x800C, 0x03}, {0x800A, 1}, {0x800A, 0}, {0x800A, 1}, {0x800A, 1}}, 8},
        {"16: not enabled", 16, {{0x800B, 0x10}, {0x800C, 0}}, -1},
        {"16: disabled again", 16, {{0x800B, 0x10}, {0x800A, 1}, {0x800A, 0}}, -1},
        {"69: $81 counts and raises", 69, {{14, 0x10}, {15, 0}, {13, 0x81}}, 0},
        {"69: 1000 cycles", 69, {{14, 0xE8}, {15, 0x03}, {13, 0x81}}, 8},
        {"69: 341 dots left at a line start", 69, {{14, 0x55}, {15, 0x01}, {13, 0x81}}, 2},
        {"69: 342 dots left at a line start", 69, {{14, 0xC7}, {15, 0x01}, {13, 0x81}}, 4},
        {"69: enabling again starts from the count written", 69,
         {{14, 0xE8}, {15, 0x03}, {13, 0x81}, {13, 0x81}, {13, 0x00}, {13, 0x81}}, 8},
        {"69: $01 counts without the interrupt", 69, {{14, 0x10}, {15, 0}, {13, 0x01}}, -1},
        {"69: $80 neither", 69, {{14, 0x10}, {15, 0}, {13, 0x80}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(c.board, 8, 16);
        ASSERT_TRUE(r.built);
        // Board 69's rows reuse the address field as a command number, sent through Command; board
        // 16's go straight to their address.
        for (const BoardRig::Access& w : c.writes) {
            if (c.board == 69)
                Command(r, static_cast<uint8_t>(w.address), w.value);
            else
                r.Write(w.address, w.value);
        }
        const std::vector<int> raised = r.RaisedOn(40, 10);
        if (c.firstRaised < 0) {
            EXPECT_TRUE(raised.empty());
            continue;
        }
        ASSERT_FALSE(raised.empty());
        EXPECT_EQ(raised.front(), c.firstRaised);
        // Once up, the line stays up for each remaining line of the 40, so the number of raised
        // lines is 40 less the first.
        EXPECT_EQ(raised.size(), 40u - c.firstRaised) << "the line stays up until acknowledged";
    }
}

// A count byte combines with the other byte of the count last written, not
// with the running counter, and the counter takes that count at once.
TEST(CycleCounterBoards, ACountByteCombinesWithTheCountLastWritten) {
    struct Case {
        const char* name;
        int board;
        // Written once the first five lines have passed.
        BoardRig::Access write;  // after five counted lines
        bool enableAgain;
        int firstRaised;
    };
    // The count $03E8 (3000 dots) runs down to $050F in five lines. With the
    // running counter the three cases would give $0510, $020F and $0510 x 3.
    const Case cases[] = {
        {"16: low byte, $0310 = 784 dots", 16, {0x800B, 0x10}, false, 2},
        {"16: high byte, $02E8 = 744 dots", 16, {0x800C, 0x02}, false, 2},
        {"16: low byte and enabled again, 3 x $0310 = 2352 dots", 16, {0x800B, 0x10}, true, 6},
        {"69: low byte", 69, {14, 0x10}, false, 2},
        {"69: high byte", 69, {15, 0x02}, false, 2},
        {"69: low byte and enabled again", 69, {14, 0x10}, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(c.board, 8, 16);
        ASSERT_TRUE(r.built);
        auto write = [&](BoardRig::Access w) {
            if (c.board == 69)
                Command(r, static_cast<uint8_t>(w.address), w.value);
            else
                r.Write(w.address, w.value);
        };
        // Board 16 enables with 1 at $800A, board 69 with $81 through command 13.
        const BoardRig::Access enable = c.board == 16 ? BoardRig::Access{0x800A, 1} : BoardRig::Access{13, 0x81};
        if (c.board == 16) {
            r.Write({{0x800B, 0xE8}, {0x800C, 0x03}});
        } else {
            Command(r, 14, 0xE8);
            Command(r, 15, 0x03);
        }
        write(enable);
        // The first five lines must pass without the line rising, so the later write meets a
        // counter still running.
        ASSERT_TRUE(r.RaisedOn(5).empty());
        write(c.write);
        if (c.enableAgain) write(enable);
        // The indexes here count from this call, after the five lines.
        const std::vector<int> raised = r.RaisedOn(20);
        ASSERT_FALSE(raised.empty());
        EXPECT_EQ(raised.front(), c.firstRaised);
    }
}

// After it expires the counter runs on from 196264 dots more.
TEST(CycleCounterBoards, CounterRunsOnAfterExpiring) {
    for (int board : {16, 69}) {
        SCOPED_TRACE(testing::Message() << "board " << board);
        BoardRig r(board, 8, 16);
        ASSERT_TRUE(r.built);
        if (board == 16) {
            r.Write({{0x800B, 0x10}, {0x800C, 0}, {0x800A, 1}});
        } else {
            Command(r, 14, 0x10);
            Command(r, 15, 0);
            Command(r, 13, 0x81);
        }
        // Both boards are expected to show the same reload: 48 + 196264 at the first check, and
        // 341 dots, one line, lower at the second.
        r.Clock(5);
        const int32_t counter = board == 16 ? Board16(r).irqCounter : Board69(r).irqCounter;
        EXPECT_EQ(counter, 48 + 196264);
        r.Clock(6);
        EXPECT_EQ(board == 16 ? Board16(r).irqCounter : Board69(r).irqCounter, 48 + 196264 - 341);
    }
}

// The 48-dot count raises the line before each acknowledgement. On board 16 a write to register $A
// at $600A or $800A lowers it whatever the value; on board 69 any command 13 write does, even $81,
// which keeps counting.
TEST(CycleCounterBoards, AcknowledgeLowersTheLine) {
    struct Case {
        const char* name;
        int board;
        BoardRig::Access ack;
        bool lowered;
    };
    const Case cases[] = {
        {"16: $800A", 16, {0x800A, 1}, true},
        {"16: $600A with 0", 16, {0x600A, 0}, true},
        {"16: the count registers do not", 16, {0x800B, 0}, false},
        {"69: command 13 $81 keeps counting and lowers", 69, {13, 0x81}, true},
        {"69: command 13 $01", 69, {13, 0x01}, true},
        {"69: command 13 $80", 69, {13, 0x80}, true},
        {"69: command 14 does not", 69, {14, 0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(c.board, 8, 16);
        ASSERT_TRUE(r.built);
        if (c.board == 16) {
            r.Write({{0x800B, 0x10}, {0x800C, 0}, {0x800A, 1}});
            r.Clock(3);
            // Without this check, a row expecting no lowering could pass on a line that never
            // rose.
            ASSERT_EQ(Cpu2A03::IrqLine(), 1);
            r.Write(c.ack.address, c.ack.value);
        } else {
            Command(r, 14, 0x10);
            Command(r, 15, 0);
            Command(r, 13, 0x81);
            r.Clock(3);
            ASSERT_EQ(Cpu2A03::IrqLine(), 1);
            Command(r, static_cast<uint8_t>(c.ack.address), c.ack.value);
        }
        EXPECT_EQ(Cpu2A03::IrqLine() == 0, c.lowered);
    }
}

// On board 16 a CPU reset puts back the 16 KB bank at $8000 but leaves pattern page 7, the enable
// and the counter: $20 cycles are the 96 dots, $60, that survive.
TEST(CycleCounterBoards, ResetsKeepWhatTheBoardsKeep) {
    BoardRig r16(16, 8, 16);
    ASSERT_TRUE(r16.built);
    r16.Write({{0x800B, 0x20}, {0x800A, 1}, {0x8008, 3}, {0x8000, 7}});
    r16.cpu().Reset();
    EXPECT_EQ(r16.ProgramPages(), Run4(0, 28));
    EXPECT_EQ(r16.PatternPages()[0], 7);
    EXPECT_EQ(Board16(r16).irqEnable, 1);
    EXPECT_EQ(Board16(r16).irqCounter, 0x60);

    BoardRig r69(Board69Image());
    ASSERT_TRUE(r69.built);
    Command(r69, 14, 0x20);
    Command(r69, 13, 0x81);
    Command(r69, 8, 0xC0);
    Command(r69, 9, 5);
    r69.Write(0x8000, 3);
    r69.cpu().Reset();
    // Board 69's reset clears the counter, its enable, the command latch and the RAM enable, and
    // sets counterEnable to 1. It restores the program banks: 4 KB pages 0-3 are 8 KB banks 0 and
    // 1, and pages 60-63 are banks 30 and 31.
    Mapper069& b = Board69(r69);
    EXPECT_EQ(r69.ProgramPages(), (std::array<int, 8>{0, 1, 2, 3, 60, 61, 62, 63}));
    EXPECT_EQ(b.irqEnable, 0);
    EXPECT_EQ(b.ramEnable, 0);
    EXPECT_EQ(b.irqCounter, 0);
    EXPECT_EQ(b.command, 0);
    EXPECT_EQ(b.counterEnable, 1);
}

// Commands 0-7 take 1 KB pattern pages, and 9-11 take the 8 KB banks at $8000, $A000 and $C000,
// each covering two 4 KB pages. Bank 3 is pages 6 and 7, $25 masked to 32 banks is 5, pages 10 and
// 11, and command $19 acts as 9.
TEST(Board69, CommandsMapPatternProgramAndMirroring) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> commands;
        std::array<int, 8> program, pattern;
        int mirroring;
    };
    // 16 program pages (32 8 KB banks), 16 pattern pages.
    const Case cases[] = {
        {"reset", {}, {0, 1, 2, 3, 60, 61, 62, 63}, Run8(0), 0},
        {"commands 0-7: 1 KB pattern pages", {{0, 9}, {3, 0x22}, {7, 0xFF}}, {0, 1, 2, 3, 60, 61, 62, 63},
         {9, 1, 2, 0x22, 4, 5, 6, 0x7F}, 0},
        {"commands 9-11: 8 KB program banks", {{9, 3}, {10, 4}, {11, 0x25}}, {6, 7, 8, 9, 10, 11, 62, 63}, Run8(0), 0},
        {"command 12: 0 vertical", {{12, 0}}, {0, 1, 2, 3, 60, 61, 62, 63}, Run8(0), 1},
        {"1 horizontal", {{12, 0x11}}, {0, 1, 2, 3, 60, 61, 62, 63}, Run8(0), 0},
        {"2 one screen $2000", {{12, 2}}, {0, 1, 2, 3, 60, 61, 62, 63}, Run8(0), 2},
        {"3 one screen $2400", {{12, 3}}, {0, 1, 2, 3, 60, 61, 62, 63}, Run8(0), 4},
        {"the command's low nibble", {{0x19, 3}}, {6, 7, 2, 3, 60, 61, 62, 63}, Run8(0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(69, 16, 16);
        ASSERT_TRUE(r.built);
        for (const BoardRig::Access& w : c.commands) Command(r, static_cast<uint8_t>(w.address), w.value);
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        EXPECT_EQ(r.ppu().mirroring, c.mirroring);
    }
    // The command stays 9 through the writes to $A001, $C000 and $8001, so the last $A000 write
    // maps bank 3 at $8000, page 6; had $8001 latched 10, page 0 would stay.
    BoardRig r(69, 16, 16);
    ASSERT_TRUE(r.built);
    r.Write(0x8000, 9);
    r.Write(0xA001, 3);
    r.Write(0xC000, 3);
    r.Write(0x8001, 10);
    r.Write(0xA000, 3);
    EXPECT_EQ(r.ProgramPages()[0], 6) << "only $8000 and $A000 exactly are registers";
}

// Command 8 with bit 6 clear shows a program bank, read in place; the RAM
// shows with bit 6 set and takes writes only with bit 7 set too. The RAM's
// bytes stay whatever shows.
TEST(Board69, ProgramRomOrCartridgeRamAt6000) {
    struct Case {
        const char* name;
        uint8_t value;
        int shownBank;  // -1: the cartridge RAM
        bool writable;
    };
    // $3F against 32 banks masks to 31.
    const Case cases[] = {
        {"$C0: writable cartridge RAM", 0xC0, -1, true},
        {"$40: RAM, writes refused", 0x40, -1, false},
        {"$00: program bank 0, writes refused", 0x00, 0, false},
        {"$80: program bank 0, writes still refused", 0x80, 0, false},
        {"$05: program bank 5", 0x05, 5, false},
        {"$3F: masked by the image", 0x3F, 31, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(Board69Image(0x02));
        ASSERT_TRUE(r.built);
        MultiHardwareController& bus = *r.m().o_bus;
        MemoryBlock& sram = *r.m().o_sram;
        // Marking both ends of the RAM lets the reads below tell RAM from a ROM bank, whose tags
        // start at $B0 and $E0.
        sram[0] = 0x11;
        sram[0x1FFF] = 0x22;
        EXPECT_EQ(bus.Read(0x6000), 0x11) << "the RAM shows before command 8";
        Command(r, 8, c.value);
        bus.Write(0x6000, 0x77);
        bus.Write(0x7FFF, 0x78);
        // $5000 lies outside $6000-$7FFF; $5000 & $1FFF is $1000, the RAM byte checked below.
        bus.Write(0x5000, 0x79);
        EXPECT_EQ(sram[0], c.writable ? 0x77 : 0x11);
        EXPECT_EQ(sram[0x1FFF], c.writable ? 0x78 : 0x22);
        EXPECT_EQ(sram[0x1000], 0) << "$5000 must not alias cartridge RAM";
        if (c.shownBank < 0) {
            EXPECT_EQ(bus.Read(0x6000), sram[0]);
            EXPECT_EQ(bus.Read(0x7FFF), sram[0x1FFF]);
        } else {
            EXPECT_EQ(bus.Read(0x6000), 0xB0 + c.shownBank);
            EXPECT_EQ(bus.Read(0x7FFF), 0xE0 + c.shownBank);
            // Only the low byte of ReadWord, the one from $7FFF, is compared.
            EXPECT_EQ(bus.ReadWord(0x7FFF) & 0xFF, 0xE0 + c.shownBank) << "the tracer's reads too";
        }
    }
}

// The .sav file and a save state hold the cartridge RAM, not the bank that
// shows at $6000.
TEST(Board69, SaveFilesHoldTheRamWhileRomShows) {
    // The RAM takes $5A while writable, then bank 3 covers $6000 ($B3). Both the state stream's
    // first byte and the 8192-byte .sav written at Shutdown must still hold $5A, with the next RAM
    // byte at zero.
    BoardRig r(Board69Image());
    ASSERT_TRUE(r.built);
    Command(r, 8, 0xC0);
    r.m().o_bus->Write(0x6000, 0x5A);
    Command(r, 8, 0x03);
    ASSERT_EQ(r.m().o_bus->Read(0x6000), 0xB3);
    StateWriter out;
    r.m().WriteState(out);
    EXPECT_EQ(out.bytes[0], 0x5A);
    r.m().Shutdown();
    const std::vector<uint8_t> sav = ReadFile(r.t.dir.File("test.sav"));
    ASSERT_EQ(sav.size(), 8192u);
    EXPECT_EQ(sav[0], 0x5A);
    EXPECT_EQ(sav[1], 0x00);
}
