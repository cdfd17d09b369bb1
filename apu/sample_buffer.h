#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Processor clocks that the CPU module gives the buffer.
constexpr int32_t NtscClockRate = 1789773;
constexpr int32_t PalClockRate = 1662607;

// The band-limited sample buffer: the step synthesisers add amplitude
// differences at 16.16 sample positions, the read-out integrates them with a
// gentle high-pass into unsigned 16-bit mono samples (0x8000 is silence).
class SampleBuffer {
public:
    static constexpr int32_t MaxSamples = 65448;  // positions stay within 32 bits
    static constexpr int32_t ExtraSamples = 24;   // tails of steps near the end
    static constexpr uint16_t SampleBias = 0x7F7F;
    static constexpr int32_t DefaultSampleRate = 44100;
    static constexpr int32_t DefaultBassFrequency = 16;

    SampleBuffer() = default;
    ~SampleBuffer();
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    uint32_t SetClockRate(int hz);
    // False when the array cannot be allocated; the buffer then has no
    // storage and nothing may be written into it.
    bool SetSampleRate(int rate, int msec);
    void SetBassFrequency(int hz);
    void Clear();
    int ReadSamples(uint16_t* out, int count, bool stereo);
    void RemoveSamples(int count);
    int CountSamples(int cycles) const;
    void MixSamples(const int16_t* in, int count);

    bool HasStorage() const { return samples != nullptr; }
    int32_t FinishedSamples() const { return static_cast<int32_t>(offset >> 16); }

    uint32_t factor = 0xFFFFFFFF;  // samples per processor cycle, 16.16
    uint32_t offset = 0;           // the current frame's start, 16.16
    uint16_t* samples = nullptr;   // size + ExtraSamples biased differences
    int32_t size = 0;
    int32_t accumulator = 0;
    int32_t bassShift = 0;
    int32_t sampleRate = DefaultSampleRate;
    int32_t clockRate = 0;
    int32_t bassFrequency = DefaultBassFrequency;

    // Where the array comes from; tests put a failing allocator here.
    static void* (*allocate)(size_t bytes);

private:
    size_t Bytes() const { return static_cast<size_t>(size) * 2 + ExtraSamples * 2; }
};

// A sound-file writer for 16-bit mono samples in AIFF. Nothing in the
// program uses it.
class AiffWriter {
public:
    AiffWriter() = default;
    ~AiffWriter() { Close(); }
    AiffWriter(const AiffWriter&) = delete;
    AiffWriter& operator=(const AiffWriter&) = delete;

    // False when the file cannot be created; the writer then writes nothing.
    bool Open(int rate, const char* path);
    void Write(const int16_t* samples, int count);
    // Finishes the header, or deletes the file when no sample was written.
    void Close();

    FILE* file = nullptr;
    int32_t sampleCount = 0;
    int32_t channelCount = 1;
    std::string path;

    static constexpr int HeaderSize = 58;

private:
    uint8_t header[HeaderSize] = {};
};
