// Board 68: pattern and program banks, nametables from the picture unit's
// RAM or from pattern ROM, dropped writes to ROM nametables, and the state
// section with the nametables it brings back.
#include <gtest/gtest.h>

#include "cartridge/mapper068.h"
#include "core/state_stream.h"
#include "tests/cartridge/board_rig.h"
#include "tests/support/images.h"

namespace {

// Unchecked downcast, valid only for a rig built with board 68.
Mapper068& Board(BoardRig& r) { return static_cast<Mapper068&>(r.board()); }

// The byte at offset i of 1 KB pattern page n, as the image holds it.
uint8_t PageByte(int n, int i) { return static_cast<uint8_t>(n * 29 + i * 7 + (i >> 4)); }

// Board 68 with chrPages x 8 KB of pattern ROM whose pages hold PageByte.
TestImage NametableImage(int chrPages, uint8_t flags6 = 0) {
    // Eight 16 KB program pages and chrPages 8 KB pattern pages; every 1 KB page is then filled
    // with PageByte so its bytes identify it.
    TestImage image = BoardImage(68, 8, chrPages, flags6);
    for (int n = 0; n < chrPages * 8; ++n)
        for (int i = 0; i < 1024; ++i) *image.Pattern(static_cast<uint32_t>(n * 1024 + i)) = PageByte(n, i);
    return image;
}

// Which pattern page each nametable shows, told by its bytes as the
// picture unit reads them; -1 when they match no page.
std::array<int, 4> RomNametables(BoardRig& r, int chrPages) {
    // For each nametable the first page whose sampled bytes all match is taken; bytes 0, 37, 74
    // and so on up to 999 are compared, 28 per page.
    std::array<int, 4> shown;
    for (int t = 0; t < 4; ++t) {
        shown[t] = -1;
        for (int n = 0; n < chrPages * 8 && shown[t] < 0; ++n) {
            bool same = true;
            for (int i = 0; i < 1024 && same; i += 37)
                same = r.ppu().ReadNametable(static_cast<uint16_t>(0x2000 + t * 0x400 + i)) == PageByte(n, i);
            if (same) shown[t] = n;
        }
    }
    return shown;
}

// Sets the picture unit's address through $2006, high byte first then low, and writes one byte
// through $2007.
void PpuWrite(Ppu& ppu, uint16_t address, uint8_t value) {
    ppu.WriteRegister(0x2006, static_cast<uint8_t>(address >> 8));
    ppu.WriteRegister(0x2006, static_cast<uint8_t>(address));
    ppu.WriteRegister(0x2007, value);
}

}  // namespace

