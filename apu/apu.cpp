/*
 * Drives the five channels from processor time. Accepted register writes, status reads and frame
 * ends first call RunUntil. RunUntil runs every channel that has an output up to the next
 * frame-sequencer step, clocks that step's envelopes, length counters, sweeps and linear counter,
 * and repeats until the given cycle. Step times are kept in half cycles, and EndFrame moves all of
 * the unit's own times back by the frame's length. UpdateIrq folds frame and DMC interrupt state
 * into earliestIrqTime and calls the notifier on each change.
 */
#include "apu/apu.h"

#include <algorithm>

// The pointers follow register order, so WriteRegister indexes them by offset divided by four and
// the $4015 bits select them in the same order; both squares share one synthesiser.
Apu::Apu() : channels{&square1, &square2, &triangle, &noise, &dmc} {
    square1.synth = &squareSynth;
    square2.synth = &squareSynth;
    dmc.apu = this;
    SetVolume(1.0);
    Reset(false, 0);
}

void Apu::SetOutput(SampleBuffer* buffer) {
    for (ApuChannel* c : channels) c->output = buffer;
}

void Apu::Reset(bool pal, int initialDmcLevel) {
    sequencerMode = 3;
    // A counter of 4 makes the step at time 0 clock nothing; the four-step cycle then runs with
    // counters 3, 2, 1, 0.
    stepCounter = 4;
    stepPeriod = pal ? PalStepPeriod : NtscStepPeriod;
    frameIrqTime = NoIrq;
    earliestIrqTime = NoIrq;
    frameIrqEnabled = 0;
    frameIrqFlag = 0;
    nextStepTime = 0;
    lastTime = 0;
    square1.Reset();
    square2.Reset();
    triangle.Reset();
    noise.Reset();
    dmc.Reset();
    dmc.pal = pal ? 1 : 0;
    dmc.dacLevel = initialDmcLevel;
    dmc.lastAmplitude = initialDmcLevel;
}

void Apu::SetRegion(bool pal) {
    const int32_t period = pal ? PalStepPeriod : NtscStepPeriod;
    if (period == stepPeriod && (dmc.pal != 0) == pal) return;
    stepPeriod = period;
    // Only a frame interrupt that is already pending is predicted again, from the remaining steps
    // at the new period.
    if (frameIrqTime != NoIrq) frameIrqTime = PredictFrameIrqTime();
    dmc.SetRegion(pal);
    UpdateIrq();
}

// The four-step sequence raises the interrupt at the step with counter 1.
int32_t Apu::PredictFrameIrqTime() const {
    // Example: with stepCounter 0 the coming steps carry 0, 3, 2, 1, so (0 - 1) & 3 = 3 periods
    // follow the next step; the half-cycle sum is then halved to cycles.
    return ((nextStepTime + ((stepCounter - 1) & 3) * stepPeriod) >> 1) + 1;
}

void Apu::SetVolume(double volume) {
    squareSynth.core.SetVolume(SquareVolume * volume);
    triangle.synth.core.SetVolume(TriangleVolume * volume);
    noise.synth.core.SetVolume(NoiseVolume * volume);
    dmc.synth.core.SetVolume(DmcVolume * volume);
}

void Apu::SetTrebleEq(const TrebleEq& eq) {
    squareSynth.core.SetTrebleEq(eq);
    triangle.synth.core.SetTrebleEq(eq);
    noise.synth.core.SetTrebleEq(eq);
    dmc.synth.core.SetTrebleEq(eq);
}

// One frame-sequencer step at `time`: the frame interrupt is tested before
// the clocks of the same step.
void Apu::ClockSequencer(int time) {
    nextStepTime += stepPeriod;
    if (stepCounter < 4) {
        if (stepCounter == 1 && sequencerMode == 3 && frameIrqEnabled) {
            // Four steps later, since 2 * stepPeriod cycles equal four periods counted in half
            // cycles.
            frameIrqTime = time + 2 * stepPeriod + 1;
            frameIrqFlag = 1;
            UpdateIrq();
        }
        if (stepCounter == 1 || stepCounter == 3) {
            square1.ClockSweep(-1);
            square2.ClockSweep(0);
            square1.ClockLength();
            square2.ClockLength();
            noise.ClockLength();
            triangle.ClockLength();
        }
        square1.ClockEnvelope();
        square2.ClockEnvelope();
        noise.ClockEnvelope();
        triangle.ClockLinearCounter();
    }
    // Past 0 the counter wraps to the mode, so five-step mode adds a step with counter 4 that
    // clocks nothing.
    if (--stepCounter < 0) stepCounter = sequencerMode;
}

