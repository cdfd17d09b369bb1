// Registers $2000-$2007: write and read rules, the shared write toggle, and
// the accesses refused while the picture unit renders.
#include <gtest/gtest.h>

#include "core/cpu2a03.h"
#include "tests/ppu/ppu_rig.h"

namespace {

// One register access: reg is added to $2000, so 0-7 name $2000-$2007, and a negative value makes
// it a read whose result Apply drops, kept only for side effects such as the toggle reset of
// $2002.
struct Op {
    int reg;
    int value;  // -1: a read
};

// The tempAddress, vramAddress, fineX and writeToggle expected once all of ops have run on a
// freshly built rig.
struct ScrollCase {
    const char* name;
    std::vector<Op> ops;
    uint16_t t, v;
    uint8_t fineX;
    int16_t toggle;
};

// Runs the accesses in order; order matters because $2005 and $2006 share the toggle, so the same
// write acts differently as a first or a second write.
void Apply(Ppu& ppu, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        if (op.value < 0)
            ppu.ReadRegister(static_cast<uint16_t>(0x2000 + op.reg));
        else
            ppu.WriteRegister(static_cast<uint16_t>(0x2000 + op.reg), static_cast<uint8_t>(op.value));
    }
}

}  // namespace

TEST(PpuRegisters, ScrollAndAddressWritesShareOneToggle) {
    // Worked first case: $7D gives fine X 5 and coarse X $7D >> 3 = 15, $5E gives fine Y 6 and
    // coarse Y 11, so t = 6 << 12 | 11 << 5 | 15 = $616F, while v stays 0 without a $2006 second
    // write. In the $2000 = $01 case the two $FF writes give t $73FF and fine X 7, and nametable
    // bits 10-11 become 01, giving $77FF.
    const ScrollCase cases[] = {
        // fine X 5, coarse X 15, fine Y 6, coarse Y 11
        {"$2005 pair", {{5, 0x7D}, {5, 0x5E}}, 0x616F, 0x0000, 5, 0},
        {"$2006 pair sets v", {{6, 0x21}, {6, 0x08}}, 0x2108, 0x2108, 0, 0},
        {"$2006 first write keeps six bits", {{6, 0xFF}, {6, 0xFF}}, 0x3FFF, 0x3FFF, 0, 0},
        {"$2000 selects the nametable in t", {{0, 0x03}}, 0x0C00, 0x0000, 0, 0},
        {"$2000 keeps the other bits of t", {{5, 0xFF}, {5, 0xFF}, {0, 0x01}}, 0x77FF & ~0x0800, 0, 7, 0},
        {"a $2002 read makes the next write a first one",
         {{6, 0x21}, {2, -1}, {6, 0x08}}, 0x0800, 0x0000, 0, 1},
        {"$2005 then $2006 completes the pair", {{5, 0x08}, {6, 0x40}}, 0x0040, 0x0040, 0, 0},
        {"one write leaves the toggle set", {{5, 0x0F}}, 0x0001, 0x0000, 7, 1},
        {"reads of $2000 $2001 $2003 $2005 $2006 leave the toggle",
         {{5, 0x0F}, {0, -1}, {1, -1}, {3, -1}, {5, -1}, {6, -1}, {5, 0x00}}, 0x0001, 0x0000, 7, 0},
    };
    // Each case builds its own rig, so no toggle or address left by one case reaches the next.
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        PpuRig rig;
        ASSERT_TRUE(rig.built);
        Ppu& ppu = *rig.ppu;
        Apply(ppu, c.ops);
        EXPECT_EQ(ppu.tempAddress, c.t);
        EXPECT_EQ(ppu.vramAddress, c.v);
        EXPECT_EQ(ppu.fineX, c.fineX);
        EXPECT_EQ(ppu.writeToggle, c.toggle);
    }
}

