// The two frame loops: one frame per pass, 341 dots per line.
#include "apu/apu.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "core/trace_banners.h"
#include "host/graphics.h"
#include "host/host.h"
#include "host/input.h"
#include "ppu/ppu.h"

namespace {

inline void ApuSync() { g_machine->apu.RunUntil(Cpu2A03::cycleCount / 48); }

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
    trace::NewFrameBanner();
    g_host->video->AcquireBitmap(m.o_graphics->frame);
    // Configure makes a new frame bitmap.
    m.o_ppu->StartFrame(m.o_graphics->frame);
    return true;
}

// The 240 visible lines: each engine runs a line's dots itself.
void Cpu::VisibleLines() {
    Ppu& ppu = *g_machine->o_ppu;
    while (ppu.Line() < 240) {
        ppu.RunVisibleLine();
        ApuSync();
        ppu.FinishVisibleLine();
    }
}

// Lines 240 to the pre-render line, which each engine runs its own way.
void Cpu::BlankLines() {
    Machine& m = *g_machine;
    Ppu& ppu = *m.o_ppu;
    Mapper& board = *m.o_mapper;
    trace::HblankBanner(240);
    RunDots(260);
    board.ClockScanline();
    RunDots(81);
    ApuSync();
    ppu.FinishBlankLine();

    trace::VblankBanner();
    ppu.StartVerticalBlank();
    RunDots(6);
    if (ppu.NmiEnabled()) Cpu2A03::SignalNmi();
    RunDots(335);
    ApuSync();
    ppu.FinishBlankLine();

    while (ppu.Line() < lastScanline) {
        trace::BlankLineBanner(ppu.Line());
        RunDots(341);
        board.ClockScanline();
        ApuSync();
        ppu.FinishBlankLine();
    }
    trace::BlankLineBanner(ppu.Line());
    ppu.RunPreRenderLine();
    ApuSync();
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

// Both loops but for the voice start and the odd-frame toggle: the
// accurate engine keeps its own toggle.
void Cpu::RunFrames(bool accurate) {
    Machine& m = *g_machine;
    g_frameTick = 0;
    g_host->timer->Start(OnFrameTimer, 1193181 / framesPerSecond);
    if (accurate && stream) stream->VoiceStart();
    while (m.running) {
        if (!BeginFrame()) break;
        VisibleLines();
        BlankLines();
        EndOfFrame(!accurate);
        if (LoopShouldEnd()) break;
    }
    g_host->timer->Stop(OnFrameTimer);
    if (stream) stream->VoiceStop();
}

void Cpu::RunFramesFast() { RunFrames(false); }

void Cpu::RunFramesAccurate() { RunFrames(true); }
