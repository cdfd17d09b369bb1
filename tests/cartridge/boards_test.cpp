// Every board together: the table of board numbers, cartridge RAM, reads
// below $6000, and save states: each board's round trip through a whole
// state and the refusal of board bytes no register write can produce.
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "cartridge/mapper001.h"
#include "cartridge/mapper002.h"
#include "cartridge/mapper003.h"
#include "cartridge/mapper004.h"
#include "cartridge/mapper005.h"
#include "cartridge/mapper007.h"
#include "cartridge/mapper009.h"
#include "cartridge/mapper011.h"
#include "cartridge/mapper016.h"
#include "cartridge/mapper021.h"
#include "cartridge/mapper034.h"
#include "cartridge/mapper068.h"
#include "cartridge/mapper069.h"
#include "cartridge/mapper071.h"
#include "cartridge/mapper091.h"
#include "core/bus.h"
#include "core/label_logger.h"
#include "core/state_stream.h"
#include "tests/cartridge/board_rig.h"
#include "tests/support/test_machine.h"

namespace {

struct Supported {
    int number;
    const std::type_info& type;
    const char* logName;  // null: the base board's name only
    size_t stateBytes;
};

const Supported kSupported[] = {
    {0, typeid(Mapper), nullptr, 0},          {1, typeid(Mapper001), "Mapper #001", 6},
    {2, typeid(Mapper002), "Mapper #002", 0}, {3, typeid(Mapper003), nullptr, 0},
    {4, typeid(Mapper004), "Mapper #004", 33}, {5, typeid(Mapper005), "Mapper #005", 2072},
    {7, typeid(Mapper007), "Mapper #007", 0}, {9, typeid(Mapper009), "Mapper #009", 12},
    {11, typeid(Mapper011), nullptr, 0},      {16, typeid(Mapper016), "Mapper #016", 0},
    {21, typeid(Mapper021), "Mapper #021", 0}, {25, typeid(Mapper021), "Mapper #021", 0},
    {34, typeid(Mapper034), "Mapper #034", 0}, {68, typeid(Mapper068), "Mapper #068", 8},
    {69, typeid(Mapper069), "Mapper #069", 0}, {71, typeid(Mapper071), "Mapper #071", 0},
    {91, typeid(Mapper091), "Mapper #091", 0},
};

// Where the board's section starts in a state: cartridge RAM, RAM, the CPU
// module's part and the picture memory come first.
constexpr size_t kBoardSection = 8192 + 2048 + 37 + 16640;

}  // namespace

TEST(Boards, EveryListedNumberBuildsItsClassAndNoOtherNumberDoes) {
    for (int number = 0; number < 256; ++number) {
        const Supported* entry = nullptr;
        for (const Supported& s : kSupported)
            if (s.number == number) entry = &s;
        SCOPED_TRACE(testing::Message() << "board " << number);
        TestMachine t;
        ASSERT_TRUE(t.Build(BoardImage(number, 2, 1)));
        const bool warned = t.log.text.find("WARNING: Unsupported o_mapper!") != std::string::npos;
        EXPECT_EQ(warned, entry == nullptr);
        if (!entry) {
            EXPECT_EQ(typeid(*t.machine.o_mapper), typeid(Mapper));
            continue;
        }
        EXPECT_EQ(typeid(*t.machine.o_mapper), entry->type);
        StateWriter out;
        t.machine.o_mapper->SaveState(out);
        EXPECT_EQ(out.bytes.size(), entry->stateBytes);
        const std::string own = entry->logName ? std::string(entry->logName) + ": Installing... OK.\r\n" : "";
        EXPECT_NE(t.log.text.find("Mapper: Installing... OK.\r\n" + own + "NMI Vector"), std::string::npos);
    }
}

