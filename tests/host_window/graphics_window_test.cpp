// The Graphics module on the Allegro host, seen from outside through the X
// server: the mode it opens, the picture it shows, the fullscreen toggle,
// and modes that cannot be set.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "core/machine.h"
#include "host/color_table.h"
#include "host/default_palette.h"
#include "host/graphics.h"
#include "host/host.h"
#include "tests/support/files.h"
#include "tests/support/stored_settings.h"
#include "tests/host_window/window_support.h"

namespace {

class GraphicsWindow : public testing::Test {
protected:
    // Points the global machine at this fixture's own Machine for the test's lifetime and writes
    // the palette file that every Make call names, so each Graphics built here logs into a fresh
    // machine; the destructor puts the previous pointer back.
    GraphicsWindow() : previousMachine(g_machine) {
        g_machine = &machine;
        WriteTestPalette(dir.File("test.pal"));
    }
    ~GraphicsWindow() override { g_machine = previousMachine; }

    // Stores the settings with the fixture's palette path before constructing Graphics, so the
    // settings must be written first; tests that replace test.pal beforehand get that palette
    // instead.
    std::unique_ptr<Graphics> Make(VideoSettings v) {
        v.palette = dir.File("test.pal");
        WriteVideoSettings(v);
        return std::make_unique<Graphics>();
    }

    ScratchDir dir;
    Machine machine;  // the log of the modules
    Machine* previousMachine;
};

// Width and height are strings; their defaults only matter when dimensions selects the custom
// size, as in the 300 x 200 case below.
VideoSettings Video(long dimensions, long colorDepth, long driver = 0, const char* w = "256",
                    const char* h = "224") {
    VideoSettings v;
    v.dimensions = dimensions;
    v.colorDepth = colorDepth;
    v.driver = driver;
    v.width = w;
    v.height = h;
    return v;
}

// One row of the mode table: the settings to store, and the kind, size and depth the X server and
// Graphics must then report.
struct ModeCase {
    const char* name;
    VideoSettings settings;
    OutputKind kind;
    int width, height;  // of the mode, which is also the size shown
    int depth;
};

// The table shows the settings mapping: dimensions 0, 1, 2 and 4 give 256 x 224, 320 x 240, 512 x
// 448 and the custom width and height; colorDepth 0 gives 8 bits and 1 gives 16; driver 0 is a
// window and 1 or 2 fullscreen.
TEST_F(GraphicsWindow, OpensTheConfiguredModeAndShowsTheFrame) {
    const ModeCase cases[] = {
        {"8 bits, 256 x 224", Video(0, 0), OutputKind::Windowed, 256, 224, 8},
        {"16 bits, 256 x 224", Video(0, 1), OutputKind::Windowed, 256, 224, 16},
        {"16 bits, 512 x 448", Video(2, 1), OutputKind::Windowed, 512, 448, 16},
        {"8 bits, 320 x 240", Video(1, 0), OutputKind::Windowed, 320, 240, 8},
        {"16 bits, custom 300 x 200", Video(4, 1, 0, "300", "200"), OutputKind::Windowed, 300, 200, 16},
        {"16 bits, fullscreen 256 x 224", Video(0, 1, 1), OutputKind::Fullscreen, 256, 224, 16},
        {"8 bits, fullscreen 512 x 448", Video(2, 0, 2), OutputKind::Fullscreen, 512, 448, 8},
    };
    AllegroSession allegro;
    ASSERT_TRUE(allegro.Started());
    // Each case's Graphics is destroyed at the end of its iteration, before the next one opens its
    // mode on the same session.
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = Make(c.settings);
        ASSERT_EQ(g->colorDepth, c.depth);
        ASSERT_TRUE(allegro.Attach());
        OutputState s = allegro.x.WaitFor(c.kind, c.width, c.height);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(PresentKnownFrame(*g, allegro.x, c.width, c.height), "");
    }
}

// For 16 and 8 bits in turn, the 512 x 448 window goes to the 320 x 240 fullscreen and back, with
// a known frame checked on screen each way.
TEST_F(GraphicsWindow, ToggleFullscreenAndBack) {
    AllegroSession allegro;
    ASSERT_TRUE(allegro.Started());
    for (int depth : {16, 8}) {
        SCOPED_TRACE(depth);
        auto g = Make(Video(2, depth == 16 ? 1 : 0));
        ASSERT_TRUE(allegro.Attach());
        ASSERT_EQ(allegro.x.WaitFor(OutputKind::Windowed, 512, 448).kind, OutputKind::Windowed);

        // Fullscreen is 320 x 240 and shows the top left of the 512 x 448 picture.
        EXPECT_EQ(g->ToggleFullscreen(), 0);
        EXPECT_EQ(g->fullscreen, 1);
        OutputState s = allegro.x.WaitFor(OutputKind::Fullscreen, 320, 240);
        EXPECT_EQ(s.kind, OutputKind::Fullscreen);
        EXPECT_EQ(s.width, 320);
        EXPECT_EQ(s.height, 240);
        // The frame is still painted at 512 x 448; only its top left fits the fullscreen.
        EXPECT_EQ(PresentKnownFrame(*g, allegro.x, 512, 448), "");

        EXPECT_EQ(g->ToggleFullscreen(), 0);
        EXPECT_EQ(g->fullscreen, 0);
        s = allegro.x.WaitFor(OutputKind::Windowed, 512, 448);
        EXPECT_EQ(s.kind, OutputKind::Windowed);
        EXPECT_EQ(s.width, 512);
        EXPECT_EQ(PresentKnownFrame(*g, allegro.x, 512, 448), "");
    }
}