TEST(PpuRegisters, ControlAndMaskSetTheirDerivedFields) {
    struct Case {
        int reg, value;
        int32_t bgBase, spriteBase, emphasis;
        uint32_t grey;
    };
    // $2000 bit 3 picks the sprite table and bit 4 the background table; $2001 bit 0 makes the
    // grey mask $F0 and bits 5-7 pick an emphasis row of 64 entries, so $E1 gives 7 × 64 = 448
    // with grey on.
    const Case cases[] = {
        {0, 0x18, 0x1000, 0x1000, 0, 0xFF},
        {0, 0x10, 0x1000, 0x0000, 0, 0xFF},
        {0, 0x08, 0x0000, 0x1000, 0, 0xFF},
        {1, 0x01, 0, 0, 0, 0xF0},
        {1, 0x20, 0, 0, 64, 0xFF},
        {1, 0xE1, 0, 0, 7 * 64, 0xF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "$200" << c.reg << " = " << c.value);
        PpuRig rig;
        Ppu& ppu = *rig.ppu;
        ppu.WriteRegister(static_cast<uint16_t>(0x2000 + c.reg), static_cast<uint8_t>(c.value));
        EXPECT_EQ(ppu.registers[c.reg], c.value);
        EXPECT_EQ(ppu.bgPatternBase, c.bgBase);
        EXPECT_EQ(ppu.spritePatternBase, c.spriteBase);
        EXPECT_EQ(ppu.emphasisOffset, c.emphasis);
        EXPECT_EQ(ppu.greyMask, c.grey);
        EXPECT_EQ(ppu.colorTable, g_colorTable + c.emphasis);
    }
}

TEST(PpuRegisters, UnreadableRegistersReadAs40) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    ppu.WriteRegister(0x2000, 0x12);
    ppu.WriteRegister(0x2001, 0x1E);
    // $3FF8 and $200D are read too; their low three bits name $2000 and $2005. The values written
    // to $2000 and $2001 above must not show through.
    for (uint16_t a : {0x2000, 0x2001, 0x2003, 0x2005, 0x2006, 0x3FF8, 0x200D})
        EXPECT_EQ(ppu.ReadRegister(a), 0x40) << std::hex << a;
}

TEST(PpuRegisters, StatusReadClearsVblankAndPublishesADueSpriteZeroHit) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    // $A0 sets bits 7 and 5, and the pending hit is timed 100 processor cycles ahead, so the first
    // read clears bit 7 and the toggle but must not add bit 6 yet.
    ppu.registers[2] = 0xA0;
    ppu.writeToggle = 1;
    ppu.spriteZeroPending = 1;
    ppu.spriteZeroTime = Cpu2A03::Cycles() + 100;
    EXPECT_EQ(ppu.ReadRegister(0x2002), 0xA0);  // the hit is not due yet
    EXPECT_EQ(ppu.registers[2], 0x20);
    EXPECT_EQ(ppu.writeToggle, 0);
    EXPECT_EQ(ppu.spriteZeroPending, 1);
    Cpu2A03::AddCycles(100);
    // Now the hit is due: the read returns $20 | $40 = $60 and clears the pending flag.
    EXPECT_EQ(ppu.ReadRegister(0x2002), 0x60);
    EXPECT_EQ(ppu.spriteZeroPending, 0);
    EXPECT_EQ(ppu.ReadRegister(0x2002), 0x60);  // bit 6 stays until the pre-render line
}

