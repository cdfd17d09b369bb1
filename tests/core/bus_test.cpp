// The memory bus: where each read and write lands, the side-effect-free
// word read, and sprite DMA.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "host/input.h"
#include "ppu/ppu.h"
#include "tests/core/core_harness.h"

namespace {

using A = RecordingBoard::Access;

// Adds to the core harness a boot that marks each memory region with known bytes and puts in the
// recording board. A read value then shows which region answered, and the board's record shows
// whether the board was asked.
class BusTest : public CoreTest {
protected:
    // Known bytes in every region, and a recording board.
    bool BootMapped() {
        // These bytes go into the image before Boot, because Boot builds the machine from the
        // image. They sit on either side of program-window edges, such as $BFFF and $C000.
        Put(0x8000, {0x81});
        Put(0x9FFF, {0x9F});
        Put(0xBFFF, {0x3F});
        Put(0xC000, {0x4C});
        Put(0xC123, {0xC1});
        Put(0xE000, {0x6E});
        // The board can only be installed into a built machine, so Boot comes first. A failed
        // build returns before any fill below.
        if (!Boot()) return false;
        InstallBoard();
        // Each board byte is derived from its offset. For example, offset $0020 holds $20 ^ $00 ^
        // $5A = $7A, so a read of $4020 that reaches the board should return $7A.
        for (uint32_t i = 0; i < 0x2000; ++i) board->space[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ 0x5A);
        Ram(0x000) = 0x3C;
        Ram(0x123) = 0xA3;
        Ram(0x7FF) = 0xA7;
        // Cartridge RAM is set through the block, not the bus, since bus writes in $6000-$7FFF go
        // to the board.
        Sram(0x0000) = 0xB0;
        Sram(0x0123) = 0xB3;
        Sram(0x1FFF) = 0xBF;
        return true;
    }
    // Keeps the low 13 bits of the address, so $5FFF maps to $1FFF and $4020 to $0020.
    uint8_t Space(uint16_t address) const { return board->space[address & 0x1FFF]; }
};

}  // namespace

TEST_F(BusTest, ReadsReachTheirRegion) {
    ASSERT_TRUE(BootMapped());
    Ppu& ppu = *t.machine.o_ppu;
    struct Case {
        uint16_t address;
        int value;        // -1: the board's byte
        bool askedBoard;
    };
    // RAM repeats every $800, so $1923 & $7FF = $123 reads $A3. $3FFA & 7 = 2, so it reads the
    // status register. Each tested address in $4000-$401F reads $40 without the board. Only
    // $4020-$5FFF reach the board.
    const Case cases[] = {
        {0x0000, 0x3C, false}, {0x0800, 0x3C, false}, {0x1000, 0x3C, false}, {0x1800, 0x3C, false},
        {0x0123, 0xA3, false}, {0x1923, 0xA3, false}, {0x07FF, 0xA7, false}, {0x1FFF, 0xA7, false},
        {0x2002, 0x80, false}, {0x3FFA, 0x80, false},  // the status register and a mirror of it
        {0x4000, 0x40, false}, {0x4014, 0x40, false}, {0x4017, 0x40, false}, {0x4018, 0x40, false},
        {0x401F, 0x40, false},
        {0x4020, -1, true}, {0x4FFF, -1, true}, {0x5000, -1, true}, {0x5FFF, -1, true},
        {0x6000, 0xB0, false}, {0x6123, 0xB3, false}, {0x7FFF, 0xBF, false},
        {0x8000, 0x81, false}, {0x9FFF, 0x9F, false}, {0xC123, 0xC1, false},
        {0xFFFC, 0x00, false}, {0xFFFD, 0x80, false},  // the reset vector
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "$" << std::hex << c.address);
        board->accesses.clear();
        // A status read clears bit 7, as the processor tests show. Setting it again here keeps the
        // $2002 case from clearing it before the $3FFA case reads it.
        ppu.registers[2] = 0x80;
        const uint8_t expected = c.value < 0 ? Space(c.address) : static_cast<uint8_t>(c.value);
        EXPECT_EQ(Bus().Read(c.address), expected);
        // A board read is recorded once, with the full address and not the masked offset.
        if (c.askedBoard)
            EXPECT_EQ(board->accesses, (std::vector<A>{{'r', c.address, expected}}));
        else
            EXPECT_TRUE(board->accesses.empty());
    }
    EXPECT_EQ(t.log.text, "");
}

