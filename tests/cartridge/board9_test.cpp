// Board 9: program and latch bank writes, the latches flipped by pattern
// fetches, mirroring and the state section.
#include <gtest/gtest.h>

#include "cartridge/mapper009.h"
#include "core/state_stream.h"
#include "tests/cartridge/board_rig.h"

namespace {

// The downcast is valid only when the rig built board 9, so callers assert built before reading
// latches or banks.
Mapper009& Board(BoardRig& r) { return static_cast<Mapper009&>(r.board()); }

// 16 program pages (32 8 KB banks), 16 pattern pages (32 4 KB banks).
struct LatchRig : BoardRig {
    LatchRig() : BoardRig(9, 8, 16) {}
    // The address goes by pointer because NotifyPpuAddress takes one, and the call acts as a
    // pattern fetch of that address.
    void Fetch(uint16_t address) { board().NotifyPpuAddress(&address); }
    // The 4 KB banks the two halves show.
    std::array<int, 2> Halves() {
        const std::array<int, 8> pages = PatternPages();
        // Each half is four 1 KB pages, so slots 0 and 4 divided by 4 give the 4 KB banks; for
        // example, page 16 in slot 0 reads as bank 4.
        return {pages[0] / 4, pages[4] / 4};
    }
};

}  // namespace

TEST(Board9, ResetMapsTheLastThreeBanksAndBanks4And0) {
    LatchRig r;
    ASSERT_TRUE(r.built);
    // The board asks for pattern fetches to drive its latches, not for address-line notifications.
    EXPECT_TRUE(r.board().watchesPatternFetches);
    EXPECT_FALSE(r.board().watchesAddressLine);
    // 4 KB pages 0-1 are 8 KB bank 0 at $8000, and pages 26-31 are the last three 8 KB banks,
    // 13-15.
    EXPECT_EQ(r.ProgramPages(), (std::array<int, 8>{0, 1, 26, 27, 28, 29, 30, 31}));
    EXPECT_EQ(r.Halves(), (std::array<int, 2>{4, 0}));
    EXPECT_EQ(Board(r).latch0, 0xFE);
    EXPECT_EQ(Board(r).latch1, 0xFE);
    r.Write(0xA000, 5);
    r.Write(0xC000, 9);
    r.Fetch(0x0FD0);
    // The CPU reset must undo the bank writes and the $FD fetch above, latch included.
    r.cpu().Reset();
    EXPECT_EQ(r.ProgramPages(), (std::array<int, 8>{0, 1, 26, 27, 28, 29, 30, 31}));
    EXPECT_EQ(r.Halves(), (std::array<int, 2>{4, 0}));
    EXPECT_EQ(Board(r).latch0, 0xFE);
}

