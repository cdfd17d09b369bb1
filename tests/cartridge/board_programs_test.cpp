// The board programs (support/roms/boards, assembled by the build) run
// through zelmo-headless: what each appends to its results in RAM, and for
// the boards that hook the picture (5, 9, 68), the picture it shows under
// each engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

// Columns x0-x1 of scanlines y0-y1 (inclusive) show palette colour `colour`.
struct Area {
    int x0, x1, y0, y1;
    uint8_t colour;
};

struct Program {
    const char* name;
    std::vector<uint8_t> results;
    std::vector<Area> picture;  // under the scanline engine
    // Under the accurate engine, where a change made during a line shows
    // within that line; board 9's latches do not follow it.
    std::vector<Area> accuratePicture = {};
};

const Program kPrograms[] = {
    // Windows after each switch: 16 KB banks 3, 5, 9 (of 8: 1), $FF (7),
    // then back to 0; $C000 keeps the last.
    {"board2", {6, 7, 14, 15, 10, 11, 14, 15, 2, 3, 14, 15, 14, 15, 14, 15, 0, 1, 14, 15}, {}},
    // Pattern banks 2 and 7 (of 4: 3); the program stays.
    {"board3", {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0, 1, 2, 3}, {}},
    // 32 KB banks 1, 3 and 6 (of 4: 2); two one-screen pages.
    {"board7", {4, 5, 6, 7, 12, 13, 14, 15, 8, 9, 10, 11, 0x5A, 0xA5}, {}},
    // $21: program 1, pattern 2; $33: both 3.
    {"board11", {4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31}, {}},
    // $8000 = 2, $7FFD = 3; 4 KB pattern banks 5 and 2; the registers in
    // cartridge RAM.
    {"board34", {8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 8, 9, 10, 11, 5, 2}, {}},
    // $C000 = 3, $FFFF = 6, then $8000 and $A000 change nothing; two pages.
    {"board71", {6, 7, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 0x5A, 0xA5}, {}},
    // Program bank 3 at $8000; 1 KB pages; vertical then horizontal
    // mirroring (value 0 is vertical); 13 interrupts in each of two frames.
    {"board16", {6, 7, 14, 15, 9, 8, 7, 3, 4, 5, 6, 5, 0x33, 0x44, 0x33, 0x44, 0x22, 0x22, 0x44, 0x44, 13, 13}, {}},
    // Nibble-written pages $13 and $25, page 7 half written.
    {"board21", {5, 6, 14, 15, 0x13, 0x25, 2, 3, 4, 5, 6, 7, 0x33, 0x44, 0x33, 0x44, 0x22, 0x22, 0x44, 0x44, 13, 13}, {}},
    {"board25", {5, 6, 14, 15, 0x13, 0x25, 2, 3, 4, 5, 6, 7, 0x33, 0x44, 0x33, 0x44, 0x22, 0x22, 0x44, 0x44, 13, 13}, {}},
    // Then $6000: program bank 9, RAM written, RAM kept, bank 7, RAM kept.
    {"board69", {3, 4, 5, 15, 9, 1, 2, 8, 4, 5, 6, 7, 0x33, 0x44, 0x33, 0x44, 0x22, 0x22, 0x44, 0x44, 9, 0x42, 0x42, 7,
                 0x42, 13, 13}, {}},
    // Every eighth line of 0-240: 30 a frame.
    {"board91", {3, 4, 14, 15, 10, 11, 12, 13, 14, 15, 126, 127, 30, 30}, {}},
    // The last 16 KB at both halves after reset, mode 3 banks, 1 KB pages,
    // products, extension RAM, protected cartridge RAM, one interrupt a
    // frame and its status.
    {"board5",
     {14, 15, 14, 15, 3, 4, 14, 15, 9, 8, 7, 6, 5, 4, 3, 2, 63, 0, 0x01, 0xFE, 0x3C, 0, 0, 0x42, 0, 1, 0xC0},
     {{0, 255, 8, 120, 0x19}, {0, 255, 121, 231, 0x0F}},
     {{0, 255, 8, 119, 0x19}, {0, 255, 122, 231, 0x0F}}},
    {"board9",
     {5, 13, 14, 15, 16, 17, 18, 19, 0, 1, 2, 3, 28, 29, 30, 31, 12, 13, 14, 15},
     {{0, 79, 8, 231, 0x2A}, {80, 87, 8, 231, 0x0F}, {88, 247, 8, 231, 0x16}, {248, 255, 8, 231, 0x0F}},
     {{0, 79, 8, 231, 0x2A}, {80, 87, 8, 231, 0x0F}, {88, 247, 8, 231, 0x2A}, {248, 255, 8, 231, 0x0F}}},
    // The tile written over a ROM nametable is lost: $2005 still holds $01.
    {"board68",
     {6, 7, 14, 15, 10, 11, 18, 19, 130, 131, 254, 255, 0x01},
     {{0, 127, 8, 100, 0x16}, {136, 255, 8, 100, 0x16}, {128, 135, 100, 107, 0x30}, {0, 127, 101, 231, 0x2A},
      {136, 255, 101, 231, 0x2A}},
     {{0, 127, 8, 99, 0x16}, {136, 255, 8, 99, 0x16}, {128, 135, 100, 107, 0x30}, {0, 127, 101, 231, 0x2A},
      {136, 255, 101, 231, 0x2A}}},
};

