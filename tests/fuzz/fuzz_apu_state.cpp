// Bytes as the sound unit's state text, parsed by a unit of its own in each
// region; an accepted text is applied and the unit runs three frames into
// its sample buffer; the text it then writes must parse back.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apu/apu.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
int ReadDmc(void*, int address) { return address & 0xFF; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool pal : {false, true}) {
        SampleBuffer buffer;
        buffer.SetClockRate(pal ? PalClockRate : NtscClockRate);
        if (!buffer.SetSampleRate(SampleBuffer::DefaultSampleRate, 0)) return 0;
        Apu apu;
        apu.SetOutput(&buffer);
        apu.dmc.reader = ReadDmc;
        apu.Reset(pal, 0);
        ApuState state;
        std::string reason;
        if (!apu.ParseState(text, &state, &reason)) continue;
        apu.ApplyState(state);
        const int frame = pal ? 33248 : 29781;
        for (int f = 0; f < 3; ++f) {
            apu.RunUntil(frame / 2);
            apu.ReadStatus(frame / 2 + 1);
            apu.EndFrame(frame);
            buffer.offset += static_cast<uint32_t>(frame) * buffer.factor;
            buffer.RemoveSamples(buffer.FinishedSamples());
        }
        // What the unit writes must parse back.
        char* saved = nullptr;
        size_t length = 0;
        if (FILE* stream = open_memstream(&saved, &length)) {
            apu.SaveState(stream);
            std::fclose(stream);
            if (!apu.ParseState(std::string(saved, length), &state, &reason)) {
                std::fprintf(stderr, "A text the unit wrote is refused: %s\n", reason.c_str());
                std::abort();
            }
        }
        std::free(saved);
    }
    return 0;
}