TEST(Board68, PatternAndProgramBanks) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> writes;
        std::array<int, 8> program, pattern;
    };
    // 8 program pages, 16 pattern pages (64 2 KB banks).
    const Case cases[] = {
        {"reset", {}, Run4(0, 28), Run8(0)},
        {"four 2 KB banks", {{0x8000, 3}, {0x9000, 5}, {0xA000, 0x3F}, {0xB000, 0x40}},
         Run4(0, 28), {6, 7, 10, 11, 126, 127, 0, 1}},
        {"a 16 KB bank at $8000", {{0xF000, 6}}, Run4(24, 28), Run8(0)},
        {"program bank masked", {{0xF000, 0x0B}}, Run4(12, 28), Run8(0)},
        {"exact addresses only", {{0x8001, 3}, {0xF800, 3}, {0xC800, 3}, {0x7000, 3}}, Run4(0, 28), Run8(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(68, 8, 16);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        EXPECT_EQ(r.ProgramPages(), c.program);
        EXPECT_EQ(r.PatternPages(), c.pattern);
        EXPECT_EQ(r.Nametables(), (std::array<int, 4>{0, 0, 1, 1})) << "the header's horizontal mirroring";
    }
}

TEST(Board68, NametablesFromRamOrFromPatternRom) {
    struct Case {
        const char* name;
        int chrPages;
        std::vector<BoardRig::Access> writes;
        std::array<int, 4> ram;  // RAM nametables (Nametables()), or
        std::array<int, 4> rom;  // pattern pages shown
    };
    const std::array<int, 4> none = {-1, -1, -1, -1};
    // $E000 bit 4 turns on ROM nametables and its low two bits pick the arrangement; $C000 and
    // $D000 choose pages A and B, shown as pattern page 128 plus the value. With $C000 = 2 and
    // $D000 = 5, $10 gives A, B, A, B and $11 gives A, A, B, B, pages 130 and 133; with 128 pages,
    // 128 + 3 wraps to 3 and 128 + $7F to 127.
    const Case cases[] = {
        {"$10 with pages 0 and 1: 128, 129, 128, 129", 32, {{0xC000, 0}, {0xD000, 1}, {0xE000, 0x10}}, none,
         {128, 129, 128, 129}},
        {"$11 horizontal order", 32, {{0xC000, 2}, {0xD000, 5}, {0xE000, 0x11}}, none, {130, 130, 133, 133}},
        {"$12 page A only", 32, {{0xC000, 2}, {0xD000, 5}, {0xE000, 0x12}}, none, {130, 130, 130, 130}},
        {"$13 page B only", 32, {{0xC000, 2}, {0xD000, 5}, {0xE000, 0x13}}, none, {133, 133, 133, 133}},
        {"page writes after the enable show at once", 32, {{0xE000, 0x10}, {0xC000, 7}, {0xD000, 9}}, none,
         {135, 137, 135, 137}},
        {"128 KB: page 128 + v wraps to v", 16, {{0xC000, 3}, {0xD000, 0x7F}, {0xE000, 0x10}}, none,
         {3, 127, 3, 127}},
        {"$00 vertical RAM", 32, {{0xE000, 0x10}, {0xE000, 0x00}}, {0, 1, 0, 1}, none},
        {"$01 horizontal RAM", 32, {{0xE000, 0x01}}, {0, 0, 1, 1}, none},
        {"$02 one screen $2000", 32, {{0xE000, 0x02}}, {0, 0, 0, 0}, none},
        {"$03 one screen $2400", 32, {{0xE000, 0x03}}, {1, 1, 1, 1}, none},
    };
    // Every case runs with the rig's accurate flag both off and on.
    for (bool accurate : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (accurate ? ", accurate engine" : ""));
            BoardRig r(NametableImage(c.chrPages), accurate);
            ASSERT_TRUE(r.built);
            // Cleared, so the check proves that the writes invalidated it.
            r.ppu().tileCacheInvalid = 0;
            r.Write(c.writes);
            EXPECT_EQ(r.ppu().tileCacheInvalid, 1) << "the tile cache must not outlive a nametable change";
            // ROM cases check the pages by content and that all four nametables are read-only; RAM
            // cases check the RAM mapping and that none is read-only.
            if (c.rom[0] >= 0) {
                EXPECT_EQ(RomNametables(r, c.chrPages), c.rom);
                EXPECT_EQ(r.ppu().readOnlyNametables, 0x0F);
            } else {
                EXPECT_EQ(r.Nametables(), c.ram);
                EXPECT_EQ(r.ppu().readOnlyNametables, 0);
            }
        }
    }
}