struct Run {
    const Program* program;
    bool accurate;
};

// Every program under the scanline engine, the picture ones under the
// accurate engine too.
std::vector<Run> Runs() {
    std::vector<Run> runs;
    for (const Program& p : kPrograms) {
        runs.push_back({&p, false});
        if (!p.picture.empty()) runs.push_back({&p, true});
    }
    return runs;
}

std::string Name(const testing::TestParamInfo<Run>& info) {
    return std::string(info.param.program->name) + (info.param.accurate ? "_accurate" : "");
}
void PrintTo(const Run& r, std::ostream* os) { *os << r.program->name << (r.accurate ? " (accurate)" : ""); }

class BoardPrograms : public testing::TestWithParam<Run> {};

// The palette colour of the candidates nearest to (r, g, b), and how far it
// lies.
int Nearest(const std::vector<uint8_t>& palette, const std::vector<uint8_t>& candidates, const uint8_t* rgb,
            int* distance) {
    int best = -1;
    *distance = 1 << 30;
    for (uint8_t c : candidates) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d += std::abs(palette[3 * c + k] - rgb[k]);
        if (d < *distance) {
            *distance = d;
            best = c;
        }
    }
    return best;
}

}  // namespace

TEST_P(BoardPrograms, LeaveTheirResultsAndPicture) {
    const Program& p = *GetParam().program;
    const bool accurate = GetParam().accurate;
    ScratchDir dir;
    const std::string image = FixtureRom(std::string(p.name) + ".nes");
    const std::string ram = dir.File("ram.bin"), frame = dir.File("frame.png"), log = dir.File("log.txt");
    const std::string command = std::string("\"") + ZELMO_HEADLESS + "\" \"" + image + "\" --frames 20" +
                                (accurate ? " --accurate" : "") + " --dump-ram \"" + ram + "\" --dump-frame \"" +
                                frame + "\" > /dev/null 2> \"" + log + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> bytes = ReadFile(ram);
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(bytes[0x3FF], 0xA5) << "the program did not finish";
    const std::vector<uint8_t> results(bytes.begin() + 0x300, bytes.begin() + 0x300 + p.results.size());
    EXPECT_EQ(results, p.results);
    EXPECT_EQ(bytes[0x300 + p.results.size()], 0) << "more results than expected";
    const std::vector<uint8_t> logBytes = ReadFile(log);
    const std::string text(logBytes.begin(), logBytes.end());
    EXPECT_EQ(text.find("Unsupported"), std::string::npos) << text;
    if (p.picture.empty()) return;
    const std::vector<Area>& picture = accurate && !p.accuratePicture.empty() ? p.accuratePicture : p.picture;

    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ReadPng(frame, &width, &height, &rgb));
    ASSERT_EQ(width, 256);
    ASSERT_EQ(height, 224);
    const std::vector<uint8_t> palette = ReadFile(std::string(ZELMO_SOURCE_DIR) + "/data/Corvane.pal");
    ASSERT_EQ(palette.size(), 192u);
    std::vector<uint8_t> candidates;
    for (const Area& a : picture) candidates.push_back(a.colour);
    for (const Area& a : picture) {
        int wrong = 0;
        for (int y = a.y0; y <= a.y1; ++y) {
            for (int x = a.x0; x <= a.x1; ++x) {
                int distance;
                const uint8_t* pixel = &rgb[(static_cast<size_t>(y - 8) * 256 + x) * 3];
                // 8-bit frames come from a colour cube, so only the nearest
                // of the picture's colours counts.
                if (Nearest(palette, candidates, pixel, &distance) != a.colour || distance > 96) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "columns " << a.x0 << "-" << a.x1 << ", lines " << a.y0 << "-" << a.y1
                            << " should show colour $" << std::hex << int(a.colour) << "; see " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardPrograms, testing::ValuesIn(Runs()), Name);

// Board 5's sound registers, written every frame, give one log line.
TEST(BoardPrograms, Board5SoundWritesAreLoggedOnce) {
    ScratchDir dir;
    const std::string log = dir.File("log.txt");
    const std::string command = std::string("\"") + ZELMO_HEADLESS + "\" \"" + FixtureRom("board5.nes") +
                                "\" --frames 30 > /dev/null 2> \"" + log + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> bytes = ReadFile(log);
    const std::string text(bytes.begin(), bytes.end());
    size_t count = 0;
    for (size_t at = text.find("Sound registers"); at != std::string::npos; at = text.find("Sound registers", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_EQ(text.find("Address: $50"), std::string::npos) << text;
}
