// The colour table built from the palette, and the palette file read by
// the Graphics module.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <cstring>

#include "host/default_palette.h"
#include "tests/ppu/ppu_rig.h"
#include "tests/support/files.h"

namespace {

// The channels of every entry (row, n) for a palette, in table order.
std::vector<std::array<int, 3>> Channels(const uint8_t* palette) {
    // Copies the 64 RGB triples into the global g_paletteRgb and then asks EntryColour for all 512
    // entries, row i / 64 and colour i % 64, so entry 70 is row 1, colour 6. The copy stays in
    // place afterwards, and the BuildColorTable calls below read it.
    std::memcpy(g_paletteRgb, palette, 192);
    std::vector<std::array<int, 3>> channels(512);
    for (int i = 0; i < 512; ++i) EntryColour(i / 64, i % 64, &channels[i][0], &channels[i][1], &channels[i][2]);
    return channels;
}

// Entry n takes bytes 3n to 3n + 2; the casts keep only the low byte of each channel.
void SetEntry(uint8_t* palette, int n, int r, int g, int b) {
    palette[3 * n] = static_cast<uint8_t>(r);
    palette[3 * n + 1] = static_cast<uint8_t>(g);
    palette[3 * n + 2] = static_cast<uint8_t>(b);
}

// Sets the palette path for one scope and writes the setting's default back on destruction, so the
// next case or test starts from the default file.
class ScopedPaletteSetting {
public:
    explicit ScopedPaletteSetting(const std::string& path) { Write(path); }
    ~ScopedPaletteSetting() { Write(keys::kPalettePath.defaultValue); }
    static void Write(const std::string& path) {
        SettingsAccess s;
        s.Write(keys::kPalettePath, path);
    }
};

}  // namespace

