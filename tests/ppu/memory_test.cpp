// Pattern layouts, pattern banks, nametable mirroring and the two
// save-state sections of the picture unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/state_stream.h"
#include "tests/ppu/ppu_rig.h"
#include "tests/support/images.h"
#include "tests/support/test_machine.h"

namespace {

const uint8_t kTile[16] = {0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F, 0xAA, 0x55,
                           0xFF, 0x00, 0xC3, 0x3C, 0x01, 0x80, 0x7E, 0x99};

}  // namespace

TEST(PatternLayouts, ATileRoundTripsInBothLayouts) {
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate ? "raw layout" : "interleaved layout");
        PpuRig rig;
        Ppu& ppu = *rig.ppu;
        ppu.accuracy = accurate;
        const uint16_t base = 0x1230;
        for (int i = 0; i < 16; ++i) ppu.WritePattern(static_cast<uint16_t>(base + i), kTile[i]);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(ppu.ReadPattern(static_cast<uint16_t>(base + i)), kTile[i]) << i;
        for (int r = 0; r < 8; ++r) {
            const uint8_t* row = ppu.vram.data + base + (accurate ? r : 2 * r);
            if (accurate) {
                EXPECT_EQ(row[0], kTile[r]);
                EXPECT_EQ(row[8], kTile[8 + r]);
                continue;
            }
            // Pixel p: high plane in bit 15 - 2p, low plane in bit 14 - 2p.
            uint16_t word = static_cast<uint16_t>(row[0] | row[1] << 8);
            for (int p = 0; p < 8; ++p) {
                EXPECT_EQ((word >> (15 - 2 * p)) & 1, (kTile[8 + r] >> (7 - p)) & 1) << "row " << r << " pixel " << p;
                EXPECT_EQ((word >> (14 - 2 * p)) & 1, (kTile[r] >> (7 - p)) & 1) << "row " << r << " pixel " << p;
            }
        }
        // A write of one plane keeps the other.
        ppu.WritePattern(static_cast<uint16_t>(base + 3), 0x00);
        EXPECT_EQ(ppu.ReadPattern(static_cast<uint16_t>(base + 11)), kTile[11]);
        EXPECT_EQ(ppu.ReadPattern(static_cast<uint16_t>(base + 3)), 0x00);
    }
}

TEST(PatternLayouts, PatternRomIsInterleavedAndWritesMakeAnAlterableCopy) {
    // The pattern loop below fills 16384 bytes, all of which the reads after the build draw from.
    TestImage image(1, 2);
    // The bytes 4C 00 80 are a 6502 absolute jump to $8000 itself, so the program only loops while
    // the test works on the picture unit.
    image.Put(0x8000, {0x4C, 0x00, 0x80});
    image.SetVectors(0x8000, 0x8000, 0x8000);
    // Adding i >> 8 to i * 7 makes each 256-byte stretch differ, so a read from the wrong page or
    // bank shows up.
    for (uint32_t i = 0; i < 16384; ++i) *image.Pattern(i) = static_cast<uint8_t>(i * 7 + (i >> 8));
    TestMachine t;
    ASSERT_TRUE(t.Build(image));
    Ppu& ppu = *t.machine.o_ppu;
    // Gives the byte the image holds at a pattern offset, by the same formula as the fill loop.
    auto rom = [&](uint32_t offset) { return static_cast<uint8_t>(offset * 7 + (offset >> 8)); };
    // These addresses cover the first and last bytes, both planes of a row (0x0000 and 0x0008) and
    // both 4 KB halves, so the interleaved ROM must read back in raw order.
    for (uint16_t a : {0x0000, 0x0001, 0x0008, 0x0F37, 0x1FFF})
        EXPECT_EQ(ppu.ReadPattern(a), rom(a)) << std::hex << a;
    EXPECT_EQ(ppu.chrRomMapped, 1);

    // A write to mapped ROM turns chrRomMapped off and makes a copy that can be altered. ROM bytes
    // the write did not touch read back unchanged.
    ppu.WritePattern(0x0123, 0xEE);
    EXPECT_EQ(ppu.chrRomMapped, 0);
    EXPECT_EQ(ppu.ReadPattern(0x0123), 0xEE);
    // 0x012B is 0x0123 + 8, the high plane of the same row, which shares the written interleaved
    // word.
    EXPECT_EQ(ppu.ReadPattern(0x012B), rom(0x012B));  // other plane of the row
    EXPECT_EQ(ppu.ReadPattern(0x1F00), rom(0x1F00));
    // Each write to unmapped ROM takes a new copy from ROM, so the 0xEE at 0x0123 is lost and the
    // ROM byte returns.
    ppu.WritePattern(0x0456, 0x11);  // the copy is taken afresh
    EXPECT_EQ(ppu.ReadPattern(0x0123), rom(0x0123));
    EXPECT_EQ(ppu.ReadPattern(0x0456), 0x11);

    // The copy follows the banks in view.
    ppu.MapChr(0x0000, 1, 0x2000);
    EXPECT_EQ(ppu.chrRomMapped, 1);
    EXPECT_EQ(ppu.ReadPattern(0x0010), rom(0x2010));
    // The copy made by this write comes from the banks now in view, so 0x0010 still reads ROM
    // offset 0x2010.
    ppu.WritePattern(0x0000, 0x42);
    EXPECT_EQ(ppu.ReadPattern(0x0010), rom(0x2010));
    EXPECT_EQ(ppu.ReadPattern(0x0000), 0x42);
}

