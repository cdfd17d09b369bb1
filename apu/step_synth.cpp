// The kernel design is truncated to integers: this file is compiled with
// floating-point contraction off, so every operation is rounded on its own.
#include "apu/step_synth.h"

#include <cmath>

const TrebleEq StepSynth::DefaultTreble = {-8.87, 8800, 44100};

void StepSynth::Init(uint16_t* t, int w) {
    table = t;
    // The impulse sits right after the 64-row kernel and uses 17 rows, which accounts for the 81 x
    // width entries.
    impulse = t + 64 * w;
    width = w;
    phases = Phases;
    // A volume of -1 means none is set, so the next SetVolume always builds the kernel.
    volume = -1;
    eqPending = 1;
    unit = 0;
}

void StepSynth::SetVolume(double v) {
    if (v == volume) return;
    // A kernel is never built from an undesigned impulse: the first volume applies the default
    // equaliser.
    if (eqPending) SetTrebleEq(DefaultTreble);
    volume = v;
    // The volume becomes a 16-bit fraction, and multiplying by 65537 copies it into both halves.
    // For v = 0.5, q is 32768 and unit is 0x80008000; a volume of 1 or more wraps through the
    // mask.
    const uint32_t q = static_cast<uint32_t>(std::floor(v * 65536 + 0.5)) & 0xFFFF;
    unit = q * 65537;
    BuildKernel(static_cast<int>(unit & 0xFFFF), table);
}

void StepSynth::SetTrebleEq(const TrebleEq& e) {
    // A pending design is run even when the equaliser is unchanged.
    if (!eqPending && e == eq) return;
    eqPending = 0;
    eq = e;

    double g = std::pow(10.0, 0.05 * e.trebleDb);
    if (g < 5e-6) g = 5e-6;
    // Reference treble point (22050 Hz) and cutoff, relative to Nyquist.
    double a = e.sampleRate > 0 ? 44100.0 / e.sampleRate : 1.0;
    double b = e.sampleRate > 0 ? 2.0 * e.cutoffHz / e.sampleRate : 0.5;
    // Without a valid rate, or with a cutoff near Nyquist, the response falls back to flat: b is
    // 0.5 and the gain is 1.
    if (e.sampleRate <= 0 || b >= 0.95 * a || b >= 0.95) {
        b = 0.5;
        g = 1;
    }
    const double h = 4096 * b;
    const double r = std::pow(g, 1 / (4096 * a - h));
    const double p = std::pow(r, h);
    const double s = std::pow(r, 4096) / p;
    const double q = p * (1 / p);

    // One half of the symmetric impulse, 32 points per output sample.
    const int n = (width - 2) * 16;
    const double step = 3.14159265358979323846 / 262144;
    float half[160];
    double total = 0;
    for (int i = n - 1; i >= 0; --i) {
        const double x = (2 * i + 1) * step;
        const double c = std::cos(x);
        const double bq = 2 - 2 * c;
        const double d = 1 + r * (r - 2 * c);
        const double an = 1 - c - std::cos(h * x) + std::cos((h - 1) * x);
        const double cn = r * s * std::cos(4095 * x) - s * std::cos(4096 * x) - r * q * std::cos((h - 1) * x) +
                          q * std::cos(h * x);
        const double v = (an * d + cn * bq) / (bq * d);
        half[i] = static_cast<float>(v);
        total += v;
    }

    // Scaling makes the stored half sum to 16384.
    const double scale = 16384 / total;
    const int w2 = width / 2;
    for (int row = 0; row <= 16; ++row) {
        const int off = 32 - row;
        for (int tap = -w2; tap < w2; ++tap) {
            double sum = 0;
            for (int i = 0; i < 32; ++i) {
                const int x = 32 * tap + off + i;
                const int m = x >= 0 ? x : -x - 1;  // the mirrored half
                if (m < n) sum += half[m];
            }
            // The +16384 offset keeps each entry unsigned; BuildKernel's rounding term accounts
            // for it.
            impulse[row * width + tap + w2] = static_cast<uint16_t>(static_cast<int32_t>(std::floor(sum * scale + 16384.5)));
        }
    }

    // The volume is reset to -1 so that SetVolume gets past its equality check and rebuilds the
    // kernel from the new impulse.
    if (volume >= 0) {
        const double v = volume;
        volume = -1;
        SetVolume(v);
    }
}

void StepSynth::BuildKernel(int u, uint16_t* out) {
    const int w = width;
    const int64_t unit16 = u;
    for (int r = 0; r <= 16; ++r) {
        int err = u;
        for (int j = 0; j < w; ++j) {
            const int64_t v = impulse[r * w + j];
            // Each entry is the impulse value scaled by u / 32768, rounded.
            const int e = static_cast<int>((unit16 * v + (unit16 + 1) * 16384) >> 15);
            out[r * w + j] = static_cast<uint16_t>(e);
            err += u - e;
        }
        // The rounding error goes into a centre tap, so a row sums to exactly (w + 1) x u. After
        // AddDelta subtracts one unit per entry, a whole row therefore adds exactly delta x u.
        out[r * w + w / 2 - 1] = static_cast<uint16_t>(out[r * w + w / 2 - 1] + err);
    }
    // Rows 17-31 mirror rows 15-1.
    int at = 17 * w;
    // The reversed copy and the two unit entries after it fill the array up to out[32 * w], the
    // first entry of row 32, which is why the next copy starts at 32 * w + 1.
    for (int k = 0; k < 15 * w - 1; ++k) out[at++] = out[16 * w - 2 - k];
    out[at++] = static_cast<uint16_t>(u);
    out[at++] = static_cast<uint16_t>(u);
    // Rows 32-63: the same, one sample later.
    for (int k = 0; k <= 32 * w - 2; ++k) out[32 * w + 1 + k] = out[k];
}
