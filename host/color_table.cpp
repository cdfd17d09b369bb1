// Built without floating-point contraction: the truncations below depend on
// every operation being rounded on its own.
#include "host/color_table.h"

#include <cmath>

uint8_t g_paletteRgb[192];
uint16_t g_colorTable[512];
ScreenPalette g_screenPalette;

namespace {

const double kEmphasis[8][3] = {
    {1.0, 1.0, 1.0},         {1.239, 0.915, 0.743}, {0.794, 1.086, 0.882},
    {1.019, 0.98, 0.653},    {0.905, 1.026, 1.277}, {1.023, 0.908, 0.979},
    {0.741, 0.987, 1.001},   {0.75, 0.75, 0.75},
};

int Channel(double c, double factor) {
    double x = (c * factor) * 255.0;
    if (x < 0) x = 0;
    if (x > 255) x = 255;
    return static_cast<int>(x);
}

// The 6-bit level that shows nearest to an 8-bit one.
uint8_t Level6(int level) { return static_cast<uint8_t>((level * 63 + 127) / 255); }

constexpr int kScreenRowZero = 1;  // the screen index of row 0's entry 0

// Black first: the library clears the screen to index 0 whenever it sets a
// mode, and what no picture covers must stay black. Then row 0 of the table,
// and the fixed colours that serve the other rows: the cube, whose black is
// index 0 already, and the greys between its black and white.
void BuildScreenPalette(const int (*rgb)[3]) {
    g_screenPalette.rgb[0][0] = g_screenPalette.rgb[0][1] = g_screenPalette.rgb[0][2] = 0;
    for (int n = 0; n < 64; ++n)
        for (int c = 0; c < 3; ++c) g_screenPalette.rgb[kScreenRowZero + n][c] = Level6(rgb[n][c]);
    int i = kScreenRowZero + 64;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 5; ++b) {
                if (r == 0 && g == 0 && b == 0) continue;
                g_screenPalette.rgb[i][0] = static_cast<uint8_t>((r * 63 + 2) / 5);
                g_screenPalette.rgb[i][1] = static_cast<uint8_t>((g * 63 + 2) / 5);
                g_screenPalette.rgb[i][2] = static_cast<uint8_t>((b * 63 + 2) / 4);
                ++i;
            }
    for (int k = 1; i < 256; ++i, ++k)
        g_screenPalette.rgb[i][0] = g_screenPalette.rgb[i][1] = g_screenPalette.rgb[i][2] =
            static_cast<uint8_t>((k * 63 + 6) / 13);
}

// The first of the shown colours at the least distance from a colour.
int Nearest(const int (*shown)[3], const int* colour) {
    int best = 0, bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        const int dr = shown[i][0] - colour[0], dg = shown[i][1] - colour[1], db = shown[i][2] - colour[2];
        const int d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

void RgbToHsv(double r, double g, double b, double* h, double* s, double* v) {
    double mx = std::fmax(r, std::fmax(g, b));
    double mn = std::fmin(r, std::fmin(g, b));
    *v = mx;
    if (mx == 0) {
        *s = 0;
        *h = -1;
        return;
    }
    double d = mx - mn;
    *s = d / mx;
    if (d == 0) {
        // A grey: the hue has no meaning and HsvToRgb ignores it.
        *h = 0;
        return;
    }
    double hue;
    if (r == mx)
        hue = (g - b) / d;
    else if (g == mx)
        hue = (b - r) / d + 2;
    else
        hue = (r - g) / d + 4;
    hue = hue * 60;
    if (hue < 0) hue += 360;
    *h = hue;
}

void HsvToRgb(double h, double s, double v, double* r, double* g, double* b) {
    if (s == 0) {
        *r = *g = *b = v;
        return;
    }
    double hh = h * (1.0 / 60.0);
    double i = std::floor(hh);
    double f = hh - i;
    double p = v * (1 - s);
    double q = v * (1 - s * f);
    double t = v * (1 - s * (1 - f));
    switch (static_cast<int>(i)) {
    case 0: *r = v; *g = t; *b = p; break;
    case 1: *r = q; *g = v; *b = p; break;
    case 2: *r = p; *g = v; *b = t; break;
    case 3: *r = p; *g = q; *b = v; break;
    case 4: *r = t; *g = p; *b = v; break;
    default: *r = v; *g = p; *b = q; break;
    }
}

void EntryColour(int e, int n, int* red, int* green, int* blue) {
    const double k = 1.0 / 255.0;
    double r = g_paletteRgb[3 * n] * k;
    double g = g_paletteRgb[3 * n + 1] * k;
    double b = g_paletteRgb[3 * n + 2] * k;
    double h, s, v;
    RgbToHsv(r, g, b, &h, &s, &v);
    if (h >= 360)
        h -= 360;
    else if (h < 0)
        h += 360;
    HsvToRgb(h, s, v, &r, &g, &b);
    *red = Channel(r, kEmphasis[e][0]);
    *green = Channel(g, kEmphasis[e][1]);
    *blue = Channel(b, kEmphasis[e][2]);
}

void BuildColorTable(int depth) {
    int rgb[512][3];
    for (int e = 0; e < 8; ++e)
        for (int n = 0; n < 64; ++n) EntryColour(e, n, &rgb[e * 64 + n][0], &rgb[e * 64 + n][1], &rgb[e * 64 + n][2]);
    if (depth != 8) {
        for (int i = 0; i < 512; ++i)
            g_colorTable[i] = static_cast<uint16_t>((rgb[i][0] >> 3) << 11 | (rgb[i][1] >> 2) << 5 | (rgb[i][2] >> 3));
        return;
    }
    BuildScreenPalette(rgb);
    int shown[256][3];
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) shown[i][c] = ShownLevel(g_screenPalette.rgb[i][c]);
    for (int i = 0; i < 512; ++i) g_colorTable[i] = static_cast<uint16_t>(Nearest(shown, rgb[i]));
}
