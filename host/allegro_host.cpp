// The Allegro 4 host: output window, frame timer, sound stream, keyboard
// and joystick. Everything runs on the emulation thread except the timer
// callback (Allegro's timer thread) and the switch and close callbacks
// (Allegro's window thread), which touch nothing but atomics.
#define ALLEGRO_NO_MAGIC_MAIN
#include "host/allegro_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <allegro.h>
#include <xalleg.h>

#include "host/x11_window.h"

namespace {

// Sizes outside 1..kLargestMode never reach set_gfx_mode: a width or height
// below 1 is accepted and corrupts Allegro's heap, and a huge one ends the
// process with an X error at 8 bits per pixel.
constexpr int kLargestMode = 4096;
// create_bitmap computes its size in int: larger bitmaps come back with
// rows in memory that is not theirs.
constexpr int kLargestBitmap = 16384;

int allegroErrno = 0;

// Written on Allegro's window thread, read on the emulation thread.
std::atomic<bool> focusLost{false};

// The presses Allegro's input thread reports, for the hotkeys.
KeyLatch latch;

void OnSwitchIn() { focusLost = false; }
void OnSwitchOut() { focusLost = true; }

const int kKeyCodes[] = {KEY_A,  KEY_S,     KEY_P,  KEY_SPACE, KEY_ENTER, KEY_UP,
                         KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_ESC, KEY_F5,  KEY_F6,
                         KEY_F7, KEY_F8,    KEY_F10, KEY_F12};
static_assert(sizeof kKeyCodes / sizeof kKeyCodes[0] == static_cast<size_t>(HostKey::Count),
              "one key code per host key");
constexpr size_t kAltSlot = static_cast<size_t>(HostKey::Count);
constexpr size_t kCtrlSlot = kAltSlot + 1;

// Allegro's input thread calls this for every press and release (bit 7 set
// on a release), however short, while key[] shows only what is down at a
// poll; when the window loses the focus it reports the release of every key
// held. Ctrl and Alt are taken as they are at the press, as Held takes them.
void OnKeyEvent(int scancode) {
    const int code = scancode & 0x7F;
    for (size_t i = 0; i < static_cast<size_t>(HostKey::Count); ++i) {
        if (kKeyCodes[i] != code) continue;
        const HostKey which = static_cast<HostKey>(i);
        if (scancode & 0x80) {
            latch.Release(which);
        } else {
            const bool ctrl = (key_shifts & KB_CTRL_FLAG) && (key[KEY_LCONTROL] || key[KEY_RCONTROL]);
            const bool alt = (key_shifts & KB_ALT_FLAG) && key[KEY_ALT];
            latch.Press(which, ctrl, alt);
        }
        return;
    }
}

// The font Allegro had before this process first loaded a datafile.
FONT* initialFont = nullptr;
bool initialFontKnown = false;

class AllegroHost;

class AllegroStream : public SoundStream {
public:
    AllegroStream(AllegroHost& owner, AUDIOSTREAM* native) : owner(owner), native(native) {}
    ~AllegroStream() override;
    // A stopped voice reads as position -1, which Allegro's stream takes,
    // in one of its two halves, for the voice having moved on: it would
    // hand out a buffer, and its free would start the voice again. So a
    // stopped stream hands out nothing, and a buffer given back while it is
    // stopped reaches Allegro at the next start.
    void* GetBuffer() override {
        if (!native || stopped) return nullptr;
        void* buffer = get_audio_stream_buffer(native);
        if (buffer) handedOut = true;
        return buffer;
    }
    void FreeBuffer() override {
        // Allegro takes a free only for a buffer it handed out.
        if (!native || !handedOut) return;
        if (stopped) {
            freeAtStart = true;
            return;
        }
        free_audio_stream_buffer(native);
        handedOut = false;
    }
    void VoiceStart() override {
        if (!native) return;
        stopped = false;
        if (freeAtStart) {
            free_audio_stream_buffer(native);
            handedOut = freeAtStart = false;
        }
        voice_start(native->voice);
    }
    void VoiceStop() override {
        if (!native) return;
        voice_stop(native->voice);
        stopped = true;
    }
    bool Playing() const { return native && voice_get_position(native->voice) != -1; }
    // Destroys the Allegro stream; the object stays as a silent stream.
    void Release() {
        if (native) stop_audio_stream(native);
        native = nullptr;
        handedOut = stopped = freeAtStart = false;
    }

private:
    AllegroHost& owner;
    AUDIOSTREAM* native;
    bool handedOut = false;
    bool stopped = false;  // play_audio_stream starts the voice
    bool freeAtStart = false;
};

class AllegroHost : public FrameTimer, public SoundDevice, public VideoOutput, public InputDevices {
public:
    AllegroHost() {
        services.timer = this;
        services.sound = this;
        services.video = this;
        services.input = this;
    }

