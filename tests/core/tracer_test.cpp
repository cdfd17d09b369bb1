// The instruction tracer: its line, operand forms, the DMA banner, and how
// it meets held-over and undefined instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu2a03.h"
#include "tests/core/core_harness.h"

namespace {

class TracerTest : public CoreTest {
protected:
    // Tracing is turned on only after a successful boot; a failed boot is passed up.
    bool BootTracing() {
        if (!Boot()) return false;
        Cpu2A03::SetTracing(1);
        return true;
    }
    // What follows the cycle field of a line.
    static std::string Tail(const std::string& line) {
        size_t at = line.find("Cycle:");
        if (at == std::string::npos) return "<no cycle field>";
        // The space after the cycle value ends the field, so what remains is the mnemonic and
        // operand.
        at = line.find(' ', at);
        return line.substr(at + 1);
    }
};

// Written on entry when the count is more than 21 past the target, in place of an instruction
// line.
const char kBanner[] =
    "---------------------------------- MURDERING DMA CYCLES ------------------------------------\r\n";

}  // namespace

TEST_F(TracerTest, TheTwoSampleLines) {
    Put(0xC000, {0xA9, 0x10, 0xEA, 0xEA, 0xEA, 0xD0, 0xFB});  // LDA #$10; NOP x3; BNE $C002
    ASSERT_TRUE(BootTracing());
    Cpu2A03::regPc = 0xC000;
    // P 0x34 shows B (0x10) and I (0x04) but never bit 5. The cycle field shows the 192 handed to
    // Run.
    Cpu2A03::regP = 0x34;
    Run(192);
    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "$c000 A=$00 X=$00 Y=$00 SP=$fd F=     B   I      Cycle:192 lda #$10\r\n");

    t.log.text.clear();
    Cpu2A03::regPc = 0xC005;
    Cpu2A03::regA = 0x80;
    Cpu2A03::regX = 0x01;
    // 0xB5 adds N (0x80) and C (0x01) to B and I.
    Cpu2A03::regP = 0xB5;
    Run(48);
    EXPECT_EQ(t.log.text, "$c005 A=$80 X=$01 Y=$00 SP=$fd F= N   B   I   C  Cycle:048 bne $c002\r\n");
}

TEST_F(TracerTest, OperandOfEachAddressingMode) {
    struct Case {
        const char* name;
        uint16_t pc;
        std::vector<uint8_t> code;
        const char* tail;
    };
    // Branch targets are pc + 2 + the signed offset, kept to 16 bits. So 0x8000 + 2 + 0x10 =
    // $8012, 0x8010 + 2 - 2 = $8010, and 0xFFF0 + 2 + 0x20 = 0x10012, shown as $0012.
    const Case cases[] = {
        {"immediate", 0x8000, {0xA9, 0x10}, "lda #$10\r\n"},
        {"zero page", 0x8000, {0xA5, 0x10}, "lda $10\r\n"},
        {"zero page,X", 0x8000, {0xB5, 0x10}, "lda $10, x_offset\r\n"},
        {"zero page,Y", 0x8000, {0xB6, 0x10}, "ldx $10, y\r\n"},
        {"absolute", 0x8000, {0xAD, 0x00, 0x03}, "lda $0300\r\n"},
        {"absolute,X", 0x8000, {0xBD, 0x00, 0x03}, "lda $0300, x_offset\r\n"},
        {"absolute,Y", 0x8000, {0xB9, 0x00, 0x03}, "lda $0300, y\r\n"},
        {"indirect", 0x8000, {0x6C, 0x00, 0x03}, "jmp ($0300)\r\n"},
        {"(zp,X)", 0x8000, {0xA1, 0x10}, "lda ($10, x_offset)\r\n"},
        {"(zp),Y", 0x8000, {0xB1, 0x10}, "lda ($10), y\r\n"},
        {"implied", 0x8000, {0xEA}, "nop \r\n"},
        {"accumulator asl", 0x8000, {0x0A}, "asl a \r\n"},
        {"accumulator rol", 0x8000, {0x2A}, "rol a \r\n"},
        {"accumulator lsr", 0x8000, {0x4A}, "lsr a \r\n"},
        {"accumulator ror", 0x8000, {0x6A}, "ror a \r\n"},
        {"memory asl", 0x8000, {0x0E, 0xCD, 0xAB}, "asl $abcd\r\n"},
        {"relative forward", 0x8000, {0xD0, 0x10}, "bne $8012\r\n"},
        {"relative backward", 0x8010, {0x10, 0xFE}, "bpl $8010\r\n"},
        {"relative wraps past $FFFF", 0xFFF0, {0x10, 0x20}, "bpl $0012\r\n"},
        {"JMP absolute", 0x8000, {0x4C, 0x34, 0xC2}, "jmp $c234\r\n"},
        {"JSR absolute", 0x8000, {0x20, 0x34, 0xC2}, "jsr $c234\r\n"},
        {"store", 0x8000, {0x8D, 0x14, 0x40}, "sta $4014\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.pc, c.code);
        ASSERT_TRUE(BootTracing());
        Cpu2A03::regPc = c.pc;
        // Each case gets one instruction line from Run(1).
        Run(1);
        std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 1u) << t.log.text;
        char address[8];
        std::snprintf(address, sizeof address, "$%04x ", c.pc);
        EXPECT_EQ(lines[0].substr(0, 6), address);
        EXPECT_EQ(Tail(lines[0]), c.tail);
        // The case's bytes are zeroed so that they don't linger into the next case.
        Put(c.pc, {0, 0, 0});
    }
}

