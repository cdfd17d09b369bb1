// The per-tile engine. Its rendering is not built yet (the constructor falls
// back to the scanline engine); this runs the line's dots and board hooks on
// the engine's timing so that its frame loop keeps its schedule.
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "ppu/ppu.h"

void Ppu::RunScanlineAccurate() {
    Machine& m = *g_machine;
    Cpu& cpu = *m.o_cpu;
    Mapper& board = *m.o_mapper;
    const bool atLineEnd = board.lineClock == Mapper::kClockAtLineEnd;
    cpu.RunDots(260);
    if (!atLineEnd) board.ClockScanline();
    cpu.RunDots(80);
    if (scanline == 0 && !cpu.pal) {
        if (oddToggle) cpu.RunDots(1);
        oddToggle ^= 1;
    } else {
        cpu.RunDots(1);
    }
    if (atLineEnd) board.ClockScanline();
}
