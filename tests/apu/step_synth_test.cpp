// The step synthesisers: the designed impulse, the kernels built from it,
// and where a step lands in the buffer.
#include <gtest/gtest.h>

#include <numeric>

#include "apu/apu.h"

namespace {

// The table holds W entries per row: rows 0 to 63 are the kernel, one per phase, and rows from 64
// on hold the impulse. Subtracting minus removes each row's stored bias, which is the unit for
// kernel rows and 16384 for impulse rows.
template <int W>
std::vector<int> Row(const StepSynthesiser<W>& s, int row, int minus) {
    std::vector<int> out;
    for (int j = 0; j < W; ++j) out.push_back(s.table[row * W + j] - minus);
    return out;
}

// The unit is stored in both 16-bit halves (493 x 65537 puts 493 in each), so the low half is the
// per-step value.
int Unit(const StepSynth& core) { return static_cast<int>(core.unit & 0xFFFF); }

// With its bias removed, every one of the 64 phase rows must sum to the unit, so a step adds delta
// x unit in total whatever its phase.
template <int W>
void ExpectRowsSumToTheUnit(const StepSynthesiser<W>& s, const char* name) {
    const int u = Unit(s.core);
    for (int r = 0; r < 64; ++r) {
        std::vector<int> row = Row(s, r, u);
        EXPECT_EQ(std::accumulate(row.begin(), row.end(), 0), u) << name << " row " << r;
    }
}

}  // namespace

TEST(StepSynth, SquareKernelAndImpulseRows) {
    Apu apu;
    const StepSynthesiser<12>& s = apu.squareSynth;
    ASSERT_EQ(Unit(s.core), 493);
    EXPECT_EQ(s.core.unit, 493u * 65537u);
    EXPECT_EQ(Row(s, 0, 493), (std::vector<int>{10, -13, 1, -11, 259, 260, -11, 1, -13, 10, 0, 0}));
    EXPECT_EQ(Row(s, 16, 493), (std::vector<int>{6, -1, -5, -17, 93, 341, 93, -17, -5, -1, 6, 0}));
    // Row 32 is row 0 moved one slot to the right, and row 16 lies symmetric between them.
    EXPECT_EQ(Row(s, 32, 493), (std::vector<int>{0, 10, -13, 1, -11, 259, 260, -11, 1, -13, 10, 0}));
    // The impulse rows before scaling, from which the kernel was built.
    EXPECT_EQ(Row(s, 64, 16384), (std::vector<int>{693, -860, 63, -707, 17196, 17196, -707, 63, -860, 693, 0, 0}));
    EXPECT_EQ(Row(s, 64 + 16, 16384),
              (std::vector<int>{388, -84, -323, -1150, 6181, 22746, 6181, -1150, -323, -84, 388, 0}));
    EXPECT_EQ(s.core.eq, StepSynth::DefaultTreble);
}

// Each channel's unit differs: 493 square, 558 triangle, 324 noise, 198 DMC.
TEST(StepSynth, UnitsAndRowSumsOfEveryWidth) {
    Apu apu;
    EXPECT_EQ(Unit(apu.triangle.synth.core), 558);
    EXPECT_EQ(Unit(apu.noise.synth.core), 324);
    EXPECT_EQ(Unit(apu.dmc.synth.core), 198);
    EXPECT_EQ(apu.noise.synth.core.width, 8);
    EXPECT_EQ(apu.dmc.synth.core.width, 4);
    ExpectRowsSumToTheUnit(apu.squareSynth, "square");
    ExpectRowsSumToTheUnit(apu.triangle.synth, "triangle");
    ExpectRowsSumToTheUnit(apu.noise.synth, "noise");
    ExpectRowsSumToTheUnit(apu.dmc.synth, "DMC");
}

// Volume starts at -1, so the first SetVolume always builds the tables. The markers at table[3]
// (kernel) and table[64 * 8] (impulse) show what a later call rebuilds.
TEST(StepSynth, SetVolumeWithTheSameValueDoesNothing) {
    StepSynthesiser<8> s;
    EXPECT_EQ(s.core.volume, -1);
    EXPECT_EQ(s.core.eqPending, 1);
    s.core.SetVolume(0.01);
    EXPECT_EQ(s.core.eqPending, 0);
    EXPECT_EQ(Unit(s.core), 655);
    s.table[3] = 1;
    s.table[64 * 8] = 2;
    s.core.SetVolume(0.01);
    EXPECT_EQ(s.table[3], 1) << "kernel rebuilt";
    EXPECT_EQ(s.table[64 * 8], 2) << "impulse recomputed";
    s.core.SetVolume(0.02);
    EXPECT_NE(s.table[3], 1);
    EXPECT_EQ(s.table[64 * 8], 2) << "a volume change reuses the impulse";
    // Doubling the volume roughly doubles the unit: 655 to 1311.
    EXPECT_EQ(Unit(s.core), 1311);
    ExpectRowsSumToTheUnit(s, "after the change");
}

