// The processor core beyond what nestest shows: hold-over of accesses past
// the time limit, interrupt order, status bytes, wraps, edge arithmetic,
// branch and page-crossing cycles, log lines and the registers section.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/state_stream.h"
#include "ppu/ppu.h"
#include "tests/core/core_harness.h"

namespace {

using Pokes = std::vector<std::pair<uint16_t, uint8_t>>;

// The registers are compared as one value, so a failure prints all of them through the printer
// below.
struct Regs {
    uint16_t pc;
    uint8_t a, x, y, sp, p;
    bool operator==(const Regs& o) const {
        return pc == o.pc && a == o.a && x == o.x && y == o.y && sp == o.sp && p == o.p;
    }
};
// The unary plus makes each byte print as a hex number rather than a character. Decimal output is
// restored afterwards.
std::ostream& operator<<(std::ostream& os, const Regs& r) {
    return os << std::hex << "pc=$" << r.pc << " a=$" << +r.a << " x=$" << +r.x << " y=$" << +r.y
              << " sp=$" << +r.sp << " p=$" << +r.p << std::dec;
}
// The braces follow the field order pc, a, x, y, sp, p.
Regs Snapshot() {
    return {Cpu2A03::regPc, Cpu2A03::regA, Cpu2A03::regX, Cpu2A03::regY, Cpu2A03::regSp, Cpu2A03::regP};
}

std::vector<uint8_t> RamCopy(const MemoryBlock& ram) { return std::vector<uint8_t>(ram.data, ram.data + ram.size); }

class Cpu2A03Test : public CoreTest {};

}  // namespace

// --- Hold-over -------------------------------------------------------------

TEST_F(Cpu2A03Test, OnlyTheSeventeenHoldableOpcodesAreHeldWhenTheirChargeCrossesTheTarget) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        int cycles;  // base cycles
        int length;
        bool held;
    };
    // A held instruction pays its whole charge at once when the charge crosses the target, but its
    // work waits for the next call. The list pins the exact held set against neighbours that
    // differ only in addressing mode or operation.
    const Case cases[] = {
        {"BIT abs", {0x2C, 0x00, 0x03}, 4, 3, true},
        {"STA (zp,X)", {0x81, 0x10}, 6, 2, true},
        {"STY abs", {0x8C, 0x00, 0x03}, 4, 3, true},
        {"STA abs", {0x8D, 0x00, 0x03}, 4, 3, true},
        {"STX abs", {0x8E, 0x00, 0x03}, 4, 3, true},
        {"STA (zp),Y", {0x91, 0x10}, 6, 2, true},
        {"STA zp,X", {0x95, 0x10}, 4, 2, true},
        {"STX zp,Y", {0x96, 0x10}, 4, 2, true},
        {"STA abs,Y", {0x99, 0x00, 0x03}, 5, 3, true},
        {"STA abs,X", {0x9D, 0x00, 0x03}, 5, 3, true},
        {"LDY abs", {0xAC, 0x00, 0x03}, 4, 3, true},
        {"LDA abs", {0xAD, 0x00, 0x03}, 4, 3, true},
        {"LDX abs", {0xAE, 0x00, 0x03}, 4, 3, true},
        {"LDA abs,Y", {0xB9, 0x00, 0x03}, 4, 3, true},
        {"LDY abs,X", {0xBC, 0x00, 0x03}, 4, 3, true},
        {"LDA abs,X", {0xBD, 0x00, 0x03}, 4, 3, true},
        {"LDX abs,Y", {0xBE, 0x00, 0x03}, 4, 3, true},
        // Everything else runs to completion past the target.
        {"STY zp,X", {0x94, 0x10}, 4, 2, false},
        {"STA zp", {0x85, 0x10}, 3, 2, false},
        {"STX zp", {0x86, 0x10}, 3, 2, false},
        {"STY zp", {0x84, 0x10}, 3, 2, false},
        {"LDA #imm", {0xA9, 0x10}, 2, 2, false},
        {"LDA zp", {0xA5, 0x10}, 3, 2, false},
        {"LDA (zp,X)", {0xA1, 0x10}, 6, 2, false},
        {"LDA (zp),Y", {0xB1, 0x10}, 5, 2, false},
        {"BIT zp", {0x24, 0x10}, 3, 2, false},
        {"ORA abs,X", {0x1D, 0x00, 0x03}, 4, 3, false},
        {"CMP abs", {0xCD, 0x00, 0x03}, 4, 3, false},
        {"INC abs", {0xEE, 0x00, 0x03}, 6, 3, false},
        {"INC abs,X", {0xFE, 0x00, 0x03}, 7, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(kStart, c.code);
        Put(static_cast<uint16_t>(kStart + c.length), {0xEA});
        ASSERT_TRUE(Boot());
        // Nonzero registers make any store or indexed access that ran leave a visible trace.
        Cpu2A03::regA = 0x5A;
        Cpu2A03::regX = 1;
        Cpu2A03::regY = 2;
        // With X = 1, (zp,X) reads its pointer from $11-$12, giving $0300.
        Ram(0x11) = 0x00;  // pointers to $0300
        Ram(0x12) = 0x03;
        Ram(0x10) = 0x00;
        Ram(0x0300) = 0xC3;
        Ram(0x0301) = 0xC3;
        Ram(0x0302) = 0xC3;
        const Regs before = Snapshot();
        const std::vector<uint8_t> ram = RamCopy(*t.machine.o_ram);
        const int32_t start = Cpu2A03::cycleCount;

        // With one subcycle of budget, every case's charge crosses the target.
        Run(1);
        // Held or not, the first call adds the full base charge.
        EXPECT_EQ(Cpu2A03::cycleCount, start + c.cycles * kCycle) << "the charge stays";
        if (c.held) {
            EXPECT_EQ(Cpu2A03::deferred, 1);
            EXPECT_EQ(Snapshot(), before) << "nothing of the instruction ran";
            EXPECT_EQ(RamCopy(*t.machine.o_ram), ram);

            // Resumed: executed without a second charge, then the NOP.
            Run(1);
            EXPECT_EQ(Cpu2A03::deferred, 0);
            EXPECT_EQ(Cpu2A03::regPc, kStart + c.length + 1);
            // Only the NOP's 2 cycles are added. The held charge was already paid, and the NOP
            // starts in the one subcycle left.
            EXPECT_EQ(Cpu2A03::cycleCount, start + c.cycles * kCycle + 2 * kCycle);
        } else {
            EXPECT_EQ(Cpu2A03::deferred, 0);
            // A completed instruction leaves the count past the target, so the NOP does not start.
            EXPECT_EQ(Cpu2A03::regPc, kStart + c.length);
        }
        // Clears the program bytes, so a longer case's operands cannot linger behind the next,
        // shorter code.
        Put(kStart, {0, 0, 0, 0});
    }
}