TEST(PpuRegisters, DataPortReadsAreBufferedExceptThePalette) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    auto setV = [&](uint16_t v) {
        ppu.WriteRegister(0x2006, static_cast<uint8_t>(v >> 8));
        ppu.WriteRegister(0x2006, static_cast<uint8_t>(v));
    };
    setV(0x2108);
    ppu.WriteRegister(0x2007, 0xAB);
    ppu.WriteRegister(0x2007, 0xCD);
    EXPECT_EQ(ppu.vramAddress, 0x210A);
    EXPECT_EQ(ppu.ReadNametable(0x2108), 0xAB);

    // With a known buffer value, the first read after setting v returns that old value and each
    // later read the byte before it.
    ppu.readBuffer = 0x99;
    setV(0x2108);
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0x99);
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0xAB);
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0xCD);

    // $3000-$3EFF shows $2000-$2EFF.
    setV(0x3108);
    // The result is dropped; this read only loads the buffer so the next one shows the byte at
    // $3108.
    ppu.ReadRegister(0x2007);
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0xAB);  // $3108 = $2108
    setV(0x3208);
    ppu.WriteRegister(0x2007, 0x5A);
    EXPECT_EQ(ppu.ReadNametable(0x2208), 0x5A);

    // Increment 32 with $2000 bit 2.
    ppu.WriteRegister(0x2000, 0x04);
    // With the increment at 32, a write moves v from $2108 to $2128 and a read moves it on to
    // $2148; $2000 is then set back to 0 so later steps increment by 1.
    setV(0x2108);
    ppu.WriteRegister(0x2007, 0x11);
    EXPECT_EQ(ppu.vramAddress, 0x2128);
    ppu.ReadRegister(0x2007);
    EXPECT_EQ(ppu.vramAddress, 0x2148);
    ppu.WriteRegister(0x2000, 0x00);

    // v holds 16 bits and wraps there; the access uses v AND $3FFF.
    setV(0x3FFF);
    // setV leaves v at $3FFF; forcing it to $FFFF makes the increment wrap to 0 while the access
    // still reaches $FFFF AND $3FFF = $3FFF.
    ppu.vramAddress = 0xFFFF;
    ppu.WriteRegister(0x2007, 0x07);
    EXPECT_EQ(ppu.vramAddress, 0x0000);
    EXPECT_EQ(ppu.bgPalette[0x1F], 0x07);

    // Palette: six bits stored, read at once, buffer untouched.
    setV(0x3F01);
    ppu.WriteRegister(0x2007, 0x4F);
    EXPECT_EQ(ppu.bgPalette[1], 0x0F);
    // $4F was stored as its low six bits, $0F; the read must return that at once and leave $77 in
    // the buffer.
    ppu.readBuffer = 0x77;
    setV(0x3F01);
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0x0F);
    EXPECT_EQ(ppu.readBuffer, 0x77);
}

TEST(PpuRegisters, OnlyTheFirstPaletteEntryIsShared) {
    struct Case {
        uint16_t address;
        uint8_t value;
        int bgIndex, spriteIndex;  // where the byte lands; -1 none
    };
    // $3F10, $3F00 and $3F30 land in entry 0 of both palettes; $3F14 and $3F1C only in the sprite
    // palette; $3F04 and $3F2D ($3F2D AND $1F = $0D, entry 13) only in the background one.
    const Case cases[] = {
        {0x3F10, 0x21, 0, 0},  {0x3F00, 0x22, 0, 0},  {0x3F30, 0x23, 0, 0},
        {0x3F14, 0x24, -1, 4}, {0x3F04, 0x25, 4, -1}, {0x3F1C, 0x26, -1, 12},
        {0x3F2D, 0x27, 13, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        PpuRig rig;
        Ppu& ppu = *rig.ppu;
        ppu.vramAddress = c.address;
        ppu.WriteRegister(0x2007, c.value);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(ppu.bgPalette[i], i == c.bgIndex ? c.value : 0) << "background " << i;
            EXPECT_EQ(ppu.spritePalette[i], i == c.spriteIndex ? c.value : 0) << "sprite " << i;
        }
    }
    // $3F04 and $3F14 hold separate bytes, so writing one must not change what the other reads
    // back.
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    ppu.vramAddress = 0x3F04;
    ppu.WriteRegister(0x2007, 0x01);
    ppu.vramAddress = 0x3F14;
    ppu.WriteRegister(0x2007, 0x02);
    ppu.vramAddress = 0x3F04;
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0x01);
    ppu.vramAddress = 0x3F14;
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0x02);
}

