#include "tests/support/images.h"

#include <algorithm>
#include <cstring>

#include "tests/support/assembler.h"

TestImage::TestImage(int prgPages, int chrPages, uint8_t flags6, uint8_t flags7)
    : bytes(16 + static_cast<size_t>(prgPages) * 16384 + static_cast<size_t>(chrPages) * 8192, 0),
      prgSize(static_cast<uint32_t>(prgPages) * 16384) {
    std::memcpy(bytes.data(), "NES\x1A", 4);
    bytes[4] = static_cast<uint8_t>(prgPages);
    bytes[5] = static_cast<uint8_t>(chrPages);
    bytes[6] = flags6;
    bytes[7] = flags7;
}

void TestImage::Put(uint16_t address, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        uint32_t a = static_cast<uint32_t>(address + i) - 0x8000;
        if (prgSize == 16384) a &= 0x3FFF;
        bytes[16 + (a % prgSize)] = data[i];
    }
}

void TestImage::SetVectors(uint16_t nmi, uint16_t reset, uint16_t irq) {
    Put(0xFFFA, {static_cast<uint8_t>(nmi), static_cast<uint8_t>(nmi >> 8), static_cast<uint8_t>(reset),
                 static_cast<uint8_t>(reset >> 8), static_cast<uint8_t>(irq), static_cast<uint8_t>(irq >> 8)});
}

TestImage LoopImage(uint8_t flags6, uint8_t mapper) {
    TestImage image(1, 1, static_cast<uint8_t>(flags6 | (mapper << 4)), static_cast<uint8_t>(mapper & 0xF0));
    image.Put(0x8000, {0x4C, 0x00, 0x80});  // JMP $8000
    image.SetVectors(0x8000, 0x8000, 0x8000);
    return image;
}

TestImage UndefinedWalkImage() {
    TestImage image(2, 1, 0x02);
    for (uint32_t i = 0; i < image.prgSize; ++i) *image.Program(i) = 0x02;
    image.Put(0x8000, {0xEE, 0x00, 0x60});  // INC $6000
    image.SetVectors(0x8003, 0x8000, 0x8003);
    return image;
}