TEST(PatternBanks, MapChrPointsPagesAndWrapsBanks) {
    struct Case {
        uint16_t address, bank;
        uint32_t size;
        std::vector<std::pair<int, uint32_t>> pages;  // page, expected chrRom offset
        // The page numbers expected in 1 KB units. They keep the bank before it wraps.
        std::vector<uint16_t> numbers;
    };
    // 32 KB of pattern ROM.
    const Case cases[] = {
        {0x1000, 3, 0x1000, {{4, 0x3000}, {5, 0x3400}, {6, 0x3800}, {7, 0x3C00}}, {12, 13, 14, 15}},
        {0x0000, 9, 0x1000, {{0, 0x1000}, {3, 0x1C00}}, {36, 37, 38, 39}},  // bank 9 wraps to 1
        {0x0400, 33, 0x0400, {{1, 0x0400}}, {33}},
        {0x0800, 5, 0x0800, {{2, 0x2800}, {3, 0x2C00}}, {10, 11}},
        {0x0000, 7, 0x2000, {{0, 0x6000}, {7, 0x7C00}}, {56, 57, 58, 59, 60, 61, 62, 63}},
    };
    // With 32 KB of ROM, bank 9 of size 0x1000 wraps to bank 1 (offset 0x1000), but its page
    // numbers stay 9 * 4 = 36 to 39. Bank 33 of size 0x400 wraps to offset 0x400 but keeps the
    // number 33.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " bank " << c.bank << " size " << c.size);
        TestImage image(1, 4);
        image.SetVectors(0x8000, 0x8000, 0x8000);
        TestMachine t;
        ASSERT_TRUE(t.Build(image));
        Ppu& ppu = *t.machine.o_ppu;
        // The log is cleared after the build, so the trace text below holds only the line that
        // MapChr writes.
        t.log.text.clear();
        Cpu2A03::SetTracing(1);
        ppu.MapChr(c.address, c.bank, c.size);
        Cpu2A03::SetTracing(0);
        char line[64];
        // Only the low byte of the bank goes into the trace line, so bank 33 prints as $21.
        std::snprintf(line, sizeof line, "PPU: Page $%02x swapped at $%04x\r\n", c.bank & 0xFF, c.address);
        EXPECT_EQ(t.log.text, line);
        for (const auto& [page, offset] : c.pages) EXPECT_EQ(ppu.chrPages[page], ppu.chrRom.data + offset) << page;
        for (size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(ppu.chrPageNumbers[(c.address >> 10) + i], c.numbers[i]);
        // The pages outside the mapped range are left alone.
        int first = c.address >> 10, last = first + static_cast<int>(c.size >> 10);
        // The build leaves page p at ROM offset p * 1024, and pages that MapChr did not touch must
        // keep that.
        for (int p = 0; p < 8; ++p)
            if (p < first || p >= last) {
                EXPECT_EQ(ppu.chrPages[p], ppu.chrRom.data + p * 1024) << p;
            }
    }
}