TEST(Board9, WritesAndFetchesChooseTheHalvesBanks) {
    struct Step {
        char kind;  // 'w' a write, 'f' a fetch of the address
        uint16_t address;
        uint8_t value;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::array<int, 2> halves;
        uint16_t latch0, latch1;
    };
    // Half 0 shows $B000's bank while latch 0 is $FD and $C000's while it is $FE, and half 1 takes
    // $D000 or $E000 from latch 1 the same way. Any byte $0FD0-$0FDF of tile $FD flips latch 0,
    // and a byte of tile $FE such as $0FE8 flips it back. In the masking case, $25 with 32 4 KB
    // banks keeps bank 5.
    const Case cases[] = {
        {"$C000 maps at once while latch 0 is $FE", {{'w', 0xC000, 7}}, {7, 0}, 0xFE, 0xFE},
        {"$B000 only stores while latch 0 is $FE", {{'w', 0xB000, 3}}, {4, 0}, 0xFE, 0xFE},
        {"the next $FD fetch maps it", {{'w', 0xB000, 3}, {'f', 0x0FD0, 0}}, {3, 0}, 0xFD, 0xFE},
        {"any byte of tile $FD counts", {{'w', 0xB000, 3}, {'f', 0x0FD7, 0}}, {3, 0}, 0xFD, 0xFE},
        {"back to $FE", {{'w', 0xB000, 3}, {'f', 0x0FDF, 0}, {'f', 0x0FE8, 0}}, {4, 0}, 0xFE, 0xFE},
        {"$B000 maps at once while latch 0 is $FD", {{'f', 0x0FD0, 0}, {'w', 0xB000, 6}}, {6, 0}, 0xFD, 0xFE},
        {"latch 1 from $1FD8 and $D000", {{'w', 0xD000, 5}, {'f', 0x1FD8, 0}}, {4, 5}, 0xFE, 0xFD},
        {"$E000 maps while latch 1 is $FE", {{'w', 0xE000, 9}}, {4, 9}, 0xFE, 0xFE},
        {"$E000 only stores while latch 1 is $FD", {{'f', 0x1FD0, 0}, {'w', 0xE000, 9}}, {4, 0}, 0xFE, 0xFD},
        {"other tiles change nothing", {{'w', 0xB000, 3}, {'f', 0x0FC0, 0}, {'f', 0x0FF0, 0}, {'f', 0x1FD0 - 16, 0}},
         {4, 0}, 0xFE, 0xFE},
        {"tile $FD of the other half flips only that half", {{'w', 0xB000, 3}, {'f', 0x1FD0, 0}}, {4, 0}, 0xFE, 0xFD},
        {"banks are masked by the image", {{'w', 0xC000, 0x25}}, {5, 0}, 0xFE, 0xFE},
        {"$8000 and $9000 are not registers", {{'w', 0x8000, 7}, {'w', 0x9FFF, 7}}, {4, 0}, 0xFE, 0xFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LatchRig r;
        ASSERT_TRUE(r.built);
        for (const Step& s : c.steps) {
            // Steps run in order, since a write's effect depends on the latch state that earlier
            // fetches left.
            if (s.kind == 'w')
                r.Write(s.address, s.value);
            else
                r.Fetch(s.address);
        }
        EXPECT_EQ(r.Halves(), c.halves);
        EXPECT_EQ(Board(r).latch0, c.latch0);
        EXPECT_EQ(Board(r).latch1, c.latch1);
    }
}

// A latch already in the requested state does not remap, so a pattern
// page changed behind the board's back stays.
TEST(Board9, ALatchInItsStateDoesNotRemap) {
    LatchRig r;
    ASSERT_TRUE(r.built);
    // Maps 4 KB bank 11 into half 0 directly, without going through the board.
    r.ppu().MapChr(0x0000, 11, 0x1000);
    // Latch 0 is already $FE, so this fetch must not remap, and bank 11 stays.
    r.Fetch(0x0FE0);
    EXPECT_EQ(r.Halves()[0], 11);
    // Flipping to $FD maps $B000's bank, which is still 0 from reset.
    r.Fetch(0x0FD0);
    EXPECT_EQ(r.Halves()[0], 0);
}

TEST(Board9, ProgramBankMirroringAndNoCartridgeRam) {
    BoardRig r(9, 8, 16, 0x02);
    ASSERT_TRUE(r.built);
    r.Write(0xA000, 5);
    // $A000 = 5 selects 8 KB bank 5, which is 4 KB pages 10 and 11, while the other windows keep
    // their reset banks.
    EXPECT_EQ(r.ProgramPages(), (std::array<int, 8>{10, 11, 26, 27, 28, 29, 30, 31}));
    r.Write(0xAFFF, 0x21);  // masked to 16 banks
    // $21 keeps bank 1 of 16, so window 0 shows page 2.
    EXPECT_EQ(r.ProgramPages()[0], 2);
    r.Write(0xF000, 1);
    // $F000 = 1 gives mirroring value 0, and $F000 = 0 gives 1.
    EXPECT_EQ(r.ppu().mirroring, 0);
    r.Write(0xF000, 0);
    EXPECT_EQ(r.ppu().mirroring, 1);
    r.Write(0x6000, 0x55);
    r.Write(0x7FFF, 0x55);
    // The battery bit is set, yet board 9 sends no write to cartridge RAM at either end of
    // $6000-$7FFF.
    EXPECT_EQ((*r.m().o_sram)[0], 0);
    EXPECT_EQ((*r.m().o_sram)[0x1FFF], 0);
}

TEST(Board9, StateSectionRoundTripAndRefusals) {
    LatchRig r;
    ASSERT_TRUE(r.built);
    r.Write(0xB000, 0x13);
    r.Write(0xD000, 0x02);
    r.Write(0xE000, 0x1F);
    r.Fetch(0x0FD0);
    StateWriter out;
    r.board().SaveState(out);
    // The section is six little-endian 16-bit fields: latch 0, latch 1, then the banks for $B000,
    // $C000 (4 from reset), $D000 and $E000.
    const std::vector<uint8_t> golden = {0xFD, 0x00, 0xFE, 0x00, 0x13, 0x00, 0x04, 0x00, 0x02, 0x00, 0x1F, 0x00};
    EXPECT_EQ(out.bytes, golden);

    LatchRig other;
    ASSERT_TRUE(other.built);
    std::string reason;
    StateReader in(golden.data(), golden.size());
    // ParseState only checks and holds the section, and LoadState then applies it.
    ASSERT_TRUE(other.board().ParseState(in, &reason)) << reason;
    EXPECT_EQ(Board(other).latch0, 0xFE) << "parsing changes nothing";
    other.board().LoadState();
    EXPECT_EQ(Board(other).latch0, 0xFD);
    EXPECT_EQ(Board(other).latchBanks[3], 0x1F);
    // Latch 0 is now $FD with $B000 = $13, yet half 0 still shows reset bank 4.
    EXPECT_EQ(other.Halves(), (std::array<int, 2>{4, 0})) << "a load maps nothing";

    // The offsets follow the layout: 0 is latch 0, 3 is latch 1's high byte, 4 is the $B000 bank's
    // low byte and 9 is the $D000 bank's high byte.
    ExpectRefused(other.board(), golden, {
        {"latch 0 neither $FD nor $FE", 0, 0xFC},
        {"latch 1 above a byte", 3, 0x01},
        {"bank beyond the image's 32", 4, 0x20},
        {"bank above a byte", 9, 0x01},
    });
    // Eleven bytes cut the last field in half, so parsing must fail.
    StateReader cut(golden.data(), 11);
    EXPECT_FALSE(other.board().ParseState(cut, &reason));
    // Bank 4 is the reset's, even on an image with fewer banks.
    BoardRig small(9, 2, 1);
    ASSERT_TRUE(small.built);
    StateWriter fresh;
    small.board().SaveState(fresh);
    StateReader again(fresh.bytes.data(), fresh.bytes.size());
    // The section saved from this image's reset must parse back on the same image.
    EXPECT_TRUE(small.board().ParseState(again, &reason)) << reason;
}
