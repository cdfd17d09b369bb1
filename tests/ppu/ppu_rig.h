#pragma once
// A machine whose program only loops, with a picture unit whose state the
// tests set directly, and an independent model of what the screen shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/host.h"
#include "ppu/ppu.h"
#include "tests/support/images.h"
#include "tests/support/test_machine.h"
#include "tools/png_writer.h"

// A distinct pixel value for each (emphasis row, palette value): the low byte
// differs for rows 0-3, so 8-bit frames tell the entries apart too.
inline uint16_t TestColour(int row, int value) { return static_cast<uint16_t>(0x1200 + row * 64 + value); }

inline void FillTestColourTable() {
    for (int e = 0; e < 8; ++e)
        for (int n = 0; n < 64; ++n) g_colorTable[e * 64 + n] = TestColour(e, n);
}

// 8 x 8 pixel values 0-3 of one tile, row-major.
using TilePixels = std::vector<uint8_t>;

class PpuRig {
public:
    // depth 8 or 16; chrPages 0 gives pattern RAM; accurate picks the
    // accurate engine.
    explicit PpuRig(int depth = 8, int chrPages = 0, uint8_t flags6 = 0x08, bool accurate = false) {
        {
            SettingsAccess s;
            s.Write(keys::kColorDepth, depth == 16 ? 1 : 0);
            s.Write(keys::kFilter, 0);
            s.Write(keys::kAccuracy, accurate);
        }
        TestImage image(1, chrPages, flags6);
        image.Put(0x8000, {0x4C, 0x00, 0x80});  // JMP $8000
        image.SetVectors(0x8000, 0x8000, 0x8000);
        built = t.Build(image);
        ppu = t.machine.o_ppu;
        FillTestColourTable();
        ppu->frame = t.machine.o_graphics->frame;
    }
    ~PpuRig() {
        SettingsAccess s;
        s.Write(keys::kAccuracy, false);
    }

    // Pattern-RAM tile `tile` of table `table` (0 or 1) from pixel values.
    void SetTile(int table, int tile, const TilePixels& px) {
        for (int r = 0; r < 8; ++r) {
            uint8_t lo = 0, hi = 0;
            for (int p = 0; p < 8; ++p) {
                uint8_t v = px[r * 8 + p];
                lo |= static_cast<uint8_t>((v & 1) << (7 - p));
                hi |= static_cast<uint8_t>(((v >> 1) & 1) << (7 - p));
            }
            uint16_t a = static_cast<uint16_t>(table * 0x1000 + tile * 16 + r);
            ppu->WritePattern(a, lo);
            ppu->WritePattern(static_cast<uint16_t>(a + 8), hi);
        }
    }

    uint16_t Pixel(int x, int y) const {
        const HostBitmap& f = *ppu->frame;
        const uint8_t* row = f.pixels + y * f.pitch;
        return f.depth == 8 ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
    }
    // The value a colour-table entry takes in this frame's pixels.
    uint16_t Shown(uint16_t entry) const { return ppu->frame->depth == 8 ? (entry & 0xFF) : entry; }
    uint16_t Colour(int paletteByte) const {
        return Shown(ppu->colorTable[(paletteByte & 0x3F) & ppu->greyMask]);
    }

    void ClearLine(int y, uint16_t value) {
        for (int x = 0; x < 264; ++x) {
            HostBitmap& f = *ppu->frame;
            uint8_t* row = f.pixels + y * f.pitch;
            if (f.depth == 8)
                row[x] = static_cast<uint8_t>(value);
            else
                reinterpret_cast<uint16_t*>(row)[x] = value;
        }
    }

    // Writes the shown part of the frame as a grey-coded PNG for a person to
    // look at; values are spread so neighbouring entries differ visibly.
    static void WriteValuesPng(const std::string& path, const std::vector<uint16_t>& values, int width,
                               int height) {
        std::vector<uint8_t> rgb;
        rgb.reserve(values.size() * 3);
        for (uint16_t v : values) {
            rgb.push_back(static_cast<uint8_t>(v * 37));
            rgb.push_back(static_cast<uint8_t>(v * 91));
            rgb.push_back(static_cast<uint8_t>(v * 53));
        }
        WritePng(path, width, height, rgb);
    }

    TestMachine t;
    Ppu* ppu = nullptr;
    bool built = false;
};

// Where failing frame tests leave their pictures.
inline std::string FailurePngPath(const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(ZELMO_TEST_OUTPUT_DIR, ec);
    return std::string(ZELMO_TEST_OUTPUT_DIR) + "/" + name + ".png";
}
