// Built without floating-point contraction: the truncations below depend on
// every operation being rounded on its own.
#include "host/color_table.h"

#include <cmath>

uint8_t g_paletteRgb[192];
uint16_t g_colorTable[512];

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

void BuildColorTable(int depth, int (*makeColor8)(void* user, int r, int g, int b), void* user) {
    const double k = 1.0 / 255.0;
    for (int e = 0; e < 8; ++e) {
        for (int n = 0; n < 64; ++n) {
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
            int red = Channel(r, kEmphasis[e][0]);
            int green = Channel(g, kEmphasis[e][1]);
            int blue = Channel(b, kEmphasis[e][2]);
            uint16_t entry;
            if (depth == 8)
                entry = static_cast<uint16_t>(makeColor8(user, red, green, blue) & 0xFF);
            else
                entry = static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
            g_colorTable[e * 64 + n] = entry;
        }
    }
}