// A default rig has pattern RAM, so bank switches change nothing, and they log nothing even with
// tracing on.
TEST(PatternBanks, PatternRamCartridgesIgnoreBankSwitches) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    rig.t.log.text.clear();
    Cpu2A03::SetTracing(1);
    ppu.MapChr(0x1000, 3, 0x1000);
    uint8_t* pages[4] = {};
    // The caller's page array must stay all null.
    ppu.MapChrPages(pages, 0x0000, 1, 0x1000);
    Cpu2A03::SetTracing(0);
    EXPECT_EQ(rig.t.log.text, "");
    EXPECT_EQ(ppu.chrRomMapped, 0);
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(ppu.chrPages[p], ppu.vram.data + p * 1024);
        EXPECT_EQ(ppu.chrPageNumbers[p], p);
    }
    for (uint8_t* p : pages) EXPECT_EQ(p, nullptr);
}

TEST(Nametables, MirroringCodesAliasTheRightTables) {
    // For each code, the RAM table (0-3) that $2000, $2400, $2800, $2C00 show.
    const int expected[5][4] = {{0, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 1, 2, 3}, {1, 1, 1, 1}};
    // Codes 0 to 4, one row of the expected table for each.
    for (int code = 0; code < 5; ++code) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        PpuRig rig;
        Ppu& ppu = *rig.ppu;
        // Cleared first so the check below proves SetMirroring sets the flag itself.
        ppu.tileCacheInvalid = 0;
        ppu.SetMirroring(code);
        EXPECT_EQ(ppu.mirroring, code);
        EXPECT_EQ(ppu.tileCacheInvalid, 1);
        for (int table = 0; table < 4; ++table) {
            // The same offset 0x155 is used in each 1 KB window at $2000, $2400, $2800 and $2C00.
            const uint16_t address = static_cast<uint16_t>(0x2000 + table * 0x400 + 0x155);
            ppu.WriteNametable(address, static_cast<uint8_t>(0xA0 + table));
            // For example, with code 0 table 2 ($2800) maps to RAM table 1, so the byte lands at
            // 0x2000 + 0x400 + 0x155 = 0x2555.
            EXPECT_EQ(ppu.vram.data[0x2000 + expected[code][table] * 0x400 + 0x155], 0xA0 + table);
            for (int other = 0; other < 4; ++other) {
                const uint16_t o = static_cast<uint16_t>(0x2000 + other * 0x400 + 0x155);
                // Only windows that alias the same RAM table are checked. A later write through an
                // alias overwrites the earlier one, so each read must see the latest value.
                if (expected[code][other] == expected[code][table]) {
                    EXPECT_EQ(ppu.ReadNametable(o), 0xA0 + table);
                }
            }
        }
    }
}

TEST(Nametables, TheCartridgeMirroringChoosesTheCode) {
    // Bit 0 of flags6 gives code 1, and bit 3 gives code 3 whatever bit 0 holds.
    const std::pair<uint8_t, int> cases[] = {{0x00, 0}, {0x01, 1}, {0x08, 3}, {0x09, 3}};
    for (const auto& [flags6, code] : cases) {
        PpuRig rig(8, 0, flags6);
        EXPECT_EQ(rig.ppu->mirroring, code) << int(flags6);
    }
}

