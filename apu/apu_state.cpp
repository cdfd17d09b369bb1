// The sound unit's state text: signed decimal numbers, each followed by one
// blank, one line per group. One walk over the groups serves writing and
// reading; reading checks every value against what register writes and
// reset can produce, so a loaded state never drives a channel outside the
// states it was built for.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "apu/apu.h"

namespace {

// Five sequencer values, twenty for each square, ten for the triangle, fourteen for the noise and
// seventeen for the DMC; used only in the message for a text that ends early.
constexpr int kValues = 86;  // in the fifteen lines

// Writes each value with "%d " and each group's line feed.
class TextWriter {
public:
    explicit TextWriter(FILE* file) : file(file) {}
    template <class Valid>
    void Int(int32_t& value, const std::string&, Valid) {
        std::fprintf(file, "%d ", value);
    }
    void Flag(int32_t& value, const std::string&) {
        // Normalised in place so the text holds only 0 or 1; SaveState walks a captured copy, not
        // the unit.
        value = value != 0;
        std::fprintf(file, "%d ", value);
    }
    void Line() { std::fputc('\n', file); }

private:
    FILE* file;
};

// Reads the values in order, ignoring the line structure. Stops at the
// first refusal; an empty text reads no value and refuses nothing.
class TextReader {
public:
    // Keeps a reference to text, which must outlive the reader.
    TextReader(const std::string& text, const char* prefix) : text(text), prefix(prefix) {}

    template <class Valid>
    void Int(int32_t& field, const std::string& name, Valid valid) {
        int32_t v;
        // A value that is refused or out of range leaves the field at its default and stops every
        // later read.
        if (!Next(name, &v)) return;
        // Example: a square volume of 16 gives "sound state: square 1 volume 16 is out of range".
        if (!valid(v)) return Refuse(name + " " + std::to_string(v) + " is out of range");
        field = v;
    }
    void Flag(int32_t& field, const std::string& name) {
        int32_t v;
        // Any number is accepted as a flag; nonzero reads as 1.
        if (Next(name, &v)) field = v != 0 ? 1 : 0;
    }
    void Line() {}

    // After the walk: nothing but blanks may follow the last value.
    void Finish() {
        // An empty or already refused text is not checked further.
        if (failed || empty) return;
        SkipBlanks();
        if (at < text.size()) Refuse("text after the last value");
    }

    bool failed = false;
    bool empty = false;
    int count = 0;
    std::string reason;

private:
    void Refuse(const std::string& why) {
        // Only the first reason is kept.
        if (failed) return;
        failed = true;
        reason = std::string(prefix) + why;
    }
    void SkipBlanks() {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    }
    bool Next(const std::string& name, int32_t* out) {
        if (failed || empty) return false;
        SkipBlanks();
        if (at >= text.size()) {
            // A text holding nothing or only blanks is empty and accepted; one that stops part way
            // is refused.
            if (count == 0)
                empty = true;
            else
                Refuse("the text ends after " + std::to_string(count) + " of " + std::to_string(kValues) + " values, before " + name);
            return false;
        }
        size_t p = at;
        bool negative = false;
        // One sign is allowed; "-" alone has no digits and is not a number.
        if (text[p] == '-' || text[p] == '+') negative = text[p++] == '-';
        int64_t v = 0;
        size_t digits = 0;
        while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) {
            v = v * 10 + (text[p++] - '0');
            ++digits;
            // Accumulation stops once the value passes 2^31, so a long run of digits cannot
            // overflow v; the digits left unread are reported below.
            if (v > static_cast<int64_t>(INT32_MAX) + 1) break;
        }
        // A number must end at a blank or at the end of the text.
        const bool ended = p >= text.size() || std::isspace(static_cast<unsigned char>(text[p]));
        if (digits == 0 || !ended) {
            // A digit here means the loop stopped on size; any other character, as in "12x", makes
            // it not a number.
            if (digits != 0 && std::isdigit(static_cast<unsigned char>(text[p])))
                Refuse(name + " does not fit in 32 bits");
            else
                Refuse(name + " is not a number");
            return false;
        }
        if (negative) v = -v;
        // Example: "-2147483648" passes, while "2147483648" is refused.
        if (v < INT32_MIN || v > INT32_MAX) {
            Refuse(name + " does not fit in 32 bits");
            return false;
        }
        at = p;
        ++count;
        *out = static_cast<int32_t>(v);
        return true;
    }

    const std::string& text;
    const char* prefix;
    size_t at = 0;
};

