// The band-limited sample buffer: rates, sizes, the read-out's integrator
// and high-pass, removal, mixing, and the AIFF writer.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apu/sample_buffer.h"
#include "tests/support/files.h"

namespace {

// Adds a difference to one slot in the slot's own 16-bit width, so a negative difference wraps
// modulo 65536 and reads back as negative once SampleBias is subtracted.
void Put(SampleBuffer& b, int sample, int difference) {
    b.samples[sample] = static_cast<uint16_t>(b.samples[sample] + difference);
}

// Output samples are unsigned with silence at 0x8000, so 0x8000 gives 0, 0x8064 gives 100 and
// 0x7FFF gives -1.
int Level(uint16_t out) { return static_cast<int>(out) - 0x8000; }

// A zero length asks for the largest buffer, MaxSamples slots, as the first test checks.
SampleBuffer* Ready(SampleBuffer& b, int rate = 44100) {
    b.SetClockRate(NtscClockRate);
    EXPECT_TRUE(b.SetSampleRate(rate, 0));
    return &b;
}

}  // namespace

// The factor is how far one clock cycle moves the 16.16 fixed-point offset. Each doubling of the
// rate roughly doubles it (807, 1615, 3230) and raises bassShift by one.
TEST(SampleBuffer, FactorAndBassShiftPerRateAndRegion) {
    struct Case { int clock, rate; uint32_t factor; int bassShift; };
    const Case cases[] = {
        {NtscClockRate, 22050, 807, 8},  {NtscClockRate, 44100, 1615, 9}, {NtscClockRate, 88200, 3230, 10},
        {PalClockRate, 22050, 869, 8},   {PalClockRate, 44100, 1738, 9},  {PalClockRate, 88200, 3477, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock << " Hz clock, " << c.rate << " Hz");
        SampleBuffer b;
        EXPECT_EQ(b.factor, 0xFFFFFFFFu) << "no clock known yet";
        b.SetClockRate(c.clock);
        ASSERT_TRUE(b.SetSampleRate(c.rate, 0));
        EXPECT_EQ(b.factor, c.factor);
        EXPECT_EQ(b.bassShift, c.bassShift);
        EXPECT_EQ(b.size, SampleBuffer::MaxSamples);
        // Setting the clock after the rate gives the same factor.
        SampleBuffer late;
        // With no clock rate yet, SetSampleRate cannot produce a factor; SetClockRate returns the
        // factor it then derives.
        late.SetSampleRate(c.rate, 0);
        EXPECT_EQ(late.SetClockRate(c.clock), c.factor);
    }
}

TEST(SampleBuffer, SizesAndTheClearedArray) {
    struct Case { int rate, msec, size; };
    // A zero length and one too long for MaxSamples (88200 Hz for a second) both give 65448 slots.
    const Case cases[] = {{44100, 0, 65448}, {22050, 100, 2249}, {88200, 1000, 65448}, {8000, 1, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.msec << " ms");
        SampleBuffer b;
        b.SetClockRate(NtscClockRate);
        ASSERT_TRUE(b.SetSampleRate(c.rate, c.msec));
        EXPECT_EQ(b.size, c.size);
        // The cleared array runs 48 bytes, or 24 slots, past size. Since every byte is 0x7F, every
        // slot holds 0x7F7F, the SampleBias the other tests compare against.
        const size_t bytes = static_cast<size_t>(c.size) * 2 + 48;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b.samples);
        EXPECT_EQ(std::count(p, p + bytes, 0x7F), static_cast<long>(bytes));
        EXPECT_EQ(b.offset, 0u);
    }
}

TEST(SampleBuffer, AFrameAdvancesTheOffsetWithItsFraction) {
    SampleBuffer b;
    Ready(b);
    // 29781 cycles: 733 whole samples, the rest carries into the next frame.
    b.offset += 29781u * b.factor;
    // 29781 x 1615 = 48096315. Its whole part, 48096315 >> 16 = 733, is finished, and 58427 /
    // 65536 of a sample carries over.
    EXPECT_EQ(b.offset, 48096315u);
    EXPECT_EQ(b.FinishedSamples(), 733);
    // CountSamples counts what a further span of clocks would finish: (48096315 + 48096315) >> 16
    // = 1467, less the 733 already finished, gives 734.
    EXPECT_EQ(b.CountSamples(29781), 1467 - 733);
    EXPECT_EQ(b.CountSamples(0), 0);
}