// The program's nametable writes to a ROM nametable are lost, and neither
// the pattern ROM nor the picture unit's RAM changes.
TEST(Board68, WritesToRomNametablesAreDropped) {
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate ? "accurate engine" : "scanline engine");
        BoardRig r(NametableImage(32), accurate);
        ASSERT_TRUE(r.built);
        // A byte placed in the RAM nametable before the switch, so that RAM can later be shown to
        // still hold it.
        PpuWrite(r.ppu(), 0x2005, 0x11);
        r.Write(0xC000, 0);
        r.Write(0xD000, 1);
        r.Write(0xE000, 0x10);
        // A copy of pattern ROM, to prove that the writes below leave it unchanged.
        const std::vector<uint8_t> rom(r.ppu().chrRom.data, r.ppu().chrRom.data + r.ppu().chrRom.size);
        // Writes reach all four nametables, plus $3005, which the picture unit maps onto $2005.
        for (uint16_t a : {0x2005, 0x2405, 0x2BFF, 0x2C00, 0x3005}) PpuWrite(r.ppu(), a, 0xAB);
        EXPECT_EQ(RomNametables(r, 32), (std::array<int, 4>{128, 129, 128, 129}));
        EXPECT_EQ(r.ppu().ReadNametable(0x2005), PageByte(128, 5));
        EXPECT_TRUE(std::equal(rom.begin(), rom.end(), r.ppu().chrRom.data));
        EXPECT_EQ(r.ppu().vram.data[0x2005], 0x11);
        EXPECT_EQ(r.ppu().vram.data[0x2405], 0x00);
        // Back to vertical RAM nametables, where the earlier $11 shows again and writes land in
        // RAM.
        r.Write(0xE000, 0x00);
        EXPECT_EQ(r.ppu().ReadNametable(0x2005), 0x11) << "RAM again";
        PpuWrite(r.ppu(), 0x2405, 0xCD);
        EXPECT_EQ(r.ppu().vram.data[0x2405], 0xCD);
    }
}

TEST(Board68, PatternRamKeepsTheRamNametables) {
    // Zero pattern pages gives pattern RAM, and $E000 = $10 then keeps the header's horizontal RAM
    // mirroring with nothing read-only.
    BoardRig r(68, 8, 0);
    ASSERT_TRUE(r.built);
    r.Write(0xE000, 0x10);
    EXPECT_EQ(r.Nametables(), (std::array<int, 4>{0, 0, 1, 1}));
    EXPECT_EQ(r.ppu().readOnlyNametables, 0);
    // A pattern bank write leaves the first pattern page at the start of the picture unit's RAM.
    r.Write(0x8000, 3);
    EXPECT_EQ(r.ppu().chrPages[0], r.ppu().vram.data);
    // A state load keeps the loaded mirroring too.
    StateWriter out;
    r.m().WriteState(out);
    // The mirroring is changed, so only the load can restore {0, 0, 1, 1}.
    r.ppu().SetMirroring(2);
    std::string reason;
    ASSERT_TRUE(r.m().ReadState(out.bytes.data(), out.bytes.size(), &reason)) << reason;
    EXPECT_EQ(r.Nametables(), (std::array<int, 4>{0, 0, 1, 1}));
}

TEST(Board68, ResetClearsTheRegistersAndLeavesTheNametables) {
    BoardRig r(NametableImage(32));
    ASSERT_TRUE(r.built);
    // $E000 = $13 shows page B, 128 + 6 = 134, everywhere; $8000 = 9 puts 2 KB bank 9 at pages 18
    // and 19.
    r.Write({{0xC000, 4}, {0xD000, 6}, {0xE000, 0x13}, {0xF000, 3}, {0x8000, 9}});
    // Reset zeroes the nametable registers and the program bank, but remaps neither the nametables
    // nor the pattern pages.
    r.cpu().Reset();
    EXPECT_EQ(Board(r).ntRomEnable, 0);
    EXPECT_EQ(Board(r).ntMirroring, 0);
    EXPECT_EQ(Board(r).ntBanks[0], 0);
    EXPECT_EQ(Board(r).ntBanks[1], 0);
    EXPECT_EQ(r.ProgramPages(), Run4(0, 28));
    EXPECT_EQ(RomNametables(r, 32), (std::array<int, 4>{134, 134, 134, 134}));
    EXPECT_EQ(r.PatternPages()[0], 18);
}

