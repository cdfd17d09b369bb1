/*
 * Implements register decoding, sequencer clocks and waveform output for the square, triangle and
 * noise channels. Each Run(start, end) walks the channel's timer events from start plus the stored
 * delay. It sends each change of level as a delta to the synthesiser, at a position scaled by the
 * buffer's factor, and leaves in delay how far the next event lies past end. Silent channels still
 * advance their phase or skip their events, so the timer stays in step. Register writes and
 * sequencer clocks only change fields, heard from the next Run.
 */
#include "apu/channels.h"

// Indexed by bits 3 to 7 of a length write; 254 is the largest entry.
const uint8_t LengthTable[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                 12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
// How many of the eight sequence steps are high, for the four duty settings.
const uint8_t DutyTable[4] = {1, 2, 4, 6};
const int16_t NoisePeriodTable[16] = {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068};

void ApuChannel::LoadLength(int v) {
    // A disabled channel keeps its length at 0, as the $4015 write left it.
    if (enabled) lengthCounter = LengthTable[(v >> 3) & 31];
}

void ApuChannel::ResetCommon() {
    delay = 0;
    enabled = 0;
    lengthCounter = 0;
    period = 1;
    lastAmplitude = 0;
    lengthEnabled = 0;
}

// Envelope and length counter ------------------------------------------------

void EnvelopeChannel::ResetEnvelope() {
    envelopeLevel = 0;
    envelopePeriod = 1;
    envelopeDelay = 1;
    envelopeLoop = 0;
    envelopeEnabled = 0;
    envelopeStart = 0;
    volume = 0;
}

void EnvelopeChannel::WriteEnvelope(int index, int v) {
    switch (index & 3) {
    case 0:
        // Bit 5 both halts the length counter and loops the envelope, and bit 4 selects the
        // constant volume in the low four bits. Example: $3F gives no length counting, a loop,
        // period 16 and constant volume 15.
        lengthEnabled = (v & 0x20) ? 0 : 1;
        envelopeLoop = (v & 0x20) ? 1 : 0;
        envelopePeriod = (v & 15) + 1;
        envelopeEnabled = (v & 0x10) ? 0 : 1;
        volume = envelopeEnabled ? envelopeLevel : (v & 15);
        break;
    case 3:
        envelopeStart = 1;
        LoadLength(v);
        break;
    default:
        break;
    }
}

void EnvelopeChannel::ClockEnvelope() {
    if (envelopeStart) {
        envelopeStart = 0;
        envelopeLevel = 15;
        envelopeDelay = envelopePeriod;
    } else if (--envelopeDelay == 0) {
        // The level falls to 0 and stays there unless looping, where (0 - 1) & 15 wraps it to 15.
        if (envelopeLevel != 0 || envelopeLoop) envelopeLevel = (envelopeLevel - 1) & 15;
        envelopeDelay = envelopePeriod;
    }
    if (envelopeEnabled) volume = envelopeLevel;
}

// Square ----------------------------------------------------------------------

void SquareChannel::Reset() {
    ResetCommon();
    ResetEnvelope();
    sweepDelay = 1;
    sweepPeriod = 0;
    sweepShift = 0;
    sweepNegate = 0;
    dutyOffset = 0;
    sweepReload = 0;
    duty = 4;
    phase = 0;
}

void SquareChannel::WriteRegister(int index, int v) {
    switch (index & 3) {
    case 0:
        duty = DutyTable[(v >> 6) & 3];
        dutyOffset = duty == 6 ? 6 : 0;
        WriteEnvelope(index, v);
        break;
    case 1:
        // sweepNegate becomes 0 or the all-ones mask -1 used by Run's target test; a sweep with
        // shift 0 never runs.
        sweepNegate = -((v >> 3) & 1);
        sweepShift = v & 7;
        sweepPeriod = 0;
        if ((v & 0x80) && sweepShift != 0) {
            sweepPeriod = ((v >> 4) & 7) + 1;
            sweepReload = 1;
        }
        break;
    case 2:
        period = (period & 0x700) | (v & 0xFF);
        break;
    case 3:
        period = ((v & 7) << 8) | (period & 0xFF);
        // Restarts the duty sequence at its last step.
        phase = 7;
        WriteEnvelope(index, v);
        break;
    }
}

// Square 1 passes -1 and square 2 passes 0. Example: period $100, shift 1, negating: square 1 gets
// $100 - $80 - 1 = $7F, square 2 gets $80. Periods below 8 never change, and an increase is kept
// only below $800.
void SquareChannel::ClockSweep(int adjustment) {
    if (sweepPeriod != 0 && --sweepDelay == 0) {
        sweepDelay = sweepPeriod;
        if (period >= 8) {
            const int d = period >> sweepShift;
            if (sweepNegate)
                period = period - d + adjustment;
            else if (period + d < 0x800)
                period += d;
        }
    }
    // A due reload sets the delay to the full period, even when this clock has just counted it.
    if (sweepReload) {
        sweepReload = 0;
        sweepDelay = sweepPeriod;
    }
}

void SquareChannel::Run(int start, int end) {
    SampleBuffer& out = *output;
    const int timer = 2 * period + 2;
    // Periods below 8 and sweep targets of $800 or more are silent; with
    // the negate bit set the target test always passes.
    const bool audible = lengthCounter != 0 && period >= 8 &&
                         period + (sweepNegate ^ (period >> sweepShift)) < 0x800 && volume != 0;
    int t = start + delay;
    if (audible) {
        int p = (phase + dutyOffset) & 7;
        const int amp = p < duty ? volume : 0;
        EmitLevel(start, amp, *synth, out);
        if (t < end) {
            // m is +volume while high and -volume while low; each flip negates it and emits it as
            // the delta, and (volume + m) >> 1 turns it back into the level.
            int m = 2 * amp - volume;
            uint32_t position = out.offset + static_cast<uint32_t>(t) * out.factor;
            const uint32_t step = static_cast<uint32_t>(timer) * out.factor;
            do {
                p = (p + 1) & 7;
                // The output rises at step 0 and falls at step duty.
                if (p == 0 || p == duty) {
                    m = -m;
                    synth->AddDelta(position, m, out);
                }
                t += timer;
                position += step;
            } while (t < end);
            lastAmplitude = (volume + m) >> 1;
            phase = (p - dutyOffset) & 7;
        }
    } else {
        EmitLevel(start, 0, *synth, out);
        if (t < end) {
            // While silent the phase still advances by one per timer event, so the waveform
            // resumes in step.
            const int n = EventsBefore(t, end, timer);
            phase = (phase + n) & 7;
            t += n * timer;
        }
    }
    delay = t - end;
}

// Triangle --------------------------------------------------------------------

void TriangleChannel::Reset() {
    ResetCommon();
    linearCounter = 0;
    linearReload = 0;
    linearReloadFlag = 0;
    spareFlag = 0;
    phase = 8;
}

// Takes the absolute register offset, 8, 10 or 11.
void TriangleChannel::WriteRegister(int index, int v) {
    switch (index) {
    case 8:
        linearReload = v & 0x7F;
        lengthEnabled = (v & 0x80) ? 0 : 1;
        break;
    case 10:
        period = (period & 0x700) | (v & 0xFF);
        break;
    case 11:
        period = ((v & 7) << 8) | (period & 0xFF);
        linearReloadFlag = 1;
        LoadLength(v);
        break;
    default:
        break;
    }
}

void TriangleChannel::ClockLinearCounter() {
    if (linearReloadFlag)
        linearCounter = linearReload;
    else if (linearCounter != 0)
        --linearCounter;
    // The reload flag clears only while the length counter runs.
    if (lengthEnabled) linearReloadFlag = 0;
}

void TriangleChannel::Run(int start, int end) {
    // Stopped: the level holds and the timer stands still.
    if (lengthCounter == 0 || linearCounter == 0 || period < 2) return;
    SampleBuffer& out = *output;
    const int timer = period + 1;
    int t = start + delay;
    if (t < end) {
        int p = phase, dir = 1;
        if (p > 16) {
            p -= 16;
            dir = -1;
        }
        uint32_t position = out.offset + static_cast<uint32_t>(t) * out.factor;
        const uint32_t step = static_cast<uint32_t>(timer) * out.factor;
        do {
            if (--p == 0) {
                // The turn: this timer event emits nothing.
                p = 16;
                dir = -dir;
            } else {
                synth.AddDelta(position, dir, out);
            }
            t += timer;
            position += step;
        } while (t < end);
        phase = dir < 0 ? p + 16 : p;
    }
    delay = t - end;
}

// Noise -----------------------------------------------------------------------

void NoiseChannel::Reset() {
    ResetCommon();
    ResetEnvelope();
    tapShift = 13;
    shiftRegister = 0x4000;
    wasAudible = 0;
}

void NoiseChannel::WriteRegister(int index, int v) {
    if (index == 14) {
        period = NoisePeriodTable[v & 15];
        tapShift = (v & 0x80) ? 8 : 13;
    }
    WriteEnvelope(index, v);
}

void NoiseChannel::Run(int start, int end) {
    SampleBuffer& out = *output;
    int vol = volume;
    // Written periods all come from the table and are at least 4, so only the 1 that reset leaves
    // fails period > 3.
    const bool audible = lengthCounter != 0 && period > 3;
    if (!audible || vol == 0) {
        // While silent in long mode the register still shifts, once per run rather than once per
        // timer event.
        if (tapShift == 13)
            shiftRegister = (shiftRegister >> 1) | (((shiftRegister ^ (shiftRegister >> 1)) & 1) << 14);
        // Returns only when silent now and at the last run, so a channel that falls silent emits
        // its 0 once.
        if (!audible && !wasAudible) return;
    }
    wasAudible = audible ? 1 : 0;
    if (!audible) vol = 0;
    const int amp = (shiftRegister & 1) ? vol : 0;
    EmitLevel(start, amp, synth, out);
    int t = start + delay;
    if (t < end) {
        if (vol == 0) {
            t += EventsBefore(t, end, period) * period;
        } else {
            int m = 2 * amp - vol;
            int reg = shiftRegister;
            const int tap = 14 - tapShift;  // bit 1 long, bit 6 short
            uint32_t position = out.offset + static_cast<uint32_t>(t) * out.factor;
            const uint32_t step = out.factor * static_cast<uint32_t>(period);
            do {
                const int feedback = ((reg >> tap) ^ reg) & 1;
                // Bit 0 is the output and the shift moves bit 1 into it, so the output flips
                // exactly when the two differ.
                if ((reg ^ (reg >> 1)) & 1) {  // the output is about to change
                    m = -m;
                    synth.AddDelta(position, m, out);
                }
                t += period;
                position += step;
                reg = (reg >> 1) | (feedback << 14);
            } while (t < end);
            shiftRegister = reg;
            lastAmplitude = (m + vol) >> 1;
        }
    }
    delay = t - end;
}