TEST(SampleBuffer, SilenceReadsAsTheMidpointAndPartialReads) {
    SampleBuffer b;
    Ready(b);
    // 40 finished samples plus half of the 41st.
    b.offset = 40u << 16 | 0x8000;
    uint16_t out[64];
    std::fill(std::begin(out), std::end(out), 0x1234);
    // More asked than finished: only the finished ones.
    EXPECT_EQ(b.ReadSamples(out, 64, false), 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], 0x8000) << i;
    EXPECT_EQ(out[40], 0x1234);
    EXPECT_EQ(b.offset, 0x8000u) << "the fraction stays";
    out[0] = 0x1234;
    EXPECT_EQ(b.ReadSamples(out, 64, false), 0);
    EXPECT_EQ(out[0], 0x1234) << "nothing finished: nothing written";

    // A partial read leaves the rest, and its differences, in place.
    b.offset = 10u << 16;
    Put(b, 6, 100);
    EXPECT_EQ(b.ReadSamples(out, 4, false), 4);
    EXPECT_EQ(b.FinishedSamples(), 6);
    // The difference put at slot 6 has moved down by the four read, to slot 2.
    EXPECT_EQ(b.samples[2], SampleBuffer::SampleBias + 100);
    // Stereo fills every second slot.
    std::fill(std::begin(out), std::end(out), 0x1234);
    // Output k reflects the differences before slot k, so slot 2's difference first shows in
    // output 3, which stereo writes at out[6].
    EXPECT_EQ(b.ReadSamples(out, 6, true), 6);
    EXPECT_EQ(out[0], 0x8000);
    EXPECT_EQ(out[1], 0x1234);
    EXPECT_EQ(Level(out[6]), 100);
}

