// The picture of a headless run as RGB bytes.
#include "tools/headless_picture.h"

#include <cstdint>
#include <vector>

#include "host/color_table.h"
#include "host/headless_host.h"
#include "host/host.h"

namespace {

// Rows top..top+height-1, columns 0..width-1 of a bitmap as RGB bytes: an
// 8-bit pixel through the host's palette, else Rgb565.
std::vector<uint8_t> RegionToRgb(const HostBitmap& bitmap, int top, int width, int height,
                                 const HeadlessHost* host) {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    for (int y = top; y < top + height; ++y) {
        const uint8_t* row = bitmap.pixels + y * bitmap.pitch;
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            if (bitmap.depth == 8)
                host->PaletteColor(row[x], &r, &g, &b);
            else
                Rgb565(reinterpret_cast<const uint16_t*>(row)[x], &r, &g, &b);
            rgb.push_back(static_cast<uint8_t>(r));
            rgb.push_back(static_cast<uint8_t>(g));
            rgb.push_back(static_cast<uint8_t>(b));
        }
    }
    return rgb;
}

}  // namespace

std::vector<uint8_t> FrameToRgb(const HostBitmap& frame, const HeadlessHost& host) {
    return RegionToRgb(frame, 8, 256, 224, &host);
}

std::vector<uint8_t> BitmapToRgb(const HostBitmap& bitmap) {
    if (bitmap.depth != 16) return {};
    return RegionToRgb(bitmap, 0, bitmap.width, bitmap.height, nullptr);
}