TEST(PpuRegisters, AccessesWhileRenderingAreRefused) {
    PpuRig rig;
    Ppu& ppu = *rig.ppu;
    // inVblank 0 with $2001 = $08 makes the unit count as rendering for the refusals below.
    ppu.inVblank = 0;
    ppu.WriteRegister(0x2001, 0x08);
    ppu.oamAddress = 0x10;
    ppu.vramAddress = 0x2005;
    ppu.readBuffer = 0x33;
    // The log is cleared before each access so every check compares one whole message; the two
    // write messages put their line breaks at opposite ends.
    rig.t.log.text.clear();

    ppu.WriteRegister(0x2004, 0xAB);
    EXPECT_EQ(rig.t.log.text, "\r\nPPU: WARNING: Invalid write at $2004 Data: $ab");
    EXPECT_EQ(ppu.oam.data[0x10], 0);
    EXPECT_EQ(ppu.oamAddress, 0x10);

    rig.t.log.text.clear();
    ppu.WriteRegister(0x2007, 0x5C);
    EXPECT_EQ(rig.t.log.text, "PPU: WARNING: Ignoring invalid write at $2007 Data: $5c.\r\n");
    EXPECT_EQ(ppu.vramAddress, 0x2005);
    EXPECT_EQ(ppu.ReadNametable(0x2005), 0);

    rig.t.log.text.clear();
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0x40);
    EXPECT_EQ(rig.t.log.text, "");  // silent unless tracing
    EXPECT_EQ(ppu.vramAddress, 0x2005);
    EXPECT_EQ(ppu.readBuffer, 0x33);
    // Tracing belongs to the processor class, not to this rig, so it is turned off again right
    // after the read.
    Cpu2A03::SetTracing(1);
    EXPECT_EQ(ppu.ReadRegister(0x2007), 0x40);
    Cpu2A03::SetTracing(0);
    EXPECT_EQ(rig.t.log.text, "PPU: WARNING: Invalid read at $2007.\r\n");

    // A $2004 read advances the address only while rendering.
    ppu.oam.data[0x10] = 0x66;
    EXPECT_EQ(ppu.ReadRegister(0x2004), 0x66);
    EXPECT_EQ(ppu.oamAddress, 0x11);

    // In vertical blank the same accesses go through.
    ppu.inVblank = 1;
    rig.t.log.text.clear();
    ppu.WriteRegister(0x2004, 0xAB);
    EXPECT_EQ(ppu.oam.data[0x11], 0xAB);
    EXPECT_EQ(ppu.oamAddress, 0x12);
    // In vertical blank the write stores at $11 and steps to $12, but a read does not step, so the
    // address is put back to $11 first.
    ppu.oamAddress = 0x11;
    EXPECT_EQ(ppu.ReadRegister(0x2004), 0xAB);
    EXPECT_EQ(ppu.oamAddress, 0x11);
    ppu.WriteRegister(0x2007, 0x5C);
    EXPECT_EQ(ppu.ReadNametable(0x2005), 0x5C);
    EXPECT_EQ(rig.t.log.text, "");
}

TEST(PpuRegisters, EnablingTheInterruptInVblankAsksForItAfterTheNextInstruction) {
    struct Case {
        uint8_t before, status, write;
        uint16_t expected;
    };
    // A request is expected only when $2000 bit 7 goes from 0 to 1 while $2002 bit 7 is set; each
    // other row breaks one of those conditions.
    const Case cases[] = {
        {0x00, 0x80, 0x80, 1},  // enabled during vertical blank
        {0x80, 0x80, 0x80, 0},  // already enabled
        {0x00, 0x00, 0x80, 0},  // not in vertical blank
        {0x00, 0x80, 0x7F, 0},  // bit 7 stays clear
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.before) << " " << int(c.status) << " " << int(c.write));
        PpuRig rig;
        Ppu& ppu = *rig.ppu;
        ppu.registers[0] = c.before;
        ppu.registers[2] = c.status;
        // nmiAfterNext belongs to the processor class and outlives the rig, so it is cleared
        // before the write and after the check.
        Cpu2A03::nmiAfterNext = 0;
        ppu.WriteRegister(0x2000, c.write);
        EXPECT_EQ(Cpu2A03::nmiAfterNext, c.expected);
        Cpu2A03::nmiAfterNext = 0;
    }
}