auto InRange(int32_t lo, int32_t hi) {
    return [lo, hi](int32_t v) { return v >= lo && v <= hi; };
}

template <size_t N>
bool InTable(const int16_t (&table)[N], int32_t v) {
    return std::find(table, table + N, v) != table + N;
}

// What one channel's common group may hold.
struct ChannelLimits {
    bool (*periodValid)(int32_t period, const Apu& apu);
    int32_t largestDelay;  // the channel's largest timer period in cycles
    int32_t largestLength;
};

bool ElevenBits(int32_t p, const Apu&) { return p >= 0 && p <= 2047; }
// The table, or the 1 that reset leaves.
bool NoisePeriod(int32_t p, const Apu&) { return p == 1 || InTable(NoisePeriodTable, p); }
// The row of the running region, or the 54 that reset leaves in both.
bool DmcPeriod(int32_t p, const Apu& apu) { return p == 54 || InTable(DmcPeriodTable[apu.dmc.pal ? 1 : 0], p); }

// Square timers run 2 * period + 2 cycles and triangle timers period + 1, so these are the timers
// for period 2047; 254 is the largest length-table entry.
constexpr ChannelLimits kSquareLimits = {ElevenBits, 2 * 2047 + 2, 254};
constexpr ChannelLimits kTriangleLimits = {ElevenBits, 2047 + 1, 254};
// 4068 is the noise table's largest period.
constexpr ChannelLimits kNoiseLimits = {NoisePeriod, 4068, 254};

// Field names in refusals: "square 1 period".
struct Names {
    explicit Names(const char* channel) : channel(channel) {}
    std::string operator()(const char* field) const { return std::string(channel) + " " + field; }
    const char* channel;
};

template <class V>
void WalkCommon(V& v, ApuChannelState& c, const Names& n, const ChannelLimits& limits, const Apu& apu) {
    v.Flag(c.enabled, n("enabled"));
    v.Int(c.delay, n("delay"), InRange(0, limits.largestDelay));
    // The period check may depend on the unit, as the DMC's does on its region.
    v.Int(c.period, n("period"), [&](int32_t p) { return limits.periodValid(p, apu); });
    v.Int(c.lengthCounter, n("length counter"), InRange(0, limits.largestLength));
    v.Flag(c.lengthEnabled, n("length enabled"));
    v.Line();
}

template <class V>
void WalkEnvelope(V& v, EnvelopeState& e, const Names& n) {
    v.Int(e.volume, n("volume"), InRange(0, 15));
    v.Flag(e.envelopeEnabled, n("envelope enabled"));
    v.Flag(e.envelopeStart, n("envelope start"));
    v.Int(e.envelopeLevel, n("envelope level"), InRange(0, 15));
    // Envelope counters run 1 to 16, the low four bits of a $4000 write plus one.
    v.Int(e.envelopeDelay, n("envelope delay"), InRange(1, 16));
    v.Int(e.envelopePeriod, n("envelope period"), InRange(1, 16));
    v.Flag(e.envelopeLoop, n("envelope loop"));
    v.Line();
}

template <class V>
void WalkSquare(V& v, SquareState& s, const char* channel, const Apu& apu) {
    Names n(channel);
    WalkCommon(v, s.common, n, kSquareLimits, apu);
    WalkEnvelope(v, s.envelope, n);
    v.Int(s.phase, n("phase"), InRange(0, 7));
    // The duty and sweep sets are exactly what $4000 and $4001 writes produce, with negate held as
    // 0 or -1.
    v.Int(s.dutyOffset, n("duty offset"), [](int32_t x) { return x == 0 || x == 6; });
    v.Int(s.duty, n("duty"), [](int32_t x) { return x == 1 || x == 2 || x == 4 || x == 6; });
    // A delay of 0 is reachable: if a reload is still due when a later write sets the sweep period
    // to 0, the next clock copies that 0 into the delay.
    v.Int(s.sweepDelay, n("sweep delay"), InRange(0, 8));
    v.Int(s.sweepPeriod, n("sweep period"), InRange(0, 8));
    v.Int(s.sweepShift, n("sweep shift"), InRange(0, 7));
    v.Int(s.sweepNegate, n("sweep negate"), [](int32_t x) { return x == 0 || x == -1; });
    v.Flag(s.sweepReload, n("sweep reload"));
    v.Line();
}