namespace {

// Returns the bytes of one save section: part 0 holds memory and part 1 holds registers.
std::vector<uint8_t> SaveSection(const Ppu& ppu, int part) {
    StateWriter out;
    ppu.SaveState(out, part);
    return out.bytes;
}

// Both parts read from their bytes, then applied.
void LoadSections(Ppu& ppu, const std::vector<uint8_t>& part0, const std::vector<uint8_t>& part1) {
    // Both parts are parsed into one PpuState before anything is applied, so the unit is not
    // changed if a parse fails.
    auto state = std::make_unique<PpuState>();
    std::string reason;
    StateReader in0(part0.data(), part0.size());
    // An ASSERT in a void helper leaves only the helper on failure, and then LoadState is skipped.
    ASSERT_TRUE(ppu.ParseState(in0, 0, state.get(), &reason)) << reason;
    StateReader in1(part1.data(), part1.size());
    ASSERT_TRUE(ppu.ParseState(in1, 1, state.get(), &reason)) << reason;
    ppu.LoadState(*state);
}

}  // namespace

TEST(PpuState, RegisterSectionHoldsTheFieldsInOrder) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    ppu.oamAddress = 0x5A;
    // Writing 0x90 to $2000 sets the background pattern base to 0x1000 and leaves the sprite base
    // at 0, as the golden bytes show.
    ppu.WriteRegister(0x2000, 0x90);
    // For 0xDF the emphasis bits give offset 0x180 and the grey bit gives mask 0xF0.
    ppu.WriteRegister(0x2001, 0xDF);
    ppu.scanline = 0x0105;
    ppu.vramAddress = 0x2345;
    ppu.tempAddress = 0x6789;
    ppu.fineX = 6;
    ppu.mirroring = 3;
    ppu.chrRomMapped = 0;
    ppu.writeToggle = 1;
    ppu.tileCacheInvalid = 0;
    ppu.registers[2] = 0xC0;
    // Page i gets the number 0x0010 + 0x0101 * i, stored little-endian, so 0x0111 appears as 11
    // 01.
    for (int i = 0; i < 8; ++i) ppu.chrPageNumbers[i] = static_cast<uint16_t>(0x0101 * i + 0x10);
    // Multi-byte fields are little-endian. Offsets used elsewhere: fineX at 25, accuracy (the
    // engine byte) at 27, tileCacheInvalid at 30, and the eight registers at 31 to 38.
    const std::vector<uint8_t> golden = {
        0x5A,                    // oamAddress
        0x00, 0x10, 0x00, 0x00,  // bgPatternBase
        0x00, 0x00, 0x00, 0x00,  // spritePatternBase
        0x80, 0x01, 0x00, 0x00,  // emphasisOffset
        0xF0, 0x00, 0x00, 0x00,  // greyMask
        0x05, 0x01, 0x00, 0x00,  // scanline
        0x45, 0x23,              // v
        0x89, 0x67,              // t
        0x06, 0x03,              // fineX, mirroring
        0x00,                    // accuracy
        0x00, 0x01, 0x00,        // chrRomMapped, writeToggle, tileCacheInvalid
        0x90, 0xDF, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x10, 0x00, 0x11, 0x01, 0x12, 0x02, 0x13, 0x03, 0x14, 0x04, 0x15, 0x05, 0x16, 0x06, 0x17, 0x07,
    };
    // 1 + 4 * 4 + 4 + 2 + 2 + 2 + 1 + 3 + 8 + 16 = 55.
    ASSERT_EQ(golden.size(), 55u);
    EXPECT_EQ(SaveSection(ppu, 1), golden);

    // A load into a fresh unit takes every field but the engine byte.
    PpuRig other;
    Ppu& q = *other.ppu;
    // Part 0 is taken from q itself, so only the register section changes q.
    LoadSections(q, SaveSection(q, 0), golden);
    EXPECT_EQ(q.oamAddress, 0x5A);
    EXPECT_EQ(q.bgPatternBase, 0x1000);
    EXPECT_EQ(q.emphasisOffset, 0x180);
    EXPECT_EQ(q.greyMask, 0xF0u);
    EXPECT_EQ(q.scanline, 0x105);
    EXPECT_EQ(q.vramAddress, 0x2345);
    EXPECT_EQ(q.tempAddress, 0x6789);
    EXPECT_EQ(q.fineX, 6);
    EXPECT_EQ(q.mirroring, 3);
    EXPECT_FALSE(q.accuracy);
    EXPECT_EQ(q.writeToggle, 1);
    // Loading applies the mirroring again, and that invalidates the tile cache even though the
    // stored byte was 0.
    EXPECT_EQ(q.tileCacheInvalid, 1);  // the mirroring is set anew
    // The colour table pointer is derived on load as g_colorTable plus the emphasis offset.
    EXPECT_EQ(q.colorTable, g_colorTable + 0x180);
    EXPECT_EQ(0, std::memcmp(q.registers, ppu.registers, 8));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q.chrPageNumbers[i], 0x0101 * i + 0x10);
    // Mirroring code 3 keeps four separate tables, so the window at $2C00 points at RAM table 3.
    EXPECT_EQ(q.nametables[3], q.vram.data + 0x2C00);
    std::vector<uint8_t> again = golden;
    // Saving again records the invalidated cache flag at offset 30.
    again[30] = 1;  // tileCacheInvalid
    EXPECT_EQ(SaveSection(q, 1), again);
}

