#pragma once
// Shared pieces of the window tests: settings, a palette of pure colours, a
// known frame, an Allegro host per test and a video output that fails the
// modes it is told to.
#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"
#include "tests/host_window/x_display.h"

class Graphics;

// The test palette: these entries hold pure colours; every other entry is
// black.
namespace pal {
constexpr int kBlack = 0x0F, kRed = 0x16, kGreen = 0x2A, kBlue = 0x21, kCyan = 0x2C, kWhite = 0x30,
              kYellow = 0x28, kMagenta = 0x24;
}
void WriteTestPalette(const std::string& path);
uint32_t TestPaletteRgb(int index);

// Paints the frame: magenta where it is hidden, yellow on the first and the
// last shown row, and four quadrants red, green, blue ($21) and white.
void PaintKnownFrame(Graphics& graphics);
// The palette entry the known frame holds at frame pixel (x, y).
int KnownFrameEntry(int x, int y);
// The colour an entry shows at a depth: at 8 bits $21 shows as $2C.
uint32_t ShownRgb(int entry, int depth);
bool Near(uint32_t a, uint32_t b, int tolerance = 8);

// What is wrong with a capture of the known frame presented at shownWidth x
// shownHeight (clipped to the capture), or "" when nothing: samples inside
// each quadrant and near the first and last rows, the corners when unscaled,
// and no hidden pixel anywhere.
std::string KnownPictureFaults(const Capture& capture, int shownWidth, int shownHeight, int depth);

// Paints the known frame and presents it until the window shows it (the X
// server gets Allegro's drawing a little later) or a second has passed;
// returns the faults of the last capture.
std::string PresentKnownFrame(Graphics& graphics, XDisplay& x, int shownWidth, int shownHeight);

// Allegro for one test, installed as g_host, with a window title no other
// process uses. Stops Allegro when it goes.
class AllegroSession {
public:
    explicit AllegroSession(void (*closeHook)() = nullptr);
    // The same with Allegro's configuration (written to an allegro.cfg in
    // configDir) choosing its null digital driver: no sound stream.
    struct NullSound {
        std::string configDir;
    };
    explicit AllegroSession(const NullSound& nullSound, void (*closeHook)() = nullptr);
    ~AllegroSession();
    AllegroSession(const AllegroSession&) = delete;
    AllegroSession& operator=(const AllegroSession&) = delete;

    bool Started() const { return services != nullptr; }
    // Finds the output window; call once a mode has opened it.
    bool Attach() { return x.Attach(title); }
    void Stop();

    HostServices* services = nullptr;
    std::string title;
    XDisplay x;

private:
    void Start(void (*closeHook)());
    HostServices* previous;
};

// A video output that hands everything to another, except that the modes
// `fails` names become a request the Allegro host refuses, which leaves no
// screen just as a mode Allegro cannot set.
class FailingModes : public VideoOutput {
public:
    explicit FailingModes(VideoOutput& real) : real(real) {}
    std::function<bool(bool fullscreen, int width, int height)> fails;

    void SetColorDepth(int bits) override { real.SetColorDepth(bits); }
    bool SetMode(bool fullscreen, int width, int height) override {
        if (fails && fails(fullscreen, width, height)) return real.SetMode(fullscreen, -5, height);
        return real.SetMode(fullscreen, width, height);
    }
    bool HasScreen() const override { return real.HasScreen(); }
    HostBitmap* CreateBitmap(int width, int height) override { return real.CreateBitmap(width, height); }
    void DestroyBitmap(HostBitmap* bitmap) override { real.DestroyBitmap(bitmap); }
    void AcquireBitmap(HostBitmap* bitmap) override { real.AcquireBitmap(bitmap); }
    void ReleaseBitmap(HostBitmap* bitmap) override { real.ReleaseBitmap(bitmap); }
    void Blit(HostBitmap* s, int sx, int sy, int dx, int dy, int w, int h) override {
        real.Blit(s, sx, sy, dx, dy, w, h);
    }
    void StretchBlit(HostBitmap* s, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) override {
        real.StretchBlit(s, sx, sy, sw, sh, dx, dy, dw, dh);
    }
    void ClearScreen(int colour) override { real.ClearScreen(colour); }
    void SetTitle(const char* text) override { real.SetTitle(text); }
    void SetFocusPolicy(bool active) override { real.SetFocusPolicy(active); }
    void HoldWhileInactive(const std::atomic<int16_t>& running) override { real.HoldWhileInactive(running); }
    void SetPalette(const ScreenPalette& palette) override { real.SetPalette(palette); }
    void VSync() override { real.VSync(); }
    void HideMouse() override { real.HideMouse(); }
    void BringToFront() override { real.BringToFront(); }

private:
    VideoOutput& real;
};

void SleepMs(int ms);