TEST(StepSynth, OutOfRangeCutoffsFallBackToAFlatTreble) {
    auto impulse = [](const TrebleEq& eq) {
        StepSynthesiser<12> s;
        s.core.SetVolume(0.01);
        s.core.SetTrebleEq(eq);
        return std::vector<uint16_t>(s.core.impulse, s.core.impulse + 17 * 12);
    };
    // 21000 Hz is itself past 0.475 x 44100 = 20947.5, so this reference is the flat fallback.
    const std::vector<uint16_t> flat = impulse({-8.87, 21000, 44100});
    struct Case { TrebleEq eq; bool flat; };
    const Case cases[] = {
        {{-20, 30000, 44100}, true},   // above 20947.5 Hz
        {{-8.87, 20900, 44100}, false},
        {{-8.87, 15200, 32000}, true},  // 0.475 x the rate
        {{-8.87, 15100, 32000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.eq.cutoffHz << " Hz at " << c.eq.sampleRate);
        // 15200 equals 0.475 x 32000 exactly and still falls back, so a cutoff at the limit counts
        // as out of range.
        EXPECT_EQ(impulse(c.eq) == flat, c.flat);
    }
    // The equaliser is recomputed only when it changes, and the kernel
    // follows it.
    StepSynthesiser<12> s;
    s.core.SetVolume(0.01);
    // A marker in impulse row 64 survives re-setting the default treble, showing that nothing was
    // recomputed.
    s.table[64 * 12 + 5] = 7;
    s.core.SetTrebleEq(StepSynth::DefaultTreble);
    EXPECT_EQ(s.table[64 * 12 + 5], 7);
    const std::vector<int> before = Row(s, 0, 0);
    s.core.SetTrebleEq({-8.87, 21000, 44100});
    EXPECT_NE(Row(s, 0, 0), before);
    ExpectRowsSumToTheUnit(s, "flat treble");
}

TEST(StepSynth, WhereADeltaLands) {
    Apu apu;
    const StepSynthesiser<12>& s = apu.squareSynth;
    struct Case { uint32_t position; int delta; int row; int first; };
    // In these cases the row is (position >> 11) & 63, e.g. ((41 << 16) | 0xF800) >> 11 = 1343 and
    // 1343 & 63 = 63. The first slot advances two per sample pair: 6 + 2 x (41 >> 1) = 46.
    const Case cases[] = {
        {65536, 1, 32, 6},      // sample 1, phase 32
        {32768, 1, 16, 6},      // half a sample
        {0, -3, 0, 6},
        {(41u << 16) | 0xF800, 2, 63, 46},  // the last phase of sample 41
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position);
        SampleBuffer b;
        b.SetClockRate(NtscClockRate);
        ASSERT_TRUE(b.SetSampleRate(44100, 0));
        s.AddDelta(c.position, c.delta, b);
        const std::vector<int> row = Row(s, c.row, Unit(s.core));
        for (int i = 0; i < 80; ++i) {
            const int expected = (i >= c.first && i < c.first + 12) ? row[static_cast<size_t>(i - c.first)] * c.delta : 0;
            EXPECT_EQ(b.samples[i] - SampleBuffer::SampleBias, expected) << "sample " << i;
        }
    }
}

TEST(StepSynth, PackedAdditionsKeepTheHalvesApart) {
    // Large steps of both signs in neighbouring samples: each 16-bit half
    // must hold its own sum, with no borrow or carry from the other.
    Apu apu;
    SampleBuffer b;
    b.SetClockRate(NtscClockRate);
    ASSERT_TRUE(b.SetSampleRate(44100, 0));
    const StepSynthesiser<4>& dmc = apu.dmc.synth;
    dmc.AddDelta(0, 100, b);           // +9900 at samples 10 and 11
    dmc.AddDelta(1u << 16, -100, b);   // -9900 at 11 and 12
    // The DMC's first two slots weigh 99 each (together its unit of 198), so 100 x 99 = 9900. At
    // slot 11 the +9900 and -9900 cancel, and slots 10, 12 and 13 show no stray borrow or carry.
    EXPECT_EQ(b.samples[10] - SampleBuffer::SampleBias, 9900);
    EXPECT_EQ(b.samples[11] - SampleBuffer::SampleBias, 0);
    EXPECT_EQ(b.samples[12] - SampleBuffer::SampleBias, -9900);
    EXPECT_EQ(b.samples[13] - SampleBuffer::SampleBias, 0);
    // Equal positive and negative steps leave the whole buffer summing to zero.
    const int sum = std::accumulate(b.samples, b.samples + 40, 0) - 40 * SampleBuffer::SampleBias;
    EXPECT_EQ(sum, 0);
}
