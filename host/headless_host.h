#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

// A host with no display and no pacing: sleeping lets the frame timer fire
// at once, bitmaps live in memory and keys are set by the owner. Like the
// library, every mode set puts back its own 8-bit screen colours (here all
// black) until SetPalette gives others. It has no sound device until
// SetSoundOutput gives it one, so a run on it has no stream and says
// nothing of it; with one, its streams always have a free buffer and hand
// each filled one to the output, in order.
class HeadlessHost : public FrameTimer, public SoundDevice, public VideoOutput, public InputDevices {
public:
    HeadlessHost();
    ~HeadlessHost() override;

    // Installs this host as g_host; the previous one comes back on destruction.
    void Install();

    // FrameTimer
    void Start(void (*callback)(), int ticks) override;
    void Stop(void (*callback)()) override;
    void Rest(int ms) override;
    // SoundDevice
    SoundStream* CreateStream(int samples, int bits, bool stereo, int rate, int volume, int pan) override;
    // VideoOutput
    void SetColorDepth(int bits) override { depth = bits; }
    bool SetMode(bool fullscreen, int width, int height) override;
    bool HasScreen() const override { return screenOpen; }
    HostBitmap* CreateBitmap(int width, int height) override;
    void DestroyBitmap(HostBitmap* bitmap) override;
    void AcquireBitmap(HostBitmap*) override {}
    void ReleaseBitmap(HostBitmap*) override {}
    void Blit(HostBitmap*, int, int, int, int, int, int) override { ++framesPresented; }
    void StretchBlit(HostBitmap*, int, int, int, int, int, int, int, int) override { ++framesPresented; }
    void ClearScreen(int) override {}
    void SetTitle(const char* title) override { this->title = title; }
    void SetFocusPolicy(bool) override {}
    void HoldWhileInactive(const std::atomic<int16_t>&) override {}
    void SetPalette(const ScreenPalette& palette) override { screenPalette = palette; }
    void VSync() override {}
    void HideMouse() override {}
    void BringToFront() override {}
    // InputDevices
    void InstallKeyboard() override {}
    void RemoveKeyboard() override {}
    void SetKeyboardRate(int, int) override {}
    void InstallJoystick() override {}
    bool PollKeyboard() override;
    bool KeyDown(HostKey key) override { return Looked(keys[static_cast<int>(key)]); }
    bool AltHeld() override { return Looked(alt); }
    bool CtrlHeld() override { return Looked(ctrl); }
    bool PollJoystick(JoystickState* first) override;
    void ClearKeyBuffer() override {}
    KeyLatch::Presses TakeKeyPresses() override {
        const KeyLatch::Presses presses = latch.Take();
        Looked(false);
        return presses;
    }

    // The RGB colour that an 8-bit pixel value shows as.
    void PaletteColor(int index, int* r, int* g, int* b) const;

    using SoundOutput = std::function<void(const uint16_t* samples, size_t count)>;
    // Before the run is built.
    void SetSoundOutput(SoundOutput output);
    const SoundOutput& Output() const { return onSound; }

    HostServices services;
    int depth = 8;
    bool screenOpen = false;
    bool failModes = false;  // every SetMode fails (for tests)
    int framesPresented = 0;
    std::string title;
    std::array<bool, static_cast<size_t>(HostKey::Count)> keys{};
    bool alt = false, ctrl = false;
    // Presses and releases the owner makes between two polls.
    KeyLatch latch;
    bool joystickPresent = false;
    JoystickState joystick;
    // Called at every keyboard poll (the end of each frame, and every 10 ms
    // while paused) before the keys are read.
    std::function<void(HeadlessHost&)> onPoll;
    // Called after each look at a key, a modifier or the latch, so that a
    // key can change between two looks as it may with a real keyboard.
    std::function<void(HeadlessHost&)> onKeyLook;

private:
    SoundOutput onSound;
    bool Looked(bool value) {
        if (onKeyLook) onKeyLook(*this);
        return value;
    }
    void (*timerCallback)() = nullptr;
    HostServices* previous = nullptr;
    ScreenPalette screenPalette;  // as the library, all black until set
};
