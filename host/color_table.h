#pragma once
#include <cstdint>

// The palette file's 64 colours (red, green, blue) and the colour table: 8
// rows, one per setting of the emphasis bits, of 64 screen pixel values.
extern uint8_t g_paletteRgb[192];
extern uint16_t g_colorTable[512];

void RgbToHsv(double r, double g, double b, double* h, double* s, double* v);
void HsvToRgb(double h, double s, double v, double* r, double* g, double* b);

// Rebuilds g_colorTable in place from g_paletteRgb. At 16 bits an entry is
// 5-6-5 RGB; at 8 bits it is makeColor8's palette index.
void BuildColorTable(int depth, int (*makeColor8)(void* user, int r, int g, int b), void* user);

// The 8-bit channels of one table entry at 16 bits per pixel.
inline void Rgb565(uint16_t c, int* r, int* g, int* b) {
    *r = (c >> 11) << 3 | (c >> 13);
    *g = ((c >> 5) & 63) << 2 | ((c >> 9) & 3);
    *b = (c & 31) << 3 | ((c >> 2) & 7);
}