TEST(SampleBuffer, ADifferenceJumpsOnTheNextSampleThenDecays) {
    struct Case { int rate, bassShift, d; };
    for (const Case& c : {Case{44100, 9, 1000}, Case{44100, 9, -1000}, Case{22050, 8, 3000}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, d = " << c.d);
        SampleBuffer b;
        Ready(b, c.rate);
        ASSERT_EQ(b.bassShift, c.bassShift);
        Put(b, 0, c.d);
        b.offset = 2000u << 16;
        std::vector<uint16_t> out(2000);
        ASSERT_EQ(b.ReadSamples(out.data(), 2000, false), 2000);
        EXPECT_EQ(Level(out[0]), 0) << "each output reflects the differences before it";
        EXPECT_EQ(Level(out[1]), c.d);
        // The level loses 1 / 2^bassShift of itself per sample.
        const double perSample = 1.0 - std::ldexp(1.0, -c.bassShift);
        for (int n : {2, 10, 100, 512, 1500}) {
            // For example, at 44100 Hz with bassShift 9 and n = 512, 1000 x (511/512)^511 is about
            // 368. The allowed error is one step plus 1 %.
            const double expected = c.d * std::pow(perSample, n - 1);
            EXPECT_NEAR(Level(out[static_cast<size_t>(n)]), expected, 1.0 + std::fabs(expected) * 0.01) << n;
        }
    }
}

TEST(SampleBuffer, ReadOutSaturatesInsteadOfWrapping) {
    struct Case { int first, second, expected; };
    // 30000 + 30000 passes 32767 and clamps to 0xFFFF, and the negative sum clamps to 0. 20000 +
    // 12000 = 32000 fits and lands near 0x8000 + 32000, less the high-pass loss.
    for (const Case& c : {Case{30000, 30000, 0xFFFF}, Case{-30000, -30000, 0x0000}, Case{20000, 12000, 0x8000 + 32000}}) {
        SampleBuffer b;
        Ready(b);
        Put(b, 0, c.first);
        Put(b, 1, c.second);
        b.offset = 3u << 16;
        uint16_t out[3];
        ASSERT_EQ(b.ReadSamples(out, 3, false), 3);
        EXPECT_NEAR(out[2], c.expected, 100) << c.first << " + " << c.second;
        // The integrator itself keeps the whole level.
        EXPECT_GT(std::abs(b.accumulator >> 15), std::abs(c.first + c.second) - 200);
    }
}

TEST(SampleBuffer, RemoveSamplesKeepsTheFinishedAndTheTail) {
    SampleBuffer b;
    Ready(b);
    // 30 finished samples and a fraction of 0x1234; slot i holds a difference of i + 1.
    b.offset = 30u << 16 | 0x1234;
    for (int i = 0; i < 60; ++i) Put(b, i, i + 1);
    // Removing nothing changes neither the offset nor the array.
    b.RemoveSamples(0);
    EXPECT_EQ(b.offset, 30u << 16 | 0x1234);
    b.RemoveSamples(10);
    EXPECT_EQ(b.offset, 20u << 16 | 0x1234);
    // Samples 10 .. 10 + 20 + 24 move down; the freed ones are cleared.
    for (int i = 0; i < 44; ++i) EXPECT_EQ(b.samples[i], SampleBuffer::SampleBias + i + 11) << i;
    for (int i = 44; i < 54; ++i) EXPECT_EQ(b.samples[i], SampleBuffer::SampleBias) << i;
    // Never more than the finished ones.
    b.RemoveSamples(1000);
    // The request of 1000 is clamped to the 20 still finished, leaving only the fraction.
    EXPECT_EQ(b.offset, 0x1234u);
}

TEST(SampleBuffer, MixSamplesFromOffsetPlusElevenWithTheLagAndDecay) {
    SampleBuffer b;
    Ready(b);
    // Five finished samples and a quarter more; MixSamples writes from slot 5 + 11 = 16.
    b.offset = 5u << 16 | 0x4000;
    const int16_t in[] = {100, 300, -200};
    b.MixSamples(in, 3);
    // Inputs are stored as first differences: 100, then 300 - 100 = 200, then -200 - 300 = -500,
    // then 0 - (-200) = 200 to return to silence.
    EXPECT_EQ(b.samples[16], SampleBuffer::SampleBias + 100);
    EXPECT_EQ(b.samples[17], SampleBuffer::SampleBias + 200);
    EXPECT_EQ(b.samples[18], SampleBuffer::SampleBias - 500);
    EXPECT_EQ(b.samples[19], SampleBuffer::SampleBias + 200);
    b.offset = 40u << 16;
    uint16_t out[40];
    ASSERT_EQ(b.ReadSamples(out, 40, false), 40);
    // With the one-slot lag of the read-out, the input first appears in output 17.
    for (int i = 0; i <= 16; ++i) EXPECT_EQ(Level(out[i]), 0) << i;
    EXPECT_EQ(Level(out[17]), 100);
    EXPECT_NEAR(Level(out[18]), 300, 1);  // less what the high-pass took
    EXPECT_NEAR(Level(out[19]), -200, 2);
    for (int i = 20; i < 40; ++i) EXPECT_NEAR(Level(out[i]), 0, 1) << i;
}

// allocate is a replaceable function pointer. It is made to fail, then restored before the later
// SetSampleRate, which must allocate again.
TEST(SampleBuffer, AllocationFailureLeavesNoStorage) {
    SampleBuffer b;
    b.SetClockRate(NtscClockRate);
    void* (*saved)(size_t) = SampleBuffer::allocate;
    SampleBuffer::allocate = [](size_t) -> void* { return nullptr; };
    EXPECT_FALSE(b.SetSampleRate(44100, 0));
    SampleBuffer::allocate = saved;
    EXPECT_FALSE(b.HasStorage());
    EXPECT_EQ(b.size, 0);
    // With no storage and an offset claiming 100 finished samples, ReadSamples yields nothing.
    // Clear and RemoveSamples are called as well, and the test goes on only if they return.
    b.offset = 100u << 16;
    uint16_t out[4];
    EXPECT_EQ(b.ReadSamples(out, 4, false), 0);
    b.Clear();
    b.RemoveSamples(10);
    // A later call that can allocate restores it.
    EXPECT_TRUE(b.SetSampleRate(44100, 0));
    EXPECT_EQ(b.size, SampleBuffer::MaxSamples);
}

// 58 header bytes plus 6 data bytes make 64, so the FORM size is 64 - 8 = 56. The COMM size of 22
// covers the channel count, frame count, sample size, rate and the four-letter type after it. The
// SSND size is 14: the zero offset and block-size words plus the data. Samples are written
// big-endian, so -2 becomes FF FE.
TEST(AiffWriter, HeaderBytesAndSamples) {
    ScratchDir dir;
    const std::string path = dir.File("out.aiff");
    {
        AiffWriter w;
        ASSERT_TRUE(w.Open(44100, path.c_str()));
        const int16_t samples[] = {0x0102, -2, 0x7FFF};
        w.Write(samples, 3);
        w.Close();
    }
    const std::vector<uint8_t> bytes = ReadFile(path);
    const std::vector<uint8_t> expected = {
        'F', 'O', 'R', 'M', 0, 0, 0, 56, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 22, 0, 1,
        0, 0, 0, 3,  // sample frames
        0, 16, 0x40, 0x0F, 0x56, 0x22, 0, 0, 0, 0, 0, 0, 'N', 'O', 'N', 'E', 'S', 'S', 'N', 'D',
        0, 0, 0, 14,  // 8 + the data bytes
        0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0xFF, 0xFE, 0x7F, 0xFF};
    EXPECT_EQ(bytes, expected);
}

// The bytes of a file from `offset` on, at most `count`.
std::vector<uint8_t> FileBytes(const std::string& path, long offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    if (std::fseek(f, offset, SEEK_SET) != 0) count = 0;
    bytes.resize(count ? std::fread(bytes.data(), 1, count, f) : 0);
    std::fclose(f);
    return bytes;
}

// Most significant byte first, the order of every AIFF size field.
std::vector<uint8_t> BigEndian(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// More than 2^24 samples in a file of more than 16 MB fill every byte of
// the three size fields. All samples but the first and the last are
// skipped over, which leaves a hole in a sparse file.
TEST(AiffWriter, SizesPast16MBFillEveryByteOfTheirFields) {
    // 0x01A2B3C4 frames give 58 + 0x03456788 = 0x034567C2 bytes, so all four bytes of each size
    // field are nonzero.
    constexpr uint32_t kSamples = 0x01A2B3C4;
    constexpr long kLength = AiffWriter::HeaderSize + 2L * kSamples;
    ScratchDir dir;
    // Over a file-size limit a write fails instead of ending the tests.
    struct IgnoreFileSizeSignal {
        IgnoreFileSizeSignal() { previous = std::signal(SIGXFSZ, SIG_IGN); }
        ~IgnoreFileSizeSignal() { std::signal(SIGXFSZ, previous); }
        void (*previous)(int);
    } ignore;
    {
        // Whether such a file can be made here at all.
        const std::string probe = dir.File("probe");
        FILE* f = std::fopen(probe.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Seeking to the last byte and writing it makes a file of the full length without writing
        // what lies between. If the size then comes out wrong, the test is skipped instead of
        // failing.
        const bool made = std::fseek(f, kLength - 1, SEEK_SET) == 0 && std::fputc(0, f) == 0 &&
                          std::fclose(f) == 0;
        std::error_code ec;
        if (!made || std::filesystem::file_size(probe, ec) != static_cast<uintmax_t>(kLength))
            GTEST_SKIP() << "a file of " << kLength << " bytes cannot be made in " << dir.path;
        std::filesystem::remove(probe, ec);
    }
    const std::string path = dir.File("big.aiff");
    {
        AiffWriter w;
        ASSERT_TRUE(w.Open(44100, path.c_str()));
        const int16_t first = 0x1122, last = -2;
        w.Write(&first, 1);
        // The writer's own FILE is moved to the last sample's place and its count set one short.
        // The final Write then brings the count to kSamples, and the sizes checked below count
        // kSamples frames although only two were written.
        ASSERT_EQ(std::fseek(w.file, kLength - 2, SEEK_SET), 0);
        w.sampleCount = static_cast<int32_t>(kSamples - 1);  // as if the skipped ones were written
        w.Write(&last, 1);
        w.Close();
    }
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(kLength));
    const std::vector<uint8_t> header = FileBytes(path, 0, AiffWriter::HeaderSize + 2);
    ASSERT_EQ(header.size(), AiffWriter::HeaderSize + 2u);
    // A four-byte field at the given offset. 4 is the FORM size, 22 the frame count, and 46 the
    // SSND size.
    auto field = [&](int at) { return std::vector<uint8_t>(header.begin() + at, header.begin() + at + 4); };
    EXPECT_EQ(field(4), BigEndian(kLength - 8));  // 0x034567BA
    EXPECT_EQ(field(22), BigEndian(kSamples));    // sample frames
    EXPECT_EQ(field(46), BigEndian(8 + 2 * kSamples));  // offset, block size and the data bytes
    EXPECT_EQ(header[58], 0x11);
    EXPECT_EQ(header[59], 0x22);
    EXPECT_EQ(FileBytes(path, kLength - 2, 4), (std::vector<uint8_t>{0xFF, 0xFE}));
}

TEST(AiffWriter, LongWritesAndTheNoFileRule) {
    ScratchDir dir;
    {
        // More than one conversion block; an odd rate's last bit is lost.
        AiffWriter w;
        // 2500 samples in two writes of 1000 and 1500; i x 7 - 3000 makes each value distinct, so
        // a misplaced sample shows.
        ASSERT_TRUE(w.Open(22051, dir.File("long.aiff").c_str()));
        std::vector<int16_t> samples(2500);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 - 3000);
        w.Write(samples.data(), 1000);
        w.Write(samples.data() + 1000, 1500);
        w.Close();
        const std::vector<uint8_t> bytes = ReadFile(dir.File("long.aiff"));
        ASSERT_EQ(bytes.size(), 58u + 5000u);
        // Bytes 30 and 31 hold the rate shifted right by one, which is why its last bit is lost.
        EXPECT_EQ(bytes[30], 22051 >> 9);
        EXPECT_EQ(bytes[31], (22051 >> 1) & 0xFF);
        // Bytes 24 and 25 are the low half of the frame count at offset 22: 2500 = 0x09C4.
        EXPECT_EQ(bytes[25], 2500 & 0xFF);
        EXPECT_EQ(bytes[24], 2500 >> 8);
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(static_cast<int16_t>(bytes[58 + 2 * i] << 8 | bytes[59 + 2 * i]), samples[i]) << i;
    }
    {
        AiffWriter w;
        // A writer closed without a single sample removes the file it opened.
        ASSERT_TRUE(w.Open(44100, dir.File("empty.aiff").c_str()));
        w.Close();
        EXPECT_FALSE(std::filesystem::exists(dir.File("empty.aiff")));
    }
    {
        // A path longer than 256 characters is kept whole.
        const std::string sub = dir.File(std::string(120, 'd'));
        std::filesystem::create_directory(sub);
        const std::string deep = sub + "/" + std::string(200, 'a') + ".aiff";
        ASSERT_GT(deep.size(), 256u);
        AiffWriter w;
        ASSERT_TRUE(w.Open(44100, deep.c_str()));
        EXPECT_EQ(w.path, deep);
        w.Close();
        EXPECT_FALSE(std::filesystem::exists(deep));
    }
    {
        AiffWriter w;
        // Open fails on a missing directory. Write and Close are still called after it and must
        // leave nothing behind.
        EXPECT_FALSE(w.Open(44100, dir.File("missing/dir/x.aiff").c_str()));
        const int16_t s = 1;
        w.Write(&s, 1);
        w.Close();
        EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
    }
}