TEST_F(Cpu2A03Test, HeldOnlyWhenTheChargeEndsStrictlyPastTheTarget) {
    Put(kStart, {0xAD, 0x00, 0x03, 0xEA});  // LDA $0300; NOP
    struct Case { int32_t budget; bool held; uint16_t pcAfter; };
    // LDA abs costs 192 subcycles. With a budget below 192 it is held. With exactly 192 it runs
    // and ends on the target. With 193, the NOP, which is never held, starts in the subcycle left
    // and completes.
    const Case cases[] = {
        {1, true, kStart},
        {4 * 48 - 1, true, kStart},
        {4 * 48, false, kStart + 3},
        {4 * 48 + 1, false, kStart + 4},  // the NOP starts in the subcycle left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        ASSERT_TRUE(Boot());
        Ram(0x0300) = 0x99;
        Run(c.budget);
        EXPECT_EQ(Cpu2A03::deferred, c.held ? 1 : 0);
        EXPECT_EQ(Cpu2A03::regPc, c.pcAfter);
        // A held load leaves A at its reset value of 0.
        EXPECT_EQ(Cpu2A03::regA, c.held ? 0x00 : 0x99);
    }
}

TEST_F(Cpu2A03Test, HeldLoadOfTheStatusRegisterReadsThePpuOnlyWhenResumed) {
    Put(kStart, {0xAD, 0x02, 0x20, 0xEA});  // LDA $2002; NOP
    ASSERT_TRUE(Boot());
    Ppu& ppu = *t.machine.o_ppu;
    ppu.registers[2] = 0x80;  // in vertical blank
    ppu.writeToggle = 1;
    const int32_t start = Cpu2A03::cycleCount;

    Run(1);
    // The 4 cycles × 48 are charged at once, though the read waits.
    EXPECT_EQ(Cpu2A03::cycleCount, start + 192);
    EXPECT_EQ(Cpu2A03::deferred, 1);
    EXPECT_EQ(Cpu2A03::regPc, kStart);
    EXPECT_EQ(Cpu2A03::regA, 0x00);
    EXPECT_EQ(ppu.registers[2], 0x80) << "the read must not happen yet";
    EXPECT_EQ(ppu.writeToggle, 1);

    // A call that finds the count past its target runs nothing.
    Cpu2A03::Execute();
    EXPECT_EQ(Cpu2A03::deferred, 1);
    EXPECT_EQ(ppu.registers[2], 0x80);

    Run(1);
    EXPECT_EQ(Cpu2A03::regA, 0x80);
    // The resumed read is a real status read: it returns $80 and clears bit 7 and the write
    // toggle.
    EXPECT_EQ(ppu.registers[2] & 0x80, 0);
    EXPECT_EQ(ppu.writeToggle, 0);
    EXPECT_EQ(Cpu2A03::regPc, kStart + 4);
    // The total is 192 for the held load plus 96 for the NOP.
    EXPECT_EQ(Cpu2A03::cycleCount, start + 192 + 96) << "no second charge";
}

TEST_F(Cpu2A03Test, HeldStoreWritesOnlyWhenResumed) {
    Put(kStart, {0x8D, 0x34, 0x02, 0xEA});  // STA $0234; NOP
    ASSERT_TRUE(Boot());
    Cpu2A03::regA = 0x42;
    Run(1);
    EXPECT_EQ(Ram(0x0234), 0x00);
    Run(1);
    EXPECT_EQ(Ram(0x0234), 0x42);
}

TEST_F(Cpu2A03Test, HeldIndexedLoadTakesItsPageCrossingCycleWhenResumed) {
    Put(kStart, {0xBD, 0xFF, 0x02, 0xEA});  // LDA $02FF,X; NOP
    ASSERT_TRUE(Boot());
    Cpu2A03::regX = 1;
    Ram(0x0300) = 0x66;
    const int32_t start = Cpu2A03::cycleCount;
    Run(1);
    // The first call charges only the base 4 cycles. The page crossing is found when the load
    // runs.
    EXPECT_EQ(Cpu2A03::cycleCount, start + 4 * kCycle);
    Run(1);
    EXPECT_EQ(Cpu2A03::regA, 0x66);
    // The crossing cycle is added on resume, making 5 × 48 in all.
    EXPECT_EQ(Cpu2A03::cycleCount, start + 5 * kCycle);
    EXPECT_EQ(Cpu2A03::regPc, kStart + 3) << "the crossing cycle used the subcycle left";
}

TEST_F(Cpu2A03Test, HeldInstructionRunsBeforeAnNmiSignalledWhileItWaited) {
    Put(kStart, {0xAD, 0x00, 0x03, 0xEA});
    ASSERT_TRUE(Boot());
    Ram(0x0300) = 0x12;
    Run(1);
    ASSERT_EQ(Cpu2A03::deferred, 1);
    // The NMI arrives between the hold and the resume.
    Cpu2A03::SignalNmi();
    const int32_t resumedAt = Cpu2A03::cycleCount;
    Run(1);
    EXPECT_EQ(Cpu2A03::regA, 0x12);
    EXPECT_EQ(Cpu2A03::regPc, kNmi);
    // Pushed(3) is the return address's high byte, the first of the three pushes.
    EXPECT_EQ(Pushed(3), 0x80);
    EXPECT_EQ(Pushed(2), 0x03) << "the NMI returns to the instruction after the held one";
    // Only the 7-cycle entry (336 subcycles) is added. The load was charged earlier, and the NOP
    // never ran.
    EXPECT_EQ(Cpu2A03::cycleCount, resumedAt + 336);
}

TEST_F(Cpu2A03Test, StallPastTheTargetMakesTheNextCallReturnAtOnce) {
    Put(kStart, {0xEA, 0xEA});
    ASSERT_TRUE(Boot());
    // A budget of 96 subcycles, then a stall far larger than it.
    Cpu2A03::SetCycleTarget(Cpu2A03::cycleCount + 96);
    Cpu2A03::AddCycles(24576);
    const int32_t count = Cpu2A03::cycleCount;
    // The count is already past the target, so no instruction starts and the count stays.
    Cpu2A03::Execute();
    EXPECT_EQ(Cpu2A03::regPc, kStart);
    EXPECT_EQ(Cpu2A03::cycleCount, count);

    // The target never lies below the count; equal still counts as time left.
    Cpu2A03::SetCycleTarget(count - 1000);
    // SetCycleTarget raises a target below the count up to the count itself.
    EXPECT_EQ(Cpu2A03::cycleTarget, count);
    EXPECT_EQ(Cpu2A03::HasCyclesLeft(), 1);
    Cpu2A03::Execute();
    // Even with the target equal to the count, no instruction starts.
    EXPECT_EQ(Cpu2A03::regPc, kStart);
}

// --- Interrupts ------------------------------------------------------------

