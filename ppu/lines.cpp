// What the frame loops ask of the picture unit at each point of a frame,
// and where each engine puts the processor's dots and the board's line hook
// within a visible line. The loop tests link this file with doubles of the
// engines themselves.
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/machine.h"
#include "core/trace_banners.h"
#include "ppu/ppu.h"

void Ppu::StartFrame(HostBitmap* bitmap) {
    frame = bitmap;
    inVblank = 0;
    scanline = 0;
    spritesFound = 0;
    spritesToDraw = 0;
    spriteZeroOnLine = 0;
    tileCacheInvalid = 1;
    // The colour table may have been built anew, and the palette written,
    // between frames.
    BackgroundColoursChanged();
    // The accurate engine copies t at the start of its line 0 itself.
    if (!accuracy && RenderingOn()) vramAddress = tempAddress;
}

void Ppu::RunVisibleLine() {
    // The scanline engine's line 0 has no banner. Tracing is tested first:
    // it is off in the common case.
    if (trace::Tracing() && (accuracy || scanline != 0)) trace::VisibleLineBanner(scanline);
    if (accuracy)
        RunScanlineAccurate();
    else
        RunScanlineLine();
}

void Ppu::FinishVisibleLine() {
    // The accurate engine clocks a line-end board after its last dot itself.
    if (!accuracy) {
        Mapper& board = *g_machine->o_mapper;
        if (board.lineClock == Mapper::kClockAtLineEnd) board.ClockScanline();
    }
    ++scanline;
}

// The scanline engine renders the whole line first, then the processor runs
// the line's dots around the vertical step, the horizontal copy and the
// board's hook in the horizontal blank.
void Ppu::RunScanlineLine() {
    Cpu& cpu = *g_machine->o_cpu;
    Mapper& board = *g_machine->o_mapper;
    const bool hookAt260 = board.lineClock != Mapper::kClockAtLineEnd;
    if (scanline == 0) {
        // No backdrop fill; every second NTSC frame drops a dot.
        RenderScanline();
        cpu.RunDots(256);
        CopyHorizontal();
        IncrementY();
        cpu.RunDots(4);
        if (hookAt260) board.ClockScanline();
        cpu.RunDots((cpu.oddFrame && !cpu.pal) ? 80 : 81);
        return;
    }
    FillBackdrop(0, 256);
    RenderScanline();
    cpu.RunDots(251);
    IncrementY();
    cpu.RunDots(4);
    CopyHorizontal();
    trace::HblankBanner(scanline);
    cpu.RunDots(5);
    if (hookAt260) board.ClockScanline();
    cpu.RunDots(81);
}

void Ppu::RunPreRenderLine() {
    registers[2] = 0;
    spriteZeroHit = 0;
    spriteZeroPending = 0;
    spriteZeroTime = 0;
    Cpu& cpu = *g_machine->o_cpu;
    Mapper& board = *g_machine->o_mapper;
    if (accuracy) {
        cpu.RunDots(260);
        board.ClockScanline();
        cpu.RunDots(81);
    } else {
        cpu.RunDots(341);
        board.ClockScanline();
    }
}
