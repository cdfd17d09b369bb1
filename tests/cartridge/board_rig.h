#pragma once
// A machine built around an image of one board, and what its program
// windows and pattern pages show, as page numbers of the image's memories.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/memory_block.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

struct BoardRig {
    // flags6 adds mirroring, battery or four-screen bits to the board number.
    BoardRig(int board, int prgPages, int chrPages, uint8_t flags6 = 0) {
        TestImage image(prgPages, chrPages, static_cast<uint8_t>(flags6 | (board & 0x0F) << 4),
                        static_cast<uint8_t>(board & 0xF0));
        built = t.Build(image);
        if (built) t.log.text.clear();
    }

    Machine& m() { return t.machine; }
    Mapper& board() { return *t.machine.o_mapper; }
    Ppu& ppu() { return *t.machine.o_ppu; }
    Cpu& cpu() { return *t.machine.o_cpu; }

    void Write(uint16_t address, uint8_t value) { board().Write(address, value); }

    // The 4 KB program page each window shows.
    std::array<int, 8> ProgramPages() {
        std::array<int, 8> pages;
        for (int k = 0; k < 8; ++k) pages[k] = static_cast<int>((cpu().prgWindows[k] - cpu().prg.data) / 4096);
        return pages;
    }
    // The 1 KB page of pattern ROM each pattern page shows.
    std::array<int, 8> PatternPages() {
        std::array<int, 8> pages;
        for (int i = 0; i < 8; ++i) pages[i] = static_cast<int>((ppu().chrPages[i] - ppu().chrRom.data) / 1024);
        return pages;
    }

    TestMachine t;
    bool built = false;
};

// Two runs of four page numbers, from a and from b.
inline std::array<int, 8> Run4(int a, int b) { return {a, a + 1, a + 2, a + 3, b, b + 1, b + 2, b + 3}; }