TEST_F(Cpu2A03Test, InterruptEntriesAtInstructionBoundaries) {
    struct Case {
        const char* name;
        uint8_t p;
        uint16_t nmiPending, nmiAfterNext, irqRequest, irqLine;
        std::vector<uint16_t> pcAfterEachCall;  // one call of Execute with one subcycle to run
        uint16_t returnAddress;                 // of the last entry; 0: nothing pushed
        uint8_t pushedStatus;
        uint8_t pAfter;
        int32_t charged;
    };
    const Case cases[] = {
        {"NMI before the next instruction", 0x30, 1, 0, 0, 0, {kNmi}, 0x8000, 0x20, 0x30, 336},
        {"NMI after next: one more instruction first", 0x30, 0, 1, 0, 0, {0x8001, kNmi}, 0x8001, 0x20, 0x30,
         96 + 336},
        {"NMI after an IRQ entry at the same boundary", 0x30, 0, 1, 1, 0, {kIrq, kNmi}, kIrq, 0x24, 0x24,
         336 + 336},
        {"NMI after next: a dropped IRQ request's boundary runs no instruction", 0x34, 0, 1, 1, 0, {kNmi}, 0x8000, 0x24, 0x34,
         336},
        {"NMI leaves I clear, so a level IRQ follows at once", 0x30, 1, 0, 0, 1, {kNmi, kIrq}, kNmi, 0x20, 0x24,
         672},
        {"IRQ request dropped while I is set", 0x34, 0, 0, 1, 0, {0x8001, 0x8002}, 0, 0, 0x34, 192},
        {"IRQ level waits while I is set", 0x34, 0, 0, 0, 1, {0x8001, 0x8002}, 0, 0, 0x34, 192},
        {"IRQ request with I clear", 0x30, 0, 0, 1, 0, {kIrq}, 0x8000, 0x20, 0x24, 336},
        {"IRQ level with I clear", 0x31, 0, 0, 0, 1, {kIrq}, 0x8000, 0x21, 0x25, 336},
        {"NMI keeps B and I in P", 0x3F, 1, 0, 0, 0, {kNmi}, 0x8000, 0x2F, 0x3F, 336},
    };
    Put(kStart, {0xEA, 0xEA, 0xEA, 0xEA});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case boots again, so SP is back at $FD and no flag carries over.
        ASSERT_TRUE(Boot());
        Cpu2A03::regP = c.p;
        Cpu2A03::nmiPending = c.nmiPending;
        Cpu2A03::nmiAfterNext = c.nmiAfterNext;
        Cpu2A03::irqRequest = c.irqRequest;
        Cpu2A03::irqLine = c.irqLine;
        const int32_t start = Cpu2A03::cycleCount;
        for (size_t i = 0; i < c.pcAfterEachCall.size(); ++i) {
            Run(1);
            EXPECT_EQ(Cpu2A03::regPc, c.pcAfterEachCall[i]) << "after call " << i;
        }
        EXPECT_EQ(Cpu2A03::cycleCount, start + c.charged);
        EXPECT_EQ(Cpu2A03::regP, c.pAfter);
        // Each entry or drop consumes the one-shot flags. Only irqLine, a level, is left
        // unchecked.
        EXPECT_EQ(Cpu2A03::nmiPending, 0);
        EXPECT_EQ(Cpu2A03::nmiAfterNext, 0);
        EXPECT_EQ(Cpu2A03::irqRequest, 0);
        if (c.returnAddress) {
            EXPECT_EQ(Pushed(1), c.pushedStatus);
            EXPECT_EQ(Pushed(2), c.returnAddress & 0xFF);
            EXPECT_EQ(Pushed(3), c.returnAddress >> 8);
        } else {
            // Reset leaves SP at $FD, so an unchanged SP shows nothing was pushed.
            EXPECT_EQ(Cpu2A03::regSp, 0xFD) << "nothing pushed";
        }
    }
}

TEST_F(Cpu2A03Test, EntriesPushThreeBytesAndReadTheirVectors) {
    Put(kStart, {0xEA});
    ASSERT_TRUE(Boot());
    Cpu2A03::regPc = 0xC123;
    // The high byte goes to $0101, the low byte to $0100, and the status to $01FF, after which SP
    // is $FE.
    Cpu2A03::regSp = 0x01;  // the pushes wrap through $0100 to $01FF
    Cpu2A03::SignalNmi();
    Run(1);
    EXPECT_EQ(Cpu2A03::regSp, 0xFE);
    EXPECT_EQ(Ram(0x0101), 0xC1);
    EXPECT_EQ(Ram(0x0100), 0x23);
    // After reset P is $30, and the pushed copy has B cleared.
    EXPECT_EQ(Ram(0x01FF), 0x20);
    EXPECT_EQ(Cpu2A03::regPc, kNmi);
}

TEST_F(Cpu2A03Test, LevelIrqWaitsUntilCliAndCliEndsTheCall) {
    Put(kStart, {0xEA, 0xEA, 0x58, 0xEA, 0xEA});  // NOP; NOP; CLI; NOP; NOP
    ASSERT_TRUE(Boot());
    Cpu2A03::regP = 0x34;
    Cpu2A03::SetIrqLine(1);
    const int32_t start = Cpu2A03::cycleCount;
    // With a large budget, NOP, NOP and CLI take 6 cycles, then CLI ends the call early.
    Run(100 * kCycle);
    EXPECT_EQ(Cpu2A03::regPc, 0x8003) << "CLI returns at once";
    EXPECT_EQ(Cpu2A03::cycleCount, start + 6 * kCycle);
    // Time is left over, yet the call returned.
    EXPECT_LT(Cpu2A03::cycleCount, Cpu2A03::cycleTarget);
    EXPECT_EQ(Cpu2A03::regP & 0x04, 0);

    // The same target continues. The IRQ is taken before the NOP at $8003, which is the address
    // pushed.
    Cpu2A03::Execute();
    EXPECT_EQ(Cpu2A03::regPc, kIrq) << "the waiting level is taken before the next instruction";
    EXPECT_EQ(Pushed(2), 0x03);
    EXPECT_EQ(Pushed(3), 0x80);
}

TEST_F(Cpu2A03Test, CliWithIClearAndPlpClearingIDoNotEndTheCall) {
    Put(kStart, {0x58, 0x28, 0xEA, 0xEA});  // CLI; PLP; NOP; NOP
    ASSERT_TRUE(Boot());
    Cpu2A03::regP = 0x30;
    Run(2 * kCycle);  // CLI alone
    EXPECT_EQ(Cpu2A03::regPc, 0x8001);
    Cpu2A03::regP = 0x34;
    Cpu2A03::regSp = 0xFC;
    Ram(0x01FD) = 0x20;
    Run(4 * kCycle + 4 * kCycle);  // PLP, NOP, NOP
    EXPECT_EQ(Cpu2A03::regPc, 0x8004);
    EXPECT_EQ(Cpu2A03::cycleCount, Cpu2A03::cycleTarget);
}

TEST_F(Cpu2A03Test, ResetClearsTheNmiAskedForInThePreviousRun) {
    Put(kStart, {0xEA, 0xEA, 0xEA, 0xEA});
    ASSERT_TRUE(Boot());
    // The NMI is asked for but not taken before Boot resets the machine.
    Cpu2A03::SignalNmiAfterNext();
    ASSERT_TRUE(Boot());  // the next run
    EXPECT_EQ(Cpu2A03::nmiAfterNext, 0);
    // Four NOPs use exactly the budget, and SP still at $FD shows no entry was pushed.
    Run(4 * 2 * kCycle);
    EXPECT_EQ(Cpu2A03::regPc, 0x8004);
    EXPECT_EQ(Cpu2A03::regSp, 0xFD);
}

