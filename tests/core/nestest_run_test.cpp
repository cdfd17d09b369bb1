// nestest run the way a user runs it: image reader, base board, bus and
// processor under the frame loop, from a plain file and from an archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/memory_block.h"
#include "tests/support/files.h"
#include "tests/support/test_machine.h"

namespace {

// Register state at one instruction boundary; equality compares P through mask 0xCF, so bits 4 and
// 5 (0x30) are never compared.
struct Regs {
    int pc, a, x, y, p, sp;
    bool operator==(const Regs& o) const {
        return pc == o.pc && a == o.a && x == o.x && y == o.y && (p & 0xCF) == (o.p & 0xCF) && sp == o.sp;
    }
};

// Lets gtest print Regs in readable form when an assertion fails.
void PrintTo(const Regs& r, std::ostream* os) {
    char b[80];
    std::snprintf(b, sizeof b, "PC=%04X A=%02X X=%02X Y=%02X P=%02X SP=%02X", r.pc, r.a, r.x, r.y, r.p, r.sp);
    *os << b;
}

// The reference log up to the first undocumented instruction.
std::vector<Regs> DocumentedReference() {
    std::vector<Regs> out;
    std::ifstream in(SharedPath("testroms/nestest/nestest.log"));
    std::string s;
    // Stops at the first line of 20 characters or fewer, or at one whose column 15 holds '*', the
    // reference's mark for an undocumented instruction; f reads the two hex digits after a key
    // such as "A:".
    while (std::getline(in, s) && s.size() > 20 && s[15] != '*') {
        auto f = [&](const char* key) { return std::stoi(s.substr(s.find(key) + std::strlen(key), 2), nullptr, 16); };
        out.push_back({std::stoi(s.substr(0, 4), nullptr, 16), f("A:"), f("X:"), f("Y:"), f("P:"), f("SP:")});
    }
    return out;
}

// Instruction lines of our trace: "$c000 A=$00 X=$00 Y=$00 SP=$fd F= N V B D I Z C ...".
std::vector<Regs> TraceLines(const std::string& path, size_t limit) {
    std::vector<Regs> out;
    std::ifstream in(path);
    std::string s;
    while (out.size() < limit && std::getline(in, s)) {
        // Only lines starting with '$' are instruction lines; any others in the trace are skipped.
        if (s.empty() || s[0] != '$') continue;
        Regs r{};
        r.pc = std::stoi(s.substr(1, 4), nullptr, 16);
        r.a = std::stoi(s.substr(9, 2), nullptr, 16);
        r.x = std::stoi(s.substr(15, 2), nullptr, 16);
        r.y = std::stoi(s.substr(21, 2), nullptr, 16);
        r.sp = std::stoi(s.substr(28, 2), nullptr, 16);
        // The flag letters N V B D I Z C sit two columns apart, and any non-space sets its bit;
        // for example a letter at column 8 (i = 4) sets 0x04. Bit 0x20 is never set, which the
        // 0xCF mask allows for.
        const std::string flags = s.substr(34, 14);
        const int bits[] = {0x80, 0x40, 0x10, 0x08, 0x04, 0x02, 0x01};
        for (int i = 0; i < 7; ++i)
            if (flags[2 * i] != ' ') r.p |= bits[i];
        out.push_back(r);
    }
    return out;
}

// Single quotes keep a path containing spaces as one shell argument.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(NestestRun, TraceMatchesTheReferenceFromFileAndArchive) {
    SKIP_WITHOUT_SHARED("testroms/nestest/nestest.nes");
    std::vector<Regs> reference = DocumentedReference();
    ASSERT_GT(reference.size(), 5000u);
    ScratchDir dir;
    std::string zip = dir.File("nestest.zip");
    WriteZip(zip, {{"nestest.nes", ReadFile(SharedPath("testroms/nestest/nestest.nes"))}});
    for (const std::string& image : {SharedPath("testroms/nestest/nestest.nes"), zip}) {
        SCOPED_TRACE(image);
        std::string trace = dir.File("t.log");
        // The run starts at $C000, like the reference log, and writes its trace file; standard
        // output goes to a file so it does not mix with the test output.
        std::string command = std::string(ZELMO_HEADLESS) + " " + Quote(image) + " --entry C000 --frames 1 --trace " +
                              Quote(trace) + " > " + Quote(dir.File("out.txt"));
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The read is capped at the reference's length, so trace lines past the documented part
        // are ignored.
        std::vector<Regs> lines = TraceLines(trace, reference.size());
        ASSERT_EQ(lines.size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i) ASSERT_EQ(lines[i], reference[i]) << "instruction " << i;
    }
}

TEST(NestestRun, NoDocumentedFailureWhenTheUndocumentedPartIsReached) {
    SKIP_WITHOUT_SHARED("testroms/nestest/nestest.nes");
    TestMachine t;
    ASSERT_TRUE(t.BuildFile(SharedPath("testroms/nestest/nestest.nes")));
    // PC and P are set to the reference log's first line: $C000 and $24.
    Cpu2A03::regPc = 0xC000;
    Cpu2A03::regP = 0x24;
    // One dot at a time, so that every instruction boundary is seen.
    Cpu& cpu = *t.machine.o_cpu;
    while (Cpu2A03::regPc != 0xC6BD && cpu.frameTime < 89342 * 16) cpu.RunDots(1);
    ASSERT_EQ(Cpu2A03::regPc, 0xC6BD);
    // A nonzero value in RAM $02 would mean the test ROM recorded a failure.
    EXPECT_EQ((*t.machine.o_ram)[0x02], 0);
}