// Each grey comes back with three equal channels, at its own level or one lower, and exactly the
// listed levels are one lower.
TEST(ColourTable, GreysKeepTheirLevelExceptForTheTruncationLosses) {
    // The levels that come back one lower; the loop at the end also allows a loss at 250 and
    // above.
    const int losses[] = {33,  37,  41,  45,  49,  53,  57,  61,  66,  74,  82,  90,
                          98,  106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
    // Four passes of 64 greys cover every level.
    std::vector<int> shown(256, -1);
    // Pass p sets entry n to grey p * 64 + n; pass 2, entry 5 is grey 133.
    for (int pass = 0; pass < 4; ++pass) {
        uint8_t palette[192];
        for (int n = 0; n < 64; ++n) SetEntry(palette, n, pass * 64 + n, pass * 64 + n, pass * 64 + n);
        // Only entries 0-63, row 0 of the table, are read.
        auto c = Channels(palette);
        ASSERT_EQ(c.size(), 512u);
        for (int n = 0; n < 64; ++n) {
            EXPECT_EQ(c[n][0], c[n][1]);
            EXPECT_EQ(c[n][1], c[n][2]);
            shown[pass * 64 + n] = c[n][0];
        }
    }
    for (int level : losses) EXPECT_EQ(shown[level], level - 1) << "grey " << level;
    for (int level = 0; level < 256; ++level) {
        EXPECT_TRUE(shown[level] == level || shown[level] == level - 1) << "grey " << level;
        // Levels not in the list and below 250 must be unchanged; from 250 up either result
        // passes.
        if (std::find(std::begin(losses), std::end(losses), level) == std::end(losses) && level < 250) {
            // Only the listed levels lose below 250; 34 stays 34.
            EXPECT_EQ(shown[level], level) << "grey " << level;
        }
    }
}

// Colour $15 is placed alone and read back from one row, both as channels and as the 16-bit table
// entry. That entry packs red in 5 bits, green in 6 and blue in 5. For 191 grey: 191 >> 3 = 23 at
// bit 11, 191 >> 2 = 47 at bit 5, and 23 gives $BDF7.
TEST(ColourTable, EmphasisRowsScaleAndClampEachChannel) {
    struct Case {
        int r, g, b, row;
        int er, eg, eb;
        uint16_t rgb565;
    };
    const Case cases[] = {
        {255, 255, 255, 7, 191, 191, 191, 0xBDF7},
        {255, 0, 0, 1, 255, 0, 0, 0xF800},
        {200, 100, 50, 1, 247, 91, 37, 0xF2C4},
        {100, 100, 200, 4, 90, 102, 255, 0x5B3F},
        {0, 0, 0, 0, 0, 0, 0, 0x0000},
        {0, 0, 0, 3, 0, 0, 0, 0x0000},
        {0, 0, 0, 6, 0, 0, 0, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b << " row " << c.row);
        uint8_t palette[192] = {};
        SetEntry(palette, 0x15, c.r, c.g, c.b);
        // Channels also loads this palette into g_paletteRgb, which the BuildColorTable call below
        // reads.
        auto channels = Channels(palette);
        // A row can raise a channel (200 becomes 247), lower one (100 becomes 91) or clamp it at
        // 255 (200 in row 4).
        const auto& got = channels[c.row * 64 + 0x15];
        EXPECT_EQ(got[0], c.er);
        EXPECT_EQ(got[1], c.eg);
        EXPECT_EQ(got[2], c.eb);
        BuildColorTable(16);
        EXPECT_EQ(g_colorTable[c.row * 64 + 0x15], c.rgb565);
    }
    // Black in every row.
    std::memset(g_paletteRgb, 0, 192);
    BuildColorTable(16);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(g_colorTable[i], 0) << i;
}

namespace {

// The level each channel of screen colour index comes out at, taken through ShownLevel.
std::array<int, 3> Shown(int index) {
    const uint8_t* c = g_screenPalette.rgb[index];
    return {ShownLevel(c[0]), ShownLevel(c[1]), ShownLevel(c[2])};
}

// The squared distance, kept in integers so that equal distances compare exactly.
int Distance2(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += (a[c] - b[c]) * (a[c] - b[c]);
    return d;
}

}  // namespace

// At 8 bits each table entry holds a screen index. That index has to be one of the nearest screen
// colours, with a bound on the distance in rows 1-7. The second half checks the 256 screen colours
// themselves.
TEST(ColourTable, EightBitEntriesShowTheNearestOfTheScreensColours) {
    uint8_t noise[192];
    uint32_t seed = 12345;
    // A fixed linear congruential generator, so the noise palette is the same on every run; each
    // byte is bits 23-30 of the new state.
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
    struct Case {
        const char* name;
        const uint8_t* palette;
        double bound;      // the largest distance allowed in rows 1 to 7
        double meanBound;  // and the mean distance there
    };
    // Any colour lies within half a step of the cube on each channel (26.5
    // for red and green, 32.5 for blue); the project's palette comes to 42.2,
    // 15.28 on average.
    const Case cases[] = {{"the project's palette", kDefaultPalette, 42.3, 15.29}, {"noise", noise, 49.7, 20.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(g_paletteRgb, c.palette, 192);
        const auto channels = Channels(c.palette);
        // After this call each of the 512 table entries is an index into the 256 screen colours.
        BuildColorTable(8);
        // Index 0, which the library clears the screen to, is black whatever
        // the palette's colour $00.
        EXPECT_EQ(Shown(0), (std::array<int, 3>{0, 0, 0}));
        double largest = 0, total = 0;
        for (int i = 0; i < 512; ++i) {
            SCOPED_TRACE(testing::Message() << "row " << i / 64 << " entry " << i % 64);
            // Any index at the smallest distance passes, because the test compares distances and
            // not indices.
            const int index = g_colorTable[i];
            ASSERT_LT(index, 256);
            int nearest = Distance2(Shown(0), channels[i]);
            for (int k = 1; k < 256; ++k) nearest = std::min(nearest, Distance2(Shown(k), channels[i]));
            EXPECT_EQ(Distance2(Shown(index), channels[i]), nearest);
            // Row 0 has to match its own colour to within 3 per channel, both at the chosen index
            // and at index 1 + n.
            if (i < 64) {
                // Row 0 shows the table's own colour, at 6 bits per channel,
                // and the screen holds it at index 1 + n.
                for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(Shown(index)[ch], channels[i][ch], 3);
                for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(Shown(1 + i)[ch], channels[i][ch], 3);
            } else {
                // Rows 1-7 hold 448 entries, the divisor of the mean checked after the loop.
                const double distance = std::sqrt(static_cast<double>(Distance2(Shown(index), channels[i])));
                largest = std::max(largest, distance);
                total += distance;
            }
            // Stops after the first failing entry so that up to 512 traced failures are not
            // printed.
            if (HasFailure()) break;  // one entry tells enough
        }
        EXPECT_LE(largest, c.bound);
        EXPECT_LE(total / 448, c.meanBound);
    }

    // Black at index 0 and the other 191 colours past row 0: a cube of 6
    // reds, 6 greens and 5 blues from black to white, and greys between.
    std::set<std::array<int, 3>> cube{Shown(0)};
    std::set<int> reds{0}, greens{0}, blues{0}, greys;
    // Indices 65-243 are 179 colours; with black at index 0 they make all 180 points of a 6 × 6 ×
    // 5 cube, so no two can repeat.
    for (int i = 65; i < 244; ++i) {
        cube.insert(Shown(i));
        reds.insert(Shown(i)[0]);
        greens.insert(Shown(i)[1]);
        blues.insert(Shown(i)[2]);
    }
    EXPECT_EQ(cube.size(), 180u);
    EXPECT_EQ(reds, (std::set<int>{0, 52, 101, 153, 202, 255}));
    EXPECT_EQ(greens, reds);
    EXPECT_EQ(blues, (std::set<int>{0, 64, 129, 190, 255}));
    // The last 12 indices are greys, each different and each strictly between black and white.
    for (int i = 244; i < 256; ++i) {
        EXPECT_EQ(Shown(i)[0], Shown(i)[1]);
        EXPECT_EQ(Shown(i)[1], Shown(i)[2]);
        greys.insert(Shown(i)[0]);
    }
    EXPECT_EQ(greys.size(), 12u);
    EXPECT_GT(*greys.begin(), 0);
    EXPECT_LT(*greys.rbegin(), 255);
}

// Each case places the named file and/or Corvane.pal in the rig's directory and fills the palette
// with a marker pattern before Configure. Bytes past the file's length keep the marker, which
// shows how many bytes were read. A -1 expectation means the whole built-in palette.
TEST(PaletteFile, ConfigureReadsThePaletteFileOrTheDefault) {
    struct Case {
        const char* name;
        const char* setting;
        int settingBytes;  // bytes of the file the setting names; -1 none
        int defaultBytes;  // bytes of Corvane.pal; -1 none
        uint8_t settingFill, defaultFill;
        int expectFromFile;  // bytes replaced; -1: the built-in palette
        uint8_t expectFill;
    };
    const Case cases[] = {
        {"whole file", "mine.pal", 192, 192, 0x11, 0x22, 192, 0x11},
        {"longer file reads 192 bytes", "mine.pal", 300, -1, 0x33, 0, 192, 0x33},
        {"short file changes its own length", "mine.pal", 100, 192, 0x44, 0x22, 100, 0x44},
        {"missing file falls back to the default", "missing.pal", -1, 192, 0, 0x55, 192, 0x55},
        {"default named directly", "Corvane.pal", -1, 150, 0, 0x66, 150, 0x66},
        {"both missing gives the built-in palette", "missing.pal", -1, -1, 0, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 8 bits Configure overwrites colour $21 (see the next test), so 16 bits keeps every
        // byte as the file left it.
        PpuRig rig(16);  // no $21 copy at 16 bits
        // Goes out of scope at the end of each case, so the setting never carries over to the next
        // case.
        ScopedPaletteSetting setting(c.setting);
        if (c.settingBytes >= 0)
            WriteFile(rig.t.dir.File(c.setting), std::vector<uint8_t>(c.settingBytes, c.settingFill));
        if (c.defaultBytes >= 0)
            WriteFile(rig.t.dir.File("Corvane.pal"), std::vector<uint8_t>(c.defaultBytes, c.defaultFill));
        // The marker is 0x80 + i % 64; byte 100 is 0xA4.
        for (int i = 0; i < 192; ++i) g_paletteRgb[i] = static_cast<uint8_t>(0x80 + i % 64);
        rig.t.machine.o_graphics->Configure();
        for (int i = 0; i < 192; ++i) {
            // For "short file", bytes 0-99 expect 0x44 and byte 100 expects the marker 0xA4.
            uint8_t want = c.expectFromFile < 0       ? kDefaultPalette[i]
                           : i < c.expectFromFile ? c.expectFill
                                                  : static_cast<uint8_t>(0x80 + i % 64);
            ASSERT_EQ(g_paletteRgb[i], want) << "byte " << i;
        }
    }
}

// At 8 bits the RGB of colour $2C is copied over colour $21 in every row, while $20 keeps the
// file's bytes.
TEST(PaletteFile, EightBitScreensShowColour21AsColour2C) {
    std::vector<uint8_t> file(192);
    // Since 5 is odd, i * 5 gives a different byte for each i below 256, so the copy of $2C into
    // $21 can be seen.
    for (int i = 0; i < 192; ++i) file[i] = static_cast<uint8_t>(i * 5);
    PpuRig rig(8);
    WriteFile(rig.t.dir.File("Corvane.pal"), file);
    rig.t.machine.o_graphics->Configure();
    EXPECT_EQ(0, std::memcmp(g_paletteRgb + 3 * 0x21, file.data() + 3 * 0x2C, 3));
    EXPECT_EQ(g_paletteRgb[3 * 0x20], file[3 * 0x20]);
    for (int e = 0; e < 8; ++e) EXPECT_EQ(g_colorTable[e * 64 + 0x21], g_colorTable[e * 64 + 0x2C]) << e;
}

TEST(PaletteFile, TheProjectPaletteIsAWholeFileOfDistinctHues) {
    const std::vector<uint8_t> pal = ReadFile(std::string(ZELMO_SOURCE_DIR) + "/data/Corvane.pal");
    ASSERT_EQ(pal.size(), 192u);
    // Hues 1-12 of each level differ from their neighbours, and each level
    // is brighter than the one below.
    int previous = -1;
    for (int level = 0; level < 4; ++level) {
        int brightness = 0;
        for (int hue = 1; hue <= 12; ++hue) {
            // Hue 12 is compared with hue 1 of the same level; at level 2, n = 44 and m = 33.
            int n = level * 16 + hue, m = level * 16 + hue % 12 + 1;
            EXPECT_NE(std::memcmp(&pal[3 * n], &pal[3 * m], 3), 0) << n << " " << m;
            brightness += pal[3 * n] + pal[3 * n + 1] + pal[3 * n + 2];
        }
        EXPECT_GT(brightness, previous) << "level " << level;
        previous = brightness;
    }
    // Columns $E and $F of every level have to be pure black.
    for (int n : {0x0E, 0x0F, 0x1E, 0x1F, 0x2E, 0x2F, 0x3E, 0x3F})
        EXPECT_EQ(pal[3 * n] | pal[3 * n + 1] | pal[3 * n + 2], 0) << n;
    // A run without a palette file shows the same colours.
    EXPECT_EQ(pal, std::vector<uint8_t>(kDefaultPalette, kDefaultPalette + 192));
}

TEST(PaletteFile, TheProjectPalettesColourBarsReadAsTheirNames) {
    const std::vector<uint8_t> pal = ReadFile(std::string(ZELMO_SOURCE_DIR) + "/data/Corvane.pal");
    ASSERT_EQ(pal.size(), 192u);
    struct Bar {
        int entry;
        const char* name;
        double from, to;  // HSV hue in degrees; red's range wraps through 0
    };
    const Bar bars[] = {{0x16, "red", 352, 15},   {0x28, "yellow", 45, 66},    {0x2A, "green", 98, 130},
                        {0x2C, "cyan", 176, 198}, {0x24, "magenta", 280, 312}, {0x12, "blue", 228, 252}};
    for (const Bar& bar : bars) {
        double h, s, v;
        const uint8_t* c = &pal[3 * bar.entry];
        // Channels are scaled to 0-1 first; the hue comes back in degrees.
        RgbToHsv(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, &h, &s, &v);
        // When from > to the range wraps through 0, so red passes at 355 or at 10 degrees.
        const bool within = bar.from <= bar.to ? h >= bar.from && h <= bar.to : h >= bar.from || h <= bar.to;
        EXPECT_TRUE(within) << bar.name << " $" << std::hex << bar.entry << std::dec << " has the hue " << h;
        // A saturation at or below 0.3 counts as nearly grey and fails.
        EXPECT_GT(s, 0.3) << bar.name << " is nearly grey";
    }
}