TEST_F(Cpu2A03Test, ResetStateAndVectorLines) {
    ASSERT_TRUE(Boot());
    Cpu2A03::regA = Cpu2A03::regX = Cpu2A03::regY = 0x11;
    Cpu2A03::regSp = 0x22;
    Cpu2A03::regP = 0xFF;
    Cpu2A03::cycleCount = 5000;
    Cpu2A03::cycleTarget = 6000;
    // Every piece of state Reset must clear is set beforehand.
    Cpu2A03::irqRequest = Cpu2A03::nmiPending = Cpu2A03::irqLine = Cpu2A03::deferred = 1;
    Cpu2A03::SetTracing(1);
    Cpu2A03::SetLabelHolder(1);
    Cpu2A03::Reset();
    // With tracing on, Reset logs the three vectors in lowercase hex, then turns tracing off.
    EXPECT_EQ(t.log.text, "NMI Vector: $9000\r\nReset Vector: $8000\r\nIRQ Vector: $a000\r\n");
    EXPECT_EQ(Snapshot(), (Regs{kStart, 0, 0, 0, 0xFD, 0x30}));
    // Reset itself is charged 7 cycles (336 subcycles), and the target is zeroed.
    EXPECT_EQ(Cpu2A03::cycleCount, 336);
    EXPECT_EQ(Cpu2A03::cycleTarget, 0);
    EXPECT_EQ(Cpu2A03::irqRequest + Cpu2A03::nmiPending + Cpu2A03::irqLine + Cpu2A03::deferred, 0);
    EXPECT_EQ(Cpu2A03::IsTracing(), 0);
    EXPECT_EQ(Cpu2A03::labelHolder.load(), 1) << "the label switch outlives a reset";
    for (int op = 0; op < 256; ++op) {
        // Both tables hold their cycle counts scaled by 48 subcycles per cycle.
        ASSERT_EQ(Cpu2A03::cycleTable[op], Cpu2A03::baseCycles[op] * 48) << op;
        ASSERT_EQ(Cpu2A03::deferTable[op], Cpu2A03::deferCycles[op] * 48) << op;
    }
}

// --- Status bytes ----------------------------------------------------------

TEST_F(Cpu2A03Test, StatusBytesOfBrkPhpPlpAndRti) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t p;
        std::vector<uint8_t> pulls;   // on the stack, in pull order
        std::vector<uint8_t> pushes;  // expected, in push order
        uint8_t pAfter;
        uint16_t pcAfter;
    };
    const Case cases[] = {
        {"BRK with P=$20", {0x00, 0xFF}, 0x20, {}, {0x80, 0x02, 0x34}, 0x34, kIrq},
        {"BRK with P=$C3", {0x00, 0xFF}, 0xC3, {}, {0x80, 0x02, 0xD7}, 0xD7, kIrq},
        {"PHP with P=$20", {0x08}, 0x20, {}, {0x30}, 0x30, 0x8001},
        {"PHP with P=$FF", {0x08}, 0xFF, {}, {0xFF}, 0xFF, 0x8001},
        {"PLP of $FF", {0x28}, 0x20, {0xFF}, {}, 0xEF, 0x8001},
        {"PLP of $00", {0x28}, 0xFF, {0x00}, {}, 0x20, 0x8001},
        {"RTI of $00", {0x40}, 0xFF, {0x00, 0x34, 0x12}, {}, 0x20, 0x1234},
        {"RTI keeps B as pulled", {0x40}, 0x20, {0xFF, 0x00, 0xC0}, {}, 0xFF, 0xC000},
        {"PHA", {0x48}, 0x20, {}, {0x77}, 0x20, 0x8001},
        {"PLA of $80", {0x68}, 0x22, {0x80}, {}, 0xA0, 0x8001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(kStart, c.code);
        ASSERT_TRUE(Boot());
        Cpu2A03::regP = c.p;
        Cpu2A03::regA = 0x77;
        // SP is lowered by the number of bytes to pull, and the bytes are placed from SP + 1
        // upward. For RTI, SP is $FA and the pulls read $01FB-$01FD.
        Cpu2A03::regSp = static_cast<uint8_t>(0xFD - c.pulls.size());
        for (size_t i = 0; i < c.pulls.size(); ++i)
            Ram(static_cast<uint16_t>(0x100 + Cpu2A03::regSp + 1 + i)) = c.pulls[i];
        Run(1);
        EXPECT_EQ(Cpu2A03::regP, c.pAfter);
        EXPECT_EQ(Cpu2A03::regPc, c.pcAfter);
        EXPECT_EQ(Cpu2A03::regSp, 0xFD - c.pushes.size());
        for (size_t i = 0; i < c.pushes.size(); ++i)
            EXPECT_EQ(Ram(static_cast<uint16_t>(0x1FD - i)), c.pushes[i]) << "push " << i;
    }
}

TEST_F(Cpu2A03Test, RtiFromABrkHandlerReturnsWithISet) {
    Put(kStart, {0x00, 0xFF, 0xEA});
    Put(kIrq, {0x40});
    ASSERT_TRUE(Boot());
    Cpu2A03::regP = 0x20;
    const int32_t start = Cpu2A03::cycleCount;
    Run(1);
    // BRK costs 7 cycles.
    EXPECT_EQ(Cpu2A03::cycleCount, start + 7 * kCycle);
    Run(1);
    EXPECT_EQ(Cpu2A03::regPc, 0x8002);
    EXPECT_EQ(Cpu2A03::regP, 0x34);
    EXPECT_EQ(Cpu2A03::regSp, 0xFD);
}

TEST_F(Cpu2A03Test, EntriesReadTheirVectorsAtEntryTime) {
    // Reset read the vectors for its log lines only; a board that switches
    // the last window afterwards changes where every entry goes.
    Put(kStart, {0x00, 0x00});
    ASSERT_TRUE(Boot());
    // Window 7 now shows bank 0, so offsets $FFA-$FFF of that window become the vectors at
    // $FFFA-$FFFF.
    t.machine.o_cpu->MapPrg(0xF000, 0, 0x1000);  // window 7 shows the bytes of $8000-$8FFF
    uint8_t* last = t.machine.o_cpu->prgWindows[7];
    const uint8_t vectors[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};  // NMI, reset, IRQ
    for (int i = 0; i < 6; ++i) last[0xFFA + i] = vectors[i];

    struct Case { const char* name; uint16_t* flag; uint16_t target; };
    // BRK and IRQ both read $FFFE, and the NMI reads $FFFA. Low byte first, so $55, $66 gives
    // $6655.
    const Case cases[] = {
        {"BRK", nullptr, 0x6655},
        {"NMI", &Cpu2A03::nmiPending, 0x2211},
        {"IRQ", &Cpu2A03::irqRequest, 0x6655},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cpu2A03::regPc = kStart;
        Cpu2A03::regP = 0x20;
        if (c.flag) *c.flag = 1;
        Run(1);
        EXPECT_EQ(Cpu2A03::regPc, c.target);
    }
}

// --- Jumps and the stack ---------------------------------------------------

TEST_F(Cpu2A03Test, IndirectJumpTakesItsHighByteFromTheSamePage) {
    Put(kStart, {0x6C, 0xFF, 0x02});  // JMP ($02FF)
    ASSERT_TRUE(Boot());
    Ram(0x02FF) = 0x34;
    Ram(0x0200) = 0x12;
    // The byte on the next page differs, so taking the high byte from there would give $5634.
    Ram(0x0300) = 0x56;
    const int32_t start = Cpu2A03::cycleCount;
    Run(1);
    EXPECT_EQ(Cpu2A03::regPc, 0x1234);
    EXPECT_EQ(Cpu2A03::cycleCount, start + 5 * kCycle);

    Put(kStart, {0x6C, 0xFF, 0xC0});  // JMP ($C0FF)
    Put(0xC0FF, {0x78, 0x00});
    // The same rule holds in program memory: $C100 holds 0, so only the same-page read gives
    // $9A78.
    Put(0xC000, {0x9A});
    ASSERT_TRUE(Boot());
    Run(1);
    EXPECT_EQ(Cpu2A03::regPc, 0x9A78);
}

