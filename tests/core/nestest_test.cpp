// The documented-instruction part of nestest, instruction by instruction
// against its reference log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/bus.h"
#include "core/cpu2a03.h"
#include "core/memory_block.h"
#include "tests/support/files.h"
#include "tests/support/test_machine.h"

namespace {

// One reference line: registers, the CYC: count and whether column 15 marks the instruction as
// undocumented.
struct LogLine {
    int pc, a, x, y, p, sp;
    long cycles;
    bool undocumented;
};

std::vector<LogLine> ReadNestestLog(const std::string& path) {
    std::vector<LogLine> lines;
    std::ifstream in(path);
    std::string s;
    while (std::getline(in, s)) {
        // Lines shorter than 20 characters are skipped rather than parsed.
        if (s.size() < 20) continue;
        LogLine l{};
        l.pc = std::stoi(s.substr(0, 4), nullptr, 16);
        l.undocumented = s[15] == '*';
        auto field = [&](const char* key) { return std::stoi(s.substr(s.find(key) + std::strlen(key), 2), nullptr, 16); };
        l.a = field("A:");
        l.x = field("X:");
        l.y = field("Y:");
        l.p = field("P:");
        l.sp = field("SP:");
        // CYC: is read as decimal up to the end of the line.
        l.cycles = std::stol(s.substr(s.find("CYC:") + 4));
        lines.push_back(l);
    }
    return lines;
}

// Executes exactly one instruction: the target is where its charge ends, so
// nothing is held over and the next instruction does not start.
void Step(MultiHardwareController& bus) {
    // The opcode at PC indexes cycleTable for that instruction's cost; a target of exactly that
    // much past cycleCount lets Execute run this one instruction and no more.
    uint8_t op = bus.Read(Cpu2A03::regPc);
    Cpu2A03::SetCycleTarget(Cpu2A03::cycleCount + Cpu2A03::cycleTable[op]);
    Cpu2A03::Execute();
}

}  // namespace

TEST(Nestest, DocumentedInstructionsMatchTheReferenceLog) {
    SKIP_WITHOUT_SHARED("testroms/nestest/nestest.nes");
    std::vector<LogLine> log = ReadNestestLog(SharedPath("testroms/nestest/nestest.log"));
    ASSERT_GT(log.size(), 5000u);

    TestMachine t;
    ASSERT_TRUE(t.BuildFile(SharedPath("testroms/nestest/nestest.nes")));
    Cpu2A03::regPc = 0xC000;
    Cpu2A03::regP = 0x24;
    ASSERT_EQ(Cpu2A03::regSp, 0xFD);
    // cycleCount counts 48 units per CPU cycle, so 7 × 48 = 336 corresponds to the log's first
    // CYC:7.
    ASSERT_EQ(Cpu2A03::cycleCount, 7 * 48);

    size_t compared = 0;
    for (const LogLine& l : log) {
        if (l.undocumented) break;
        SCOPED_TRACE(testing::Message() << "instruction " << compared << " at $" << std::hex << l.pc);
        ASSERT_EQ(Cpu2A03::regPc, l.pc);
        ASSERT_EQ(Cpu2A03::regA, l.a);
        ASSERT_EQ(Cpu2A03::regX, l.x);
        ASSERT_EQ(Cpu2A03::regY, l.y);
        ASSERT_EQ(Cpu2A03::regSp, l.sp);
        ASSERT_EQ(Cpu2A03::regP & 0xCF, l.p & 0xCF);
        // Every instruction boundary must fall on a whole CPU cycle, whose count must then equal
        // the line's CYC value.
        ASSERT_EQ(Cpu2A03::cycleCount % 48, 0);
        ASSERT_EQ(Cpu2A03::cycleCount / 48, l.cycles);
        Step(*t.machine.o_bus);
        ++compared;
    }
    EXPECT_GT(compared, 5000u);
    // The first undocumented instruction is reached with no failure noted.
    EXPECT_EQ(Cpu2A03::regPc, 0xC6BD);
    EXPECT_EQ((*t.machine.o_ram)[0x02], 0);
}
