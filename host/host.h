#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// The platform side of a run: frame timer, sound stream, output window and
// input devices. The emulation thread installs the Allegro implementation,
// zelmo-headless and the tests a headless one. Nothing here includes Allegro.

enum class HostKey : uint8_t {
    A, S, P, Space, Enter, Up, Down, Left, Right, Escape, F5, F6, F7, F8, F10, F12, Count
};

// The key presses made since the last Take, counted, so that a press which
// begins and ends between two polls still counts, and so does each of
// several. Press and Release may come from any thread (a keyboard callback)
// and only touch atomics. A press of a key that is already down
// (auto-repeat) is no new press.
class KeyLatch {
public:
    struct Presses {
        // Per key: presses, presses with Ctrl and presses with Alt, a field each.
        std::array<uint64_t, static_cast<size_t>(HostKey::Count)> counts{};
        int Count(HostKey key) const { return Field(key, 0); }
        int CountWithCtrl(HostKey key) const { return Field(key, kCtrlShift); }
        int CountWithAlt(HostKey key) const { return Field(key, kAltShift); }

    private:
        int Field(HostKey key, int shift) const {
            return static_cast<int>(counts[static_cast<size_t>(key)] >> shift & kFieldMask);
        }
    };
    // ctrl and alt: the modifiers held at the press.
    void Press(HostKey key, bool ctrl, bool alt) {
        const uint32_t bit = uint32_t{1} << static_cast<int>(key);
        if (down.fetch_or(bit) & bit) return;
        // One add, so that a Take sees a press in all its fields or in none.
        counts[static_cast<size_t>(key)].fetch_add(1 | (ctrl ? uint64_t{1} << kCtrlShift : 0) |
                                                   (alt ? uint64_t{1} << kAltShift : 0));
    }
    void Release(HostKey key) { down.fetch_and(~(uint32_t{1} << static_cast<int>(key))); }
    Presses Take() {
        Presses p;
        for (size_t i = 0; i < p.counts.size(); ++i) p.counts[i] = counts[i].exchange(0);
        return p;
    }
    // Forgets the presses and the keys held.
    void Clear() {
        down = 0;
        for (auto& c : counts) c = 0;
    }

private:
    // Each field holds far more presses than fit between two polls.
    static constexpr int kCtrlShift = 21, kAltShift = 42;
    static constexpr uint64_t kFieldMask = (uint64_t{1} << kCtrlShift) - 1;
    static_assert(static_cast<int>(HostKey::Count) <= 32, "a bit per key in down");
    std::atomic<uint32_t> down{0};
    std::array<std::atomic<uint64_t>, static_cast<size_t>(HostKey::Count)> counts{};
};

struct JoystickState {
    bool button[5] = {};
    bool up = false, down = false, left = false, right = false;
};

class FrameTimer {
public:
    virtual ~FrameTimer() = default;
    // A periodic callback every `ticks` of 1/1193181 s; Stop removes it.
    virtual void Start(void (*callback)(), int ticks) = 0;
    virtual void Stop(void (*callback)()) = 0;
    virtual void Rest(int ms) = 0;
};

class SoundStream {
public:
    virtual ~SoundStream() = default;  // destroys the stream
    virtual void* GetBuffer() = 0;     // a buffer to fill, or null while none is free
    virtual void FreeBuffer() = 0;
    virtual void VoiceStart() = 0;
    virtual void VoiceStop() = 0;
};

class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Null when there is no stream to play into (no device, or a driver
    // that plays nothing).
    virtual SoundStream* CreateStream(int samples, int bits, bool stereo, int rate, int volume,
                                      int pan) = 0;
};

// A memory bitmap with contiguous rows.
struct HostBitmap {
    uint8_t* pixels = nullptr;
    int pitch = 0;  // bytes per row
    int width = 0, height = 0;
    int depth = 8;
    void* native = nullptr;
};

// The 256 colours of an 8-bit screen as the library holds them: 6 bits per
// channel (0 to 63).
struct ScreenPalette {
    uint8_t rgb[256][3] = {};
};
// The 8-bit level that a 6-bit palette level shows as.
inline int ShownLevel(int level) { return level * 255 / 63; }

class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    virtual void SetColorDepth(int bits) = 0;
    virtual bool SetMode(bool fullscreen, int width, int height) = 0;
    virtual bool HasScreen() const = 0;
    virtual HostBitmap* CreateBitmap(int width, int height) = 0;  // at the current depth
    virtual void DestroyBitmap(HostBitmap* bitmap) = 0;
    virtual void AcquireBitmap(HostBitmap* bitmap) = 0;
    virtual void ReleaseBitmap(HostBitmap* bitmap) = 0;
    virtual void Blit(HostBitmap* source, int sx, int sy, int dx, int dy, int w, int h) = 0;
    virtual void StretchBlit(HostBitmap* source, int sx, int sy, int sw, int sh, int dx, int dy,
                             int dw, int dh) = 0;
    virtual void ClearScreen(int colour) = 0;
    virtual void SetTitle(const char* title) = 0;
    // true: keep running without the focus; false: hold between frames.
    virtual void SetFocusPolicy(bool activeWhileFocusLost) = 0;
    // Waits while the output window lacks the focus under a hold policy;
    // returns early once `running` is cleared.
    virtual void HoldWhileInactive(const std::atomic<int16_t>& running) = 0;
    // The colours of an 8-bit screen. Every mode set brings back the
    // library's own, so this follows each one.
    virtual void SetPalette(const ScreenPalette& palette) = 0;
    virtual void VSync() = 0;
    virtual void HideMouse() = 0;
    // Puts the output window above the other windows and gives it the
    // focus, as when it first opens: a box shown over it in the meantime
    // hands the focus back to the window it belongs to.
    virtual void BringToFront() = 0;
};

class InputDevices {
public:
    virtual ~InputDevices() = default;
    virtual void InstallKeyboard() = 0;
    virtual void RemoveKeyboard() = 0;
    virtual void SetKeyboardRate(int delay, int repeat) = 0;
    virtual void InstallJoystick() = 0;
    virtual bool PollKeyboard() = 0;  // true on success
    virtual bool KeyDown(HostKey key) = 0;
    virtual bool AltHeld() = 0;
    virtual bool CtrlHeld() = 0;
    virtual bool PollJoystick(JoystickState* first) = 0;  // false without a joystick
    virtual void ClearKeyBuffer() = 0;
    // The presses since the last call, however short each was.
    virtual KeyLatch::Presses TakeKeyPresses() = 0;
};

struct HostServices {
    FrameTimer* timer = nullptr;
    SoundDevice* sound = nullptr;
    VideoOutput* video = nullptr;
    InputDevices* input = nullptr;
};

// The host of the current run; installed before a machine is built.
extern HostServices* g_host;