TEST_F(Cpu2A03Test, StackWrapsBothWays) {
    Put(kStart, {0x48, 0x68, 0x20, 0x00, 0xC0});  // PHA; PLA; JSR $C000
    Put(0xC000, {0x60});                          // RTS
    ASSERT_TRUE(Boot());
    Cpu2A03::regSp = 0x00;
    Cpu2A03::regA = 0x77;
    // PHA with SP 0 stores at $0100 and wraps SP to $FF.
    Run(1);
    EXPECT_EQ(Ram(0x0100), 0x77);
    EXPECT_EQ(Cpu2A03::regSp, 0xFF);

    Ram(0x0100) = 0x88;
    Run(1);  // PLA with SP = $FF reads $0100
    EXPECT_EQ(Cpu2A03::regA, 0x88);
    EXPECT_EQ(Cpu2A03::regSp, 0x00);

    Run(1);  // JSR with SP = $00: high byte at $0100, low byte at $01FF
    EXPECT_EQ(Ram(0x0100), 0x80);
    EXPECT_EQ(Ram(0x01FF), 0x04);
    EXPECT_EQ(Cpu2A03::regSp, 0xFE);
    EXPECT_EQ(Cpu2A03::regPc, 0xC000);
    Run(1);  // RTS pulls back across the wrap
    // RTS adds one to the pulled $8004.
    EXPECT_EQ(Cpu2A03::regPc, 0x8005);
    EXPECT_EQ(Cpu2A03::regSp, 0x00);
}

// --- Arithmetic edges ------------------------------------------------------

TEST_F(Cpu2A03Test, ArithmeticAndBitEdgeValues) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t a, p, memory;  // memory: zero-page byte $10
        uint8_t aAfter, pAfter;
    };
    // For example, ADC $50 + $50 = $A0 sets N and V, giving $20 | $80 | $40 = $E0. SBC takes the
    // carry as no borrow. D stays set in P, but results are binary.
    const Case cases[] = {
        {"ADC $50+$50 overflows into N", {0x69, 0x50}, 0x50, 0x20, 0, 0xA0, 0xE0},
        {"ADC $FF+$01 carries to zero", {0x69, 0x01}, 0xFF, 0x20, 0, 0x00, 0x23},
        {"ADC ignores D: $50+$50", {0x69, 0x50}, 0x50, 0x28, 0, 0xA0, 0xE8},
        {"ADC ignores D: $FF+$01", {0x69, 0x01}, 0xFF, 0x28, 0, 0x00, 0x2B},
        {"ADC adds the carry", {0x69, 0x01}, 0x01, 0x21, 0, 0x03, 0x20},
        {"ADC $80+$FF overflows positive", {0x69, 0xFF}, 0x80, 0x20, 0, 0x7F, 0x61},
        {"ADC zp", {0x65, 0x10}, 0x10, 0x20, 0x20, 0x30, 0x20},
        {"SBC $00-$01 borrows", {0xE9, 0x01}, 0x00, 0x21, 0, 0xFF, 0xA0},
        {"SBC $80-$01 overflows", {0xE9, 0x01}, 0x80, 0x21, 0, 0x7F, 0x61},
        {"SBC subtracts the borrow", {0xE9, 0x02}, 0x05, 0x20, 0, 0x02, 0x21},
        {"SBC to zero", {0xE9, 0x40}, 0x40, 0x21, 0, 0x00, 0x23},
        {"SBC ignores D", {0xE9, 0x01}, 0x10, 0x29, 0, 0x0F, 0x29},
        {"CMP below", {0xC9, 0x20}, 0x10, 0x20, 0, 0x10, 0xA0},
        {"CMP equal", {0xC9, 0x10}, 0x10, 0x20, 0, 0x10, 0x23},
        {"CMP above with bit 7", {0xC9, 0x01}, 0xFF, 0x20, 0, 0xFF, 0xA1},
        {"BIT $C0 with A=0", {0x24, 0x10}, 0x00, 0x20, 0xC0, 0x00, 0xE2},
        {"BIT $3F with A=1 clears N V Z", {0x24, 0x10}, 0x01, 0xE2, 0x3F, 0x01, 0x20},
        {"ROR A with carry in", {0x6A}, 0x01, 0x21, 0, 0x80, 0xA1},
        {"ROR A to zero", {0x6A}, 0x01, 0x20, 0, 0x00, 0x23},
        {"ROL A to zero", {0x2A}, 0x80, 0x20, 0, 0x00, 0x23},
        {"LSR A clears N", {0x4A}, 0x02, 0xA0, 0, 0x01, 0x20},
        {"ASL A", {0x0A}, 0xC0, 0x20, 0, 0x80, 0xA1},
        {"ROR zp with carry in", {0x66, 0x10}, 0x00, 0x21, 0x02, 0x00, 0xA0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(kStart, c.code);
        ASSERT_TRUE(Boot());
        Cpu2A03::regA = c.a;
        Cpu2A03::regP = c.p;
        Ram(0x10) = c.memory;
        Run(1);
        EXPECT_EQ(Cpu2A03::regA, c.aAfter);
        EXPECT_EQ(Cpu2A03::regP, c.pAfter);
    }
    // The last case, ROR zp, wrote its result back.
    EXPECT_EQ(Ram(0x10), 0x81);
}

// --- Cycles of branches and addressing modes -------------------------------

TEST_F(Cpu2A03Test, BranchCycles) {
    struct Case {
        const char* name;
        uint16_t pc;
        std::vector<uint8_t> code;
        uint8_t p;
        uint16_t pcAfter;
        int32_t charged;
    };
    // The base cost is 2 cycles (96). A taken branch adds 48, or 96 if the target is on another
    // page than the following address. At $C0FD the following address is $C0FF, and +1 gives
    // $C100, a crossing. At $C0FC, $C0FE + 1 gives $C0FF, no crossing.
    const Case cases[] = {
        {"taken across a page", 0xC0FD, {0xD0, 0x01}, 0x20, 0xC100, 96 + 96},
        {"taken in the page", 0xC000, {0xD0, 0x10}, 0x20, 0xC012, 96 + 48},
        {"taken to the last byte of the page", 0xC0FC, {0xD0, 0x01}, 0x20, 0xC0FF, 96 + 48},
        {"taken backwards across a page", 0xC000, {0xF0, 0xF0}, 0x22, 0xBFF2, 96 + 96},
        {"not taken", 0xC000, {0xD0, 0x10}, 0x22, 0xC002, 96},
        {"not taken where taken would cross", 0xC0FD, {0xD0, 0x01}, 0x22, 0xC0FF, 96},
        {"BMI taken", 0xC000, {0x30, 0x02}, 0xA0, 0xC004, 96 + 48},
        {"BCS not taken", 0xC000, {0xB0, 0x02}, 0xA0, 0xC002, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.pc, c.code);
        ASSERT_TRUE(Boot());
        Cpu2A03::regPc = c.pc;
        // $22 has Z set, so BNE is not taken and BEQ is. $A0 has N set and C clear.
        Cpu2A03::regP = c.p;
        const int32_t start = Cpu2A03::cycleCount;
        Run(1);
        EXPECT_EQ(Cpu2A03::regPc, c.pcAfter);
        EXPECT_EQ(Cpu2A03::cycleCount, start + c.charged);
        // Clears the code, since each case writes at its own address.
        Put(c.pc, {0, 0});
    }
}

