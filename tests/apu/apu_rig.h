#pragma once
// A sound unit on its own, writing into a buffer of exactly one sample per
// processor cycle, and a decoder that recovers from the buffer every step a
// synthesiser added: its cycle and its amplitude change.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "apu/apu.h"

struct Step {
    int cycle;
    int delta;
    bool operator==(const Step& o) const { return cycle == o.cycle && delta == o.delta; }
};
inline std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.cycle << ", " << s.delta << "}";
}

// At one sample per cycle a step at cycle t has phase 0 (t even) or 32 (t
// odd), and either way row 0 of the kernel lands from sample t + 12 - W/2
// on. Taking the steps off in cycle order recovers each one exactly.
template <int W>
std::vector<Step> DecodeSteps(const SampleBuffer& buffer, const StepSynthesiser<W>& synth, int cycles) {
    const int u = static_cast<int>(synth.core.unit & 0xFFFF);
    std::vector<int> c(W);
    for (int j = 0; j < W; ++j) c[j] = synth.table[j] - u;
    int first = 0;
    while (c[first] == 0) ++first;
    std::vector<int64_t> r(static_cast<size_t>(buffer.size + SampleBuffer::ExtraSamples));
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int>(buffer.samples[i]) - SampleBuffer::SampleBias;
    std::vector<Step> steps;
    for (int t = 0; t < cycles; ++t) {
        const int at = t + 12 - W / 2;
        const int64_t v = r[static_cast<size_t>(at + first)];
        if (v == 0) continue;
        if (v % c[first] != 0) {
            ADD_FAILURE() << "no whole step at cycle " << t;
            return steps;
        }
        const int d = static_cast<int>(v / c[first]);
        for (int k = 0; k < W; ++k) r[static_cast<size_t>(at + k)] -= static_cast<int64_t>(d) * c[k];
        steps.push_back({t, d});
    }
    return steps;
}

// Buffer and unit: the unit writes into the buffer from cycle 0 on.
class ApuRig {
public:
    explicit ApuRig(bool pal = false) {
        buffer.SetClockRate(44100);
        EXPECT_TRUE(buffer.SetSampleRate(44100, 0));
        EXPECT_EQ(buffer.factor, 65536u);
        apu.SetOutput(&buffer);
        apu.dmc.reader = &ApuRig::Read;
        apu.dmc.readerData = this;
        apu.irqNotifier = &ApuRig::Notified;
        apu.irqNotifierData = this;
        apu.Reset(pal, 0);
    }

    void Write(int time, int address, int value) { apu.WriteRegister(time, address, value); }
    int Status(int time) { return apu.ReadStatus(time); }

    template <int W>
    std::vector<Step> Steps(const StepSynthesiser<W>& synth, int cycles) {
        apu.RunUntil(cycles);
        return DecodeSteps(buffer, synth, cycles);
    }

    // Program memory for the DMC: $8000-$FFFF, every fetch recorded.
    static int Read(void* self, int address) {
        ApuRig& rig = *static_cast<ApuRig*>(self);
        rig.fetches.push_back({address, rig.apu.lastTime});
        return rig.memory[address & 0x7FFF];
    }
    static void Notified(void* self) {
        ApuRig& rig = *static_cast<ApuRig*>(self);
        rig.notified.push_back(rig.apu.earliestIrqTime);
    }

    struct Fetch {
        int address;
        int time;  // the unit's catch-up time when it fetched
    };
    SampleBuffer buffer;
    Apu apu;
    uint8_t memory[0x8000] = {};
    std::vector<Fetch> fetches;
    std::vector<int32_t> notified;  // earliestIrqTime at each notification
};
