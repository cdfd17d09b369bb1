#pragma once
// The picture of a headless run as RGB bytes.
#include <cstdint>
#include <vector>

struct HostBitmap;
class HeadlessHost;

// The shown 256 x 224 part of a frame bitmap as RGB bytes.
std::vector<uint8_t> FrameToRgb(const HostBitmap& frame, const HeadlessHost& host);
// A whole 16-bit bitmap (the filter target) as RGB bytes.
std::vector<uint8_t> BitmapToRgb(const HostBitmap& bitmap);