TEST_F(BusTest, ProgramWindowsFollowTheBoardsMapping) {
    ASSERT_TRUE(BootMapped());
    // Windows are 4 KiB, so $C000 is window 4. Bank 6 holds the bytes that sat at $8000 + 6 ×
    // $1000 = $E000.
    t.machine.o_cpu->MapPrg(0xC000, 6, 0x1000);  // window 4 shows what $E000 showed
    EXPECT_EQ(Bus().Read(0xC000), 0x6E);
    // Window 3 keeps its mapping.
    EXPECT_EQ(Bus().Read(0xBFFF), 0x3F);
}

TEST_F(BusTest, WritesReachTheirRegion) {
    ASSERT_TRUE(BootMapped());
    Ppu& ppu = *t.machine.o_ppu;
    struct Case {
        uint16_t address;
        int ramByte;  // -1: RAM unchanged
        bool toBoard;
        bool toPpu;
        const char* warning;
    };
    // A RAM write lands at the address masked to $7FF, so $1234 lands at $234. $2006 and $3FFE
    // reach the PPU. $4018-$401F are dropped silently. $4020-$4FFF are dropped with a warning in
    // lowercase hex. From $5000 up, writes go to the board alone.
    const Case cases[] = {
        {0x0000, 0x000, false, false, ""},
        {0x0800, 0x000, false, false, ""},
        {0x1234, 0x234, false, false, ""},
        {0x1FFF, 0x7FF, false, false, ""},
        {0x2006, -1, false, true, ""},
        {0x3FFE, -1, false, true, ""},  // a mirror of $2006
        {0x4018, -1, false, false, ""},
        {0x401F, -1, false, false, ""},
        {0x4020, -1, false, false, "Multi-Hardware Controller: WARNING: Bad write at $4020 $5a\r\n"},
        {0x4abc, -1, false, false, "Multi-Hardware Controller: WARNING: Bad write at $4abc $5a\r\n"},
        {0x4FFF, -1, false, false, "Multi-Hardware Controller: WARNING: Bad write at $4fff $5a\r\n"},
        {0x5000, -1, true, false, ""},
        {0x5FFF, -1, true, false, ""},
        {0x6000, -1, true, false, ""},  // cartridge RAM is written only by the board
        {0x7FFF, -1, true, false, ""},
        {0x8000, -1, true, false, ""},
        {0xFFFF, -1, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "$" << std::hex << c.address);
        board->accesses.clear();
        t.log.text.clear();
        // The toggle starts at 0, so one write that reaches the PPU shows as 1.
        ppu.writeToggle = 0;
        const MemoryBlock& ram = *t.machine.o_ram;
        const MemoryBlock& sram = *t.machine.o_sram;
        // Copies of whole blocks catch a stray write at any byte, not only at the expected one.
        std::vector<uint8_t> ramBefore(ram.data, ram.data + ram.size);
        std::vector<uint8_t> sramBefore(sram.data, sram.data + sram.size);
        // Taken before the write, so a write at $8000 or above, which the board receives, can be
        // shown to leave the program window's byte as it was.
        const uint8_t programByte = Bus().Read(0x8000);

        Bus().Write(c.address, 0x5A);

        if (c.ramByte >= 0) ramBefore[c.ramByte] = 0x5A;
        EXPECT_EQ(std::vector<uint8_t>(ram.data, ram.data + ram.size), ramBefore);
        EXPECT_EQ(std::vector<uint8_t>(sram.data, sram.data + sram.size), sramBefore);
        EXPECT_EQ(Bus().Read(0x8000), programByte) << "program memory is never written";
        if (c.toBoard)
            EXPECT_EQ(board->accesses, (std::vector<A>{{'w', c.address, 0x5A}}));
        else
            EXPECT_TRUE(board->accesses.empty());
        EXPECT_EQ(ppu.writeToggle, c.toPpu ? 1 : 0);
        EXPECT_EQ(t.log.text, c.warning);
    }
}

TEST_F(BusTest, BadWriteWarnsWhileTracingToo) {
    ASSERT_TRUE(BootMapped());
    Cpu2A03::SetTracing(1);
    Bus().Write(0x4020, 0x07);
    EXPECT_EQ(t.log.text, "Multi-Hardware Controller: WARNING: Bad write at $4020 $07\r\n");
}