// Bits the console ignores are dropped, and emphasis and greyscale follow
// the loaded $2001 whatever the stored copies say.
TEST(PpuState, LoadNormalisesWhatTheHardwareIgnores) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    std::vector<uint8_t> part0 = SaveSection(ppu, 0);
    // Palette bytes live at part 0 offset 256 + 0x3F00. The top two bits set here must be dropped
    // on load.
    for (int i = 0; i < 32; ++i) part0[256 + 0x3F00 + i] = static_cast<uint8_t>(0xC0 | i);
    std::vector<uint8_t> part1 = SaveSection(ppu, 1);
    // Only the low three bits of fineX are kept: 0xFE & 7 = 6.
    part1[25] = 0xFE;                // fineX
    // The $2001 copy sits at offset 32. 0x40 gives emphasis row 2, so the offset is 2 * 64 = 128,
    // and a clear grey bit gives mask 0xFF.
    part1[31 + 1] = 0x40;            // $2001: emphasis row 2, grey off
    // The stored emphasis offset and grey mask are overridden by what $2001 says.
    part1[9] = 0xC0;                 // a stored emphasis offset of row 3
    part1[13] = 0xF0;                // and a grey mask
    LoadSections(ppu, part0, part1);
    EXPECT_EQ(ppu.fineX, 6);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ppu.vram.data[0x3F00 + i], i) << i;
    EXPECT_EQ(ppu.emphasisOffset, 2 * 64);
    EXPECT_EQ(ppu.greyMask, 0xFFu);
    EXPECT_EQ(ppu.colorTable, g_colorTable + 128);
}

TEST(PpuState, MemorySectionIsOamThenVideoMemory) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    for (int i = 0; i < 256; ++i) ppu.oam.data[i] = static_cast<uint8_t>(255 - i);
    // Palette bytes are limited to six bits so that the loading rule that drops the top bits
    // leaves the compared memory unchanged.
    for (int i = 0; i < 16384; ++i) ppu.vram.data[i] = static_cast<uint8_t>((i ^ (i >> 7)) & (i >= 0x3F00 ? 0x3F : 0xFF));
    const std::vector<uint8_t> bytes = SaveSection(ppu, 0);
    // 256 bytes of OAM followed by 16384 bytes of video memory.
    ASSERT_EQ(bytes.size(), 16640u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], 255 - i) << i;
    for (int i = 0; i < 16384; ++i) ASSERT_EQ(bytes[256 + i], ppu.vram.data[i]) << i;

    PpuRig other;
    LoadSections(*other.ppu, bytes, SaveSection(*other.ppu, 1));
    EXPECT_EQ(0, std::memcmp(other.ppu->oam.data, ppu.oam.data, 256));
    EXPECT_EQ(0, std::memcmp(other.ppu->vram.data, ppu.vram.data, 16384));

    // Other part numbers write nothing.
    EXPECT_TRUE(SaveSection(ppu, 2).empty());
}