template <class V>
void WalkState(V& v, ApuState& s, const Apu& apu) {
    Names n("sequencer");
    // No step before the unit's current time, none further than a $4017
    // write or the step after it schedules.
    const int32_t now = 2 * apu.lastTime;
    v.Int(s.nextStepTime, n("next step time"), InRange(now, now + apu.stepPeriod + 1));
    // The counter reaches 4 only after reset or in five-step mode.
    v.Int(s.stepCounter, n("step counter"), InRange(0, 4));
    v.Int(s.sequencerMode, n("mode"), [](int32_t x) { return x == 3 || x == 4; });
    v.Flag(s.frameIrqFlag, n("frame interrupt flag"));
    v.Flag(s.frameIrqEnabled, n("frame interrupt enabled"));
    v.Line();
    WalkSquare(v, s.square1, "square 1", apu);
    WalkSquare(v, s.square2, "square 2", apu);
    // An empty line separates the squares from the triangle; the reader ignores it.
    v.Line();

    Names t("triangle");
    WalkCommon(v, s.triangle.common, t, kTriangleLimits, apu);
    // Run stores the phase as 1 to 16 or, while falling, 17 to 32.
    v.Int(s.triangle.phase, t("phase"), InRange(1, 32));
    v.Int(s.triangle.linearCounter, t("linear counter"), InRange(0, 127));
    v.Int(s.triangle.linearReload, t("linear reload"), InRange(0, 127));
    v.Flag(s.triangle.linearReloadFlag, t("linear reload flag"));
    v.Flag(s.triangle.spareFlag, t("spare flag"));
    v.Line();

    Names z("noise");
    WalkCommon(v, s.noise.common, z, kNoiseLimits, apu);
    WalkEnvelope(v, s.noise.envelope, z);
    // Fifteen bits and never 0, since a zero register would stay zero.
    v.Int(s.noise.shiftRegister, z("shift register"), InRange(1, 0x7FFF));
    v.Int(s.noise.tapShift, z("tap shift"), [](int32_t x) { return x == 8 || x == 13; });
    v.Line();

    Names d("DMC");
    DmcState& m = s.dmc;
    // These limits come from the unit as it stands, so a text is checked against the unit's
    // current region, time and step period.
    const ChannelLimits dmcLimits = {DmcPeriod, apu.dmc.pal ? 398 : 428, 16 * 255 + 1};
    WalkCommon(v, m.common, d, dmcLimits, apu);
    v.Int(m.dacLevel, d("level"), InRange(0, 127));
    v.Flag(m.silence, d("silence"));
    v.Int(m.shiftRegister, d("shift register"), InRange(0, 255));
    v.Int(m.bitsRemaining, d("bits remaining"), InRange(1, 8));
    v.Int(m.sampleByte, d("sample byte"), InRange(0, 255));
    v.Flag(m.bufferEmpty, d("buffer empty"));
    v.Int(m.address, d("address"), InRange(0, 0x7FFF));
    v.Flag(m.loop, d("loop"));
    v.Int(m.startAddress, d("start address"), [](int32_t x) { return x >= 0x4000 && x <= 0x7FC0 && x % 64 == 0; });
    // 16 * 255 + 1 is the longest start length, and every start length is one more than a multiple
    // of 16.
    v.Int(m.startLength, d("start length"), [](int32_t x) { return x >= 1 && x <= 16 * 255 + 1 && x % 16 == 1; });
    v.Flag(m.irqFlag, d("interrupt flag"));
    v.Flag(m.irqEnabled, d("interrupt enabled"));
    v.Line();
}

// Values that each pass alone but that no sequence of writes puts
// together. A sweep runs only with a shift (a shift of 0 would take a
// negated period below zero, and the channel's timer to 0), and without a
// reload due it counts its delay down to 1 and back to its period; any
// other delay would count below zero and never clock the sweep, and every
// state saved after it would be refused.
// The last two would leave an interrupt time that no flag ever answers, so
// the processor would be interrupted without end.
std::string Inconsistency(const ApuState& s) {
    // Checks run in order and the first mismatch is returned; an empty string means none was
    // found.
    for (const SquareState* q : {&s.square1, &s.square2}) {
        const std::string name = q == &s.square1 ? "square 1" : "square 2";
        // A duty of 6 needs offset 6 and any other duty needs offset 0, as a $4000 write sets
        // them.
        if (q->dutyOffset != (q->duty == 6 ? 6 : 0)) return name + " duty offset does not match its duty";
        if (q->sweepPeriod != 0 && q->sweepShift == 0) return name + " sweep runs with a shift of 0";
        // Example: sweep period 3 with delay 5 and no reload due is refused.
        if (q->sweepPeriod != 0 && !q->sweepReload && (q->sweepDelay < 1 || q->sweepDelay > q->sweepPeriod))
            return name + " sweep delay " + std::to_string(q->sweepDelay) + " lies outside its running period of " +
                   std::to_string(q->sweepPeriod);
    }
    if (s.frameIrqEnabled && s.sequencerMode != 3) return "the frame interrupt is enabled in five-step mode";
    if (s.dmc.irqEnabled && s.dmc.loop) return "the DMC interrupt is enabled on a looping sample";
    return "";
}

