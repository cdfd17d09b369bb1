#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/replacing_file.h"

// A 16-bit mono PCM WAV file written while its samples arrive. The header
// goes first with empty sizes and is filled in by Finish, and the file
// takes its name only then, so a run that fails or a disk that fills up
// leaves nothing half-written under the name. A device or a pipe gets the
// samples as they come, under a header whose sizes say "unknown"
// (0xFFFFFFFF), since it cannot be rewritten there.
class WavStream {
public:
    // The most sample bytes a WAV file can describe: the RIFF chunk's size,
    // 36 + the sample bytes, is a 32-bit field. Whole samples only.
    static constexpr uint64_t kMaxDataBytes = (0xFFFFFFFFull - 36) & ~1ull;

    enum class Outcome { Written, Full, Failed };

    explicit WavStream(const std::string& path, uint64_t maxDataBytes = kMaxDataBytes);
    bool Open(int rate);
    // Writes a block of samples whole. A block that would carry the samples
    // past the limit is left out and makes the stream full: it takes no
    // more blocks, and Finish still writes what it holds.
    Outcome Write(const int16_t* samples, size_t count);
    // Fills in the sizes and puts the file in place; false when any write
    // failed.
    bool Finish();
    void Discard() { file.Discard(); }
    const WriteFailure& Failure() const { return file.Failure(); }

    uint64_t SampleCount() const { return dataBytes / 2; }
    bool IsFull() const { return full; }

private:
    ReplacingFile file;
    uint64_t limit;
    int rate = 0;
    uint64_t dataBytes = 0;
    bool full = false, failed = false;
    std::vector<uint8_t> bytes;  // the block being written, little-endian
};

// Reads such a file back: false unless it is 16-bit mono PCM. Sizes of
// 0xFFFFFFFF stand for the rest of the file.
bool ReadWav(const std::string& path, int* rate, std::vector<int16_t>* samples);
