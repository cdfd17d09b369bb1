// The public test programs, run headless through the frame loop. The
// picture-unit sets report a code in zero page (1 passed, N failed case N);
// the others use the $6000 status protocol (0 passed, N failed case N, with
// a text naming the test). Where this machine is built to behave
// differently from the console, the expected code is that failure, with the
// reason. The picture and board sets run under both picture engines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

constexpr uint16_t kStatusProtocol = 0x6000;

// One program. The picture and board sets run under both engines; where the
// accurate engine reports another code, or the same code for another
// reason, the row says so.
struct PublicRom {
    const char* path;
    uint16_t resultAddress;  // in zero page, or kStatusProtocol
    int expected;
    const char* reason;
    const char* text = "";  // for kStatusProtocol: what the result text holds
    bool bothEngines = false;
    int accurateExpected = -1;            // -1: as under the scanline engine
    const char* accurateReason = nullptr;  // null: as under the scanline engine
};

constexpr bool kBothEngines = true;

const PublicRom kRoms[] = {
    // This set keeps its result at $F0 (the code on its screen).
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", 0xF0, 1, "passes", "", kBothEngines},
    {"blargg_ppu_tests_2005.09.15b/power_up_palette.nes", 0xF0, 2,
     "power-up palette is zero, not the values of the author's console", "", kBothEngines},
    {"blargg_ppu_tests_2005.09.15b/sprite_ram.nes", 0xF0, 7,
     "sprite DMA always fills sprite memory from offset 0, not from the $2003 address", "", kBothEngines},
    {"blargg_ppu_tests_2005.09.15b/vbl_clear_time.nes", 0xF0, 1, "passes", "", kBothEngines},
    {"blargg_ppu_tests_2005.09.15b/vram_access.nes", 0xF0, 6,
     "a palette read leaves the read buffer unchanged instead of loading the nametable byte beneath", "",
     kBothEngines},
    {"sprite_hit_tests_2005.10.05/01.basics.nes", 0xF8, 1, "passes", "", kBothEngines},
    {"sprite_hit_tests_2005.10.05/02.alignment.nes", 0xF8, 1, "passes", "", kBothEngines},
    {"sprite_hit_tests_2005.10.05/03.corners.nes", 0xF8, 1, "passes", "", kBothEngines},
    {"sprite_hit_tests_2005.10.05/04.flip.nes", 0xF8, 1, "passes", "", kBothEngines},
    {"sprite_hit_tests_2005.10.05/05.left_clip.nes", 0xF8, 3,
     "with $2001 = $1C the hidden left background keeps its flags, so sprite 0 at X 0 still hits", "",
     kBothEngines, 3,
     "with $2001 = $1C the left background is plotted and tested before it is blanked, so sprite 0 at X 0 "
     "still hits"},
    {"sprite_hit_tests_2005.10.05/06.right_edge.nes", 0xF8, 2, "a sprite-0 hit at column 255 is possible", "",
     kBothEngines},
    {"sprite_hit_tests_2005.10.05/07.screen_bottom.nes", 0xF8, 1, "passes", "", kBothEngines},
    {"sprite_hit_tests_2005.10.05/08.double_height.nes", 0xF8, 1, "passes", "", kBothEngines},
    {"sprite_hit_tests_2005.10.05/09.timing_basics.nes", 0xF8, 9,
     "the pre-render line clears $2002 only between two processor slices, and the read that should see it "
     "cleared ends exactly at that line's start, so it still runs before the clear",
     "", kBothEngines},
    {"sprite_hit_tests_2005.10.05/10.timing_order.nes", 0xF8, 1, "passes", "", kBothEngines},
    {"sprite_hit_tests_2005.10.05/11.edge_timing.nes", 0xF8, 3,
     "a hit at column 255 is possible, so the hit time comes from the pixel at X 255", "", kBothEngines},
    // Board 4's line counter. Its tests clock it through $2006 with $2000 =
    // 0, but the counter only decrements while the background uses $0000
    // and sprites $1000 (or 8x16 sprites are on).
    {"mmc3_test_2/rom_singles/1-clocking.nes", kStatusProtocol, 3,
     "with both pattern tables at $0000 the address-line clocks never decrement the counter", "1-clocking",
     kBothEngines},
    {"mmc3_test_2/rom_singles/2-details.nes", kStatusProtocol, 2,
     "with both pattern tables at $0000 the counter never counts down from 255", "2-details", kBothEngines},
    {"mmc3_test_2/rom_singles/3-A12_clocking.nes", kStatusProtocol, 4,
     "with both pattern tables at $0000 the rise of address line 12 reloads but never decrements",
     "3-A12_clocking", kBothEngines},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", kStatusProtocol, 3,
     "the scanline loop clocks the board at the end of the pre-render line, 81 dots after the console, so the "
     "first interrupt after a reload comes late",
     "4-scanline_timing", kBothEngines, 2,
     "the accurate loop clocks the board 260 dots into the pre-render line, as the console does with $2000 = "
     "$08, but against the test's vertical-blank sync ($2002 bit 7 set at dot 0 of line 241, read at the end "
     "of an instruction, the interrupt taken at an instruction boundary) it comes about 7 dots early; a clock "
     "7 dots later fails the upper bound (#3) instead, so no fixed clock point passes both"},
    {"mmc3_test_2/rom_singles/5-MMC3.nes", kStatusProtocol, 2,
     "the interrupt is a one-shot request, dropped at the next instruction while I is set; the test clocks "
     "the counter with I set and looks for it after CLI",
     "5-MMC3", kBothEngines},
    {"mmc3_test_2/rom_singles/6-MMC3_alt.nes", kStatusProtocol, 2,
     "with both pattern tables at $0000 the counter never decrements to 0", "6-MMC3_alt", kBothEngines},
    // The processor, on board 0.
    {"cpu_reset/registers.nes", kStatusProtocol, 2,
     "the processor starts with I clear (status $30), where the console has $34", "registers"},
    // The processor, on board 1.
    {"instr_test-v5/official_only.nes", kStatusProtocol, 1,
     "BRK sets I before it pushes the status, so RTI from its handler returns with I set", "15-brk"},
    {"instr_test-v5/all_instrs.nes", kStatusProtocol, 1,
     "undefined opcodes are skipped as one-byte instructions that do nothing (the first set with them is the "
     "immediate one)",
     "03-immediate"},
    // The sound unit, on board 1.
    // The whole set stops at its first failing test, as the single does.
    {"apu_test/apu_test.nes", kStatusProtocol, 1,
     "a $4017 write with bit 6 set keeps a raised frame interrupt flag (it only stops asserting the interrupt), "
     "so the third test (3-irq_flag, case 7) fails",
     "3-irq_flag"},
    // The sound unit's singles, on board 0.
    {"apu_test/rom_singles/1-len_ctr.nes", kStatusProtocol, 0, "passes"},
    {"apu_test/rom_singles/2-len_table.nes", kStatusProtocol, 0, "passes"},
    {"apu_test/rom_singles/3-irq_flag.nes", kStatusProtocol, 7,
     "a $4017 write with bit 6 set keeps a raised frame interrupt flag (it only stops asserting the "
     "interrupt), so the flag still reads 1 afterwards"},
    {"apu_test/rom_singles/4-jitter.nes", kStatusProtocol, 5,
     "the four-step sequence counts from the $4017 write's own cycle, even or odd alike, so the flag "
     "is first seen by the same read after an odd write as after an even one"},
    {"apu_test/rom_singles/5-len_timing.nes", kStatusProtocol, 4,
     "the second half-frame clock of the four-step sequence falls 29830 cycles after the $4017 write "
     "(four steps of 7457.5), so the read 29831 cycles after it already finds the length counter at 0"},
    {"apu_test/rom_singles/6-irq_flag_timing.nes", kStatusProtocol, 4,
     "the frame interrupt flag is raised once, by the step 29830 cycles after the write; once a read "
     "29832 cycles after it has cleared the flag, the next read finds it clear"},
    {"apu_test/rom_singles/7-dmc_basics.nes", kStatusProtocol, 0, "passes"},
    {"apu_test/rom_singles/8-dmc_rates.nes", kStatusProtocol, 0, "passes"},
};

