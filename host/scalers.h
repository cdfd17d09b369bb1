#pragma once
#include <cstdint>

struct HostBitmap;

// Colour masks of the 2xSaI family, each 16-bit mask held twice so that a
// word of two pixels can be masked at once. InitScalerMasks sets them.
extern uint32_t colorMask;         // clears each channel's lowest bit
extern uint32_t lowPixelMask;      // each channel's lowest bit
extern uint32_t quarterColorMask;  // clears each channel's two lowest bits
extern uint32_t quarterLowMask;    // each channel's two lowest bits
extern uint32_t redBlueMask;       // red and blue of one pixel (any-size scaler)
extern uint32_t greenMask;         // green of one pixel (any-size scaler)

// format 565 or 555 sets the masks and returns 1; anything else changes
// nothing and returns 0.
int InitScalerMasks(int format);

// The doublers: `source` is the first pixel of the first picture row and
// `sourcePitch` the distance between rows in bytes; the picture is `width` x
// `height` 16-bit pixels. The reads reach one row above, two below, one
// column left and two right of the picture, so the caller's buffer must
// hold that margin. The doubled picture is centred in `target` (a 16-bit
// bitmap) and clipped to it; nothing outside it is written.
void Super2xSaI(const uint8_t* source, int sourcePitch, HostBitmap* target, int width, int height);
void SuperEagle(const uint8_t* source, int sourcePitch, HostBitmap* target, int width, int height);
void TwoXSaI(const uint8_t* source, int sourcePitch, HostBitmap* target, int width, int height);

// 2xSaI to the target's own size. Needs a picture and a target of at least
// 2 x 2 pixels (otherwise nothing is written), and a picture of at most
// 32768 pixels a side. The target's last column (or row) stays unwritten
// when the step divides the picture evenly.
void Scale2xSaI(const uint8_t* source, int sourcePitch, HostBitmap* target, int width, int height);

// The averages on 16-bit pixels with the current masks.
uint32_t Average2(uint32_t a, uint32_t b);
uint32_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
