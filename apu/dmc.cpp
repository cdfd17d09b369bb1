#include "apu/dmc.h"

#include "apu/apu.h"

const int16_t DmcPeriodTable[2][16] = {
    {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},
    {398, 353, 316, 297, 266, 236, 210, 199, 177, 149, 132, 119, 98, 78, 67, 50},
};

void DmcChannel::Reset() {
    ResetCommon();
    startAddress = 0x4000;
    startLength = 1;
    address = 0;
    dacLevel = 0;
    sampleByte = 0;
    bitsRemaining = 1;
    shiftRegister = 0;
    bufferEmpty = 1;
    silence = 1;
    loop = 0;
    irqTime = Apu::NoIrq;
    irqFlag = 0;
    irqEnabled = 0;
    pal = 0;
    period = 54;
}

void DmcChannel::SetRegion(bool toPal) {
    const int from = pal ? 1 : 0, to = toPal ? 1 : 0;
    pal = static_cast<uint8_t>(to);
    // A period of no rate of the old row (the reset's, before any $4010
    // write) stays as it is.
    for (int i = 0; i < 16; ++i) {
        if (DmcPeriodTable[from][i] == period) {
            period = DmcPeriodTable[to][i];
            break;
        }
    }
    UpdateIrqTime();
}

void DmcChannel::WriteRegister(int index, int v) {
    switch (index) {
    case 16: {
        loop = (v >> 6) & 1;
        period = DmcPeriodTable[pal ? 1 : 0][v & 15];
        irqEnabled = (v & 0xC0) == 0x80 ? 1 : 0;
        const bool cleared = irqFlag && !irqEnabled;
        irqFlag = irqFlag && irqEnabled;
        UpdateIrqTime();
        // A flag cleared here no longer asserts the interrupt.
        if (cleared && apu) apu->UpdateIrq();
        break;
    }
    case 17:
        dacLevel = v & 0x7F;  // the jump is emitted by the next run, at this time
        break;
    case 18:
        startAddress = ((v & 0xFF) + 256) << 6;
        break;
    case 19:
        startLength = (v & 0xFF) * 16 + 1;
        break;
    default:
        break;
    }
}

void DmcChannel::UpdateIrqTime() {
    int32_t t = Apu::NoIrq;
    // The next output clock is at lastTime + delay; the clock that ends the
    // current byte fetches the next, and each further byte takes 8 clocks.
    if (irqEnabled && lengthCounter != 0 && apu)
        t = (bitsRemaining + 8 * lengthCounter - 9) * period + apu->lastTime + delay + 1;
    if (t != irqTime) {
        irqTime = t;
        if (apu) apu->UpdateIrq();
    }
}

void DmcChannel::FetchByte() {
    if (!bufferEmpty || lengthCounter == 0) return;
    sampleByte = reader ? reader(readerData, address + 0x8000) & 0xFF : 0;
    address = (address + 1) & 0x7FFF;  // past $FFFF the sample goes on at $8000
    bufferEmpty = 0;
    if (--lengthCounter == 0) {
        if (loop) {
            address = startAddress;
            lengthCounter = startLength;
        } else {
            enabled = 0;
            irqFlag = irqEnabled;
            irqTime = Apu::NoIrq;
            if (apu) apu->UpdateIrq();
        }
    }
}

void DmcChannel::Start() {
    lengthCounter = startLength;
    address = startAddress;
    FetchByte();  // nothing when a byte is still waiting
    UpdateIrqTime();
}

void DmcChannel::Run(int start, int end) {
    SampleBuffer& out = *output;
    EmitLevel(start, dacLevel, synth, out);
    int n = bitsRemaining;
    int s = shiftRegister;
    int t = start + delay;
    if (t < end) {
        if (silence && bufferEmpty) {
            // Nothing to play or fetch: count the output clocks at once.
            const int k = EventsBefore(t, end, period);
            n = ((n - (k % 8) + 7) % 8) + 1;
            t += k * period;
        } else {
            do {
                if (!silence) {
                    const int step = (s & 1) ? 2 : -2;
                    s >>= 1;
                    const int level = dacLevel + step;
                    // A step out of 0-127 is dropped; its bit is still used.
                    if (level >= 0 && level <= 127) {
                        dacLevel = level;
                        synth.AddDeltaAtCycle(t, step, out);
                    }
                }
                t += period;
                if (--n == 0) {
                    n = 8;
                    if (bufferEmpty) {
                        silence = 1;
                    } else {
                        s = sampleByte;
                        silence = 0;
                        bufferEmpty = 1;
                        FetchByte();
                    }
                }
            } while (t < end);
            lastAmplitude = dacLevel;
            shiftRegister = s;
        }
        bitsRemaining = n;
    }
    delay = t - end;
}
