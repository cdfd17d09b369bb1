/*
 * Implements a host with no real devices: one object serves as timer, video and input through its
 * services table, and as sound device only once an output is set. Install puts that table in
 * g_host and the destructor restores the earlier host. Time passes only through Rest, which fires
 * the frame timer's callback at once; frames are counted, not shown; sound streams hand each freed
 * buffer to the owner's output.
 */
#include "host/headless_host.h"

#include <cstring>
#include <utility>

HeadlessHost::HeadlessHost() {
    services.timer = this;
    services.video = this;
    services.input = this;
}

HeadlessHost::~HeadlessHost() {
    // Restores the earlier host only while this one is still installed, so a host installed later
    // is not replaced.
    if (g_host == &services) g_host = previous;
}

void HeadlessHost::SetSoundOutput(SoundOutput output) {
    onSound = std::move(output);
    // An empty output clears the sound device, so a run finds no sound device at all.
    services.sound = onSound ? this : nullptr;
}

void HeadlessHost::Install() {
    previous = g_host;
    g_host = &services;
}

namespace {

// Mono 16-bit whatever is asked for, like the Allegro host's streams.
class CaptureStream : public SoundStream {
public:
    CaptureStream(HeadlessHost& host, int samples) : host(host), buffer(static_cast<size_t>(samples)) {}
    void* GetBuffer() override { return buffer.data(); }
    void FreeBuffer() override {
        if (host.Output()) host.Output()(buffer.data(), buffer.size());
    }
    void VoiceStart() override {}
    void VoiceStop() override {}

private:
    HeadlessHost& host;
    std::vector<uint16_t> buffer;
};

}  // namespace

SoundStream* HeadlessHost::CreateStream(int samples, int, bool, int rate, int, int) {
    // The bits, stereo, volume and pan arguments are ignored; the buffer always holds `samples`
    // 16-bit values.
    if (!onSound || samples < 1 || rate < 1) return nullptr;
    return new CaptureStream(*this, samples);
}

void HeadlessHost::Start(void (*callback)(), int) { timerCallback = callback; }

void HeadlessHost::Stop(void (*)()) { timerCallback = nullptr; }

void HeadlessHost::Rest(int) {
    // No pacing: any sleep lasts as long as the timer needs to fire.
    if (timerCallback) timerCallback();
}

bool HeadlessHost::SetMode(bool, int, int) {
    screenPalette = ScreenPalette();
    screenOpen = !failModes;
    return screenOpen;
}

HostBitmap* HeadlessHost::CreateBitmap(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    HostBitmap* b = new HostBitmap;
    b->width = width;
    b->height = height;
    b->depth = depth;
    // The row size follows the depth at creation: 264 pixels at 16 bits give a pitch of 528 bytes;
    // pixels start zeroed.
    b->pitch = width * (depth / 8);
    b->pixels = new uint8_t[static_cast<size_t>(b->pitch) * height]();
    return b;
}

void HeadlessHost::DestroyBitmap(HostBitmap* bitmap) {
    if (!bitmap) return;
    delete[] bitmap->pixels;
    delete bitmap;
}

void HeadlessHost::PaletteColor(int index, int* r, int* g, int* b) const {
    // The index wraps to 0..255, and each 6-bit level widens to 8 bits, e.g. 63 to 255.
    const uint8_t* c = screenPalette.rgb[index & 0xFF];
    *r = ShownLevel(c[0]);
    *g = ShownLevel(c[1]);
    *b = ShownLevel(c[2]);
}

bool HeadlessHost::PollKeyboard() {
    if (onPoll) onPoll(*this);
    return true;
}

bool HeadlessHost::PollJoystick(JoystickState* first) {
    if (!joystickPresent) return false;
    *first = joystick;
    return true;
}