    HostServices services;
    bool started = false;
    bool soundInstalled = false;
    DATAFILE* datafile = nullptr;
    FONT* builtInFont = nullptr;

    int PlayingStreams() const {
        return static_cast<int>(
            std::count_if(streams.begin(), streams.end(), [](AllegroStream* s) { return s->Playing(); }));
    }

    void Forget(AllegroStream* stream) {
        streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
    }

    // Frees what the run left alive, so that nothing calls Allegro on it
    // after allegro_exit; the wrappers stay until their owners delete them.
    void ReleaseAll() {
        for (AllegroStream* s : streams) s->Release();
        for (HostBitmap* b : bitmaps) {
            if (b->native) destroy_bitmap(static_cast<BITMAP*>(b->native));
            b->native = nullptr;
            b->pixels = nullptr;
        }
    }

    void Reset() {
        started = false;
        soundInstalled = false;
        keyboardInstalled = false;
        joystickInstalled = false;
        hasScreen = false;
        holdOnFocusLoss = false;
        depth = 8;
        focusLost = false;
        latch.Clear();
    }

    // FrameTimer
    void Start(void (*callback)(), int ticks) override {
        if (started && callback && ticks > 0) install_int_ex(callback, ticks);
    }
    void Stop(void (*callback)()) override {
        if (started && callback) remove_int(callback);
    }
    void Rest(int ms) override {
        if (ms <= 0) return;
        if (started)
            rest(static_cast<unsigned>(ms));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // SoundDevice. The sample buffer writes mono 16-bit samples whatever
    // the settings say, so that is what every stream plays. Allegro's null
    // driver hands out two buffers and then none forever, which would stall
    // the pacing: it counts as no device.
    SoundStream* CreateStream(int samples, int, bool, int rate, int volume, int pan) override {
        if (!started || !soundInstalled || digi_card == DIGI_NONE || samples < 1 || rate < 1)
            return nullptr;
        AUDIOSTREAM* native =
            play_audio_stream(samples, 16, FALSE, rate, std::clamp(volume, 0, 255), std::clamp(pan, 0, 255));
        if (!native) return nullptr;
        AllegroStream* stream = new AllegroStream(*this, native);
        streams.push_back(stream);
        return stream;
    }

    // VideoOutput
    void SetColorDepth(int bits) override {
        if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return;
        depth = bits;
        if (started) set_color_depth(bits);
    }

    bool SetMode(bool fullscreen, int width, int height) override {
        if (!started) return false;
        hasScreen = false;
        if (width < 1 || height < 1 || width > kLargestMode || height > kLargestMode) {
            // As after a mode Allegro refuses: the old screen is gone.
            set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
            return false;
        }
        int card = fullscreen ? GFX_AUTODETECT_FULLSCREEN : GFX_AUTODETECT_WINDOWED;
        if (set_gfx_mode(card, width, height, 0, 0) != 0 || !screen) return false;
        hasScreen = true;
        // A new window counts as focused until Allegro says otherwise, so
        // that a missed switch-in never holds the run.
        focusLost = false;
        WatchFocus();
        return true;
    }

    bool HasScreen() const override { return started && hasScreen && screen; }

    HostBitmap* CreateBitmap(int width, int height) override {
        if (!started || width < 1 || height < 1 || width > kLargestBitmap || height > kLargestBitmap)
            return nullptr;
        BITMAP* native = create_bitmap(width, height);
        if (!native) return nullptr;
        const int bytes = (bitmap_color_depth(native) + 7) / 8;
        const int pitch = height > 1 ? static_cast<int>(native->line[1] - native->line[0]) : width * bytes;
        if (pitch < width * bytes ||
            native->line[height - 1] != native->line[0] + static_cast<ptrdiff_t>(height - 1) * pitch) {
            destroy_bitmap(native);
            return nullptr;
        }
        HostBitmap* b = new HostBitmap;
        b->pixels = native->line[0];
        b->pitch = pitch;
        b->width = width;
        b->height = height;
        b->depth = bitmap_color_depth(native);
        b->native = native;
        bitmaps.push_back(b);
        return b;
    }

    void DestroyBitmap(HostBitmap* bitmap) override {
        auto at = std::find(bitmaps.begin(), bitmaps.end(), bitmap);
        if (at == bitmaps.end()) return;  // not one of ours
        bitmaps.erase(at);
        if (bitmap->native) destroy_bitmap(static_cast<BITMAP*>(bitmap->native));
        delete bitmap;
    }

    void AcquireBitmap(HostBitmap* bitmap) override {
        if (started && bitmap && bitmap->native) acquire_bitmap(static_cast<BITMAP*>(bitmap->native));
    }
    void ReleaseBitmap(HostBitmap* bitmap) override {
        if (started && bitmap && bitmap->native) release_bitmap(static_cast<BITMAP*>(bitmap->native));
    }

    void Blit(HostBitmap* source, int sx, int sy, int dx, int dy, int w, int h) override {
        if (!HasScreen() || !source || !source->native) return;
        blit(static_cast<BITMAP*>(source->native), screen, sx, sy, dx, dy, w, h);
    }

    void StretchBlit(HostBitmap* source, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                     int dh) override {
        if (!HasScreen() || !source || !source->native) return;
        BITMAP* s = static_cast<BITMAP*>(source->native);
        // stretch_blit converts no pixel formats.
        if (bitmap_color_depth(s) != bitmap_color_depth(screen)) return;
        if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
        stretch_blit(s, screen, sx, sy, sw, sh, dx, dy, dw, dh);
    }

    void ClearScreen(int colour) override {
        if (HasScreen()) clear_to_color(screen, colour);
    }

    void SetTitle(const char* title) override {
        if (started && title) set_window_title(title);
    }

    void SetFocusPolicy(bool activeWhileFocusLost) override {
        holdOnFocusLoss = !activeWhileFocusLost;
        if (HasScreen()) WatchFocus();
    }

    void HoldWhileInactive(const std::atomic<int16_t>& running) override {
        while (started && holdOnFocusLoss && focusLost && running.load() != 0) rest(10);
    }

    void SetPalette(const ScreenPalette& palette) override {
        if (!started) return;
        PALETTE p;
        for (int i = 0; i < PAL_SIZE; ++i) {
            p[i].r = palette.rgb[i][0];
            p[i].g = palette.rgb[i][1];
            p[i].b = palette.rgb[i][2];
            p[i].filler = 0;
        }
        set_palette(p);
    }

    void VSync() override {
        if (HasScreen())
            vsync();
        else
            Rest(16);  // no retrace without a screen: keep roughly its pace
    }

    void HideMouse() override {
        if (started) show_mouse(nullptr);
    }

    void BringToFront() override {
        if (!HasScreen()) return;
        XLOCK();
        const std::string name = _xwin.display ? DisplayString(_xwin.display) : "";
        // The window the window manager manages; Allegro draws into a child.
        const Window window = _xwin.wm_window ? _xwin.wm_window : _xwin.window;
        XUNLOCK();
        ActivateX11Window(name, window);
    }

    // InputDevices
    void InstallKeyboard() override {
        if (!started || keyboardInstalled) return;
        keyboardInstalled = install_keyboard() == 0;
        three_finger_flag = FALSE;
        if (keyboardInstalled) keyboard_lowlevel_callback = OnKeyEvent;
    }
    void RemoveKeyboard() override {
        if (!keyboardInstalled) return;
        keyboard_lowlevel_callback = nullptr;
        remove_keyboard();
        keyboardInstalled = false;
        latch.Clear();
    }
    void SetKeyboardRate(int delay, int repeat) override {
        if (keyboardInstalled) set_keyboard_rate(delay, repeat);
    }
    void InstallJoystick() override {
        if (started && !joystickInstalled) joystickInstalled = install_joystick(JOY_TYPE_AUTODETECT) == 0;
    }

    // Polling would put Allegro's keyboard into polling mode for good, in
    // which presses shorter than the time between two polls seldom reach
    // the callback; a driver that keeps key[] itself (X11) is never polled.
    bool PollKeyboard() override {
        if (!keyboardInstalled) return false;
        return !keyboard_needs_poll() || poll_keyboard() == 0;
    }
    bool KeyDown(HostKey which) override { return Held(static_cast<size_t>(which)); }
    bool AltHeld() override { return Held(kAltSlot); }
    bool CtrlHeld() override { return Held(kCtrlSlot); }

    bool PollJoystick(JoystickState* first) override {
        if (!joystickInstalled || num_joysticks == 0 || poll_joystick() != 0) return false;
        const JOYSTICK_INFO& j = joy[0];
        *first = JoystickState();
        for (int i = 0; i < 5; ++i) first->button[i] = i < j.num_buttons && j.button[i].b;
        if (j.num_sticks > 0 && j.stick[0].num_axis > 1) {
            first->left = j.stick[0].axis[0].d1;
            first->right = j.stick[0].axis[0].d2;
            first->up = j.stick[0].axis[1].d1;
            first->down = j.stick[0].axis[1].d2;
        }
        return true;
    }

    void ClearKeyBuffer() override {
        if (keyboardInstalled) clear_keybuf();
    }
    KeyLatch::Presses TakeKeyPresses() override { return latch.Take(); }

private:
    void WatchFocus() {
        // X11 refuses SWITCH_PAUSE, so the hold is done by HoldWhileInactive.
        // A successful set_display_switch_mode drops the callbacks, and a
        // new graphics mode may bring a new window: register them anew.
        set_display_switch_mode(SWITCH_BACKGROUND);
        remove_display_switch_callback(OnSwitchIn);
        remove_display_switch_callback(OnSwitchOut);
        set_display_switch_callback(SWITCH_IN, OnSwitchIn);
        set_display_switch_callback(SWITCH_OUT, OnSwitchOut);
    }

    // When the window loses the focus Allegro lets go of every key in key[]
    // (its releases may happen in another window), but not of the modifier
    // flags in key_shifts: a modifier counts only while its key is down too.
    bool Held(size_t slot) const {
        if (!keyboardInstalled) return false;
        if (slot == kAltSlot) return (key_shifts & KB_ALT_FLAG) && key[KEY_ALT];
        if (slot == kCtrlSlot) return (key_shifts & KB_CTRL_FLAG) && (key[KEY_LCONTROL] || key[KEY_RCONTROL]);
        return key[kKeyCodes[slot]] != 0;
    }

    bool keyboardInstalled = false;
    bool joystickInstalled = false;
    bool hasScreen = false;
    bool holdOnFocusLoss = false;
    int depth = 8;
    std::vector<HostBitmap*> bitmaps;
    std::vector<AllegroStream*> streams;
};

AllegroHost host;

AllegroStream::~AllegroStream() {
    Release();
    owner.Forget(this);
}

}  // namespace

HostServices* StartAllegroHost(void (*closeHook)()) {
    if (host.started) return nullptr;
    host.Reset();
    if (install_allegro(SYSTEM_AUTODETECT, &allegroErrno, atexit) != 0) {
        allegro_exit();
        return nullptr;
    }
    if (install_timer() != 0) {
        allegro_exit();
        return nullptr;
    }
    host.started = true;
    three_finger_flag = FALSE;
    install_mouse();
    set_window_title("Loading...");
    host.soundInstalled = install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0;
    set_close_button_callback(closeHook);

    if (!initialFontKnown) {
        initialFont = font;
        initialFontKnown = true;
    }
    host.builtInFont = font;
    host.datafile = load_datafile("zelmo.dat");
    if (host.datafile && host.datafile[0].type == DAT_FONT) font = static_cast<FONT*>(host.datafile[0].dat);
    return &host.services;
}

void StopAllegroHost() {
    if (!host.started) return;
    keyboard_lowlevel_callback = nullptr;
    host.ReleaseAll();
    font = host.builtInFont;
    if (host.datafile) unload_datafile(host.datafile);
    host.datafile = nullptr;
    allegro_exit();
    host.Reset();
}

AllegroHostInfo GetAllegroHostInfo() {
    AllegroHostInfo info;
    if (!host.started) return info;
    info.running = true;
    info.soundDriver = host.soundInstalled && digi_card != DIGI_NONE;
    info.datafileLoaded = host.datafile != nullptr;
    info.datafileFont = host.datafile && host.datafile[0].type == DAT_FONT && font == host.datafile[0].dat;
    info.builtInFont = font == initialFont;
    info.playingStreams = host.PlayingStreams();
    return info;
}
