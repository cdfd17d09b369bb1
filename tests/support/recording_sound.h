#pragma once
// The sound seam seen from the tests: a sound device whose streams record
// every sample handed to them and every ask for a free buffer. It wraps a
// real device (the Allegro host's, which then plays the samples) or makes
// streams of its own, which can be told to have no free buffer.
#include <cstdint>
#include <functional>
#include <vector>

#include "host/host.h"

class RecordingSound : public SoundDevice {
public:
    explicit RecordingSound(SoundDevice* real = nullptr) : real(real) {}
    SoundStream* CreateStream(int samples, int bits, bool stereo, int rate, int volume, int pan) override;

    bool refuse = false;   // make no stream, like a host without a device
    bool stalled = false;  // own streams: no buffer is ever free
    std::function<void()> onAsk;  // at every ask for a buffer
    int streamsMade = 0;
    int chunk = 0, rate = 0, bits = 0;  // as the last stream was asked for
    int asks = 0, buffersGiven = 0, voiceStarts = 0, voiceStops = 0;
    std::vector<uint16_t> received;  // every sample of every freed buffer, in order

private:
    SoundDevice* real;
};
