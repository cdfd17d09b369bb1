/*
 * Builds a PNG in memory from 8-bit RGB rows and writes it in one go through WriteInPlace. Each
 * row gets a leading filter byte of 0, zlib deflates the rows, and the result is wrapped in IHDR,
 * IDAT and IEND chunks, each framed by its length and CRC-32.
 */
#include "tools/png_writer.h"

#include <zlib.h>

#include "tools/in_place_file.h"

namespace {

// Most significant byte first, the order PNG uses for lengths and CRCs.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, so it starts at `start`.
    uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    Put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    // A 256 x 224 picture, for example, must be exactly 172032 bytes.
    if (rgb.size() != static_cast<size_t>(width) * height * 3)
        return fail("the picture is not " + std::to_string(width) + " x " + std::to_string(height));
    std::vector<uint8_t> raw;
    // Each row is width * 3 bytes plus its filter byte: 769 bytes for a 256-wide row.
    raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), rgb.begin() + static_cast<long>(y) * width * 3,
                   rgb.begin() + static_cast<long>(y + 1) * width * 3);
    }
    // compressBound is the worst case; packedSize is cut to the real size after compress2.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return fail("the picture could not be compressed");
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, static_cast<uint32_t>(width));
    Put32(ihdr, static_cast<uint32_t>(height));
    // Bit depth 8, colour type 2 (RGB), then the default compression and filter methods and no
    // interlace.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});
    const std::string why = WriteInPlace(path, png.data(), png.size());
    // When the write fails, fail keeps its reason and gives false.
    return why.empty() || fail(why);
}
