// The 2xSaI-family scalers: masks, the worked windows of each rule set,
// placement and clipping in the target, and the any-size scaler's grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/scalers.h"

namespace {

constexpr uint16_t W = 0xFFFF, Z = 0x0000, X = 0xF800;
constexpr uint16_t kUnwritten = 0xA5A5;

// A 16-bit picture with the margin the scalers read: one row above, two
// below, two columns right, and column -1 as the last pixel of the row
// above, as in the frame bitmap.
struct Picture {
    Picture(int w, int h, uint16_t fill = Z) : w(w), h(h), pitch(w + 3), pixels(1 + (h + 3) * pitch, fill) {}
    uint16_t& At(int x, int y) { return pixels[1 + (y + 1) * pitch + x]; }
    const uint8_t* Source() const { return reinterpret_cast<const uint8_t*>(&pixels[1 + pitch]); }
    int Pitch() const { return pitch * 2; }
    // The 4 x 4 window around (x, y), row by row from (x - 1, y - 1).
    void SetWindow(int x, int y, const std::vector<uint16_t>& window) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) At(x - 1 + c, y - 1 + r) = window[r * 4 + c];
    }
    int w, h, pitch;
    std::vector<uint16_t> pixels;
};

struct Target {
    Target(int w, int h) : pixels(static_cast<size_t>(w) * h, kUnwritten) {
        bitmap.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        bitmap.width = w;
        bitmap.height = h;
        bitmap.pitch = w * 2;
        bitmap.depth = 16;
    }
    uint16_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * bitmap.width + x]; }
    HostBitmap bitmap;
    std::vector<uint16_t> pixels;
};

using Scaler = void (*)(const uint8_t*, int, HostBitmap*, int, int);

// [UL UR / LL LR] of the one block made from a 4 x 4 window.
std::vector<uint16_t> Block(Scaler scaler, const std::vector<uint16_t>& window) {
    Picture p(1, 1);
    p.SetWindow(0, 0, window);
    Target t(2, 2);
    scaler(p.Source(), p.Pitch(), &t.bitmap, 1, 1);
    return {t.At(0, 0), t.At(1, 0), t.At(0, 1), t.At(1, 1)};
}

std::vector<uint16_t> Rows(const char* a, const char* b, const char* c, const char* d) {
    std::vector<uint16_t> out;
    for (const char* row : {a, b, c, d})
        for (int i = 0; i < 4; ++i) out.push_back(row[i] == 'W' ? W : row[i] == 'X' ? X : Z);
    return out;
}

std::string Hex(const std::vector<uint16_t>& v) {
    std::string s;
    char buf[8];
    for (uint16_t x : v) {
        std::snprintf(buf, sizeof buf, "%04X ", x);
        s += buf;
    }
    return s;
}

class ScalerTest : public testing::Test {
protected:
    void SetUp() override { InitScalerMasks(565); }
    void TearDown() override { InitScalerMasks(565); }
};

TEST_F(ScalerTest, MasksForEachPixelFormat) {
    ASSERT_EQ(InitScalerMasks(555), 1);
    EXPECT_EQ(colorMask, 0x7BDE7BDEu);
    EXPECT_EQ(lowPixelMask, 0x04210421u);
    EXPECT_EQ(quarterColorMask, 0x739C739Cu);
    EXPECT_EQ(quarterLowMask, 0x0C630C63u);
    EXPECT_EQ(redBlueMask, 0x7C1Fu);
    EXPECT_EQ(greenMask, 0x03E0u);
    // 555 keeps the unused top bit clear: (31,31,31) and black average to (15,15,15).
    EXPECT_EQ(Average2(0x7FFF, 0x0000), 0x3DEFu);
    EXPECT_EQ(InitScalerMasks(888), 0);
    EXPECT_EQ(colorMask, 0x7BDE7BDEu);  // unchanged
    ASSERT_EQ(InitScalerMasks(565), 1);
    EXPECT_EQ(colorMask, 0xF7DEF7DEu);
    EXPECT_EQ(lowPixelMask, 0x08210821u);
    EXPECT_EQ(quarterColorMask, 0xE79CE79Cu);
    EXPECT_EQ(quarterLowMask, 0x18631863u);
    EXPECT_EQ(redBlueMask, 0xF81Fu);
    EXPECT_EQ(greenMask, 0x07E0u);
}