TestImage RoundTripGame(int board, bool patternRam) {
    const int prgPages = board == 0 ? 2 : 8;
    const int chrPages = patternRam ? 0 : board == 0 ? 1 : 4;
    TestImage image(prgPages, chrPages, static_cast<uint8_t>(board << 4 | 0x01));
    // Every 8 KB program bank starts with its number; the pattern ROM holds
    // pseudo-random tiles.
    for (int bank = 0; bank < prgPages * 2; ++bank) *image.Program(static_cast<uint32_t>(bank) * 8192) = static_cast<uint8_t>(bank);
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < static_cast<uint32_t>(chrPages) * 8192; ++i) {
        seed = seed * 1103515245u + 12345u;
        *image.Pattern(i) = static_cast<uint8_t>(seed >> 16);
    }
    auto lo = [](uint16_t a) { return static_cast<uint8_t>(a); };
    auto hi = [](uint16_t a) { return static_cast<uint8_t>(a >> 8); };
    Assembler a(0xE010);
    // Board 1's five serial writes of A to `address`.
    auto serial = [&](uint16_t address) {
        for (int bit = 0; bit < 5; ++bit) a({0x8D, lo(address), hi(address), 0x4A});  // STA; LSR A
    };
    a.Label("reset")({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI; CLD; LDX #$FF; TXS
    a({0xA9, 0x00, 0x8D, 0x00, 0x20, 0x8D, 0x01, 0x20});  // rendering and NMI off
    // A square tone, no frame interrupt.
    a({0xA9, 0x40, 0x8D, 0x17, 0x40, 0xA9, 0x01, 0x8D, 0x15, 0x40, 0xA9, 0xBF, 0x8D, 0x00, 0x40});
    a({0xA9, 0xFD, 0x8D, 0x02, 0x40, 0xA9, 0x08, 0x8D, 0x03, 0x40});
    if (board == 1) {
        a({0xA9, 0x80, 0x8D, 0x00, 0x80});  // reset the serial register
        a({0xA9, 0x1E});                    // vertical, 16 KB at $8000, 4 KB pattern banks
        serial(0x8000);
    } else if (board == 4) {
        a({0xA9, 0x00, 0x8D, 0x00, 0xA0});  // vertical
        a({0xA9, 100, 0x8D, 0x00, 0xC0, 0x8D, 0x01, 0xC0, 0x8D, 0x01, 0xE0});  // latch 100, reload, enable
    }
    a.Label("wait1")({0x2C, 0x02, 0x20}).Branch(0x10, "wait1");  // BIT $2002; BPL
    a.Label("wait2")({0x2C, 0x02, 0x20}).Branch(0x10, "wait2");
    a({0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA2, 0x00});  // palette
    a.Label("palette")({0x8E, 0x07, 0x20, 0xE8, 0xE0, 0x20}).Branch(0xD0, "palette");  // STX $2007; INX; CPX #$20
    if (patternRam) {
        a({0xA9, 0x00, 0x8D, 0x06, 0x20, 0x8D, 0x06, 0x20, 0xA0, 0x20, 0xA2, 0x00});  // $0000, 32 pages
        a({0x84, 0x13});  // the page count in $13
        a.Label("tiles")({0x8A, 0x0A, 0x45, 0x13, 0x8D, 0x07, 0x20, 0xE8}).Branch(0xD0, "tiles");  // X * 2 ^ page
        a({0xC6, 0x13, 0x88}).Branch(0xD0, "tiles");
    }
    a({0xA9, 0x20, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA0, 0x04, 0xA2, 0x00});  // nametables
    a.Label("names")({0x8E, 0x07, 0x20, 0xE8}).Branch(0xD0, "names")({0x88}).Branch(0xD0, "names");
    a.Label("sprites")({0x8A, 0x9D, 0x00, 0x02, 0xE8}).Branch(0xD0, "sprites");  // TXA; STA $0200,X; INX
    a({0xA9, 0x88, 0x85, 0x11, 0x8D, 0x00, 0x20});  // NMI on, sprites from $1000; shadow in $11
    a({0xA9, 0x1E, 0x8D, 0x01, 0x20, 0x58});        // rendering on; CLI
    a.Label("main")({0xE6, 0x12}).Jump(0x4C, "main");  // INC $12; JMP main

    a.Label("nmi")({0x48, 0x8A, 0x48, 0x98, 0x48, 0xE6, 0x10});  // save A X Y; INC $10
    a({0xA9, 0x02, 0x8D, 0x14, 0x40, 0xEE, 0x03, 0x02, 0xEE, 0x07, 0x02});  // DMA; move two sprites
    // A pressed since the last frame: the next backdrop.
    a({0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xAD, 0x16, 0x40, 0x29, 0x01, 0xAA});
    a.Branch(0xF0, "store")({0xA5, 0x15}).Branch(0xD0, "store")({0xE6, 0x14});
    a.Label("store")({0x86, 0x15});
    a({0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA5, 0x14, 0x29, 0x03, 0xAA});
    a.Jump(0xBD, "colours")({0x8D, 0x07, 0x20});                       // LDA colours,X; STA $2007
    a({0xA5, 0x10, 0x29, 0x3F, 0x8D, 0x07, 0x20});                      // $3F01 animates
    a({0xA5, 0x10, 0x8D, 0x02, 0x40});                                  // and the tone
    if (board == 1) {
        // One bit of the pattern bank per frame: the serial register holds
        // a load across frames, and every fifth frame switches the bank.
        a({0xA5, 0x10, 0x4A, 0x4A, 0x29, 0x01, 0x8D, 0x00, 0xA0});
    } else if (board == 4) {
        a({0xA9, 0x02, 0x8D, 0x00, 0x80, 0xA5, 0x10, 0x29, 0x1F, 0x8D, 0x01, 0x80});  // sprite page
        a({0xA9, 0x06, 0x8D, 0x00, 0x80, 0xA5, 0x10, 0x29, 0x07, 0x8D, 0x01, 0x80});  // program bank
        a({0xAD, 0x00, 0x80, 0x85, 0x13});
        a({0xA9, 0x00, 0x8D, 0x00, 0x80, 0xA5, 0x10, 0x29, 0x06, 0x8D, 0x01, 0x80});  // background 2 KB
    }
    a({0xA5, 0x11, 0x8D, 0x00, 0x20, 0xA5, 0x10, 0x8D, 0x05, 0x20, 0xA9, 0x00, 0x8D, 0x05, 0x20});  // scroll
    a({0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40});  // restore; RTI

    // Board 4's line interrupt moves the rest of the screen the other way.
    // Its counter runs free (242 counted lines a frame, 101 a period), so
    // where the split falls depends on the counter a frame starts with.
    a.Label("irq");
    if (board == 4)
        a({0x48, 0x8D, 0x00, 0xE0, 0x8D, 0x01, 0xE0, 0xA5, 0x10, 0x49, 0xFF, 0x8D, 0x05, 0x20, 0xA9, 0x00, 0x8D,
           0x05, 0x20, 0x68});
    a({0x40});
    a.Label("colours")({0x0F, 0x16, 0x2A, 0x21});

    const std::vector<uint8_t> code = a.Bytes();
    const uint32_t last = image.prgSize - 0x2000;  // $E000-$FFFF shows the last 8 KB on all three boards
    std::copy(code.begin(), code.end(), image.Program(last + 0x10));
    const uint16_t vectors[3] = {a.Address("nmi"), a.Address("reset"), a.Address("irq")};
    for (int v = 0; v < 3; ++v) {
        *image.Program(last + 0x1FFA + 2 * v) = lo(vectors[v]);
        *image.Program(last + 0x1FFB + 2 * v) = hi(vectors[v]);
    }
    return image;
}