TEST(Board68, StateSectionRoundTripAndRefusals) {
    BoardRig r(NametableImage(32));
    ASSERT_TRUE(r.built);
    // $E000 = $11 gives horizontal ROM nametables with pages 5 and $FF.
    r.Write({{0xC000, 0x05}, {0xD000, 0xFF}, {0xE000, 0x11}});
    StateWriter out;
    r.board().SaveState(out);
    // Four little-endian two-byte fields: ROM enable, arrangement, page A and page B.
    const std::vector<uint8_t> golden = {0x01, 0x00, 0x01, 0x00, 0x05, 0x00, 0xFF, 0x00};
    EXPECT_EQ(out.bytes, golden);

    BoardRig other(NametableImage(32));
    ASSERT_TRUE(other.built);
    std::string reason;
    StateReader in(golden.data(), golden.size());
    ASSERT_TRUE(other.board().ParseState(in, &reason)) << reason;
    EXPECT_EQ(Board(other).ntBanks[1], 0) << "parsing changes nothing";
    other.board().LoadState();
    EXPECT_EQ(Board(other).ntRomEnable, 1);
    EXPECT_EQ(Board(other).ntMirroring, 1);
    EXPECT_EQ(Board(other).ntBanks[0], 5);
    EXPECT_EQ(Board(other).ntBanks[1], 0xFF);
    EXPECT_EQ(other.Nametables(), (std::array<int, 4>{0, 0, 1, 1})) << "a section load maps nothing";
    // Maps from the loaded registers: A is 128 + 5 = 133, and B is 128 + 255 = 383, which wraps at
    // 256 pages to 127.
    other.board().RestoreNametables();
    // Page 0xFF + 0x80 wraps at 256 pages.
    EXPECT_EQ(RomNametables(other, 32), (std::array<int, 4>{133, 133, 127, 127}));

    // Byte offsets into the golden section, each paired with a value that must be refused: the
    // enable must be 0 or 1, the arrangement below 4, and the high bytes of the enable and of both
    // pages 0.
    ExpectRefused(other.board(), golden, {
        {"enable 2", 0, 2},
        {"enable above a byte", 1, 1},
        {"arrangement 4", 2, 4},
        {"page above a byte", 5, 1},
        {"page above a byte", 7, 1},
    });
    // A section of seven of its eight bytes is refused.
    StateReader cut(golden.data(), 7);
    EXPECT_FALSE(other.board().ParseState(cut, &reason));
}

// A whole state brings the ROM nametables back, or the RAM ones in the
// mirroring the state had, which may still be the header's.
TEST(Board68, StateLoadRebuildsTheNametables) {
    struct Case {
        const char* name;
        std::vector<BoardRig::Access> writes;
        std::array<int, 4> ram, rom;
    };
    const std::array<int, 4> none = {-1, -1, -1, -1};
    // flags6 $01 makes the header's mirroring vertical, so a board never written keeps {0, 1, 0,
    // 1}.
    const Case cases[] = {
        {"ROM nametables", {{0xC000, 2}, {0xD000, 3}, {0xE000, 0x10}}, none, {130, 131, 130, 131}},
        {"RAM by the board", {{0xE000, 0x10}, {0xE000, 0x03}}, {1, 1, 1, 1}, none},
        {"the header's vertical mirroring, never written", {}, {0, 1, 0, 1}, none},
    };
    for (bool accurate : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (accurate ? ", accurate engine" : ""));
            BoardRig r(NametableImage(32, 0x01), accurate);
            ASSERT_TRUE(r.built);
            r.Write(c.writes);
            StateWriter out;
            r.m().WriteState(out);

            BoardRig other(NametableImage(32, 0x01), accurate);
            ASSERT_TRUE(other.built);
            // The loading board first shows ROM page 137 everywhere, so each result must come from
            // the state.
            other.Write({{0xC000, 9}, {0xD000, 9}, {0xE000, 0x12}});
            std::string reason;
            ASSERT_TRUE(other.m().ReadState(out.bytes.data(), out.bytes.size(), &reason)) << reason;
            if (c.rom[0] >= 0) {
                EXPECT_EQ(RomNametables(other, 32), c.rom);
                EXPECT_EQ(other.ppu().readOnlyNametables, 0x0F);
            } else {
                EXPECT_EQ(other.Nametables(), c.ram);
                EXPECT_EQ(other.ppu().readOnlyNametables, 0);
            }
        }
    }
}