TEST_F(ScalerTest, AveragesFloorEachChannelApart) {
    EXPECT_EQ(Average2(W, Z), 0x7BEFu);
    EXPECT_EQ(Average4(W, W, W, Z), 0xBDF7u);
    EXPECT_EQ(Average4(Z, Z, Z, W), 0x39E7u);
    EXPECT_EQ(Average2(0x1234, 0x1234), 0x1234u);
    // Per channel against the plain floor of the mean, on a spread of pixels.
    for (uint32_t a = 0; a < 0x10000; a += 257)
        for (uint32_t b = 0; b < 0x10000; b += 1021) {
            auto channel = [](uint32_t p, int shift, int bits) { return (p >> shift) & ((1u << bits) - 1); };
            uint32_t avg = Average2(a, b), avg4 = Average4(a, a, b, b ^ 0x5555);
            const int shifts[] = {11, 5, 0}, bits[] = {5, 6, 5};
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(channel(avg, shifts[k], bits[k]),
                          (channel(a, shifts[k], bits[k]) + channel(b, shifts[k], bits[k])) / 2);
                ASSERT_EQ(channel(avg4, shifts[k], bits[k]),
                          (2 * channel(a, shifts[k], bits[k]) + channel(b, shifts[k], bits[k]) +
                           channel(b ^ 0x5555, shifts[k], bits[k])) / 4);
            }
        }
}

struct WindowCase {
    const char* name;
    std::vector<uint16_t> window;
    std::vector<uint16_t> super2xSaI, superEagle, twoXSaI;
};

TEST_F(ScalerTest, WorkedWindowsOfEachRuleSet) {
    const WindowCase cases[] = {
        {"flat", Rows("WWWW", "WWWW", "WWWW", "WWWW"), {W, W, W, W}, {W, W, W, W}, {W, W, W, W}},
        {"isolated pixel", Rows("ZZZZ", "ZWZZ", "ZZZZ", "ZZZZ"), {W, Z, Z, Z}, {0x39E7, Z, Z, Z},
         {W, 0x7BEF, 0x7BEF, Z}},
        {"anti-diagonal line", Rows("WWWZ", "WWZW", "WZWW", "ZWWW"), {W, Z, Z, Z}, {0x7BEF, Z, Z, 0x7BEF},
         {W, 0x7BEF, 0x7BEF, Z}},
        {"main-diagonal line", Rows("ZWWW", "WZWW", "WWZW", "WWWZ"), {Z, Z, W, Z}, {Z, 0x7BEF, 0x7BEF, Z},
         {Z, 0x7BEF, 0x7BEF, Z}},
        {"vertical edge", Rows("WWZZ", "WWZZ", "WWZZ", "WWZZ"), {W, 0x7BEF, W, 0x7BEF},
         {0xDEFB, 0x18E3, 0xDEFB, 0x18E3}, {W, 0x7BEF, W, 0x7BEF}},
        {"slope", Rows("WWWZ", "WWZZ", "WWZZ", "WZZZ"), {W, 0xBDF7, W, 0x39E7}, {0xDEFB, 0x18E3, 0xDEFB, 0x18E3},
         {W, W, W, 0x7BEF}},
        {"checkerboard", Rows("WZWZ", "ZWZW", "WZWZ", "ZWZW"), {W, 0x7BEF, Z, 0x7BEF}, {W, Z, Z, W},
         {W, 0x7BEF, 0x7BEF, 0x7BEF}},
        {"diagonal edge", Rows("WWWW", "ZWWW", "ZZWW", "ZZZW"), {W, W, Z, W}, {W, W, 0x7BEF, W},
         {W, W, 0x7BEF, W}},
        // The corner vote pairs (e, b) and (i, n): r = +1 here.
        {"vote pairs", Rows("WXWW", "XWZZ", "WZWZ", "WWWW"), {W, Z, Z, Z}, {0x7BEF, Z, Z, 0x7BEF}, {}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(Block(Super2xSaI, c.window)), Hex(c.super2xSaI));
        EXPECT_EQ(Hex(Block(SuperEagle, c.window)), Hex(c.superEagle));
        if (!c.twoXSaI.empty()) {
            EXPECT_EQ(Hex(Block(TwoXSaI, c.window)), Hex(c.twoXSaI));
        }
    }
}

// A 256 x 224 picture of edges, diagonals and lone pixels in a few colours,
// margin included.
Picture Busy() {
    Picture p(256, 224);
    const uint16_t colours[] = {W, Z, X, 0x07E0, 0x001F};
    uint32_t seed = 12345;
    for (uint16_t& px : p.pixels) {
        seed = seed * 1103515245 + 12345;
        px = colours[(seed >> 16) % 5];
    }
    for (int y = -1; y < 226; ++y)
        for (int x = 0; x < 258; ++x)
            if ((x + y) % 37 < 6) p.At(x, y) = W;
    return p;
}

struct PlacementCase {
    int width, height;
    int x0, y0;  // where the doubled picture's (0, 0) lands
};