TEST_F(TracerTest, FlagsFieldShowsSevenFlagsNeverBitFive) {
    struct Case { uint8_t p; const char* field; };
    // Seven two-character slots in the order N V B D I Z C, blank for a clear flag. For example
    // 0xCB = 11001011 shows N, V, D, Z and C. Bit 5 never shows, so 0x20 alone is blank.
    const Case cases[] = {
        {0x00, "              "},
        {0x20, "              "},
        {0xFF, "N V B D I Z C "},
        {0xDF, "N V B D I Z C "},
        {0xCB, "N V   D   Z C "},
        {0x14, "    B   I     "},
    };
    Put(kStart, {0xEA});
    for (const Case& c : cases) {
        SCOPED_TRACE(+c.p);
        ASSERT_TRUE(BootTracing());
        Cpu2A03::regP = c.p;
        Run(1);
        const std::string& line = t.log.text;
        size_t at = line.find(" F= ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(line.substr(at + 4, 14), c.field);
        EXPECT_EQ(line.substr(at + 18, 7), " Cycle:");
    }
}

TEST_F(TracerTest, BShowsAfterBrkAndPhpNotAfterPlpOrAnIrqEntry) {
    Put(kStart, {0x08, 0x28, 0xEA, 0xEA});  // PHP; PLP; NOP; NOP
    ASSERT_TRUE(BootTracing());
    Cpu2A03::regP = 0x20;
    // PHP takes three cycles and PLP four; the extra one lets the first NOP's line be written.
    Run(7 * kCycle + 1);  // PHP, PLP, then the first NOP is traced
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(" F=     B         "), std::string::npos) << lines[1];  // after PHP
    EXPECT_NE(lines[2].find(" F=               "), std::string::npos) << lines[2];  // after PLP

    // An IRQ entry clears B before the handler's first line.
    t.log.text.clear();
    Cpu2A03::regP = 0x30;
    Cpu2A03::RequestIrq();
    Run(336 + 1);
    lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 6), "$a000 ");
    EXPECT_NE(lines[0].find(" F=         I     "), std::string::npos) << lines[0];
}

TEST_F(TracerTest, CycleFieldHasAtLeastThreeDigits) {
    struct Case { int32_t left; const char* field; };
    // The field is zero-padded to three digits and widens beyond that: 1 shows as 001, and 1234
    // stays 1234.
    const Case cases[] = {{1, "Cycle:001 "}, {48, "Cycle:048 "}, {99, "Cycle:099 "}, {192, "Cycle:192 "},
                          {1234, "Cycle:1234 "}};
    Put(kStart, std::vector<uint8_t>(40, 0xEA));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        ASSERT_TRUE(BootTracing());
        Run(c.left);
        std::vector<std::string> lines = LogLines();
        ASSERT_GE(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string(" ") + c.field + "nop \r\n"), std::string::npos) << lines[0];
    }
}