// Stores only saved fields; output and lastAmplitude keep their values.
void StoreCommon(ApuChannel& c, const ApuChannelState& s) {
    c.enabled = static_cast<uint8_t>(s.enabled);
    c.delay = s.delay;
    c.period = s.period;
    c.lengthCounter = s.lengthCounter;
    c.lengthEnabled = static_cast<uint8_t>(s.lengthEnabled);
}

ApuChannelState CaptureCommon(const ApuChannel& c) {
    ApuChannelState s;
    s.enabled = c.enabled;
    s.delay = c.delay;
    s.period = c.period;
    s.lengthCounter = c.lengthCounter;
    s.lengthEnabled = c.lengthEnabled;
    return s;
}

void StoreEnvelope(EnvelopeChannel& c, const EnvelopeState& s) {
    c.volume = s.volume;
    c.envelopeEnabled = static_cast<uint8_t>(s.envelopeEnabled);
    c.envelopeStart = static_cast<uint8_t>(s.envelopeStart);
    c.envelopeLevel = s.envelopeLevel;
    c.envelopeDelay = s.envelopeDelay;
    c.envelopePeriod = s.envelopePeriod;
    c.envelopeLoop = static_cast<uint8_t>(s.envelopeLoop);
}

EnvelopeState CaptureEnvelope(const EnvelopeChannel& c) {
    EnvelopeState s;
    s.volume = c.volume;
    s.envelopeEnabled = c.envelopeEnabled;
    s.envelopeStart = c.envelopeStart;
    s.envelopeLevel = c.envelopeLevel;
    s.envelopeDelay = c.envelopeDelay;
    s.envelopePeriod = c.envelopePeriod;
    s.envelopeLoop = c.envelopeLoop;
    return s;
}

void StoreSquare(SquareChannel& c, const SquareState& s) {
    StoreCommon(c, s.common);
    StoreEnvelope(c, s.envelope);
    c.phase = s.phase;
    c.dutyOffset = s.dutyOffset;
    c.duty = s.duty;
    c.sweepDelay = s.sweepDelay;
    c.sweepPeriod = s.sweepPeriod;
    c.sweepShift = s.sweepShift;
    c.sweepNegate = s.sweepNegate;
    c.sweepReload = static_cast<uint8_t>(s.sweepReload);
}

SquareState CaptureSquare(const SquareChannel& c) {
    SquareState s;
    s.common = CaptureCommon(c);
    s.envelope = CaptureEnvelope(c);
    s.phase = c.phase;
    s.dutyOffset = c.dutyOffset;
    s.duty = c.duty;
    s.sweepDelay = c.sweepDelay;
    s.sweepPeriod = c.sweepPeriod;
    s.sweepShift = c.sweepShift;
    s.sweepNegate = c.sweepNegate;
    s.sweepReload = c.sweepReload;
    return s;
}

}  // namespace

// Interrupt times are not captured; FinishLoad predicts them again from the stored counters and
// flags.
ApuState Apu::CaptureState() const {
    ApuState s;
    s.present = true;
    s.nextStepTime = nextStepTime;
    s.stepCounter = stepCounter;
    s.sequencerMode = sequencerMode;
    s.frameIrqFlag = frameIrqFlag;
    s.frameIrqEnabled = frameIrqEnabled;
    s.square1 = CaptureSquare(square1);
    s.square2 = CaptureSquare(square2);
    s.triangle.common = CaptureCommon(triangle);
    s.triangle.phase = triangle.phase;
    s.triangle.linearCounter = triangle.linearCounter;
    s.triangle.linearReload = triangle.linearReload;
    s.triangle.linearReloadFlag = triangle.linearReloadFlag;
    s.triangle.spareFlag = triangle.spareFlag;
    s.noise.common = CaptureCommon(noise);
    s.noise.envelope = CaptureEnvelope(noise);
    s.noise.shiftRegister = noise.shiftRegister;
    s.noise.tapShift = noise.tapShift;
    DmcState& d = s.dmc;
    d.common = CaptureCommon(dmc);
    d.dacLevel = dmc.dacLevel;
    d.silence = dmc.silence;
    d.shiftRegister = dmc.shiftRegister;
    d.bitsRemaining = dmc.bitsRemaining;
    d.sampleByte = dmc.sampleByte;
    d.bufferEmpty = dmc.bufferEmpty;
    d.address = dmc.address;
    d.loop = dmc.loop;
    d.startAddress = dmc.startAddress;
    d.startLength = dmc.startLength;
    d.irqFlag = dmc.irqFlag;
    d.irqEnabled = dmc.irqEnabled;
    return s;
}