// What is wrong with a capture of the 320 x 240 fullscreen whose top left
// 256 x 224 show a frame filled with one colour: that colour there, black
// in the right 64 columns and the bottom 16 rows.
std::string UncoveredAreaFaults(const Capture& c, uint32_t picture) {
    // Any other size fails at once, without counting pixels.
    if (c.width != 320 || c.height != 240) return "not the 320 x 240 fullscreen";
    int wrongPicture = 0, notBlack = 0;
    uint32_t seen = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // Pixels inside the 256 x 224 picture area must match the colour; every other pixel
            // must be black.
            if (x < 256 && y < 224) {
                wrongPicture += !Near(c.At(x, y), picture);
            } else if (!Near(c.At(x, y), 0, 0)) {
                seen = c.At(x, y);
                ++notBlack;
            }
        }
    std::ostringstream faults;
    if (wrongPicture) faults << wrongPicture << " picture pixels wrong; ";
    // seen keeps only the last wrong uncovered pixel, printed in hex as an example.
    if (notBlack) faults << notBlack << " uncovered pixels not black, such as " << std::hex << seen;
    return faults.str();
}

TEST_F(GraphicsWindow, FullscreenIsBlackWhereThePictureDoesNotReach) {
    // The default palette, whose colour $00 is a grey.
    WriteFile(dir.File("test.pal"), std::vector<uint8_t>(kDefaultPalette, kDefaultPalette + 192));
    AllegroSession allegro;
    ASSERT_TRUE(allegro.Started());
    // The real output is wrapped in FailingModes and swapped into a copy of the services, so
    // Graphics sees mode failures chosen by the test; g_host is put back at the end.
    VideoOutput& real = *allegro.services->video;
    FailingModes video(real);
    HostServices services = *allegro.services;
    services.video = &video;
    g_host = &services;
    for (int depth : {16, 8}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        video.fails = nullptr;
        auto g = Make(Video(0, depth == 16 ? 1 : 0));
        ASSERT_EQ(g->colorDepth, depth);
        ASSERT_TRUE(allegro.Attach());
        ASSERT_EQ(allegro.x.WaitFor(OutputKind::Windowed, 256, 224).kind, OutputKind::Windowed);
        int r, gr, b;
        // Packs entry 0x16's components as 0xRRGGBB; for example r 0x12, g 0x34, b 0x56 give
        // 0x123456.
        EntryColour(0, 0x16, &r, &gr, &b);
        const uint32_t picture = static_cast<uint32_t>(r << 16 | gr << 8 | b);
        // Paints 264 x 240, more than the 256 x 224 shown, so colour that leaks past the picture
        // edge would appear in the area that must be black. It then presents and grabs up to 20
        // times, 50 ms apart, until the capture has no faults.
        auto presentAndGrab = [&] {
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 264; ++x) g->PutPixel(x, y, g_colorTable[0x16]);
            std::string faults;
            for (int attempt = 0; attempt < 20; ++attempt) {
                g->PresentFrame();
                SleepMs(50);
                faults = UncoveredAreaFaults(allegro.x.Grab(), picture);
                if (faults.empty()) break;
            }
            return faults;
        };

        // Alt+Enter: the fullscreen mode is 320 x 240.
        ASSERT_EQ(g->ToggleFullscreen(), 0);
        ASSERT_EQ(allegro.x.WaitFor(OutputKind::Fullscreen, 320, 240).kind, OutputKind::Fullscreen);
        EXPECT_EQ(presentAndGrab(), "") << "after the toggle";

        // A fullscreen 256 x 224 that cannot be set falls back to 320 x 240,
        // here at a reconfiguration, which clears nothing.
        video.fails = [](bool fullscreen, int width, int) { return fullscreen && width == 256; };
        VideoSettings v = Video(0, depth == 16 ? 1 : 0, 1);
        v.palette = dir.File("test.pal");
        WriteVideoSettings(v);
        // Reconfigures the existing Graphics from the newly written settings, which now ask for
        // fullscreen 256 x 224.
        g->Configure();
        ASSERT_EQ(allegro.x.WaitFor(OutputKind::Fullscreen, 320, 240).kind, OutputKind::Fullscreen);
        EXPECT_EQ(presentAndGrab(), "") << "after the fallback";
    }
    g_host = allegro.services;
}