// Cartridge RAM is written only through $6000-$7FFF, by the boards that
// write it, and never through $5000-$5FFF.
TEST(Boards, CartridgeRamWrites) {
    struct Case {
        const char* name;
        int board;
        uint8_t flags6;
        std::vector<BoardRig::Access> unlock;
        bool written;
    };
    const Case cases[] = {
        {"0 with a battery", 0, 0x02, {}, true},        {"0 without", 0, 0x00, {}, false},
        {"1 whatever the battery", 1, 0x00, {}, true},   {"2 with a battery", 2, 0x02, {}, true},
        {"2 without", 2, 0x00, {}, false},               {"3 with a battery", 3, 0x02, {}, true},
        {"3 without", 3, 0x00, {}, false},               {"4 whatever the battery", 4, 0x00, {}, true},
        {"5 locked", 5, 0x02, {}, false},                {"5 unlocked", 5, 0x00, {{0x5102, 2}, {0x5103, 1}}, true},
        {"7 with a battery", 7, 0x02, {}, true},        {"7 without", 7, 0x00, {}, false},
        {"9 never", 9, 0x02, {}, false},                 {"11 with a battery", 11, 0x02, {}, true},
        {"11 without", 11, 0x00, {}, false},             {"16 never", 16, 0x02, {}, false},
        {"21 never", 21, 0x02, {}, false},               {"25 never", 25, 0x02, {}, false},
        {"34 whatever the battery", 34, 0x00, {}, true}, {"68 never", 68, 0x02, {}, false},
        {"69 until RAM is selected and enabled", 69, 0x02, {}, false},
        {"69 selected and enabled", 69, 0x00, {{0x8000, 8}, {0xA000, 0xC0}}, true},
        {"71 never", 71, 0x02, {}, false},               {"91 never", 91, 0x02, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(c.board, 2, 1, c.flags6);
        ASSERT_TRUE(r.built);
        r.Write(c.unlock);
        MultiHardwareController& bus = *r.m().o_bus;
        // Addresses that are no board's register.
        for (uint16_t a : {0x6100, 0x7E00, 0x5100, 0x5E00}) bus.Write(a, 0x5A);
        const MemoryBlock& sram = *r.m().o_sram;
        EXPECT_EQ(sram[0x0100], c.written ? 0x5A : 0);
        EXPECT_EQ(sram[0x1E00], c.written ? 0x5A : 0);
        EXPECT_EQ(sram[0x1100], 0) << "$5100 must not alias cartridge RAM";
        EXPECT_EQ(sram[0x0E00], 0) << "$5E00 must not alias cartridge RAM";
        // Reads of $6000-$7FFF come from the RAM.
        (*r.m().o_sram)[0x0123] = 0x42;
        EXPECT_EQ(bus.Read(0x6123), 0x42);
    }
}

TEST(Boards, ReadsBelow6000GiveZeroExceptBoard5s) {
    for (const Supported& s : kSupported) {
        SCOPED_TRACE(testing::Message() << "board " << s.number);
        BoardRig r(s.number, 2, 1);
        ASSERT_TRUE(r.built);
        for (uint16_t a : {0x4020, 0x5000, 0x5204, 0x5FFF}) {
            // Board 5's status: no compare line reached, rendering off.
            const uint8_t expected = s.number == 5 && a == 0x5204 ? 0x04 : 0;
            EXPECT_EQ(r.m().o_bus->Read(a), expected) << std::hex << a;
        }
    }
}

// A whole state taken after some register writes, loaded into a machine of
// the same image that was mapped otherwise, brings back the program windows,
// pattern pages and nametables, and the board's own section.
TEST(Boards, EachBoardsStateRoundTrip) {
    struct Case {
        int board;
        std::vector<BoardRig::Access> writes, other;
    };
    const Case cases[] = {
        {0, {}, {}},
        {1, {{0xE000, 1}, {0xE000, 1}, {0xE000, 0}, {0xE000, 0}, {0xE000, 0}}, {}},
        {2, {{0x8000, 5}}, {{0x8000, 2}}},
        {3, {{0x8000, 3}}, {{0x8000, 1}}},
        {4, {{0x8000, 6}, {0x8001, 9}, {0x8000, 2}, {0x8001, 0x33}, {0xA000, 1}}, {{0x8000, 6}, {0x8001, 3}}},
        // The nametable selectors are the board's, not the state's (a test
        // of board 5 shows it), so both machines select the same.
        {5, {{0x5100, 3}, {0x5114, 0x85}, {0x5101, 3}, {0x5124, 0x21}, {0x5105, 0xE4}, {0x5203, 40}},
         {{0x5100, 3}, {0x5114, 0x81}, {0x5105, 0xE4}}},
        {7, {{0x8000, 0x12}}, {{0x8000, 0x01}}},
        {9, {{0xA000, 7}, {0xB000, 3}, {0xC000, 9}, {0xF000, 1}}, {{0xA000, 2}}},
        {11, {{0x8000, 0x31}}, {{0x8000, 0x12}}},
        {16, {{0x8008, 3}, {0x8002, 0x30}, {0x8009, 3}}, {{0x8008, 1}}},
        {21, {{0x8000, 7}, {0xB000, 5}, {0xB002, 1}, {0x9000, 2}}, {{0x8000, 3}}},
        {25, {{0xA000, 6}, {0xE001, 2}, {0xE003, 2}}, {{0xA000, 1}}},
        {34, {{0x7FFD, 1}, {0x7FFE, 3}, {0x7FFF, 2}}, {{0x8000, 0}}},
        {68, {{0xF000, 5}, {0x9000, 0x1A}, {0xC000, 1}, {0xD000, 2}, {0xE000, 0x10}}, {{0xE000, 0x01}}},
        {69, {{0x8000, 9}, {0xA000, 0x0B}, {0x8000, 2}, {0xA000, 0x44}, {0x8000, 12}, {0xA000, 3}}, {}},
        {71, {{0xC000, 6}, {0x9000, 0x10}}, {{0xC000, 2}}},
        {91, {{0x7000, 9}, {0x6001, 0x21}}, {{0x7001, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << c.board);
        // 8 program pages, 32 pattern pages (256 KB, as board 68 wants).
        BoardRig r(c.board, 8, 32);
        ASSERT_TRUE(r.built);
        r.Write(c.writes);
        (*r.m().o_sram)[5] = 0x5A;
        StateWriter out;
        r.m().WriteState(out);
        StateWriter section;
        r.board().SaveState(section);

        BoardRig other(c.board, 8, 32);
        ASSERT_TRUE(other.built);
        other.Write(c.other);
        std::string reason;
        ASSERT_TRUE(other.m().ReadState(out.bytes.data(), out.bytes.size(), &reason)) << reason;
        EXPECT_EQ(other.ProgramPages(), r.ProgramPages());
        EXPECT_EQ(other.PatternPages(), r.PatternPages());
        EXPECT_EQ(other.ppu().mirroring, r.ppu().mirroring);
        for (int i = 0; i < 4; ++i) {
            // The same source: the same offset of the picture unit's RAM, or
            // memory of the board's with the same bytes.
            auto offset = [](BoardRig& rig, int table) {
                const uintptr_t p = reinterpret_cast<uintptr_t>(rig.ppu().nametables[table]);
                const uintptr_t vram = reinterpret_cast<uintptr_t>(rig.ppu().vram.data);
                return p >= vram && p < vram + 0x4000 ? static_cast<long>(p - vram) : -1L;
            };
            EXPECT_EQ(offset(other, i), offset(r, i)) << "nametable " << i;
            EXPECT_EQ(std::memcmp(other.ppu().nametables[i], r.ppu().nametables[i], 1024), 0) << "nametable " << i;
        }
        EXPECT_EQ((*other.m().o_sram)[5], 0x5A);
        StateWriter again;
        other.board().SaveState(again);
        EXPECT_EQ(again.bytes, section.bytes) << "the board's section comes back";
    }
}

// The save-state rule: a state whose board section holds what no register
// write can produce is refused whole, and nothing of the machine changes.
TEST(Boards, StatesWithOutOfRangeBoardBytesAreRefusedWhole) {
    struct Case {
        const char* name;
        int board;
        size_t at;  // in the board section
        uint8_t value;
    };
    const Case cases[] = {
        {"board 5: interrupt enable $01", 5, 2048, 0x01},
        {"board 5: product not the multiplicands'", 5, 2063, 0x01},
        {"board 5: program mode 7", 5, 2067, 7},
        {"board 5: RAM writable without the protect values", 5, 2050, 1},
        {"board 9: latch $00", 9, 0, 0x00},
        {"board 9: pattern bank beyond the image", 9, 6, 0x40},
        {"board 68: arrangement 5", 68, 2, 5},
        {"board 68: enable 3", 68, 0, 3},
        {"board 68: page above a byte", 68, 5, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardRig r(c.board, 8, 4);
        ASSERT_TRUE(r.built);
        StateWriter out;
        r.m().WriteState(out);
        out.bytes[0] = 0x77;  // cartridge RAM
        out.bytes[8192] = 0x66;  // work RAM
        out.bytes[kBoardSection + c.at] = c.value;
        StateWriter before;
        r.board().SaveState(before);
        const std::array<int, 8> program = r.ProgramPages();
        std::string reason;
        EXPECT_FALSE(r.m().ReadState(out.bytes.data(), out.bytes.size(), &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ((*r.m().o_sram)[0], 0);
        EXPECT_EQ((*r.m().o_ram)[0], 0);
        EXPECT_EQ(r.ProgramPages(), program);
        StateWriter after;
        r.board().SaveState(after);
        EXPECT_EQ(after.bytes, before.bytes);
    }
}

// The label logger finds a stored label by its address and GetBank's
// answer, so every board fills a label with the bank GetBank gives for the
// same address, whatever it has mapped.
TEST(Boards, LabelsCarryGetBanksAnswer) {
    for (const Supported& s : kSupported) {
        SCOPED_TRACE(testing::Message() << "board " << s.number);
        BoardRig r(s.number, 8, 4);
        ASSERT_TRUE(r.built);
        // A write that switches a program bank on most boards.
        for (uint16_t a : {0x8000, 0xC000, 0x7000, 0x5114}) r.Write(a, 3);
        for (uint16_t address : {0x6000, 0x8000, 0xA123, 0xBFFF, 0xC000, 0xFFFF}) {
            LabelNode node;
            node.bank = 0xEE;
            r.board().FillLabel(&node, address, 0);
            EXPECT_EQ(node.bank, r.board().GetBank(address)) << std::hex << address;
            EXPECT_EQ(node.address, address);
            EXPECT_EQ(node.type, 0);
        }
    }
}