// No recording board is installed here, so writes reach the image's own board. Bit 1 of header
// byte 6 decides whether it keeps cartridge RAM writes, and even then only in $6000-$7FFF.
TEST_F(BusTest, BaseBoardStoresCartridgeRamOnlyWithTheBatteryFlag) {
    struct Case { uint8_t flags6; uint16_t address; bool stored; };
    const Case cases[] = {
        {0x02, 0x6000, true}, {0x02, 0x7FFF, true}, {0x02, 0x5000, false}, {0x02, 0x5FFF, false},
        {0x00, 0x6000, false}, {0x00, 0x7FFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags6 " << +c.flags6 << " $" << std::hex << c.address);
        image.bytes[6] = c.flags6;
        // Each case boots again, so the new header byte takes effect and no earlier store remains.
        ASSERT_TRUE(Boot());
        const MemoryBlock& sram = *t.machine.o_sram;
        std::vector<uint8_t> expected(sram.data, sram.data + sram.size);
        Bus().Write(c.address, 0x99);
        // The block is indexed by the low 13 bits, so $7FFF lands at $1FFF.
        if (c.stored) expected[c.address & 0x1FFF] = 0x99;
        EXPECT_EQ(std::vector<uint8_t>(sram.data, sram.data + sram.size), expected);
        if (c.stored) {
            EXPECT_EQ(Bus().Read(c.address), 0x99);
        }
    }
}

TEST_F(BusTest, ControllerPortShiftsTheButtonsOrFortyAndStrobesWithBitZero) {
    ASSERT_TRUE(BootMapped());
    Input& input = *t.machine.o_input;
    input.buttons = 0x81;  // A and Right
    // Only bit 0 of the written value counts: $03 raises the strobe and $FE lowers it.
    Bus().Write(0x4016, 0x03);  // bit 0 set: strobe high
    EXPECT_EQ(input.strobe, 1);
    // While the strobe is high, a read gives $40 with no button bit, even though bit 0 of the
    // buttons is set.
    EXPECT_EQ(Bus().Read(0x4016), 0x40);
    Bus().Write(0x4016, 0xFE);  // bit 0 clear: shifting
    EXPECT_EQ(input.strobe, 0);
    // With buttons $81, bits come out from bit 0 upward, each read as $40 | bit. So the first and
    // eighth reads are $41, and the ninth is $40.
    const std::vector<uint8_t> expected = {0x41, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x41, 0x40};
    std::vector<uint8_t> reads;
    for (size_t i = 0; i < expected.size(); ++i) reads.push_back(Bus().Read(0x4016));
    EXPECT_EQ(reads, expected);
    // $4017 is not the second controller here.
    EXPECT_EQ(Bus().Read(0x4017), 0x40);
}

TEST_F(BusTest, WordReadsWrapAndTouchNoRegisterPortOrBoard) {
    ASSERT_TRUE(BootMapped());
    // The word at $BFFF shows whether the high byte follows the current mapping: $3F from window 3
    // and $6E from the remapped window 4.
    t.machine.o_cpu->MapPrg(0xC000, 6, 0x1000);  // window 4 no longer follows window 3
    Ppu& ppu = *t.machine.o_ppu;
    Input& input = *t.machine.o_input;
    // Each side effect of a real read is armed here: the vertical-blank bit, the write toggle and
    // a controller ready to shift. All are checked as untouched at the end.
    ppu.registers[2] = 0x80;
    ppu.writeToggle = 1;
    input.buttons = 0xFF;
    // Raising then lowering the strobe leaves the read index at 0, so any shift would move it.
    Bus().Write(0x4016, 1);
    Bus().Write(0x4016, 0);
    board->accesses.clear();
    t.log.text.clear();

    struct Case { uint16_t address; uint16_t word; };
    // The word is read low byte first, and the high address wraps past $FFFF. $FFFF pairs $A0, the
    // IRQ vector's high byte, with $3C from $0000. Register, port and board-space bytes read 0, so
    // $1FFF gives $00A7.
    const Case cases[] = {
        {0xFFFC, 0x8000},  // the reset vector
        {0xFFFA, 0x9000},
        {0x07FF, 0x3CA7},  // RAM $7FF, then RAM $000
        {0x1FFF, 0x00A7},  // the high half is at $2000
        {0xFFFF, 0x3CA0},  // wraps to $0000
        {0xBFFF, 0x6E3F},  // the high byte from window 4 as it is mapped
        {0x5FFF, 0xB000},  // board space reads 0, then cartridge RAM
        {0x7FFF, 0x81BF},  // cartridge RAM, then the first program window
        {0x6122, 0xB300},
        {0x2002, 0x0000},
        {0x2001, 0x0000},
        {0x3FFF, 0x0000},
        {0x4015, 0x0000},
        {0x4016, 0x0000},
        {0x401F, 0x0000},
        {0x4FFF, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "$" << std::hex << c.address);
        EXPECT_EQ(Bus().ReadWord(c.address), c.word);
    }
    EXPECT_EQ(ppu.registers[2], 0x80) << "vertical blank not cleared";
    EXPECT_EQ(ppu.writeToggle, 1) << "write toggle not reset";
    EXPECT_EQ(input.readIndex, 0) << "controller not shifted";
    EXPECT_TRUE(board->accesses.empty());
    EXPECT_EQ(t.log.text, "");
}

TEST_F(BusTest, SpriteDmaCopiesRamPageValueAndSevenAndStalls) {
    struct Case {
        const char* name;
        int16_t inVblank;
        uint8_t mask;  // $2001
        uint8_t value;
        int page;  // -1: refused
    };
    // The page copied is the value's low three bits, a RAM page: $0A gives page 2, and $27 and $FF
    // give page 7. A copy is refused only outside vertical blank with mask bit 3 or 4 set. $E7 has
    // neither bit, so it is allowed.
    const Case cases[] = {
        {"in vertical blank with rendering on", 1, 0x18, 0x02, 2},
        {"a page of the RAM mirror", 1, 0x18, 0x0A, 2},
        {"a page above RAM", 1, 0x18, 0x27, 7},
        {"$FF", 1, 0x00, 0xFF, 7},
        {"rendering off outside vertical blank", 0, 0xE7, 0x03, 3},
        {"page 0", 0, 0x00, 0x00, 0},
        {"background on outside vertical blank", 0, 0x08, 0x02, -1},
        {"sprites on outside vertical blank", 0, 0x10, 0x02, -1},
        {"both on outside vertical blank", 0, 0x18, 0x02, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case boots again, because a copy moves the cycle count and changes OAM.
        ASSERT_TRUE(BootMapped());
        // Each RAM byte is page × $20 + offset × 3, truncated to 8 bits. For example, $0205 holds
        // $40 + $0F = $4F, so a wrong page or a shifted start shows.
        for (uint16_t i = 0; i < 0x800; ++i) Ram(i) = static_cast<uint8_t>((i >> 8) * 0x20 + (i & 0xFF) * 3);
        Ppu& ppu = *t.machine.o_ppu;
        // OAM starts at $EE, so a refused copy is seen to leave it untouched.
        ppu.oam.Fill(0, 0xEE, 256);
        ppu.inVblank = c.inVblank;
        ppu.registers[1] = c.mask;
        const int32_t start = Cpu2A03::cycleCount;

        Bus().Write(0x4014, c.value);

        for (int i = 0; i < 256; ++i) {
            const uint8_t expected =
                c.page < 0 ? 0xEE : static_cast<uint8_t>(c.page * 0x20 + i * 3);
            ASSERT_EQ(ppu.oam.data[i], expected) << "sprite byte " << i;
        }
        // An accepted copy adds 24576 subcycles, which is 512 cycles of 48.
        EXPECT_EQ(Cpu2A03::cycleCount, start + (c.page < 0 ? 0 : 24576));
        EXPECT_EQ(t.log.text, "") << "the refusal is reported only while tracing";
        // The copy reads RAM directly, so the board is never asked.
        EXPECT_TRUE(board->accesses.empty());
    }
}

TEST_F(BusTest, RefusedSpriteDmaWarnsWhileTracing) {
    ASSERT_TRUE(BootMapped());
    Ppu& ppu = *t.machine.o_ppu;
    ppu.inVblank = 0;
    ppu.registers[1] = 0x18;
    Cpu2A03::SetTracing(1);
    const int32_t start = Cpu2A03::cycleCount;
    Bus().Write(0x4014, 0x02);
    // This warning starts with a line break and has none at its end.
    EXPECT_EQ(t.log.text,
              "\r\nPPU: WARNING: Attempting to perform OAM DMA prior to VBlank without disabling rendering.");
    EXPECT_EQ(Cpu2A03::cycleCount, start);
}

TEST_F(BusTest, SpriteDmaFromAStoreChargesAfterTheInstruction) {
    // With A = 1 the store selects RAM page 1, whose first byte is set to $42 below.
    Put(kStart, {0x8D, 0x14, 0x40, 0xEA});  // STA $4014; NOP
    ASSERT_TRUE(Boot());
    Ppu& ppu = *t.machine.o_ppu;
    ppu.inVblank = 1;
    Cpu2A03::regA = 0x01;
    Ram(0x0100) = 0x42;
    const int32_t start = Cpu2A03::cycleCount;
    // The store costs 4 × 48 = 192 subcycles, leaving one subcycle. The 24576-subcycle stall is
    // added after the store completes.
    Run(4 * kCycle + 1);  // room for the store, not for the stall
    EXPECT_EQ(ppu.oam.data[0], 0x42);
    EXPECT_EQ(Cpu2A03::cycleCount, start + 4 * kCycle + 24576);
    // The stall puts the count past the target, so the NOP at $8003 does not start in this call.
    EXPECT_EQ(Cpu2A03::regPc, 0x8003) << "the NOP waits for the next slice";
}
