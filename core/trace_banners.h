#pragma once
// The banner lines that mark frames and lines in the trace, written only
// while tracing is on. The frame loops write most of them; the engines write
// the horizontal-blank and counter-update ones from inside their lines.
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"

namespace trace {

inline bool Tracing() { return Cpu2A03::IsTracing() != 0; }

inline void NewFrameBanner() {
    if (Tracing())
        g_machine->logSink.Print(
            "s", "--------------------------------- PROCESSING *__NEW FRAME* -----------------------------------\r\n");
}

inline void VisibleLineBanner(int line) {
    if (Tracing())
        g_machine->logSink.Print("sds", "---------------------- PROCESSING *SCANLINE* #", line, " ---------------------\r\n");
}

inline void HblankBanner(int line) {
    if (Tracing())
        g_machine->logSink.Print("sds", "--------------------------------- PROCESSING *HBLANK* #", line,
                                 " ---------------------------------\r\n");
}

// The accurate engine's steps of v: the vertical one in tile step 31, the
// horizontal copy before the last step.
inline void VerticalCounterBanner() {
    if (Tracing())
        g_machine->logSink.Print("s", "---------------------- Vertical Counter Updated -----------------------\r\n");
}

inline void HorizontalCounterBanner() {
    if (Tracing())
        g_machine->logSink.Print("s", "--------------------- Horizontal Counter Updated ----------------------\r\n");
}

inline void VblankBanner() {
    if (Tracing())
        g_machine->logSink.Print(
            "s", "----------------------------------- PROCESSING *VBLANK* ------------------------------------\r\n");
}

inline void BlankLineBanner(int line) {
    if (Tracing())
        g_machine->logSink.Print("sds", "------------------------------- PROCESSING *SCANLINE* #", line,
                                 " ---------------------------------\r\n");
}

}  // namespace trace