void Apu::RunUntil(int end) {
    while (end != lastTime) {
        // Channels run only up to the next step, so a step's clocks affect output after it; a step
        // falling exactly on end is clocked on the next call.
        const int t = std::min(nextStepTime >> 1, end);
        for (ApuChannel* c : channels)
            if (c->output) c->Run(lastTime, t);
        lastTime = t;
        if (t == end) return;
        ClockSequencer(t);
    }
}

void Apu::EndFrame(int time) {
    RunUntil(time);
    lastTime = 0;
    // nextStepTime is in half cycles; earliestIrqTime stays at least 0, which marks an asserted
    // interrupt.
    nextStepTime -= 2 * time;
    if (frameIrqTime != NoIrq) frameIrqTime -= time;
    if (dmc.irqTime != NoIrq) dmc.irqTime -= time;
    if (earliestIrqTime != NoIrq) earliestIrqTime = std::max(earliestIrqTime - time, 0);
}

void Apu::WriteRegister(int time, int address, int value) {
    // Addresses below $4000 wrap to large unsigned values and are ignored, like all above $4017.
    const unsigned i = static_cast<unsigned>(address - 0x4000);
    if (i > 23) return;
    RunUntil(time);
    if ((i >> 2) < 5) {
        channels[i >> 2]->WriteRegister(static_cast<int>(i), value & 0xFF);
        return;
    }
    if (i == 0x15) {
        const bool dmcWasEnabled = dmc.enabled != 0;
        for (int k = 0; k < 5; ++k) {
            channels[k]->enabled = (value >> k) & 1;
            if (!channels[k]->enabled) channels[k]->lengthCounter = 0;
        }
        dmc.irqFlag = 0;
        if (!dmc.enabled)
            dmc.irqTime = NoIrq;
        else if (!dmcWasEnabled)
            dmc.Start();  // a sample already playing is not restarted
        UpdateIrq();
    } else if (i == 0x17) {
        // Five-step mode puts a step with counter 3 due at the write's own time, so lengths and
        // sweeps are clocked at once.
        nextStepTime = 2 * time;
        frameIrqTime = NoIrq;
        frameIrqEnabled = 0;
        sequencerMode = 4;
        stepCounter = 3;
        if (!(value & 0x80)) {
            sequencerMode = 3;
            stepCounter = 0;
            nextStepTime = 2 * time + stepPeriod;
            if (!(value & 0x40)) {
                frameIrqEnabled = 1;
                frameIrqTime = time + 2 * stepPeriod + 1;
            }
        }
        // A raised flag stays readable but no longer asserts the interrupt
        // while it is disabled.
        UpdateIrq();
    }
}

int Apu::ReadStatus(int time) {
    RunUntil(time);
    int result = 0;
    // Reading clears only the frame flag; the DMC flag stays until a $4015 write.
    if (frameIrqFlag) {
        frameIrqFlag = 0;
        UpdateIrq();
        result |= 0x40;
    }
    if (dmc.irqFlag) result |= 0x80;
    for (int k = 0; k < 5; ++k)
        if (channels[k]->lengthCounter != 0) result |= 1 << k;
    return result;
}

void Apu::UpdateIrq() {
    int32_t t;
    if (dmc.irqFlag || (frameIrqFlag && frameIrqEnabled))
        t = 0;
    else
        t = std::min(frameIrqTime, dmc.irqTime);
    if (t != earliestIrqTime) {
        earliestIrqTime = t;
        if (irqNotifier) irqNotifier(irqNotifierData);
    }
}
