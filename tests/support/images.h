#pragma once
// Cartridge images built in memory: an iNES image to fill by hand, and the
// programs that many tests run.
#include <cstdint>
#include <vector>

// An iNES image: header, program pages, pattern pages.
struct TestImage {
    TestImage(int prgPages = 2, int chrPages = 1, uint8_t flags6 = 0, uint8_t flags7 = 0);
    // Places bytes in the program data at a processor address, seen with
    // the board-0 layout (one page shows at $8000 and $C000).
    void Put(uint16_t address, const std::vector<uint8_t>& bytes);
    void SetVectors(uint16_t nmi, uint16_t reset, uint16_t irq);
    uint8_t* Program(uint32_t offset) { return &bytes[16 + offset]; }
    uint8_t* Pattern(uint32_t offset) { return &bytes[16 + prgSize + offset]; }
    std::vector<uint8_t> bytes;
    uint32_t prgSize;
};

// A board-0 image that loops at $8000 forever with rendering off; flags 6
// bit 1 marks the battery.
TestImage LoopImage(uint8_t flags6 = 0, uint8_t mapper = 0);
// A battery board-0 image that counts its power-ons in cartridge RAM $6000
// and then walks undefined opcodes, which take no time, through its whole
// program; the BRK that the reset vector's low byte makes at $FFFC brings
// it back to the walk, so that one frame lasts hours.
TestImage UndefinedWalkImage();
// A game on board 0, 1 or 4 whose every frame differs: each vertical blank
// it scrolls, animates a palette entry and a square tone's pitch and moves
// sprites by DMA; board 1
// loads a pattern bank one serial bit per frame; board 4 switches program
// (keeping a byte of the bank at $13) and pattern banks and splits the
// screen with its free-running line interrupt. Each press of A changes the
// backdrop; $10 counts frames. With patternRam the image has no pattern ROM
// and the game fills pattern RAM. The picture depends on the boards' state
// across frames, so a state that misses any of it shows.
TestImage RoundTripGame(int board, bool patternRam = false);
