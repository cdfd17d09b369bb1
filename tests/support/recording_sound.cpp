/*
 * Streams made here record on their RecordingSound each ask for a buffer, each voice start and
 * stop, and the samples of each buffer given and then freed. A wrapped real stream serves the
 * calls; without one, a buffer of the stream's own sample count does, withheld while the device is
 * stalled.
 */
#include "tests/support/recording_sound.h"

namespace {

class RecordingStream : public SoundStream {
public:
    RecordingStream(RecordingSound& owner, SoundStream* real, int samples)
        : owner(owner), real(real), own(static_cast<size_t>(samples)) {}
    ~RecordingStream() override { delete real; }

    void* GetBuffer() override {
        ++owner.asks;
        if (owner.onAsk) owner.onAsk();
        void* b = real ? real->GetBuffer() : (owner.stalled ? nullptr : own.data());
        if (b) ++owner.buffersGiven;
        given = static_cast<uint16_t*>(b);
        return b;
    }
    void FreeBuffer() override {
        // Copies as many samples as the stream was made for, from the buffer last given; a null
        // buffer records nothing.
        if (given) owner.received.insert(owner.received.end(), given, given + own.size());
        given = nullptr;
        if (real) real->FreeBuffer();
    }
    void VoiceStart() override {
        ++owner.voiceStarts;
        if (real) real->VoiceStart();
    }
    void VoiceStop() override {
        ++owner.voiceStops;
        if (real) real->VoiceStop();
    }

private:
    RecordingSound& owner;
    SoundStream* real;
    std::vector<uint16_t> own;
    uint16_t* given = nullptr;
};

}  // namespace

SoundStream* RecordingSound::CreateStream(int samples, int bits, bool stereo, int rate, int volume, int pan) {
    // A refusal here or by the real device leaves streamsMade, chunk, rate and bits as they were.
    if (refuse || samples < 1) return nullptr;
    SoundStream* inner = nullptr;
    if (real) {
        inner = real->CreateStream(samples, bits, stereo, rate, volume, pan);
        if (!inner) return nullptr;
    }
    ++streamsMade;
    chunk = samples;
    this->rate = rate;
    this->bits = bits;
    return new RecordingStream(*this, inner, samples);
}