TEST_F(ScalerTest, DoubledPictureIsCentredAndClippedToTheTarget) {
    const Picture p = Busy();
    for (Scaler scaler : {Super2xSaI, SuperEagle, TwoXSaI}) {
        Target reference(512, 448);
        scaler(p.Source(), p.Pitch(), &reference.bitmap, 256, 224);
        for (uint16_t px : reference.pixels) ASSERT_NE(px, kUnwritten);

        const PlacementCase cases[] = {
            {512, 448, 0, 0}, {768, 672, 128, 112}, {320, 240, -96, -104}, {513, 449, 0, 0}, {100, 3, -206, -223}};
        for (const PlacementCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
            Target t(c.width, c.height);
            scaler(p.Source(), p.Pitch(), &t.bitmap, 256, 224);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const int rx = x - c.x0, ry = y - c.y0;
                    const bool inside = rx >= 0 && rx < 512 && ry >= 0 && ry < 448;
                    ASSERT_EQ(t.At(x, y), inside ? reference.At(rx, ry) : kUnwritten) << x << "," << y;
                }
        }
    }
}

TEST_F(ScalerTest, TheCentreOf320x240ComesFromTheMiddleSourceRows) {
    // Source rows 52 to 171 and columns 48 to 207 fill it: marking the rows
    // and columns just outside changes nothing inside.
    Picture p = Busy();
    Target before(320, 240);
    Super2xSaI(p.Source(), p.Pitch(), &before.bitmap, 256, 224);
    for (int y = -1; y < 226; ++y)
        for (int x = -1; x < 258; ++x)
            if (y < 50 || y > 173 || x < 46 || x > 209) p.At(x, y) = 0x1234;
    Target after(320, 240);
    Super2xSaI(p.Source(), p.Pitch(), &after.bitmap, 256, 224);
    EXPECT_EQ(after.pixels, before.pixels);
}

TEST_F(ScalerTest, AFlatPictureStaysFlat) {
    for (Scaler scaler : {Super2xSaI, SuperEagle, TwoXSaI}) {
        Picture p(256, 224, 0x4A69);
        Target t(512, 448);
        scaler(p.Source(), p.Pitch(), &t.bitmap, 256, 224);
        for (uint16_t px : t.pixels) ASSERT_EQ(px, 0x4A69);
    }
}

TEST_F(ScalerTest, TheLeftmostColumnReadsColumn263OfTheRowAbove) {
    // The frame bitmap: 264 x 240, the shown picture from row 8.
    std::vector<uint16_t> frame(264 * 240, Z);
    auto at = [&](int x, int y) -> uint16_t& { return frame[y * 264 + x]; };
    // The diagonal-edge window at source (0, 5), frame row 13, except its
    // column -1, which lies at the end of the frame row above.
    const std::vector<uint16_t> window = Rows("WWWW", "ZWWW", "ZZWW", "ZZZW");
    for (int r = 0; r < 4; ++r)
        for (int c = 1; c < 4; ++c) at(c - 1, 12 + r) = window[r * 4 + c];
    for (int r = 0; r < 4; ++r) at(263, 11 + r) = window[r * 4];
    const uint8_t* shown = reinterpret_cast<const uint8_t*>(&frame[8 * 264]);

    Target t(512, 448);
    Super2xSaI(shown, 528, &t.bitmap, 256, 224);
    EXPECT_EQ(t.At(0, 11), Z);  // LL: e differs from F
    at(263, 12) = W;            // e of that block
    Super2xSaI(shown, 528, &t.bitmap, 256, 224);
    EXPECT_EQ(t.At(0, 11), 0x7BEF);  // LL: e = F now blends F and J
    EXPECT_EQ(t.At(1, 11), W);
}

TEST_F(ScalerTest, NothingIsWrittenIntoATargetOfAnotherDepth) {
    Picture p(4, 4, W);
    Target t(8, 8);
    t.bitmap.depth = 8;
    Super2xSaI(p.Source(), p.Pitch(), &t.bitmap, 4, 4);
    SuperEagle(p.Source(), p.Pitch(), &t.bitmap, 4, 4);
    Scale2xSaI(p.Source(), p.Pitch(), &t.bitmap, 4, 4);
    for (uint16_t px : t.pixels) EXPECT_EQ(px, kUnwritten);
}

// One target pixel of the any-size scaler for a window around source (0, 0)
// of a 2 x 2 picture, at target (k, j) of a dw x dh target.
uint16_t ScaledAt(const std::vector<uint16_t>& window, int dw, int dh, int k, int j) {
    Picture p(2, 2);
    p.SetWindow(0, 0, window);
    Target t(dw, dh);
    Scale2xSaI(p.Source(), p.Pitch(), &t.bitmap, 2, 2);
    return t.At(k, j);
}

