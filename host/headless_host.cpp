#include "host/headless_host.h"

#include <cstring>

HeadlessHost::HeadlessHost() {
    services.timer = this;
    services.sound = this;
    services.video = this;
    services.input = this;
    // An 8-bit screen palette: a 6 x 6 x 6 colour cube and 40 greys.
    int i = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b, ++i) {
                palette[3 * i] = static_cast<uint8_t>(r * 51);
                palette[3 * i + 1] = static_cast<uint8_t>(g * 51);
                palette[3 * i + 2] = static_cast<uint8_t>(b * 51);
            }
    for (int k = 0; i < 256; ++i, ++k) {
        uint8_t v = static_cast<uint8_t>(3 + k * 252 / 39);
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = v;
    }
}

HeadlessHost::~HeadlessHost() {
    if (g_host == &services) g_host = previous;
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
        if (host.onSound) host.onSound(buffer.data(), buffer.size());
    }
    void VoiceStart() override {}
    void VoiceStop() override {}

private:
    HeadlessHost& host;
    std::vector<uint16_t> buffer;
};

}  // namespace

SoundStream* HeadlessHost::CreateStream(int samples, int, bool, int rate, int, int) {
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
    screenOpen = !failModes;
    return screenOpen;
}

HostBitmap* HeadlessHost::CreateBitmap(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    HostBitmap* b = new HostBitmap;
    b->width = width;
    b->height = height;
    b->depth = depth;
    b->pitch = width * (depth / 8);
    b->pixels = new uint8_t[static_cast<size_t>(b->pitch) * height]();
    return b;
}

void HeadlessHost::DestroyBitmap(HostBitmap* bitmap) {
    if (!bitmap) return;
    delete[] bitmap->pixels;
    delete bitmap;
}

int HeadlessHost::MakeColor(int r, int g, int b) {
    if (depth != 8) return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        long dr = r - palette[3 * i], dg = g - palette[3 * i + 1], db = b - palette[3 * i + 2];
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void HeadlessHost::PaletteColor(int index, int* r, int* g, int* b) const {
    index &= 0xFF;
    *r = palette[3 * index];
    *g = palette[3 * index + 1];
    *b = palette[3 * index + 2];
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
