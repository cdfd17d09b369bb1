// The 2xSaI-family scalers: masks, the worked windows of each rule set, a
// window for each term of each rule, placement and clipping in the target,
// and the any-size scaler's blends, slope rules and grid.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/scalers.h"

namespace {

constexpr uint16_t W = 0xFFFF, Z = 0x0000, X = 0xF800, B = 0x001F;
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

// [UL UR / LL LR] of the block made from a 4 x 4 window. The window sits at
// the last pixel of a row of three, so that it reaches the rules through
// the window sliding along the row.
std::vector<uint16_t> Block(Scaler scaler, const std::vector<uint16_t>& window) {
    Picture p(3, 1, 0x1234);
    p.SetWindow(2, 0, window);
    Target t(6, 2);
    scaler(p.Source(), p.Pitch(), &t.bitmap, 3, 1);
    return {t.At(4, 0), t.At(5, 0), t.At(4, 1), t.At(5, 1)};
}

// The window's positions in reading order, named as in the rules.
constexpr char kPositions[] = "abcdeFGhiJKlmnop";

// W, Z, X and B name colours; '.' is a colour that no other position of
// the window has, so it matches nothing.
uint16_t Colour(char name, int position) {
    switch (name) {
    case 'W': return W;
    case 'Z': return Z;
    case 'X': return X;
    case 'B': return B;
    case '.': return static_cast<uint16_t>(0x0841 * (position + 1));
    }
    ADD_FAILURE() << "no colour " << name;
    return Z;
}

// A window written "abcd eFGh iJKl mnop".
std::vector<uint16_t> Window(const char* text) {
    std::vector<uint16_t> out;
    for (const char* c = text; *c; ++c)
        if (*c != ' ') out.push_back(Colour(*c, static_cast<int>(out.size())));
    EXPECT_EQ(out.size(), 16u) << text;
    return out;
}

std::vector<uint16_t> Rows(const char* a, const char* b, const char* c, const char* d) {
    return Window((std::string(a) + b + c + d).c_str());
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
        // Four centre colours, no diagonal: each blend names its pixels.
        {"four colours", Window(".... .WZ. .XB. ...."), {W, 0x7BEF, X, 0x780F}, {0xDDF7, 0x18E7, 0xD8E7, 0x1817},
         {W, 0x7BEF, 0xFBEF, 0x79EF}},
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

enum Corner { UL, UR, LL, LR };

// One term of one rule deciding one output pixel: `window` makes the term
// hold, and changing the one pixel at `at` to `to` makes it fail, all else
// equal. Windows are written "abcd eFGh iJKl mnop".
struct TermCase {
    const char* term;
    Corner corner;
    const char* window;
    uint16_t holds;
    char at, to;
    uint16_t fails;
};

// The positions that no rule of a scaler reads for each corner (UL, UR,
// LL, LR). Each case is also run with all of them in one colour, W, Z, X
// or B, which must change nothing: so a term added to a rule, comparing
// with a pixel the rule never reads, shows.
using Unread = std::array<const char*, 4>;

void ExpectEachTermDecides(Scaler scaler, const Unread& unread, const std::vector<TermCase>& cases) {
    static const char* const kCorners[] = {"UL", "UR", "LL", "LR"};
    for (const TermCase& c : cases) {
        SCOPED_TRACE(testing::Message() << kCorners[c.corner] << ": " << c.term << " in " << c.window);
        ASSERT_NE(c.holds, c.fails) << "the case must show the term";
        const char* at = std::strchr(kPositions, c.at);
        ASSERT_NE(at, nullptr);
        const int position = static_cast<int>(at - kPositions);
        ASSERT_EQ(std::strchr(unread[c.corner], c.at), nullptr) << "the term's pixel is read";
        for (char fill : {'.', 'W', 'Z', 'X', 'B'}) {
            std::vector<uint16_t> window = Window(c.window);
            if (fill != '.')
                for (const char* u = unread[c.corner]; *u; ++u) {
                    const int k = static_cast<int>(std::strchr(kPositions, *u) - kPositions);
                    window[k] = Colour(fill, k);
                }
            EXPECT_EQ(Block(scaler, window)[c.corner], c.holds) << "unread pixels " << fill;
            window[position] = Colour(c.to, position);
            EXPECT_EQ(Block(scaler, window)[c.corner], c.fails) << c.at << " = " << c.to << ", unread pixels " << fill;
        }
    }
}

// Blends of W, Z and X: avg2 and the 3:1 blend avg31(first, second).
constexpr uint16_t kWZ = 0x7BEF, kW3Z = 0xBDF7, kZ3W = 0x39E7;
constexpr uint16_t kZX = 0x7800, kZ3X = 0x3800, kWX = 0xFBEF, kW3X = 0xFDF7;

// The four vote pairs, each of F's colour (+1) and of G's colour (-1), with
// F = K = W, G = J = Z and every other ring pixel a colour of its own. A
// pair of F's colour is seen at corner `pro`, which shows `forF` (r = +1)
// or, the pair changed, `none` (r = 0); one of G's at `contra`, showing
// `forG` (r = -1) or `noneContra`.
std::vector<TermCase> VoteCases(Corner pro, uint16_t forF, Corner contra, uint16_t forG, uint16_t none,
                                uint16_t noneContra) {
    return {
        {"(e, b) both F", pro, ".W.. WWZ. .ZW. ....", forF, 'e', '.', none},
        {"(e, b) both G", contra, ".Z.. ZWZ. .ZW. ....", forG, 'b', '.', noneContra},
        {"(c, h) both F", pro, "..W. .WZW .ZW. ....", forF, 'c', '.', none},
        {"(c, h) both G", contra, "..Z. .WZZ .ZW. ....", forG, 'h', '.', noneContra},
        {"(i, n) both F", pro, ".... .WZ. WZW. .W..", forF, 'i', '.', none},
        {"(i, n) both G", contra, ".... .WZ. ZZW. .Z..", forG, 'n', '.', noneContra},
        {"(o, l) both F", pro, ".... .WZ. .ZWW ..W.", forF, 'o', '.', none},
        {"(o, l) both G", contra, ".... .WZ. .ZWZ ..Z.", forG, 'l', '.', noneContra},
    };
}

std::vector<TermCase> operator+(std::vector<TermCase> a, const std::vector<TermCase>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ScalerTest, EachTermOfSuper2xSaIDecides) {
    // The vote: r > 0 gives G (Z), r < 0 gives F (W), r = 0 avg2(F, G).
    const std::vector<TermCase> cases = VoteCases(UR, Z, UR, W, kWZ, kWZ) + std::vector<TermCase>{
        // The right column's cases; failing, they fall to the rules after.
        {"R1: G = J", UR, ".... .WZ. .ZX. ....", Z, 'J', 'X', kWZ},
        {"R1: F != K", UR, ".... .WZ. .ZX. ....", Z, 'K', 'W', kWZ},
        {"R2: F = K", UR, ".... .WZ. .XW. ....", W, 'K', 'X', kWZ},
        {"R2: G != J", UR, ".... .WZ. .XW. ....", W, 'J', 'Z', kWZ},
        // Neither diagonal: UR rule 1 gives avg31(G, F), rule 2 avg31(F, G).
        {"UR 1: G = K", UR, ".W.. .ZW. .XW. ....", kW3Z, 'K', 'X', kWZ},
        {"UR 1: G = b", UR, ".W.. .ZW. .XW. ....", kW3Z, 'b', '.', kWZ},
        {"UR 1: F != c", UR, ".W.. .ZW. .XW. ....", kW3Z, 'c', 'Z', kWZ},
        {"UR 1: G != a", UR, ".W.. .ZW. .XW. ....", kW3Z, 'a', 'W', kWZ},
        {"UR 2: F = J", UR, "..W. .WZ. .WX. ....", kW3Z, 'J', 'X', kWZ},
        {"UR 2: F = c", UR, "..W. .WZ. .WX. ....", kW3Z, 'c', '.', kWZ},
        {"UR 2: b != G", UR, "..W. .WZ. .WX. ....", kW3Z, 'b', 'Z', kWZ},
        {"UR 2: F != d", UR, "..W. .WZ. .WX. ....", kW3Z, 'd', 'W', kWZ},
        // LR rule 1 gives avg31(K, J), rule 2 avg31(J, K), else avg2(J, K).
        {"LR 1: G = K", LR, ".... .XW. .ZW. .W..", kW3Z, 'G', 'X', kWZ},
        {"LR 1: K = n", LR, ".... .XW. .ZW. .W..", kW3Z, 'n', '.', kWZ},
        {"LR 1: J != o", LR, ".... .XW. .ZW. .W..", kW3Z, 'o', 'Z', kWZ},
        {"LR 1: K != m", LR, ".... .XW. .ZW. .W..", kW3Z, 'm', 'W', kWZ},
        {"LR 2: F = J", LR, ".... .WX. .WZ. ..W.", kW3Z, 'F', 'X', kWZ},
        {"LR 2: J = o", LR, ".... .WX. .WZ. ..W.", kW3Z, 'o', '.', kWZ},
        {"LR 2: n != K", LR, ".... .WX. .WZ. ..W.", kW3Z, 'n', 'Z', kWZ},
        {"LR 2: J != p", LR, ".... .WX. .WZ. ..W.", kW3Z, 'p', 'W', kWZ},
        // The left column: avg2(F, J) by a rule, else J (LL) or F (UL).
        {"LL 1: F = K", LL, ".... WWX. .ZW. ....", kWZ, 'K', 'X', Z},
        {"LL 1: G != J", LL, ".... WWX. .ZW. ....", kWZ, 'G', 'Z', Z},
        {"LL 1: e = F", LL, ".... WWX. .ZW. ....", kWZ, 'e', '.', Z},
        {"LL 1: F != o", LL, ".... WWX. .ZW. ....", kWZ, 'o', 'W', Z},
        {"LL 2: F = i", LL, ".... .WW. WZX. ....", kWZ, 'i', '.', Z},
        {"LL 2: F = G", LL, ".... .WW. WZX. ....", kWZ, 'G', 'X', Z},
        {"LL 2: e != J", LL, ".... .WW. WZX. ....", kWZ, 'e', 'Z', Z},
        {"LL 2: F != m", LL, ".... .WW. WZX. ....", kWZ, 'm', 'W', Z},
        {"UL 1: G = J", UL, ".... .WZ. ZZX. ....", kWZ, 'G', 'X', W},
        {"UL 1: F != K", UL, ".... .WZ. ZZX. ....", kWZ, 'K', 'W', W},
        {"UL 1: i = J", UL, ".... .WZ. ZZX. ....", kWZ, 'i', '.', W},
        {"UL 1: J != c", UL, ".... .WZ. ZZX. ....", kWZ, 'c', 'Z', W},
        {"UL 2: J = e", UL, ".... ZWX. .ZZ. ....", kWZ, 'e', '.', W},
        {"UL 2: J = K", UL, ".... ZWX. .ZZ. ....", kWZ, 'K', 'X', W},
        {"UL 2: i != F", UL, ".... ZWX. .ZZ. ....", kWZ, 'i', 'W', W},
        {"UL 2: J != a", UL, ".... ZWX. .ZZ. ....", kWZ, 'a', 'Z', W},
    };
    ExpectEachTermDecides(Super2xSaI, {"bdhlmnop", "mp", "abcdhlnp", "ad"}, cases);
}

TEST_F(ScalerTest, EachTermOfSuperEagleDecides) {
    // The vote: r > 0 gives UL = avg2(F, G) where r = 0 gives F; r < 0
    // gives UR = LL = avg2(F, G) where r = 0 gives J.
    const std::vector<TermCase> cases = VoteCases(UL, kWZ, UR, kWZ, W, Z) + VoteCases(LR, kWZ, LL, kWZ, W, Z) +
                                        std::vector<TermCase>{
        // The four cases by the two diagonals.
        {"E1: G = J", UR, ".... .WZ. .ZX. ....", Z, 'J', 'X', 0x38E3},  // E2: avg611(Z; W, X)
        {"E1: F != K", UL, ".... .WZ. .ZX. ....", kWZ, 'K', 'W', W},    // E4, r = 0
        {"E3: F = K", UL, ".... .WZ. .XW. ....", W, 'K', 'X', 0xDDF7},  // E2: avg611(W; X, Z)
        {"E3: G != J", UR, ".... .WZ. .XW. ....", kWZ, 'J', 'Z', Z},    // E4, r = 0
        // Either term of each "or" gives the 3:1 blend alone.
        {"E1 UL: i = J", UL, ".... .WZ. ZZX. ....", kZ3W, 'i', '.', kWZ},
        {"E1 UL: G = c", UL, "..Z. .WZ. .ZX. ....", kZ3W, 'c', '.', kWZ},
        {"E1 LR: G = h", LR, ".... .WZZ .ZX. ....", kZ3X, 'h', '.', kZX},
        {"E1 LR: J = n", LR, ".... .WZ. .ZX. .Z..", kZ3X, 'n', '.', kZX},
        // F = G = J but not K: no flat centre, LR still blends J and K.
        {"E1 LR: G = h, F = G", LR, ".... .WWW .WZ. ....", kW3Z, 'h', '.', kWZ},
        {"E1 LR: J = n, F = G", LR, ".... .WW. .WZ. .W..", kW3Z, 'n', '.', kWZ},
        {"E3 UR: b = F", UR, ".W.. .WZ. .XW. ....", kW3Z, 'b', '.', kWZ},
        {"E3 UR: K = l", UR, ".... .WZ. .XWW ....", kW3Z, 'l', '.', kWZ},
        {"E3 LL: K = o", LL, ".... .WZ. .XW. ..W.", kW3X, 'o', '.', kWX},
        {"E3 LL: e = F", LL, ".... WWZ. .XW. ....", kW3X, 'e', '.', kWX},
    };
    // SuperEagle never reads the corners a, d, m and p.
    ExpectEachTermDecides(SuperEagle, {"admp", "admp", "admp", "admp"}, cases);
}

TEST_F(ScalerTest, EachTermOf2xSaIDecides) {
    // Both diagonals: LR by the vote, r = 0 giving avg4(F, G, J, K).
    const std::vector<TermCase> cases = VoteCases(LR, Z, LR, W, kWZ, kWZ) + std::vector<TermCase>{
        {"T1: F = K", LR, ".... .WZ. .XW. ....", W, 'K', 'X', 0xB9E7},  // T4: avg4(W, Z, X, X)
        {"T1: G != J", LR, ".... .WZ. .XW. ....", W, 'J', 'Z', kWZ},    // T3, r = 0
        {"T2: G = J", LR, ".... .WZ. .ZX. ....", Z, 'J', 'X', 0xB9E7},
        {"T2: F != K", LR, ".... .WZ. .ZX. ....", Z, 'K', 'W', kWZ},
        // Main diagonal: F by either clause, else avg2(F, G) or avg2(F, J).
        {"T1 UR: F = b", UR, ".W.. .WZ. .XWZ ....", W, 'b', '.', kWZ},
        {"T1 UR: G = l", UR, ".W.. .WZ. .XWZ ....", W, 'l', '.', kWZ},
        {"T1 UR: F = J", UR, "..WZ .WZ. .WW. ....", W, 'J', 'X', kWZ},
        {"T1 UR: F = c", UR, "..WZ .WZ. .WW. ....", W, 'c', '.', kWZ},
        {"T1 UR: G != b", UR, "..WZ .WZ. .WW. ....", W, 'b', 'Z', kWZ},
        {"T1 UR: G = d", UR, "..WZ .WZ. .WW. ....", W, 'd', '.', kWZ},
        {"T1 LL: F = e", LL, ".... WWX. .ZW. ..Z.", W, 'e', '.', kWZ},
        {"T1 LL: J = o", LL, ".... WWX. .ZW. ..Z.", W, 'o', '.', kWZ},
        {"T1 LL: F = G", LL, ".... .WW. WZW. Z...", W, 'G', 'X', kWZ},
        {"T1 LL: F = i", LL, ".... .WW. WZW. Z...", W, 'i', '.', kWZ},
        {"T1 LL: J != e", LL, ".... .WW. WZW. Z...", W, 'e', 'Z', kWZ},
        {"T1 LL: J = m", LL, ".... .WW. WZW. Z...", W, 'm', '.', kWZ},
        // Anti-diagonal: G (UR) or J (LL) by either clause.
        {"T2 UR: G = c", UR, "..Z. .WZ. WZX. ....", Z, 'c', '.', kWZ},
        {"T2 UR: F = i", UR, "..Z. .WZ. WZX. ....", Z, 'i', '.', kWZ},
        {"T2 UR: G = b", UR, "WZ.. .WZ. .ZZ. ....", Z, 'b', '.', kWZ},
        {"T2 UR: G = K", UR, "WZ.. .WZ. .ZZ. ....", Z, 'K', 'X', kWZ},
        {"T2 UR: F != c", UR, "WZ.. .WZ. .ZZ. ....", Z, 'c', 'W', kWZ},
        {"T2 UR: F = a", UR, "WZ.. .WZ. .ZZ. ....", Z, 'a', '.', kWZ},
        {"T2 LL: J = i", LL, "..W. .WZ. ZZX. ....", Z, 'i', '.', kWZ},
        {"T2 LL: F = c", LL, "..W. .WZ. ZZX. ....", Z, 'c', '.', kWZ},
        {"T2 LL: J = e", LL, "W... ZWZ. .ZZ. ....", Z, 'e', '.', kWZ},
        {"T2 LL: J = K", LL, "W... ZWZ. .ZZ. ....", Z, 'K', 'X', kWZ},
        {"T2 LL: F != i", LL, "W... ZWZ. .ZZ. ....", Z, 'i', 'W', kWZ},
        {"T2 LL: F = a", LL, "W... ZWZ. .ZZ. ....", Z, 'a', '.', kWZ},
        // Neither diagonal: rule 1 gives F, rule 2 G (UR) or J (LL).
        {"T4 UR 1: F = J", UR, "..WZ .WZ. .WX. ....", W, 'J', 'X', kWZ},
        {"T4 UR 1: F = c", UR, "..WZ .WZ. .WX. ....", W, 'c', '.', kWZ},
        {"T4 UR 1: G != b", UR, "..WZ .WZ. .WX. ....", W, 'b', 'Z', kWZ},
        {"T4 UR 1: G = d", UR, "..WZ .WZ. .WX. ....", W, 'd', '.', kWZ},
        {"T4 UR 2: G = b", UR, "WZ.. .WZ. .XZ. ....", Z, 'b', '.', kWZ},
        {"T4 UR 2: G = K", UR, "WZ.. .WZ. .XZ. ....", Z, 'K', 'X', kWZ},
        {"T4 UR 2: F != c", UR, "WZ.. .WZ. .XZ. ....", Z, 'c', 'W', kWZ},
        {"T4 UR 2: F = a", UR, "WZ.. .WZ. .XZ. ....", Z, 'a', '.', kWZ},
        {"T4 LL 1: F = G", LL, ".... .WW. WZX. Z...", W, 'G', 'X', kWZ},
        {"T4 LL 1: F = i", LL, ".... .WW. WZX. Z...", W, 'i', '.', kWZ},
        {"T4 LL 1: J != e", LL, ".... .WW. WZX. Z...", W, 'e', 'Z', kWZ},
        {"T4 LL 1: J = m", LL, ".... .WW. WZX. Z...", W, 'm', '.', kWZ},
        {"T4 LL 2: J = e", LL, "W... ZWX. .ZZ. ....", Z, 'e', '.', kWZ},
        {"T4 LL 2: J = K", LL, "W... ZWX. .ZZ. ....", Z, 'K', 'X', kWZ},
        {"T4 LL 2: F != i", LL, "W... ZWX. .ZZ. ....", Z, 'i', 'W', kWZ},
        {"T4 LL 2: F = a", LL, "W... ZWX. .ZZ. ....", Z, 'a', '.', kWZ},
    };
    ExpectEachTermDecides(TwoXSaI, {"", "ehmnop", "bdhlnp", "admp"}, cases);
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

        // x0 = floor((width - 512) / 2), y0 = floor((height - 448) / 2).
        const PlacementCase cases[] = {
            {512, 448, 0, 0},     {768, 672, 128, 112},   {769, 673, 128, 112}, {513, 449, 0, 0},
            {511, 447, -1, -1},   {320, 240, -96, -104},  {321, 241, -96, -104}, {322, 242, -95, -103},
            {100, 3, -206, -223}, {3, 5, -255, -222},     {2, 2, -255, -223},   {1, 1, -256, -224}};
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

// Each test of each slope rule of the any-size scaler decides: at (x, y),
// in 1/32 of a source pixel, `window` makes the rule give `holds`; moving x
// or y (`at` 'x' or 'y') to `to`, across the rule's line, or changing the
// pixel `at` to the colour `to` gives `fails`. The lines are f1 = x / 2 +
// 1/4 and f2 = y / 2 + 1/4; on the anti-diagonal the rules measure from the
// far side, 1 - x and 1 - y. F = K = W and G, J = Z, X on the main
// diagonal; G = J = Z and F, K = W, X on the anti-diagonal.
TEST_F(ScalerTest, EachSlopeRuleOfTheAnySizeScalerDecides) {
    struct Case {
        const char* term;
        const char* window;
        int x, y;
        uint16_t holds;
        char at;
        int to;
        uint16_t fails;
    };
    const Case cases[] = {
        {"main diagonal 1: y <= f1", ".... .WZ. .XWW ....", 8, 4, 0xBDF7, 'y', 13, 0xFEBA},
        {"main diagonal 1: y = f1 counts", ".... .WZ. .XWW ....", 8, 12, 0xFFFF, 'y', 13, 0xFEBA},
        {"main diagonal 1: F = l", ".... .WZ. .XWW ....", 8, 4, 0xBDF7, 'l', '.', 0xDEFB},
        {"main diagonal 1: F != b", ".... .WZ. .XWW ....", 8, 4, 0xBDF7, 'b', 'W', 0xDEFB},
        {"main diagonal 2: y >= f1", ".... WWZ. .XW. ....", 8, 20, 0xFDF7, 'y', 11, 0xFF3C},
        {"main diagonal 2: y = f1 counts", ".... WWZ. .XW. ....", 8, 12, 0xFFFF, 'y', 11, 0xFF3C},
        {"main diagonal 2: F = e", ".... WWZ. .XW. ....", 8, 20, 0xFDF7, 'e', '.', 0xFCF3},
        {"main diagonal 2: F != o", ".... WWZ. .XW. ....", 8, 20, 0xFDF7, 'o', 'W', 0xFCF3},
        {"main diagonal 3: x >= f2", ".W.. .WZ. .XW. ....", 20, 8, 0xBDF7, 'x', 10, 0xEF7D},
        {"main diagonal 3: x = f2 counts", ".W.. .WZ. .XW. ....", 12, 8, 0xFFFF, 'x', 11, 0xE73C},
        {"main diagonal 3: F = b", ".W.. .WZ. .XW. ....", 20, 8, 0xBDF7, 'b', '.', 0x9CF3},
        {"main diagonal 3: F != l", ".W.. .WZ. .XW. ....", 20, 8, 0xBDF7, 'l', 'W', 0x9CF3},
        {"main diagonal 4: x <= f2", ".... .WZ. .XW. ..W.", 4, 8, 0xFDF7, 'x', 14, 0xCE79},
        {"main diagonal 4: x = f2 counts", ".... .WZ. .XW. ..W.", 12, 8, 0xFFFF, 'x', 13, 0xD6BA},
        {"main diagonal 4: F = o", ".... .WZ. .XW. ..W.", 4, 8, 0xFDF7, 'o', '.', 0xFEFB},
        {"main diagonal 4: F != e", ".... .WZ. .XW. ..W.", 4, 8, 0xFDF7, 'e', 'W', 0xFEFB},
        {"anti-diagonal 1: 1 - y >= f1", ".... .WZ. ZZX. ....", 8, 4, 0x7BEF, 'y', 21, 0x10A2},
        {"anti-diagonal 1: 1 - y = f1 counts", ".... .WZ. ZZX. ....", 8, 20, 0x0000, 'y', 21, 0x10A2},
        {"anti-diagonal 1: G = i", ".... .WZ. ZZX. ....", 8, 4, 0x7BEF, 'i', '.', 0x9CF3},
        {"anti-diagonal 1: G != c", ".... .WZ. ZZX. ....", 8, 4, 0x7BEF, 'c', 'Z', 0x9CF3},
        {"anti-diagonal 2: 1 - y <= f1", ".... .WZZ .ZX. ....", 8, 28, 0x3800, 'y', 19, 0x2124},
        {"anti-diagonal 2: 1 - y = f1 counts", ".... .WZZ .ZX. ....", 8, 20, 0x0000, 'y', 19, 0x2124},
        {"anti-diagonal 2: G = h", ".... .WZZ .ZX. ....", 8, 28, 0x3800, 'h', '.', 0x1800},
        {"anti-diagonal 2: G != n", ".... .WZZ .ZX. ....", 8, 28, 0x3800, 'n', 'Z', 0x1800},
        {"anti-diagonal 3: 1 - x >= f2", "..Z. .WZ. .ZX. ....", 4, 8, 0x7BEF, 'x', 22, 0x0861},
        {"anti-diagonal 3: 1 - x = f2 counts", "..Z. .WZ. .ZX. ....", 20, 8, 0x0000, 'x', 21, 0x10A2},
        {"anti-diagonal 3: G = c", "..Z. .WZ. .ZX. ....", 4, 8, 0x7BEF, 'c', '.', 0x9CF3},
        {"anti-diagonal 3: G != i", "..Z. .WZ. .ZX. ....", 4, 8, 0x7BEF, 'i', 'Z', 0x9CF3},
        {"anti-diagonal 4: 1 - x <= f2", ".... .WZ. .ZX. .Z..", 28, 8, 0x3800, 'x', 10, 0x6B6D},
        {"anti-diagonal 4: 1 - x = f2 counts", ".... .WZ. .ZX. .Z..", 20, 8, 0x0000, 'x', 19, 0x2124},
        {"anti-diagonal 4: G = n", ".... .WZ. .ZX. .Z..", 28, 8, 0x3800, 'n', '.', 0x1800},
        {"anti-diagonal 4: G != h", ".... .WZ. .ZX. .Z..", 28, 8, 0x3800, 'h', 'Z', 0x1800},
    };
    // A 2 x 2 picture to 33 x 33: the steps are 1/32 of a pixel exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.term << " in " << c.window << " at (" << c.x << ", " << c.y << ")");
        ASSERT_NE(c.holds, c.fails) << "the case must show the test";
        std::vector<uint16_t> window = Window(c.window);
        EXPECT_EQ(ScaledAt(window, 33, 33, c.x, c.y), c.holds);
        int x = c.x, y = c.y;
        if (c.at == 'x') {
            x = c.to;
        } else if (c.at == 'y') {
            y = c.to;
        } else {
            const int position = static_cast<int>(std::strchr(kPositions, c.at) - kPositions);
            window[position] = Colour(static_cast<char>(c.to), position);
        }
        EXPECT_EQ(ScaledAt(window, 33, 33, x, y), c.fails) << c.at << " = " << c.to;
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
