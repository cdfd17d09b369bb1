/*
 * Implements the band-limited sample buffer and a small AIFF writer. The step synthesisers add
 * biased differences into `samples` at 16.16 positions built from `offset` plus cycles times
 * `factor`. ReadSamples runs the finished samples through a leaky integrator whose high-pass
 * strength is `bassShift`, then RemoveSamples moves the unfinished tail to the front of the array.
 * `factor` only means something once both SetClockRate and SetSampleRate have been called.
 * SetSampleRate may reallocate the array, and it always clears it when it succeeds. AiffWriter
 * writes a fixed header template, streams big-endian samples, and patches the sizes in Close.
 */
#include "apu/sample_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The array is always released with std::free, so a replacement allocator must return memory that
// free can release.
void* (*SampleBuffer::allocate)(size_t bytes) = std::malloc;

SampleBuffer::~SampleBuffer() { std::free(samples); }

namespace {

// floor(rate / clock x 65536 + 0.5), or "unknown" without a clock.
uint32_t Factor(int rate, int clock) {
    if (clock <= 0) return 0xFFFFFFFF;
    // For 44100 Hz on the NTSC clock, 44100 / 1789773 x 65536 is about 1614.8, which rounds to a
    // factor of 1615.
    double f = std::floor(static_cast<double>(rate) / clock * 65536.0 + 0.5);
    return static_cast<uint32_t>(std::clamp(f, 0.0, 4294967295.0));
}

void StoreBigEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

uint32_t SampleBuffer::SetClockRate(int hz) {
    clockRate = hz > 0 ? hz : 0;
    factor = Factor(sampleRate, clockRate);
    return factor;
}

bool SampleBuffer::SetSampleRate(int rate, int msec) {
    sampleRate = rate;
    if (clockRate != 0) factor = Factor(rate, clockRate);
    SetBassFrequency(bassFrequency);
    int64_t n = MaxSamples;
    // Two extra milliseconds of room are added. For 100 ms at 44100 Hz this gives 102 x 44100 /
    // 1000 = 4498 samples; a zero msec takes MaxSamples.
    if (msec != 0) n = std::min<int64_t>((static_cast<int64_t>(msec) + 2) * rate / 1000, MaxSamples);
    if (n < 0) n = 0;
    // On a failed allocation the buffer is left with no array and size 0, and Clear is skipped.
    if (n != size || !samples) {
        std::free(samples);
        samples = nullptr;
        size = 0;
        offset = 0;
        void* array = allocate(static_cast<size_t>(n) * 2 + ExtraSamples * 2);
        if (!array) return false;
        samples = static_cast<uint16_t*>(array);
        size = static_cast<int32_t>(n);
    }
    Clear();
    return true;
}

void SampleBuffer::SetBassFrequency(int hz) {
    bassFrequency = hz;
    // A zero frequency means no high-pass worth the name: the largest shift.
    double shift = hz > 0 ? std::floor(std::log(0.124 * sampleRate / hz) * 1.442695041) + 1 : 24.0;
    // A negative sample rate makes the log NaN; a zero rate gives minus infinity, which the clamp
    // turns into 0.
    if (std::isnan(shift)) shift = 0;
    bassShift = static_cast<int32_t>(std::clamp(shift, 0.0, 24.0));
}

void SampleBuffer::Clear() {
    offset = 0;
    accumulator = 0;
    // Filling with 0x7F bytes makes every entry 0x7F7F, which is SampleBias, so every difference
    // reads as zero.
    if (samples) std::memset(samples, 0x7F, Bytes());
}

int SampleBuffer::ReadSamples(uint16_t* out, int count, bool stereo) {
    int n = std::min(FinishedSamples(), count);
    if (n <= 0 || !samples) return 0;
    const int step = stereo ? 2 : 1;
    const int shift = bassShift;
    // Modular arithmetic: the integrator's wrap is well defined.
    uint32_t acc = static_cast<uint32_t>(accumulator);
    for (int i = 0; i < n; ++i) {
        // The level is taken before the current difference is added, so sample i's difference
        // first shows in output i+1. The XOR with 0x8000 turns the signed level into unsigned,
        // with 0x8000 as silence.
        const int32_t level = std::clamp<int32_t>(static_cast<int32_t>(acc) >> 15, -32768, 32767);
        *out = static_cast<uint16_t>((static_cast<uint32_t>(level) & 0xFFFF) ^ 0x8000);
        // In stereo only every other element is written; the elements in between are left
        // untouched.
        out += step;
        const int32_t difference = static_cast<int32_t>(samples[i]) - SampleBias;
        // Each difference enters at a scale of 32768, and the accumulator leaks by acc >> shift,
        // which forms a first-order high-pass.
        acc += static_cast<uint32_t>(difference * 32768) - static_cast<uint32_t>(static_cast<int32_t>(acc) >> shift);
    }
    accumulator = static_cast<int32_t>(acc);
    RemoveSamples(n);
    return n;
}

void SampleBuffer::RemoveSamples(int n) {
    n = std::min(n, FinishedSamples());
    if (n <= 0 || !samples) return;
    // Only whole samples are subtracted, so the fractional position of the frame start is kept.
    offset -= static_cast<uint32_t>(n) << 16;
    const int keep = FinishedSamples() + ExtraSamples;
    std::memmove(samples, samples + n, static_cast<size_t>(keep) * 2);
    // The n slots vacated at the end are refilled with the bias, so they hold zero differences.
    std::memset(samples + keep, 0x7F, static_cast<size_t>(n) * 2);
}

int SampleBuffer::CountSamples(int cycles) const {
    // Wraps past 32 bits, which MaxSamples keeps clear of. Example: 29781 cycles x 1615 from
    // offset 0 is 48096315, whose whole part gives 733 samples.
    const uint32_t end = static_cast<uint32_t>(cycles) * factor + offset;
    return static_cast<int>(end >> 16) - FinishedSamples();
}

void SampleBuffer::MixSamples(const int16_t* in, int count) {
    if (!samples || count < 1) return;
    const int start = FinishedSamples() + 11;
    // The input and the sample after it must lie inside the array.
    count = std::min(count, size + ExtraSamples - 1 - start);
    if (count < 1) return;
    uint16_t* out = samples + start;
    int previous = 0;
    for (int i = 0; i < count; ++i) {
        // The input is stored as differences so the integrator rebuilds it. For the input {100,
        // 100} this adds +100 and then 0, and out[count] gets -100 so the level does not persist.
        out[i] = static_cast<uint16_t>(out[i] + in[i] - previous);
        previous = in[i];
    }
    out[count] = static_cast<uint16_t>(out[count] - previous);
}

bool AiffWriter::Open(int rate, const char* name) {
    // Any file still open is finished first.
    Close();
    sampleCount = 0;
    channelCount = 1;
    path = name ? name : "";
    file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::setvbuf(file, nullptr, _IOFBF, 32768);
    static const uint8_t kTemplate[HeaderSize] = {
        'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 22,
        0, 1, 0, 0, 0, 0, 0, 16, 0x40, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 'N', 'O',
        'N', 'E', 'S', 'S', 'N', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(header, kTemplate, HeaderSize);
    // Bytes 30-31 take bits 16-1 of the rate; for 44100 these are 0x56 and 0x22.
    header[30] = static_cast<uint8_t>(rate >> 9);
    header[31] = static_cast<uint8_t>(rate >> 1);
    std::fwrite(header, 1, HeaderSize, file);
    return true;
}

void AiffWriter::Write(const int16_t* samples, int count) {
    if (!file || count <= 0) return;
    sampleCount += count;
    uint8_t bytes[2 * 1024];
    while (count > 0) {
        // Samples are converted 1024 at a time into big-endian pairs in a stack buffer.
        const int n = std::min(count, 1024);
        for (int i = 0; i < n; ++i) {
            const uint16_t s = static_cast<uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<uint8_t>(s >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(s);
        }
        std::fwrite(bytes, 2, static_cast<size_t>(n), file);
        samples += n;
        count -= n;
    }
}

void AiffWriter::Close() {
    if (!file) return;
    if (sampleCount != 0) {
        std::fflush(file);
        // Flushing first makes ftell report the full length of the file.
        const long length = std::ftell(file);
        header[20] = static_cast<uint8_t>(channelCount >> 8);
        header[21] = static_cast<uint8_t>(channelCount);
        StoreBigEndian32(header + 4, static_cast<uint32_t>(length - 8));
        // With channelCount 1, the frame count equals sampleCount.
        StoreBigEndian32(header + 22, static_cast<uint32_t>(sampleCount / channelCount));
        StoreBigEndian32(header + 46, static_cast<uint32_t>(length - 50));
        std::fseek(file, 0, SEEK_SET);
        std::fwrite(header, 1, HeaderSize, file);
        std::fclose(file);
    } else {
        std::fclose(file);
        // A file with no samples is deleted instead of being left with a zero-size header.
        std::remove(path.c_str());
    }
    file = nullptr;
}
