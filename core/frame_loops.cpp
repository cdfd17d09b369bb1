// The two frame loops: one frame per pass, 341 dots per line.
#include "apu/apu.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "host/graphics.h"
#include "host/host.h"
#include "host/input.h"
#include "ppu/ppu.h"

namespace {

inline bool Tracing() { return Cpu2A03::IsTracing() != 0; }

inline void ApuSync() { g_machine->apu.RunUntil(Cpu2A03::cycleCount / 48); }

inline void HorizontalCopy(Ppu& ppu) {
    if (ppu.RenderingOn())
        ppu.vramAddress = static_cast<uint16_t>(ppu.vramAddress ^ ((ppu.tempAddress ^ ppu.vramAddress) & 0x041F));
}

void VisibleBanner(int line) {
    if (Tracing())
        g_machine->logSink.Print("sds", "---------------------- PROCESSING *SCANLINE* #", line, " ---------------------\r\n");
}
void HblankBanner(int line) {
    if (Tracing())
        g_machine->logSink.Print("sds", "--------------------------------- PROCESSING *HBLANK* #", line, " ---------------------------------\r\n");
}
void BlankLineBanner(int line) {
    if (Tracing())
        g_machine->logSink.Print("sds", "------------------------------- PROCESSING *SCANLINE* #", line, " ---------------------------------\r\n");
}

}  // namespace

// Steps 1 to 6 of a frame: requests, settings, pause, banner, frame start.
// False when the run must end before this frame: the sample buffer has no
// storage to take the frame's sound.
bool Cpu::BeginFrame() {
    Machine& m = *g_machine;
    m.ServeRequests();
    if (reloadSettings) LoadSettings();
    if (!m.sampleBuffer.HasStorage()) return false;
    if (m.o_graphics->reloadRequested) m.o_graphics->Configure();
    // Configure makes a new frame bitmap.
    m.o_ppu->frame = m.o_graphics->frame;
    g_host->video->HoldWhileInactive(m.running);
    if (m.paused) {
        if (stream) stream->VoiceStop();
        // Stop, Open and Exit must work while paused, and the commands take
        // effect without waiting for the pause to end.
        while (m.paused && m.running) {
            g_host->timer->Rest(10);
            m.ServeRequests();
            m.o_input->Poll();
            m.o_input->HandleHotkeys();
        }
        if (stream) stream->VoiceStart();
    }
    if (Tracing())
        m.logSink.Print("s", "--------------------------------- PROCESSING *__NEW FRAME* -----------------------------------\r\n");
    g_host->video->AcquireBitmap(m.o_graphics->frame);
    Ppu& ppu = *m.o_ppu;
    ppu.inVblank = 0;
    ppu.scanline = 0;
    ppu.spritesFound = 0;
    ppu.spritesToDraw = 0;
    ppu.spriteZeroOnLine = 0;
    ppu.tileCacheInvalid = 1;
    return true;
}

// Lines 240 to the one before the pre-render line.
void Cpu::BlankLines() {
    Machine& m = *g_machine;
    Ppu& ppu = *m.o_ppu;
    Mapper& board = *m.o_mapper;
    HblankBanner(240);
    RunDots(260);
    board.ClockScanline();
    RunDots(81);
    ApuSync();
    ppu.scanline = 241;

    if (Tracing())
        m.logSink.Print("s", "----------------------------------- PROCESSING *VBLANK* ------------------------------------\r\n");
    ppu.inVblank = 1;
    ppu.registers[2] |= 0x80;
    RunDots(6);
    if (ppu.registers[0] & 0x80) Cpu2A03::SignalNmi();
    RunDots(335);
    ApuSync();
    ppu.scanline = 242;

    while (ppu.scanline < lastScanline) {
        BlankLineBanner(ppu.scanline);
        RunDots(341);
        board.ClockScanline();
        ApuSync();
        ++ppu.scanline;
    }
    BlankLineBanner(ppu.scanline);
    ppu.registers[2] = 0;
    ppu.spriteZeroHit = 0;
    ppu.spriteZeroPending = 0;
    ppu.spriteZeroTime = 0;
}

// Steps 12 to 15: rebase, sound hand-off, pacing and presentation.
void Cpu::EndOfFrame(bool toggleOddFrame) {
    EndFrame(frameTime);
    if (toggleOddFrame) oddFrame ^= 1;
    g_host->video->ReleaseBitmap(g_machine->o_graphics->frame);
    FinishFrame();
}

// Step 16: true when Escape is held or the run word is clear.
bool Cpu::LoopShouldEnd() {
    Machine& m = *g_machine;
    m.o_input->Poll();
    if (m.o_input->HandleHotkeys() == 3) return true;
    return !m.running;
}

void Cpu::RunFramesFast() {
    Machine& m = *g_machine;
    g_frameTick = 0;
    g_host->timer->Start(OnFrameTimer, 1193181 / framesPerSecond);
    Ppu& ppu = *m.o_ppu;
    Mapper& board = *m.o_mapper;
    const bool atLineEnd = board.lineClock == Mapper::kClockAtLineEnd;
    while (m.running) {
        if (!BeginFrame()) break;
        if (ppu.RenderingOn()) ppu.vramAddress = ppu.tempAddress;

        ppu.RenderScanline();
        RunDots(256);
        HorizontalCopy(ppu);
        ppu.IncrementY();
        RunDots(4);
        if (!atLineEnd) board.ClockScanline();
        RunDots((oddFrame && !pal) ? 80 : 81);
        ApuSync();
        if (atLineEnd) board.ClockScanline();
        ppu.scanline = 1;

        for (; ppu.scanline < 240; ++ppu.scanline) {
            VisibleBanner(ppu.scanline);
            ppu.FillBackdrop(0, 256);
            ppu.RenderScanline();
            RunDots(251);
            ppu.IncrementY();
            RunDots(4);
            HorizontalCopy(ppu);
            HblankBanner(ppu.scanline);
            RunDots(5);
            if (!atLineEnd) board.ClockScanline();
            RunDots(81);
            ApuSync();
            if (atLineEnd) board.ClockScanline();
        }

        BlankLines();
        RunDots(341);
        board.ClockScanline();
        ApuSync();
        EndOfFrame(true);
        if (LoopShouldEnd()) break;
    }
    g_host->timer->Stop(OnFrameTimer);
    if (stream) stream->VoiceStop();
}

void Cpu::RunFramesAccurate() {
    Machine& m = *g_machine;
    g_frameTick = 0;
    g_host->timer->Start(OnFrameTimer, 1193181 / framesPerSecond);
    if (stream) stream->VoiceStart();
    Ppu& ppu = *m.o_ppu;
    Mapper& board = *m.o_mapper;
    while (m.running) {
        if (!BeginFrame()) break;
        for (; ppu.scanline < 240; ++ppu.scanline) {
            VisibleBanner(ppu.scanline);
            ppu.RunScanlineAccurate();
            ApuSync();
        }
        BlankLines();
        RunDots(260);
        board.ClockScanline();
        RunDots(81);
        ApuSync();
        EndOfFrame(false);
        if (LoopShouldEnd()) break;
    }
    g_host->timer->Stop(OnFrameTimer);
    if (stream) stream->VoiceStop();
}
