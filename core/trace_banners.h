#pragma once
// The banner lines that mark frames and lines in the trace, written only
// while tracing is on. The frame loops write most of them; the engines write
// the visible-line and horizontal-blank ones from inside their lines.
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