TEST_F(Cpu2A03Test, LoadsWrapTheirAddressesAndChargePageCrossings) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t x, y;
        Pokes ram;
        uint16_t dataAt;  // where $77 is placed
        char reg;
        int cycles;
    };
    // Crossing a page when indexing costs one more cycle, and $FFFF,X wrapping to $0000 counts as
    // a crossing. Zero-page indexes and pointers wrap within page 0, so a pointer at $FF takes its
    // high byte from $0000. (zp,X) never adds a crossing cycle.
    const Case cases[] = {
        {"LDA abs,X in the page", {0xBD, 0x00, 0x12}, 1, 0, {}, 0x1201, 'A', 4},
        {"LDA abs,X across a page", {0xBD, 0xFF, 0x12}, 1, 0, {}, 0x1300, 'A', 5},
        {"LDA $00FF,X reaches $0100", {0xBD, 0xFF, 0x00}, 1, 0, {}, 0x0100, 'A', 5},
        {"LDA $FFFF,X wraps to $0000", {0xBD, 0xFF, 0xFF}, 1, 0, {}, 0x0000, 'A', 5},
        {"LDA abs,Y across a page", {0xB9, 0xFF, 0x12}, 0, 1, {}, 0x1300, 'A', 5},
        {"LDX abs,Y across a page", {0xBE, 0xF0, 0x02}, 0, 0x20, {}, 0x0310, 'X', 5},
        {"LDY abs,X across a page", {0xBC, 0xF0, 0x02}, 0x20, 0, {}, 0x0310, 'Y', 5},
        {"LDA $FF,X wraps in page 0", {0xB5, 0xFF}, 1, 0, {}, 0x0000, 'A', 4},
        {"LDX $FF,Y wraps in page 0", {0xB6, 0xFF}, 0, 2, {}, 0x0001, 'X', 4},
        {"LDA ($FF),Y pointer wraps", {0xB1, 0xFF}, 0, 0, {{0x00FF, 0x34}, {0x0000, 0x02}, {0x0100, 0x05}},
         0x0234, 'A', 5},
        {"LDA (zp),Y across a page", {0xB1, 0x10}, 0, 0x20, {{0x10, 0xF0}, {0x11, 0x02}}, 0x0310, 'A', 6},
        {"LDA ($80,X) pointer wraps", {0xA1, 0x80}, 0x7F, 0, {{0x00FF, 0x34}, {0x0000, 0x02}, {0x0100, 0x05}},
         0x0234, 'A', 6},
        {"LDA (zp,X) index wraps", {0xA1, 0xF0}, 0x20, 0, {{0x10, 0x50}, {0x11, 0x02}}, 0x0250, 'A', 6},
        {"LDA (zp,X) never crosses", {0xA1, 0x10}, 0, 0, {{0x10, 0xFF}, {0x11, 0x02}}, 0x02FF, 'A', 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(kStart, c.code);
        ASSERT_TRUE(Boot());
        Cpu2A03::regX = c.x;
        Cpu2A03::regY = c.y;
        for (const auto& [address, value] : c.ram) Ram(address) = value;
        Ram(c.dataAt) = 0x77;
        const int32_t start = Cpu2A03::cycleCount;
        Run(c.cycles * kCycle);  // exactly the charge: nothing is held
        const uint8_t got = c.reg == 'A' ? Cpu2A03::regA : c.reg == 'X' ? Cpu2A03::regX : Cpu2A03::regY;
        EXPECT_EQ(got, 0x77);
        EXPECT_EQ(Cpu2A03::cycleCount, start + c.cycles * kCycle);
        EXPECT_EQ(Cpu2A03::regPc, kStart + c.code.size());
    }
}

TEST_F(Cpu2A03Test, StoresAndReadModifyWriteTakeNoPageCrossingCycle) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t x, y;
        Pokes ram;
        uint16_t target;
        uint8_t after;  // the byte at target, first $40
        int cycles;
    };
    // Stores and read-modify-write instructions cost the same whether or not the index crosses a
    // page. The ($FF),Y pointer $0233 plus Y = 1 gives $0234.
    const Case cases[] = {
        {"STA abs,X across a page", {0x9D, 0xFF, 0x12}, 1, 0, {}, 0x1300, 0x77, 5},
        {"STA abs,Y across a page", {0x99, 0xFF, 0x12}, 0, 1, {}, 0x1300, 0x77, 5},
        {"STA (zp),Y across a page", {0x91, 0x10}, 0, 0x20, {{0x10, 0xF0}, {0x11, 0x02}}, 0x0310, 0x77, 6},
        {"STA ($FF),Y pointer wraps", {0x91, 0xFF}, 0, 1, {{0xFF, 0x33}, {0x00, 0x02}}, 0x0234, 0x77, 6},
        {"STA ($FF,X) pointer wraps", {0x81, 0xFF}, 0, 0, {{0xFF, 0x34}, {0x00, 0x02}}, 0x0234, 0x77, 6},
        {"STA $FF,X wraps in page 0", {0x95, 0xFF}, 2, 0, {}, 0x0001, 0x77, 4},
        {"INC abs,X across a page", {0xFE, 0xFF, 0x12}, 1, 0, {}, 0x1300, 0x41, 7},
        {"ASL abs,X across a page", {0x1E, 0xFF, 0x12}, 1, 0, {}, 0x1300, 0x80, 7},
        {"DEC $FF,X wraps in page 0", {0xD6, 0xFF}, 1, 0, {}, 0x0000, 0x3F, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(kStart, c.code);
        ASSERT_TRUE(Boot());
        Cpu2A03::regA = 0x77;
        Cpu2A03::regX = c.x;
        Cpu2A03::regY = c.y;
        for (const auto& [address, value] : c.ram) Ram(address) = value;
        // Each target starts at $40, so INC gives $41, ASL gives $80 and DEC gives $3F.
        Ram(c.target) = 0x40;
        const int32_t start = Cpu2A03::cycleCount;
        Run(c.cycles * kCycle);
        EXPECT_EQ(Ram(c.target), c.after);
        EXPECT_EQ(Cpu2A03::cycleCount, start + c.cycles * kCycle);
    }
}