// Mode failures are injected through FailingModes while the real output is checked directly for a
// screen.
TEST_F(GraphicsWindow, ModesThatCannotBeSetLeaveNothingOnScreen) {
    AllegroSession allegro;
    ASSERT_TRUE(allegro.Started());
    VideoOutput& real = *allegro.services->video;
    FailingModes video(real);
    HostServices services = *allegro.services;
    services.video = &video;
    g_host = &services;
    XDisplay& x = allegro.x;
    {
        auto g = Make(Video(0, 1));
        ASSERT_TRUE(allegro.Attach());
        ASSERT_EQ(x.WaitFor(OutputKind::Windowed, 256, 224).kind, OutputKind::Windowed);
    }

    // The configured mode and its fallback both fail.
    video.fails = [](bool, int, int) { return true; };
    {
        // With every mode failing, constructing Graphics for 512 x 448 must leave no screen and
        // the X output off.
        auto g = Make(Video(2, 1));
        EXPECT_FALSE(real.HasScreen());
        EXPECT_EQ(x.WaitFor(OutputKind::Off, 0, 0).kind, OutputKind::Off);
        PaintKnownFrame(*g);
        g->PresentFrame();
        // Presenting, clearing and a failed toggle with no screen must not bring any output back;
        // the 200 ms wait gives a stray mode change time to show.
        real.ClearScreen(0);
        EXPECT_LT(g->ToggleFullscreen(), 0);
        g->PresentFrame();
        SleepMs(200);
        EXPECT_EQ(x.State().kind, OutputKind::Off);
        EXPECT_FALSE(real.HasScreen());

        // Once modes work again the toggle opens fullscreen.
        video.fails = nullptr;
        // The toggle reports success only once a mode can be set again.
        EXPECT_EQ(g->ToggleFullscreen(), 0);
        EXPECT_EQ(x.WaitFor(OutputKind::Fullscreen, 320, 240).kind, OutputKind::Fullscreen);
        EXPECT_EQ(PresentKnownFrame(*g, x, 512, 448), "");
    }

    // A failed toggle returns to the window in force.
    video.fails = [](bool fullscreen, int, int) { return fullscreen; };
    {
        auto g = Make(Video(0, 0));
        ASSERT_EQ(x.WaitFor(OutputKind::Windowed, 256, 224).kind, OutputKind::Windowed);
        EXPECT_LT(g->ToggleFullscreen(), 0);
        EXPECT_EQ(g->fullscreen, 0);
        OutputState s = x.WaitFor(OutputKind::Windowed, 256, 224);
        EXPECT_EQ(s.kind, OutputKind::Windowed);
        EXPECT_EQ(s.width, 256);
        EXPECT_EQ(PresentKnownFrame(*g, x, 256, 224), "");
    }
    g_host = allegro.services;
}

struct RefusedCase {
    const char* name;
    bool fullscreen;
    int width, height;
    bool noBitmap;  // no memory bitmap of that size either
};

// Calls the host's VideoOutput directly, without Graphics, with sizes that must be refused.
TEST_F(GraphicsWindow, TheHostRefusesSizesAllegroMishandles) {
    AllegroSession allegro;
    ASSERT_TRUE(allegro.Started());
    VideoOutput& video = *allegro.services->video;
    video.SetColorDepth(8);
    ASSERT_TRUE(video.SetMode(false, 256, 224));
    ASSERT_TRUE(allegro.Attach());
    // One 264 x 240 bitmap serves as the source for every blit; the blits read it from row 8.
    HostBitmap* frame = video.CreateBitmap(264, 240);
    ASSERT_NE(frame, nullptr);
    const RefusedCase cases[] = {
        {"negative width", false, -5, 224, true},
        {"zero height", false, 256, 0, true},
        {"huge window", false, 100000, 100000, true},
        {"huge fullscreen", true, 100000, 100000, true},
        {"just too wide", false, 4097, 10, false},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a working window, so a refused mode visibly turns the output off.
        ASSERT_TRUE(video.SetMode(false, 256, 224));
        ASSERT_EQ(allegro.x.WaitFor(OutputKind::Windowed, 256, 224).kind, OutputKind::Windowed);
        EXPECT_FALSE(video.SetMode(c.fullscreen, c.width, c.height));
        EXPECT_FALSE(video.HasScreen());
        EXPECT_EQ(allegro.x.WaitFor(OutputKind::Off, 0, 0).kind, OutputKind::Off);
        // Drawing without a screen does nothing.
        video.Blit(frame, 0, 8, 0, 0, 256, 224);
        video.StretchBlit(frame, 0, 8, 256, 224, 0, 0, 512, 448);
        video.ClearScreen(0);
        video.VSync();
        EXPECT_EQ(allegro.x.State().kind, OutputKind::Off);
        // Whether a bitmap of the refused size is created depends on the case: 4097 x 10 is
        // refused as a mode but still gives a bitmap.
        HostBitmap* b = video.CreateBitmap(c.width, c.height);
        EXPECT_EQ(b == nullptr, c.noBitmap);
        video.DestroyBitmap(b);
    }
    video.DestroyBitmap(frame);
}

}  // namespace
