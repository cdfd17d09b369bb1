#pragma once
#include <cstdint>

#include "host/host.h"

// The palette file's 64 colours (red, green, blue) and the colour table: 8
// rows, one per setting of the emphasis bits, of 64 screen pixel values.
extern uint8_t g_paletteRgb[192];
extern uint16_t g_colorTable[512];
// The 8-bit screen's colours that the table indexes at 8 bits: 0 is black,
// 1-64 emphasis row 0, 65-243 the rest of a 6 x 6 x 5 colour cube (red,
// green, blue; blue fastest) whose black is 0, 244-255 greys.
extern ScreenPalette g_screenPalette;

void RgbToHsv(double r, double g, double b, double* h, double* s, double* v);
void HsvToRgb(double h, double s, double v, double* r, double* g, double* b);

// The 8-bit channels of entry n of emphasis row e, from g_paletteRgb.
void EntryColour(int e, int n, int* r, int* g, int* b);

// Rebuilds g_colorTable in place from g_paletteRgb. At 16 bits an entry is
// 5-6-5 RGB; at 8 bits g_screenPalette is built too, and each entry is the
// index of the screen colour nearest to it (plain RGB distance, as shown).
void BuildColorTable(int depth);

// The 8-bit channels of one table entry at 16 bits per pixel.
inline void Rgb565(uint16_t c, int* r, int* g, int* b) {
    *r = (c >> 11) << 3 | (c >> 13);
    *g = ((c >> 5) & 63) << 2 | ((c >> 9) & 3);
    *b = (c & 31) << 3 | ((c >> 2) & 7);
}