// Pattern RAM is saved in the saving engine's layout; a state whose engine
// byte names the other engine has its pattern RAM converted on load, so the
// tiles read back as they were written.
TEST(PpuState, PatternRamOfTheOtherEngineIsConverted) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    // The rig runs the interleaving engine, so its own saves hold interleaved pattern RAM.
    ASSERT_FALSE(ppu.accuracy);
    std::vector<uint8_t> raw(0x2000);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
    for (uint8_t accurate : {1, 0}) {
        SCOPED_TRACE(accurate ? "saved by the accurate engine" : "saved by this engine");
        std::vector<uint8_t> part0 = SaveSection(ppu, 0);
        std::vector<uint8_t> part1 = SaveSection(ppu, 1);
        // Offset 27 is the engine byte that says which layout part 0 holds.
        part1[27] = accurate;
        if (accurate) {
            // The accurate engine saves pattern RAM in raw order.
            std::copy(raw.begin(), raw.end(), part0.begin() + 256);
        } else {
            std::vector<uint8_t> interleaved = raw;
            Ppu::Interleave(interleaved.data(), 0x2000);
            std::copy(interleaved.begin(), interleaved.end(), part0.begin() + 256);
        }
        LoadSections(ppu, part0, part1);
        // Either way the tiles must read back in raw order through ReadPattern.
        for (uint16_t a = 0; a < 0x2000; ++a) ASSERT_EQ(ppu.ReadPattern(a), raw[a]) << a;
        // The engine byte only chooses the conversion. It does not switch this unit's engine.
        EXPECT_FALSE(ppu.accuracy);
    }
    // Interleave changes this data, and Deinterleave restores it exactly.
    std::vector<uint8_t> back = raw;
    Ppu::Interleave(back.data(), 0x2000);
    EXPECT_NE(back, raw);
    Ppu::Deinterleave(back.data(), 0x2000);
    EXPECT_EQ(back, raw);
}

// The pages follow the loaded numbers also when the state was saved after
// a pattern write (pattern ROM not mapped): the scanline engine draws
// through them either way.
TEST(PpuState, LoadingRemapsPatternRomPagesFromTheirNumbers) {
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "saved after a pattern write" : "saved with pattern ROM mapped");
        TestImage image(1, 4);
        image.SetVectors(0x8000, 0x8000, 0x8000);
        // Byte 0x10 of each 8 KB bank gets 0xA0 + bank, so the mapped bank can be told apart.
        for (uint32_t bank = 0; bank < 4; ++bank) image.Pattern(bank * 0x2000 + 0x10)[0] = static_cast<uint8_t>(0xA0 + bank);
        TestMachine t;
        ASSERT_TRUE(t.Build(image));
        Ppu& ppu = *t.machine.o_ppu;
        // Bank 2 of size 0x2000 starts at ROM offset 0x4000.
        ppu.MapChr(0x0000, 2, 0x2000);
        // A write unmaps ROM, so the saved state has chrRomMapped = 0.
        if (written) ppu.WritePattern(0x1FFF, 0x55);
        ASSERT_EQ(ppu.chrRomMapped, written ? 0 : 1);
        const std::vector<uint8_t> part0 = SaveSection(ppu, 0), part1 = SaveSection(ppu, 1);
        // Mapping bank 0 before the load shows that the load, not leftover state, sets the pages
        // back to bank 2.
        ppu.MapChr(0x0000, 0, 0x2000);
        LoadSections(ppu, part0, part1);
        EXPECT_EQ(ppu.chrRomMapped, written ? 0 : 1);
        // In both cases the pages come back from the saved numbers to bank 2 in ROM.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(ppu.chrPages[i], ppu.chrRom.data + 0x4000 + i * 1024) << i;
        // What the scanline engine fetches for tile 1: bank 2's, interleaved.
        std::vector<uint8_t> tile(image.Pattern(2 * 0x2000 + 0x10), image.Pattern(2 * 0x2000 + 0x20));
        // One tile is 16 bytes. Pattern ROM is held interleaved, so the expected fetch is the raw
        // tile interleaved.
        Ppu::Interleave(tile.data(), 16);
        EXPECT_EQ(std::vector<uint8_t>(ppu.chrPages[0] + 0x10, ppu.chrPages[0] + 0x20), tile);
    }
}