void Apu::SaveState(FILE* file) {
    ApuState s = CaptureState();
    TextWriter writer(file);
    WalkState(writer, s, *this);
}

bool Apu::ParseState(const std::string& text, ApuState* state, std::string* reason) const {
    ApuState s;
    TextReader reader(text, "sound state: ");
    // Parses into a local state, so *state and the unit stay untouched on refusal.
    WalkState(reader, s, *this);
    reader.Finish();
    // The cross-checks run only on a complete text; an empty text skips them and becomes a state
    // with present false.
    if (!reader.failed && !reader.empty) {
        const std::string why = Inconsistency(s);
        if (!why.empty()) {
            reader.failed = true;
            reader.reason = "sound state: " + why;
        }
    }
    if (reader.failed) {
        // reason is written only on failure and only when given.
        if (reason) *reason = reader.reason;
        return false;
    }
    s.present = !reader.empty;
    *state = s;
    return true;
}

void Apu::ApplyState(const ApuState& s) {
    // An empty state stores nothing, but the interrupt bookkeeping in FinishLoad still runs.
    if (s.present) {
        nextStepTime = s.nextStepTime;
        // ParseState has range-checked every value, so the narrowing casts below keep them intact.
        stepCounter = s.stepCounter;
        sequencerMode = s.sequencerMode;
        frameIrqFlag = static_cast<uint8_t>(s.frameIrqFlag);
        frameIrqEnabled = static_cast<uint8_t>(s.frameIrqEnabled);
        StoreSquare(square1, s.square1);
        StoreSquare(square2, s.square2);
        StoreCommon(triangle, s.triangle.common);
        triangle.phase = s.triangle.phase;
        triangle.linearCounter = s.triangle.linearCounter;
        triangle.linearReload = s.triangle.linearReload;
        triangle.linearReloadFlag = static_cast<uint8_t>(s.triangle.linearReloadFlag);
        triangle.spareFlag = static_cast<uint8_t>(s.triangle.spareFlag);
        StoreCommon(noise, s.noise.common);
        StoreEnvelope(noise, s.noise.envelope);
        noise.shiftRegister = s.noise.shiftRegister;
        noise.tapShift = s.noise.tapShift;
        const DmcState& d = s.dmc;
        StoreCommon(dmc, d.common);
        dmc.dacLevel = d.dacLevel;
        dmc.silence = static_cast<uint8_t>(d.silence);
        dmc.shiftRegister = d.shiftRegister;
        dmc.bitsRemaining = d.bitsRemaining;
        dmc.sampleByte = d.sampleByte;
        dmc.bufferEmpty = static_cast<uint8_t>(d.bufferEmpty);
        dmc.address = d.address;
        dmc.loop = static_cast<uint8_t>(d.loop);
        dmc.startAddress = d.startAddress;
        dmc.startLength = d.startLength;
        dmc.irqFlag = static_cast<uint8_t>(d.irqFlag);
        dmc.irqEnabled = static_cast<uint8_t>(d.irqEnabled);
    }
    FinishLoad();
}

bool Apu::LoadState(FILE* file, std::string* reason) {
    std::string text;
    char chunk[4096];
    size_t n;
    while (file && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    ApuState s;
    // Nothing is applied unless the whole text passes.
    if (!ParseState(text, &s, reason)) return false;
    ApplyState(s);
    return true;
}

void Apu::FinishLoad() {
    // The noise channel emits its level again at its next run, even muted;
    // the DMC's level jump is not emitted (the read-out's high-pass takes
    // the difference).
    noise.wasAudible = 1;
    dmc.lastAmplitude = dmc.dacLevel;
    // Neither interrupt time is saved, so both are predicted from the loaded state; UpdateIrq may
    // then call the notifier.
    dmc.UpdateIrqTime();
    if (frameIrqEnabled)
        frameIrqTime = PredictFrameIrqTime();
    else
        frameIrqTime = NoIrq;
    UpdateIrq();
}
