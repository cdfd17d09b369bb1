// Bytes as an image run headless for a few frames under each engine in
// turn, so that arbitrary programs reach every register of the bus, the
// picture unit, the sound unit and the board their header names; the state
// each run ends in must then load back. Header byte 9, which the image
// reader never looks at, picks the run's options: bit 0 PAL, bit 1 16 bits
// per pixel, bits 2-3 the filter, bit 4 the tracer, bit 5 the label logger.
#include <cstring>

#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_machine.h"

namespace {

// The run's log, of which only the undefined-opcode lines are counted. They
// take no time, so a program walking through such bytes can hold one frame
// for hours; past the bound the run is stopped, which ends the frame at the
// next skipped byte. The bound lies above what a program of random bytes
// mostly skips in the frames of a run, and low enough that a traced input,
// which formats a line per skipped byte, stays within seconds under the
// sanitizers.
class SkippedByteBound : public LogWindow {
public:
    static constexpr long kMaxSkipped = 20000;
    void Clear() override {}
    void Append(const char*, size_t) override {}
    void AppendBatched(const char* text, size_t length) override {
        static const char kLine[] = "2A03: Invalid Instruction: ";
        if (length >= sizeof kLine - 1 && std::memcmp(text, kLine, sizeof kLine - 1) == 0 && ++skipped > kMaxSkipped)
            g_machine->Stop();
    }
    void Show(bool) override {}

private:
    long skipped = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t options = size > 9 ? data[9] : 0;
    const std::string path = WriteInput("run.nes", data, size);
    FuzzSettings settings;
    settings.pal = options & 1;
    settings.colorDepth = (options & 2) ? 16 : 8;
    settings.filter = ((options >> 2) & 3) % 3;
    settings.labels = options & 0x20;
    settings.palette = SourcePalette();
    for (bool accurate : {false, true}) {
        FreshProcessState();
        settings.accurate = accurate;
        UseSettings(settings);
        SkippedByteBound bound;  // outlives the machine, which logs until it is gone
        TestMachine t;
        g_logWindow = &bound;
        if (!t.BuildFile(path)) continue;
        if (options & 0x10) Cpu2A03::SetTracing(1);
        t.RunFrames(3);
        CheckStateRoundTrip(t.machine);
        t.RunFrames(1);
    }
    return 0;
}