TEST_F(ScalerTest, AnySizeScalerBlendsByTheFractionalPosition) {
    struct Case {
        const char* name;
        std::vector<uint16_t> window;
        int dw, dh, k, j;  // a 2 x 2 picture: steps 65536 / (dw - 1) and 65536 / (dh - 1)
        uint16_t expected;
    };
    const Case cases[] = {
        // Neither diagonal: bilinear, x = 32768 and y = 16384.
        {"bilinear", Rows("ZZZZ", "ZWXZ", "ZZZZ", "ZZZZ"), 3, 5, 1, 1, 0xBAEB},
        // Main diagonal, the 1:2 line through l at x = 16384, y = 0.
        {"main diagonal, slope rule", Rows("ZZZZ", "ZWZZ", "ZXWW", "ZZZZ"), 5, 2, 1, 0, 0x9CF3},
        {"main diagonal, across it", Rows("ZZZZ", "ZWZZ", "ZXWZ", "ZZZZ"), 5, 2, 1, 0, 0xBDF7},
        // Anti-diagonal: a whole pixel's distance wraps to none at (0, 0).
        {"anti-diagonal at the corner", Rows("WWWW", "WWZW", "WZXW", "WWWW"), 2, 2, 0, 0, Z},
        {"anti-diagonal, x = 2048", Rows("WWWW", "WWZW", "WZXW", "WWWW"), 33, 2, 1, 0, 0xF7BE},
        {"anti-diagonal, x = y = 16384", Rows("WWWW", "WWZW", "WZXW", "WWWW"), 5, 5, 1, 1, 0x7BEF},
        {"flat", Rows("ZZZZ", "ZXXZ", "ZXXZ", "ZZZZ"), 5, 5, 1, 1, X},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScaledAt(c.window, c.dw, c.dh, c.k, c.j), c.expected);
    }
}

TEST_F(ScalerTest, AnySizeScalerGridDriftsAndMayLeaveTheLastColumn) {
    // 320 to 640 columns: the step 32716 leaves a remainder, so all 640
    // columns are made, target column 2m taking column m - 1 near its end.
    Picture wide(320, 2);
    for (int y = -1; y < 4; ++y)
        for (int x = -1; x < 322; ++x) wide.At(x, y) = (x & 1) ? Z : W;
    Target t(640, 3);
    Scale2xSaI(wide.Source(), wide.Pitch(), &t.bitmap, 320, 2);
    EXPECT_EQ(t.At(0, 0), W);
    EXPECT_EQ(t.At(1, 0), 0x8430);    // column 0, x = 32716
    EXPECT_EQ(t.At(2, 0), 0x0020);    // column 0, x = 65432
    EXPECT_EQ(t.At(3, 0), 0x73AE);    // column 1, x = 32612
    EXPECT_EQ(t.At(639, 0), 0x0020);  // column 318, x = 65076
    EXPECT_EQ(t.At(0, 2), kUnwritten);  // 2 rows to 3: the step is exact

    // 5 to 9 columns: the step 32768 divides evenly, column 8 is never made.
    Picture narrow(5, 2);
    for (int y = -1; y < 4; ++y)
        for (int x = -1; x < 7; ++x) narrow.At(x, y) = (x & 1) ? Z : W;
    Target n(9, 2);
    Scale2xSaI(narrow.Source(), narrow.Pitch(), &n.bitmap, 5, 2);
    const uint16_t row[] = {W, 0x7BEF, Z, 0x7BEF, W, 0x7BEF, Z, 0x7BEF, kUnwritten};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(n.At(k, 0), row[k]) << k;
}

TEST_F(ScalerTest, AnySizeScalerNeedsTwoPixelsEachWay) {
    struct Case {
        int w, h, dw, dh;
    };
    const Case cases[] = {{1, 4, 8, 8}, {4, 1, 8, 8}, {4, 4, 1, 8}, {4, 4, 8, 1}, {4, 4, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        Picture p(c.w, c.h, W);
        Target t(c.dw, c.dh);
        Scale2xSaI(p.Source(), p.Pitch(), &t.bitmap, c.w, c.h);
        for (uint16_t px : t.pixels) EXPECT_EQ(px, kUnwritten);
    }
    // Shrinking works: 8 x 8 of one colour to 4 x 4.
    Picture p(8, 8, X);
    Target t(4, 4);
    Scale2xSaI(p.Source(), p.Pitch(), &t.bitmap, 8, 8);
    for (uint16_t px : t.pixels) EXPECT_EQ(px, X);
}

}  // namespace
