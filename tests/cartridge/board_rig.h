#pragma once
// A machine built around an image of one board, and what its program
// windows, pattern pages and nametables show, as page numbers of the
// image's memories.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/settings.h"
#include "core/state_stream.h"
#include "ppu/ppu.h"
#include "tests/support/images.h"
#include "tests/support/test_machine.h"

// An image of `board`; flags6 adds mirroring, battery or four-screen bits
// to the board number.
inline TestImage BoardImage(int board, int prgPages, int chrPages, uint8_t flags6 = 0) {
    return TestImage(prgPages, chrPages, static_cast<uint8_t>(flags6 | (board & 0x0F) << 4),
                     static_cast<uint8_t>(board & 0xF0));
}

struct BoardRig {
    BoardRig(int board, int prgPages, int chrPages, uint8_t flags6 = 0)
        : BoardRig(BoardImage(board, prgPages, chrPages, flags6)) {}
    // `accurate` builds the picture unit for the accurate engine, whose
    // pattern memory is raw; `built` says the machine runs that engine.
    explicit BoardRig(const TestImage& image, bool accurate = false) {
        {
            SettingsAccess s;
            s.Write(keys::kAccuracy, accurate);
        }
        built = t.Build(image) && t.machine.o_ppu->accuracy == accurate;
        if (built) t.log.text.clear();
        Cpu2A03::irqRequest = 0;
        Cpu2A03::SetIrqLine(0);
    }

    ~BoardRig() {
        SettingsAccess s;
        s.Write(keys::kAccuracy, false);
    }

    Machine& m() { return t.machine; }
    Mapper& board() { return *t.machine.o_mapper; }
    Ppu& ppu() { return *t.machine.o_ppu; }
    Cpu& cpu() { return *t.machine.o_cpu; }

    void Write(uint16_t address, uint8_t value) { board().Write(address, value); }
    struct Access { uint16_t address; uint8_t value; };
    void Write(const std::vector<Access>& writes) {
        for (const Access& w : writes) Write(w.address, w.value);
    }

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
    // What each nametable shows: 0-3 the picture unit's RAM at $2000,
    // $2400, $2800, $2C00, 100 + n pattern ROM page n, -1 anything else.
    std::array<int, 4> Nametables() {
        std::array<int, 4> shown;
        const uintptr_t vram = reinterpret_cast<uintptr_t>(ppu().vram.data);
        const uintptr_t rom = reinterpret_cast<uintptr_t>(ppu().chrRom.data);
        for (int i = 0; i < 4; ++i) {
            const uintptr_t p = reinterpret_cast<uintptr_t>(ppu().nametables[i]);
            if (p >= vram + 0x2000 && p < vram + 0x3000 && (p - vram) % 0x400 == 0)
                shown[i] = static_cast<int>((p - vram - 0x2000) / 0x400);
            else if (p >= rom && p < rom + ppu().chrRom.size && (p - rom) % 0x400 == 0)
                shown[i] = 100 + static_cast<int>((p - rom) / 0x400);
            else
                shown[i] = -1;
        }
        return shown;
    }

    // Clocks the board once on `line` and says what the interrupt inputs
    // hold afterwards: the level line, or the one-shot request (cleared
    // before the clock).
    bool Clock(int line) {
        ppu().scanline = line;
        Cpu2A03::irqRequest = 0;
        board().ClockScanline();
        return Cpu2A03::IrqLine() || Cpu2A03::irqRequest;
    }
    // Clocks `clocks` lines of NTSC frames in order from `firstLine` (every
    // line but 241, as the frame loops do) and gives the clocks, counted
    // from 0, after which an interrupt input was up.
    std::vector<int> RaisedOn(int clocks, int firstLine = 0) {
        std::vector<int> raised;
        int line = firstLine;
        for (int k = 0; k < clocks; ++k) {
            if (Clock(line)) raised.push_back(k);
            line = line == 261 ? 0 : line == 240 ? 242 : line + 1;
        }
        return raised;
    }

    TestMachine t;
    bool built = false;
};

// Two runs of four page numbers, from a and from b.
inline std::array<int, 8> Run4(int a, int b) { return {a, a + 1, a + 2, a + 3, b, b + 1, b + 2, b + 3}; }
// Eight page numbers from a.
inline std::array<int, 8> Run8(int a) { return {a, a + 1, a + 2, a + 3, a + 4, a + 5, a + 6, a + 7}; }

// A board section that a register write could not leave: `golden` with the
// byte at `at` set to `value`.
struct BadStateByte {
    const char* name;
    size_t at;
    uint8_t value;
};
// Each changed section is refused by `board`, with a reason.
inline void ExpectRefused(Mapper& board, const std::vector<uint8_t>& golden, const std::vector<BadStateByte>& bad) {
    for (const BadStateByte& b : bad) {
        SCOPED_TRACE(b.name);
        std::vector<uint8_t> bytes = golden;
        ASSERT_LT(b.at, bytes.size());
        bytes[b.at] = b.value;
        StateReader in(bytes.data(), bytes.size());
        std::string reason;
        EXPECT_FALSE(board.ParseState(in, &reason));
        EXPECT_FALSE(reason.empty());
    }
}
