// The per-tile engine. Its rendering is not built yet (the constructor falls
// back to the scanline engine); this runs the line's dots and board hooks on
// the engine's timing so that its frame loop keeps its schedule.
#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "ppu/ppu.h"

void Ppu::RunScanlineAccurate() {
    Machine& m = *g_machine;
    Cpu& cpu = *m.o_cpu;
    const bool board5 = m.o_rom->mapperNumber == 5;
    cpu.RunDots(260);
    if (!board5) m.o_mapper->ClockScanline();
    cpu.RunDots(80);
    if (scanline == 0 && !cpu.pal) {
        if (oddToggle) cpu.RunDots(1);
        oddToggle ^= 1;
    } else {
        cpu.RunDots(1);
    }
    if (board5) m.o_mapper->ClockScanline();
}