// One run of a program under one engine.
struct PublicRun {
    const char* path;
    uint16_t resultAddress;
    int expected;
    const char* reason;
    const char* text;
    bool accurate;
};

// Every row under the scanline engine, then the rows for both engines under
// the accurate one.
std::vector<PublicRun> Runs() {
    std::vector<PublicRun> runs;
    for (const PublicRom& rom : kRoms)
        runs.push_back({rom.path, rom.resultAddress, rom.expected, rom.reason, rom.text, false});
    for (const PublicRom& rom : kRoms)
        if (rom.bothEngines) {
            const int expected = rom.accurateExpected >= 0 ? rom.accurateExpected : rom.expected;
            const char* reason = rom.accurateReason ? rom.accurateReason : rom.reason;
            runs.push_back({rom.path, rom.resultAddress, expected, reason, rom.text, true});
        }
    return runs;
}

class PublicRoms : public testing::TestWithParam<PublicRun> {};

std::string Name(const testing::TestParamInfo<PublicRun>& info) {
    std::string path = info.param.path;
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.size() - 4);
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return info.param.accurate ? name + "_accurate" : name;
}

}  // namespace

TEST_P(PublicRoms, ReportsTheExpectedCode) {
    const PublicRun& rom = GetParam();
    const std::string relative = std::string("testroms/") + rom.path;
    SKIP_WITHOUT_SHARED(relative);
    ScratchDir dir;
    const std::string ram = dir.File("ram.bin"), sram = dir.File("sram.bin");
    const bool status = rom.resultAddress == kStatusProtocol;
    // A board-0 image drops writes to $6000-$7FFF without the battery flag.
    const std::string command = std::string("\"") + ZELMO_HEADLESS + "\" \"" + SharedPath(relative) + "\"" +
                                (status ? " --battery --until-status --frames 6000" : " --frames 300") +
                                (rom.accurate ? " --accurate" : "") + " --dump-ram \"" + ram + "\" --dump-sram \"" +
                                sram + "\" > \"" + dir.File("out.txt") + "\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> bytes = ReadFile(status ? sram : ram);
    ASSERT_EQ(bytes.size(), status ? 8192u : 2048u);
    if (!status) {
        EXPECT_EQ(bytes[rom.resultAddress], rom.expected) << rom.reason;
        return;
    }
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 4), (std::vector<uint8_t>{0xDE, 0xB0, 0x61}))
        << "the test never started";
    std::string text;
    for (size_t i = 4; i < bytes.size() && bytes[i]; ++i) text += static_cast<char>(bytes[i]);
    EXPECT_EQ(bytes[0], rom.expected) << rom.reason << "\n" << text;
    EXPECT_NE(text.find(rom.text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Public, PublicRoms, testing::ValuesIn(Runs()), Name);
