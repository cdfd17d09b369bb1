/*
 * Writes and reads 16-bit mono PCM WAV files, storing every value little-endian through the Put
 * and Get helpers. Open writes the header first, with zero sizes when the file can seek and the
 * unknown marker otherwise. Write appends blocks and counts their bytes against the limit. Finish
 * rebuilds the header from that count and overwrites the first one before committing. ReadWav
 * loads a whole file and accepts only the 44-byte layout that Header produces.
 */
#include "tools/wav_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// A stream's sizes, unknown while it is written.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

std::vector<uint8_t> Header(int rate, uint32_t dataBytes) {
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own field: "WAVE", the 24-byte fmt chunk and the
    // 8-byte data chunk head, so 1000 sample bytes give 1036.
    Put32(out, dataBytes == kUnknownSize ? kUnknownSize : 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, 1);  // PCM
    Put16(out, 1);  // mono
    Put32(out, static_cast<uint32_t>(rate));
    Put32(out, static_cast<uint32_t>(rate) * 2);
    Put16(out, 2);
    Put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, dataBytes);
    return out;
}

}  // namespace

WavStream::WavStream(const std::string& path, uint64_t maxDataBytes)
    : file(path), limit(std::min(maxDataBytes, kMaxDataBytes)) {}

bool WavStream::Open(int rate) {
    dataBytes = 0;
    full = false;
    this->rate = rate;
    failed = !file.Open();
    if (!failed) {
        const std::vector<uint8_t> header = Header(rate, file.CanSeek() ? 0 : kUnknownSize);
        failed = !file.Write(header.data(), header.size());
    }
    return !failed;
}

WavStream::Outcome WavStream::Write(const int16_t* samples, size_t count) {
    if (failed) return Outcome::Failed;
    // The comparison uses limit - dataBytes because dataBytes never passes limit, so the
    // subtraction cannot wrap. For example, with a limit of 10 and 8 bytes written, a 2-sample
    // block needs 4 bytes and makes the stream full.
    if (full || count * 2 > limit - dataBytes) {
        full = true;
        return Outcome::Full;
    }
    bytes.clear();
    for (size_t i = 0; i < count; ++i) Put16(bytes, static_cast<uint16_t>(samples[i]));
    if (!file.Write(bytes.data(), bytes.size())) {
        failed = true;
        return Outcome::Failed;
    }
    dataBytes += bytes.size();
    return Outcome::Written;
}

bool WavStream::Finish() {
    const std::vector<uint8_t> header = Header(rate, static_cast<uint32_t>(dataBytes));
    // A file that cannot seek already carries the unknown sizes, so it is only committed.
    if (file.CanSeek() && !file.Overwrite(0, header.data(), header.size())) {
        file.Discard();
        return false;
    }
    return file.Commit();
}

bool ReadWav(const std::string& path, int* rate, std::vector<int16_t>* samples) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> in;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) in.insert(in.end(), chunk, chunk + n);
    std::fclose(f);
    if (in.size() < 44 || std::memcmp(in.data(), "RIFF", 4) || std::memcmp(in.data() + 8, "WAVEfmt ", 8) ||
        Get16(&in[20]) != 1 || Get16(&in[22]) != 1 || Get16(&in[34]) != 16 || std::memcmp(&in[36], "data", 4))
        return false;
    uint32_t bytes = Get32(&in[40]);
    // An unknown size stands for the rest of the file, kept below the marker.
    if (bytes == kUnknownSize) bytes = static_cast<uint32_t>(std::min<size_t>(in.size() - 44, kUnknownSize - 1));
    if (bytes > in.size() - 44) return false;
    *rate = static_cast<int>(Get32(&in[24]));
    samples->clear();
    // The i + 1 < bytes test drops an odd trailing byte.
    for (uint32_t i = 0; i + 1 < bytes; i += 2) samples->push_back(static_cast<int16_t>(Get16(&in[44 + i])));
    return true;
}