TEST_F(TracerTest, UndefinedOpcodeLineIsFollowedByTheInvalidInstructionLine) {
    Put(kStart, {0x02, 0xEA});
    ASSERT_TRUE(BootTracing());
    Run(1);
    std::vector<std::string> lines = LogLines();
    // The undefined byte gets its own (undef) line, then the warning, then the byte at $8001. That
    // byte still shows Cycle:001, so the undefined one took none of the budget.
    ASSERT_EQ(lines.size(), 3u) << t.log.text;
    EXPECT_EQ(lines[0], "$8000 A=$00 X=$00 Y=$00 SP=$fd F=     B          Cycle:001 (undef) \r\n");
    EXPECT_EQ(lines[1], "2A03: Invalid Instruction: $02\r\n");
    EXPECT_EQ(lines[2], "$8001 A=$00 X=$00 Y=$00 SP=$fd F=     B          Cycle:001 nop \r\n");
}

TEST_F(TracerTest, HeldOverInstructionTracesOnce) {
    Put(kStart, {0xAD, 0x00, 0x03, 0xEA});  // LDA $0300; NOP
    ASSERT_TRUE(BootTracing());
    Run(1);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Tail(lines[0]), "lda $0300\r\n");

    // The same target again finds the count past it by the held charge.
    t.log.text.clear();
    Cpu2A03::Execute();
    EXPECT_EQ(t.log.text, kBanner);

    t.log.text.clear();
    // The next run traces the NOP at $8003, not the LDA again.
    Run(1);
    lines = LogLines();
    ASSERT_EQ(lines.size(), 1u) << t.log.text;
    EXPECT_EQ(lines[0].substr(0, 6), "$8003 ");
    EXPECT_EQ(Tail(lines[0]), "nop \r\n");
}

TEST_F(TracerTest, DmaBannerWhenTheCountIsMoreThan21PastTheTarget) {
    struct Case { int32_t excess; uint16_t tracing; bool banner; };
    // excess is how far the count is already past the target. Up to 21 prints nothing and 22 or
    // more prints the banner, unless tracing is off.
    const Case cases[] = {{0, 1, false}, {1, 1, false}, {21, 1, false}, {22, 1, true}, {24576, 1, true},
                          {24576, 0, false}};
    Put(kStart, {0xEA});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.excess);
        ASSERT_TRUE(Boot());
        Cpu2A03::SetTracing(c.tracing);
        Cpu2A03::cycleTarget = Cpu2A03::cycleCount - c.excess;
        Cpu2A03::Execute();
        EXPECT_EQ(t.log.text, c.banner ? kBanner : "");
        // The count is already past the target, so no instruction executes.
        EXPECT_EQ(Cpu2A03::regPc, kStart) << "nothing runs";
    }
}

TEST_F(TracerTest, EveryShownByteIsReadThroughTheBus) {
    ASSERT_TRUE(BootTracing());
    RecordingBoard& b = InstallBoard();
    const uint8_t code[] = {0xBD, 0x10, 0x50};  // LDA $5010,X at $5000
    for (int i = 0; i < 3; ++i) b.space[0x1000 + i] = code[i];
    b.space[0x1011] = 0x99;
    Cpu2A03::regPc = 0x5000;
    Cpu2A03::regX = 1;
    Run(4 * kCycle);
    using A = RecordingBoard::Access;
    // The tracer reads the opcode twice more and each operand byte once, all through the bus,
    // before the instruction's own operand and data reads. $5010 + X = $5011 holds 0x99.
    const std::vector<A> expected = {
        {'r', 0x5000, 0xBD},                                            // the processor's opcode read
        {'r', 0x5000, 0xBD}, {'r', 0x5000, 0xBD},                       // mnemonic and mode
        {'r', 0x5001, 0x10}, {'r', 0x5002, 0x50},                       // the operand shown
        {'r', 0x5001, 0x10}, {'r', 0x5002, 0x50}, {'r', 0x5011, 0x99},  // the instruction
    };
    EXPECT_EQ(b.accesses, expected);
    EXPECT_EQ(Tail(t.log.text), "lda $5010, x_offset\r\n");
}