// Which fetch goes which way: the board sees every bus access of its range,
// and nothing of the zero page or the stack.
TEST_F(Cpu2A03Test, BusAccessesOfInstructions) {
    using A = RecordingBoard::Access;
    struct Case {
        const char* name;
        uint16_t pc;
        std::vector<uint8_t> code;
        uint8_t x, y;
        Pokes ram;
        int32_t budget;  // the charge, so that nothing is held
        std::vector<A> accesses;
    };
    // Board bytes at $5000-$50FF are $4B + offset, so $5010 reads $5B and $5011 reads $5C. Opcode
    // fetches from $8000 and zero-page pointer reads never appear. Through the bus, the abs,X
    // operand $1234 points into RAM, so only the fetches show.
    const Case cases[] = {
        {"LDA abs,X reads its data once", 0x8000, {0xBD, 0x10, 0x50}, 1, 0, {}, 192, {{'r', 0x5011, 0x5C}}},
        {"STA abs,X only writes", 0x8000, {0x9D, 0x10, 0x50}, 1, 0, {}, 240, {{'w', 0x5011, 0x77}}},
        {"INC abs reads once and writes once", 0x8000, {0xEE, 0x10, 0x50}, 0, 0, {}, 288,
         {{'r', 0x5010, 0x5B}, {'w', 0x5010, 0x5C}}},
        {"ASL abs,X reads once and writes once", 0x8000, {0x1E, 0x10, 0x50}, 1, 0, {}, 336,
         {{'r', 0x5011, 0x5C}, {'w', 0x5011, 0xB8}}},
        {"LDA (zp),Y reads its data through the bus", 0x8000, {0xB1, 0x10}, 0, 2, {{0x10, 0x0F}, {0x11, 0x50}}, 240,
         {{'r', 0x5011, 0x5C}}},
        {"STA (zp,X) writes through the bus", 0x8000, {0x81, 0x10}, 1, 0, {{0x11, 0x11}, {0x12, 0x50}}, 288,
         {{'w', 0x5011, 0x77}}},
        {"LDA zp stays in RAM", 0x8000, {0xA5, 0x10}, 0, 0, {}, 144, {}},
        {"BNE not taken reads no offset", 0x5000, {0xD0, 0x10}, 0, 0, {}, 96, {{'r', 0x5000, 0xD0}}},
        // An absolute operand is a word read: in $2000-$5FFF it is 0.
        {"LDA abs fetched from board space", 0x5000, {0xAD, 0x34, 0x12}, 0, 0, {}, 192, {{'r', 0x5000, 0xAD}}},
        {"LDA abs,X takes its operand low byte first", 0x5000, {0xBD, 0x34, 0x12}, 0, 0, {}, 192,
         {{'r', 0x5000, 0xBD}, {'r', 0x5001, 0x34}, {'r', 0x5002, 0x12}}},
        // It costs nothing; the JMP after it ends the slice.
        {"an undefined opcode is read again", 0x5000, {0x02, 0x4C}, 0, 0, {}, 1,
         {{'r', 0x5000, 0x02}, {'r', 0x5000, 0x02}, {'r', 0x5001, 0x4C}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Code in program memory goes into the image before Boot. Code in board space is stored in
        // the recording board after it is installed.
        if (c.pc >= 0x8000) Put(c.pc, c.code);
        ASSERT_TRUE(Boot());
        RecordingBoard& b = InstallBoard();
        // This fill comes first, so code at $5000 overwrites offsets $1000 and up.
        for (uint32_t i = 0; i < 0x100; ++i) b.space[0x1000 + i] = static_cast<uint8_t>(0x4B + i);
        if (c.pc < 0x8000)
            for (size_t i = 0; i < c.code.size(); ++i) b.space[(c.pc + i) & 0x1FFF] = c.code[i];
        Cpu2A03::regPc = c.pc;
        Cpu2A03::regA = 0x77;
        Cpu2A03::regX = c.x;
        Cpu2A03::regY = c.y;
        Cpu2A03::regP = 0x22;  // Z set: branches on Z clear are not taken
        for (const auto& [address, value] : c.ram) Ram(address) = value;
        Run(c.budget);
        EXPECT_EQ(b.accesses, c.accesses);
        // Clears the program bytes so the next case starts from zeros.
        Put(c.pc >= 0x8000 ? c.pc : 0x8000, {0, 0, 0});
    }
}

TEST_F(Cpu2A03Test, ExecuteAtTheTargetReadsNothing) {
    ASSERT_TRUE(Boot());
    RecordingBoard& b = InstallBoard();
    Cpu2A03::regPc = 0x5000;
    // The target equals the count.
    Cpu2A03::SetCycleTarget(Cpu2A03::cycleCount);
    Cpu2A03::Execute();
    // Not even the opcode at $5000 is fetched.
    EXPECT_TRUE(b.accesses.empty());
    EXPECT_EQ(Cpu2A03::regPc, 0x5000);
}

// --- Log lines -------------------------------------------------------------

TEST_F(Cpu2A03Test, SedWarnsEveryTimeAndCldClears) {
    Put(kStart, {0xF8, 0xD8, 0xF8});  // SED; CLD; SED
    ASSERT_TRUE(Boot());
    const std::string warning = "2A03: WARNING - This processor does not support decimal mode operations.\r\n";
    Run(1);
    EXPECT_EQ(t.log.text, warning);
    // SED still sets D, taking $30 to $38.
    EXPECT_EQ(Cpu2A03::regP, 0x38);
    Run(1);
    EXPECT_EQ(Cpu2A03::regP, 0x30);
    Run(1);
    // The third instruction, SED again, logs the warning a second time.
    EXPECT_EQ(t.log.text, warning + warning);
    EXPECT_EQ(t.log.batched, 2);  // no round trip to the GUI each
    EXPECT_EQ(Cpu2A03::regPc, 0x8003);
}

TEST_F(Cpu2A03Test, UndefinedOpcodesAreReportedAndSkippedWithoutTime) {
    for (uint8_t op : {0x02, 0x1A, 0x80, 0x89, 0xAB, 0xFF}) {
        SCOPED_TRACE(+op);
        Put(kStart, {op, 0xEA});
        ASSERT_TRUE(Boot());
        // Boot does not reset the batch count, so it is zeroed here to count only this opcode's
        // line.
        t.log.batched = 0;
        Cpu2A03::regA = 0x12;
        Cpu2A03::regX = 0x34;
        Cpu2A03::regY = 0x56;
        const Regs before = Snapshot();
        const std::vector<uint8_t> ram = RamCopy(*t.machine.o_ram);
        const int32_t start = Cpu2A03::cycleCount;
        Run(1);
        static const char kHex[] = "0123456789abcdef";
        // For example, $AB gives "$ab".
        const std::string line = std::string("2A03: Invalid Instruction: $") + kHex[op >> 4] + kHex[op & 15] + "\r\n";
        EXPECT_EQ(t.log.text, line);
        EXPECT_EQ(t.log.batched, 1);
        EXPECT_EQ(Cpu2A03::cycleCount, start + 2 * kCycle) << "only the NOP after it costs time";
        Regs expected = before;
        // One byte is skipped, then the NOP runs, leaving the other registers and RAM unchanged.
        expected.pc = 0x8002;
        EXPECT_EQ(Snapshot(), expected);
        EXPECT_EQ(RamCopy(*t.machine.o_ram), ram);
    }
}

// A stopped run is seen by the undefined-opcode path alone: that opcode is
// still logged and skipped, then the call ends at its target, and every
// later call only moves the clock, taking no interrupt, until the frame's
// end or a reset lowers the flag.
TEST_F(Cpu2A03Test, AStoppedRunEndsItsFrameAtTheNextUndefinedOpcode) {
    struct Case {
        const char* name;
        void (*lower)();
    };
    // Each capture-free lambda converts to a plain function pointer. Each one lowers the stopped
    // flag in its own way.
    const Case cases[] = {
        {"frame end", [] { g_machine->o_cpu->EndFrame(0); }},
        {"reset", [] { Cpu2A03::Reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(kStart, {0xEA, 0x02, 0x02, 0xEA});  // NOP; two undefined bytes; NOP
        ASSERT_TRUE(Boot());
        t.machine.Stop();
        const int32_t start = Cpu2A03::cycleCount;
        Run(100 * kCycle);
        // The NOP ran as usual; the first undefined byte ended the call.
        EXPECT_EQ(t.log.text, "2A03: Invalid Instruction: $02\r\n");
        EXPECT_EQ(Cpu2A03::regPc, 0x8002);
        // The call ends with the count moved to its target.
        EXPECT_EQ(Cpu2A03::cycleCount, start + 100 * kCycle);
        EXPECT_EQ(Cpu2A03::stopped, 1);

        const Regs before = Snapshot();
        Cpu2A03::SignalNmi();
        // This call only moves the clock by 50 cycles. The pending NMI is not taken, and the
        // second $02 is not reached.
        Run(50 * kCycle);
        EXPECT_EQ(Cpu2A03::cycleCount, start + 150 * kCycle);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(Cpu2A03::nmiPending, 1);
        EXPECT_EQ(LogLines().size(), 1u);

        // Lowered, the flag lets instructions run again: the NMI entry is
        // taken.
        c.lower();
        EXPECT_EQ(Cpu2A03::stopped, 0);
        Cpu2A03::SignalNmi();
        Run(1);
        EXPECT_EQ(Cpu2A03::regPc, kNmi);
    }
}

// --- The registers section -------------------------------------------------

TEST_F(Cpu2A03Test, RegistersSectionBytes) {
    ASSERT_TRUE(Boot());
    Cpu2A03::cycleCount = 0x0102;
    Cpu2A03::cycleTarget = -2;
    Cpu2A03::regPc = 0xC123;
    Cpu2A03::regA = 0x11;
    Cpu2A03::regP = 0xA5;
    Cpu2A03::regX = 0x22;
    Cpu2A03::regY = 0x33;
    Cpu2A03::regSp = 0x44;
    Cpu2A03::deferred = 1;
    Cpu2A03::irqLine = 1;
    Cpu2A03::irqRequest = 0;
    Cpu2A03::nmiPending = 1;
    Cpu2A03::nmiAfterNext = 0;
    StateWriter out;
    Cpu2A03::SaveRegisters(out);
    // The count and target are 4-byte little-endian: $102 gives 02 01 00 00, and -2 gives FE FF FF
    // FF. PC is low byte first. Then come A, P, X, Y and SP, with P before X. Last come one byte
    // each for deferred, irqLine, irqRequest, nmiPending and nmiAfterNext, 20 bytes in all.
    const std::vector<uint8_t> golden = {0x02, 0x01, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x23, 0xC1,
                                         0x11, 0xA5, 0x22, 0x33, 0x44, 0x01, 0x01, 0x00, 0x01, 0x00};
    EXPECT_EQ(out.bytes, golden);

    // Read back into a value that the load then applies.
    Cpu2A03::Registers regs;
    std::string reason;
    StateReader in(golden.data(), golden.size());
    // The limit $102 equals the saved count and is accepted.
    ASSERT_TRUE(Cpu2A03::ParseRegisters(in, 0x0102, &regs, &reason)) << reason;
    EXPECT_EQ(in.Position(), 20u);
    // Every field is scrambled, including flags set to 1 that the load must clear, so the load
    // must write each field.
    Cpu2A03::cycleCount = 7;
    Cpu2A03::cycleTarget = 8;
    Cpu2A03::regPc = 0;
    Cpu2A03::regA = Cpu2A03::regP = Cpu2A03::regX = Cpu2A03::regY = Cpu2A03::regSp = 0;
    Cpu2A03::deferred = Cpu2A03::irqLine = Cpu2A03::nmiPending = 0;
    Cpu2A03::irqRequest = Cpu2A03::nmiAfterNext = 1;
    Cpu2A03::LoadRegisters(regs);
    EXPECT_EQ(Cpu2A03::cycleCount, 0x102);
    EXPECT_EQ(Cpu2A03::cycleTarget, -2);
    EXPECT_EQ(Snapshot(), (Regs{0xC123, 0x11, 0x22, 0x33, 0x44, 0xA5}));
    EXPECT_EQ(Cpu2A03::deferred, 1);
    EXPECT_EQ(Cpu2A03::irqLine, 1);
    EXPECT_EQ(Cpu2A03::irqRequest, 0);
    EXPECT_EQ(Cpu2A03::nmiPending, 1);
    EXPECT_EQ(Cpu2A03::nmiAfterNext, 0);
}

TEST_F(Cpu2A03Test, RegistersSectionRefusals) {
    ASSERT_TRUE(Boot());
    // The count is $100, the target 0, PC $8000, P $24, SP $FD and every flag 0.
    const std::vector<uint8_t> good = {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x80,
                                       0, 0x24, 0, 0, 0xFD, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        size_t at;  // byte changed, or the length kept when `cut`
        uint8_t value;
        bool cut;
    };
    // With a limit of $100 the count must lie in 0..$100, and byte 3 = $80 makes the signed count
    // negative. Each flag byte must be 0 or 1. A stream cut short fails too.
    const Case cases[] = {
        {"cycle count negative", 3, 0x80, false},
        {"cycle count above the limit", 0, 0x01, false},  // $101 > $100
        {"deferred 2", 15, 2, false},
        {"IRQ line 2", 16, 2, false},
        {"IRQ request $FF", 17, 0xFF, false},
        {"NMI pending 2", 18, 2, false},
        {"NMI after next 2", 19, 2, false},
        {"cut inside", 19, 0, true},
        {"empty", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        if (c.cut)
            bytes.resize(c.at);
        else
            bytes[c.at] = c.value;
        Cpu2A03::Registers regs;
        std::string reason;
        StateReader in(bytes.data(), bytes.size());
        EXPECT_FALSE(Cpu2A03::ParseRegisters(in, 0x100, &regs, &reason));
        EXPECT_FALSE(reason.empty());
    }
    Cpu2A03::Registers regs;
    std::string reason;
    StateReader in(good.data(), good.size());
    // The unchanged bytes parse, so each refusal above comes from its one change.
    EXPECT_TRUE(Cpu2A03::ParseRegisters(in, 0x100, &regs, &reason)) << reason;
}

TEST_F(Cpu2A03Test, StateSavedWhileHeldResumesTheHeldInstruction) {
    Put(kStart, {0xAD, 0x00, 0x03, 0xEA});
    ASSERT_TRUE(Boot());
    Ram(0x0300) = 0x5E;
    Run(1);
    ASSERT_EQ(Cpu2A03::deferred, 1);
    const int32_t charged = Cpu2A03::cycleCount;
    StateWriter out;
    Cpu2A03::SaveRegisters(out);
    // A fresh run resets the processor, so the held state can only come back from the loaded
    // registers.
    ASSERT_TRUE(Boot());  // a fresh run
    Ram(0x0300) = 0x5E;
    Cpu2A03::Registers regs;
    std::string reason;
    StateReader in(out.bytes.data(), out.bytes.size());
    // The limit 1 << 24 is well above the saved count.
    ASSERT_TRUE(Cpu2A03::ParseRegisters(in, 1 << 24, &regs, &reason)) << reason;
    Cpu2A03::LoadRegisters(regs);
    EXPECT_EQ(Cpu2A03::deferred, 1);
    EXPECT_EQ(Cpu2A03::cycleCount, charged);
    EXPECT_EQ(Cpu2A03::regPc, kStart);
    Run(1);
    EXPECT_EQ(Cpu2A03::regA, 0x5E);
    EXPECT_EQ(Cpu2A03::regPc, kStart + 4);
    // The resume does not charge the load again and adds only the NOP's 96.
    EXPECT_EQ(Cpu2A03::cycleCount, charged + 2 * kCycle);
}
