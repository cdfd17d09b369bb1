// The sound of a whole run: a program of our own holds a steady tone on
// each channel in turn, zelmo-headless writes what the stream receives
// into a WAV file, and each tone's fundamental and level are measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/support/files.h"
#include "tools/wav_writer.h"

namespace {

constexpr double kClock = 1789773;
constexpr double kPi = 3.14159265358979323846;

// A stretch of output through a Hann window, so that the amplitude of a
// component can be read at any frequency (no whole number of periods is
// needed).
struct Windowed {
    explicit Windowed(const std::vector<int16_t>& x) {
        const size_t n = x.size();
        for (size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
            samples.push_back(w * x[i]);
            weights += w;
        }
    }
    // Goertzel's recurrence at f.
    double Amplitude(double f, int rate) const {
        const double w = 2 * kPi * f / rate, c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (double v : samples) {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
        return 2 * std::hypot(re, im) / weights;
    }
    // The strongest frequency within 5 % of a guess, to 0.01 %.
    double Peak(double guess, int rate) const {
        double at = guess;
        for (double step : {0.005, 0.0005, 0.0001}) {
            double best = -1, centre = at;
            for (int d = -10; d <= 10; ++d) {
                const double f = centre * (1 + d * step);
                const double a = Amplitude(f, rate);
                if (a > best) best = a, at = f;
            }
        }
        return at;
    }
    std::vector<double> samples;
    double weights = 0;
};

double Rms(const std::vector<int16_t>& x) {
    double mean = 0, sum = 0;
    for (int16_t v : x) mean += v;
    mean /= static_cast<double>(x.size());
    for (int16_t v : x) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// Frames 11 to 50 of the program's section k, which begins with frame
// 60 k + 1; a frame is 29780.5 processor cycles.
std::vector<int16_t> Section(const std::vector<int16_t>& wav, int k, int rate) {
    const double perFrame = rate * 29780.5 / kClock;
    const size_t from = static_cast<size_t>((60 * k + 12) * perFrame);
    const size_t to = static_cast<size_t>((60 * k + 51) * perFrame);
    return std::vector<int16_t>(wav.begin() + static_cast<long>(from), wav.begin() + static_cast<long>(to));
}

bool DumpAudio(const ScratchDir& dir, const std::string& rateOption, int* rate, std::vector<int16_t>* samples) {
    const std::string wav = dir.File("tones.wav");
    std::string command = std::string("\"") + ZELMO_HEADLESS + "\" \"" + FixtureRom("tones.nes") +
                          "\" --frames 370 --dump-audio \"" + wav + "\"";
    if (!rateOption.empty()) command += " --sample-rate " + rateOption;
    command += " > \"" + dir.File("out.txt") + "\" 2>&1";
    return std::system(command.c_str()) == 0 && ReadWav(wav, rate, samples);
}

}  // namespace

TEST(Tones, FundamentalAndLevelOfEachChannel) {
    // Peak-to-peak levels: 15 x 493 for a square, 15 x 558 for the triangle,
    // 8 x 198 for the DMC's steps 64-72. The fundamental of a pulse of duty
    // d and height A is 2 A sin(pi d) / pi; the triangle's 32 events (a
    // held one at each end) and the DMC's 8 steps give theirs below.
    struct Tone { const char* name; int section; double hz; double amplitude; };
    const Tone tones[] = {
        {"square 1, 50 %", 0, kClock / (16 * 254), 2 * 7395 / kPi},
        {"square 2, 25 %", 1, kClock / (16 * 170), 2 * 7395 * std::sin(kPi / 4) / kPi},
        {"triangle", 2, kClock / (32 * 254), 3606.7},
        {"DMC", 4, kClock / (428 * 8), 658.8},
    };
    struct Case { const char* option; int rate; };
    for (const Case& c : {Case{"", 44100}, Case{"0", 22050}, Case{"48000", 48000}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz");
        ScratchDir dir;
        int rate = 0;
        std::vector<int16_t> wav;
        ASSERT_TRUE(DumpAudio(dir, c.option, &rate, &wav));
        EXPECT_EQ(rate, c.rate);
        // Every sample of the 370 frames.
        const double made = 370 * 29780.5 * c.rate / kClock;
        EXPECT_NEAR(static_cast<double>(wav.size()), made, 2 + made / 1000);
        for (const Tone& t : tones) {
            SCOPED_TRACE(t.name);
            const Windowed x(Section(wav, t.section, rate));
            // The rate's resampling factor is rounded to 1/65536 of a
            // sample per cycle, which moves a tone by up to 0.05 %.
            const double peak = x.Peak(t.hz, rate);
            EXPECT_NEAR(peak, t.hz, t.hz * 0.001);
            EXPECT_NEAR(x.Amplitude(peak, rate), t.amplitude, t.amplitude * 0.02);
        }
        // The noise channel's short mode repeats every 93 or 31 of its
        // events (64 cycles each here): a line spectrum at multiples of
        // the repetition rate and nothing in between.
        const std::vector<int16_t> noise = Section(wav, 3, rate);
        const Windowed windowed(noise);
        const double f93 = kClock / (64 * 93);
        double lines = 0, between = 0, notThirds = 0;
        for (int k = 1; k <= 30 && (k + 1) * f93 < rate / 2; ++k) {
            const double a = windowed.Amplitude(k * f93, rate), b = windowed.Amplitude((k + 0.5) * f93, rate);
            lines += a * a;
            between += b * b;
            if (k % 3) notThirds += a * a;
        }
        EXPECT_LT(between, lines * 0.01) << "periodic with 93 x 64 cycles";
        const int length = notThirds < lines * 0.01 ? 31 : 93;
        SCOPED_TRACE(testing::Message() << "noise sequence of " << length);
        EXPECT_GT(Rms(noise), 0.25 * 15 * 324);
        EXPECT_LT(Rms(noise), 0.5 * 15 * 324);
        // After the last section: silence.
        EXPECT_LT(Rms(Section(wav, 5, rate)), 5);
    }
}
