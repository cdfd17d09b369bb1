// The Graphics module on a recording host: the mode and size it asks for,
// the fallbacks when modes fail, what it draws, the title and the palette.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/machine.h"
#include "core/settings.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/default_palette.h"
#include "host/headless_host.h"
#include "host/host.h"
#include "host/scalers.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/stored_settings.h"
#include "tests/support/test_machine.h"

namespace {

// One SetMode call as recorded; equality and the stream operator below let gtest compare and print
// whole request lists.
struct ModeRequest {
    bool fullscreen;
    int width, height;
    bool operator==(const ModeRequest& o) const {
        return fullscreen == o.fullscreen && width == o.width && height == o.height;
    }
};

std::ostream& operator<<(std::ostream& out, const ModeRequest& m) {
    return out << (m.fullscreen ? "fullscreen " : "windowed ") << m.width << "x" << m.height;
}

// Records every mode request and copy, fails the modes a predicate names,
// and hands out bitmaps full of junk as Allegro does.
class RecordingHost : public HeadlessHost {
public:
    // The request is recorded before the outcome is decided, so failed attempts appear in modes
    // too; the base call runs even for a failing mode, and screenOpen is then overwritten with the
    // predicate's verdict.
    bool SetMode(bool fullscreen, int width, int height) override {
        modes.push_back({fullscreen, width, height});
        HeadlessHost::SetMode(fullscreen, width, height);  // the screen's own colours come back
        screenOpen = !(fails && fails(fullscreen, width, height));
        return screenOpen;
    }
    HostBitmap* CreateBitmap(int width, int height) override {
        HostBitmap* b = HeadlessHost::CreateBitmap(width, height);
        // Every byte set to 0xA5 makes a new bitmap non-zero, so any black a test sees was written
        // by Graphics itself.
        if (b) std::memset(b->pixels, 0xA5, static_cast<size_t>(b->pitch) * b->height);
        return b;
    }
    void Blit(HostBitmap*, int sx, int sy, int dx, int dy, int w, int h) override {
        // A plain blit records its source size as its destination size, so it compares field by
        // field with stretch entries.
        draws.push_back({"blit", sx, sy, w, h, dx, dy, w, h});
    }
    void StretchBlit(HostBitmap*, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) override {
        draws.push_back({"stretch", sx, sy, sw, sh, dx, dy, dw, dh});
    }
    void ClearScreen(int) override { ++clears; }
    void SetTitle(const char* text) override {
        title = text;
        ++titles;
    }

    struct Draw {
        std::string kind;
        int sx, sy, sw, sh, dx, dy, dw, dh;
        bool operator==(const Draw& o) const {
            return kind == o.kind && sx == o.sx && sy == o.sy && sw == o.sw && sh == o.sh && dx == o.dx &&
                   dy == o.dy && dw == o.dw && dh == o.dh;
        }
    };
    // Left empty, every mode succeeds.
    std::function<bool(bool, int, int)> fails;
    std::vector<ModeRequest> modes;
    std::vector<Draw> draws;
    int clears = 0;
    int titles = 0;
};

std::ostream& operator<<(std::ostream& out, const RecordingHost::Draw& d) {
    return out << d.kind << " (" << d.sx << "," << d.sy << " " << d.sw << "x" << d.sh << ") to (" << d.dx
               << "," << d.dy << " " << d.dw << "x" << d.dh << ")";
}

// Whether the screen shows each entry of row 0 as the table's colour, within
// the screen's 6 bits per channel.
bool ShowsTheTablesColours(const HeadlessHost& host) {
    // Row 0's 64 entries are compared through g_colorTable, the index each colour is drawn with,
    // allowing up to 3 per channel.
    for (int n = 0; n < 64; ++n) {
        int want[3], got[3];
        EntryColour(0, n, &want[0], &want[1], &want[2]);
        host.PaletteColor(g_colorTable[n], &got[0], &got[1], &got[2]);
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - want[c]) > 3) return false;
    }
    return true;
}

class GraphicsTest : public testing::Test {
protected:
    // Each test gets a fresh Machine as g_machine and its host installed; the destructor restores
    // the previous machine so no test leaks into the next.
    GraphicsTest() : previousMachine(g_machine) {
        g_machine = &machine;
        host.Install();
    }
    ~GraphicsTest() override { g_machine = previousMachine; }

    // Settings are written before construction because the Graphics constructor configures from
    // them; later changes need WriteVideoSettings followed by Configure.
    std::unique_ptr<Graphics> Make(const VideoSettings& v) {
        WriteVideoSettings(v);
        return std::make_unique<Graphics>();
    }

    ScratchDir dir;
    Machine machine;
    RecordingHost host;
    Machine* previousMachine;
};

// Expected width, height, bits per pixel and fullscreen flag after configuring with settings.
struct SizeCase {
    const char* name;
    VideoSettings settings;
    int width, height, depth;
    bool fullscreen;
};

// Dimensions 0 to 3 pick fixed sizes and 4 takes the width and height texts; the default texts are
// the unscaled picture's size.
VideoSettings Dims(long dimensions, const char* w = "256", const char* h = "224") {
    VideoSettings v;
    v.dimensions = dimensions;
    v.width = w;
    v.height = h;
    return v;
}

VideoSettings Depth(long colorDepth, long filter) {
    VideoSettings v;
    v.colorDepth = colorDepth;
    v.filter = filter;
    return v;
}

TEST_F(GraphicsTest, FirstConfigurationChoosesSizeDepthAndDriver) {
    VideoSettings fullscreen;
    fullscreen.driver = 3;
    // Per these cases a custom size is read after leading blanks and a plus sign, ignores trailing
    // text, and must lie in 1 to 4096, else 256 x 224 is used, as for unknown dimensions; depth 1
    // or any filter gives 16 bits, a filter value of 0x100 counts as none, and any nonzero driver
    // asks for fullscreen.
    const SizeCase cases[] = {
        {"dimensions 0", Dims(0), 256, 224, 8, false},
        {"dimensions 1", Dims(1), 320, 240, 8, false},
        {"dimensions 2", Dims(2), 512, 448, 8, false},
        {"dimensions 3", Dims(3), 768, 672, 8, false},
        {"custom size", Dims(4, "640", "480"), 640, 480, 8, false},
        {"custom size after blanks and a sign", Dims(4, "  +300px", " 200"), 300, 200, 8, false},
        {"custom size at the limit", Dims(4, "4096", "1"), 4096, 1, 8, false},
        {"negative custom width", Dims(4, "-5", "224"), 256, 224, 8, false},
        {"zero custom height", Dims(4, "320", "0"), 256, 224, 8, false},
        {"custom width too large", Dims(4, "4097", "224"), 256, 224, 8, false},
        {"custom text without a number", Dims(4, "wide", "224"), 256, 224, 8, false},
        {"unknown dimensions", Dims(9), 256, 224, 8, false},
        {"depth 1", Depth(1, 0), 256, 224, 16, false},
        {"depth 0 with a filter", Depth(0, 1), 256, 224, 16, false},
        {"unknown depth", Depth(7, 0), 256, 224, 8, false},
        {"unknown depth with a filter", Depth(7, 2), 256, 224, 16, false},
        {"filter byte only", Depth(0, 0x100), 256, 224, 8, false},
        {"any nonzero driver", fullscreen, 256, 224, 8, true},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each Make appends its own requests, so the list is emptied per case.
        host.modes.clear();
        auto g = Make(c.settings);
        EXPECT_EQ(g->width, c.width);
        EXPECT_EQ(g->height, c.height);
        EXPECT_EQ(g->colorDepth, c.depth);
        EXPECT_EQ(g->fullscreen, c.fullscreen ? 1 : 0);
        // Exactly one request: a mode that succeeds at once leaves no fallback attempt.
        ASSERT_EQ(host.modes.size(), 1u);
        EXPECT_EQ(host.modes[0], (ModeRequest{c.fullscreen, c.width, c.height}));
        ASSERT_NE(g->frame, nullptr);
        EXPECT_EQ(g->frame->depth, c.depth);
        // The single clear belongs to the new mode; clears is reset because the fixture's host
        // lives across cases.
        EXPECT_EQ(host.clears, 1);
        host.clears = 0;
        // Only at 8 bits does the screen's palette carry the colour table, so only then is it
        // checked.
        if (c.depth == 8) {
            EXPECT_TRUE(ShowsTheTablesColours(host));
            // The library clears every new mode to index 0: black, though the
            // built-in palette's colour $00 is a grey.
            int r, g, b;
            host.PaletteColor(0, &r, &g, &b);
            EXPECT_EQ(r | g | b, 0);
        }
    }
}

// Each case first reapplies a 512 x 448, 16-bit configuration, so a bad value is judged against
// that configuration in force rather than the defaults; Depth cases carry the default dimensions,
// hence 256 x 224.
TEST_F(GraphicsTest, ReconfigurationKeepsTheSizeAndDepthInForceForBadValues) {
    VideoSettings start = Dims(2);
    start.colorDepth = 1;
    auto g = Make(start);
    auto sized = [](VideoSettings v) {
        v.colorDepth = 1;
        return v;
    };
    const SizeCase cases[] = {
        {"negative custom width", sized(Dims(4, "-5", "224")), 512, 448, 16, false},
        {"custom height too large", sized(Dims(4, "100", "5000")), 512, 448, 16, false},
        {"unknown dimensions", sized(Dims(5)), 512, 448, 16, false},
        {"a good custom size replaces it", sized(Dims(4, "100", "50")), 100, 50, 16, false},
        {"unknown depth keeps 16 bits", Depth(2, 0), 256, 224, 16, false},
        {"depth 0 gives 8 bits again", Depth(0, 0), 256, 224, 8, false},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteVideoSettings(start);
        g->Configure();
        // These asserts prove the reset took hold before the case's settings are applied.
        ASSERT_EQ(g->width, 512);
        ASSERT_EQ(g->colorDepth, 16);
        WriteVideoSettings(c.settings);
        g->Configure();
        EXPECT_EQ(g->width, c.width);
        EXPECT_EQ(g->height, c.height);
        EXPECT_EQ(g->colorDepth, c.depth);
        EXPECT_EQ(g->frame->depth, c.depth);
    }
}

struct FallbackCase {
    const char* name;
    VideoSettings settings;
    ModeRequest fallback;
};

// Every windowed mode fails, so the one extra request is a fullscreen mode chosen from the
// configured size: 640 x 480 for 512 wide, 800 x 600 for 768 wide, and 320 x 240 for 320 wide and
// for a custom 640 x 480.
TEST_F(GraphicsTest, AFailedModeFallsBackToOneFullscreenModeAndKeepsTheConfiguredSize) {
    const FallbackCase cases[] = {
        {"512 wide", Dims(2), {true, 640, 480}},
        {"768 wide", Dims(3), {true, 800, 600}},
        {"320 wide", Dims(1), {true, 320, 240}},
        {"custom 640 x 480", Dims(4, "640", "480"), {true, 320, 240}},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.modes.clear();
        host.draws.clear();
        host.fails = [](bool fullscreen, int, int) { return !fullscreen; };
        auto g = Make(c.settings);
        ASSERT_EQ(host.modes.size(), 2u);
        EXPECT_EQ(host.modes[1], c.fallback);
        EXPECT_TRUE(host.HasScreen());
        // The flag keeps the configured windowed value even though the screen in force is
        // fullscreen.
        EXPECT_EQ(g->fullscreen, 0);
        // Still presented at the configured size, clipped to the screen.
        g->PresentFrame();
        ASSERT_EQ(host.draws.size(), 1u);
        // The copy keeps the configured width and height even when the fallback screen is smaller.
        EXPECT_EQ(host.draws[0].dw, g->width);
        EXPECT_EQ(host.draws[0].dh, g->height);
    }
}

TEST_F(GraphicsTest, WithoutAnyScreenNothingIsDrawnOrCleared) {
    // Every mode fails; a 1:1 size and a scaled size are both tried.
    host.fails = [](bool, int, int) { return true; };
    for (long dimensions : {0L, 2L}) {
        SCOPED_TRACE(dimensions);
        host.draws.clear();
        host.clears = 0;
        auto g = Make(Dims(dimensions));
        EXPECT_FALSE(host.HasScreen());
        EXPECT_EQ(host.clears, 0);
        g->PresentFrame();
        EXPECT_TRUE(host.draws.empty());
        // A toggle that fails too has no mode to return to.
        host.modes.clear();
        // A failed toggle gives a negative result, and only the toggled mode is requested: with no
        // mode ever in force there is nothing to return to.
        EXPECT_LT(g->ToggleFullscreen(), 0);
        EXPECT_EQ(host.modes.size(), 1u);
        EXPECT_EQ(g->fullscreen, 0);
        g->PresentFrame();
        EXPECT_TRUE(host.draws.empty());
    }
}

struct ToggleCase {
    const char* name;
    VideoSettings settings;
    std::function<bool(bool, int, int)> fails;
    // Only requests made after construction are listed, as modes is cleared once Make returns.
    std::vector<ModeRequest> requests;  // made by the toggle
    int result;
    int16_t fullscreenAfter;
    bool screenAfter;
};

// Toggling into fullscreen from a 512 x 448 window asks for 320 x 240, and toggling out asks for
// the configured window; a configured fullscreen asks for 512 x 448 itself. When the toggled mode
// fails, one further request restores the mode in force, the result is -1 and the flag stays as it
// was.
TEST_F(GraphicsTest, ToggleFullscreenSwitchesModesAndAFailedToggleReturnsToTheModeInForce) {
    VideoSettings fullscreenStart = Dims(2);
    fullscreenStart.driver = 1;
    const auto never = [](bool, int, int) { return false; };
    const ToggleCase cases[] = {
        {"windowed to fullscreen", Dims(2), never, {{true, 320, 240}}, 0, 1, true},
        {"fullscreen to windowed", fullscreenStart, never, {{false, 512, 448}}, 0, 0, true},
        {"failed toggle to fullscreen", Dims(2), [](bool f, int, int) { return f; },
         {{true, 320, 240}, {false, 512, 448}}, -1, 0, true},
        {"failed toggle from configured fullscreen", fullscreenStart, [](bool f, int, int) { return !f; },
         {{false, 512, 448}, {true, 512, 448}}, -1, 1, true},
        // The window failed and 640 x 480 fullscreen took its place: that is
        // the mode to return to, not the window `fullscreen` = 0 names.
        {"failed toggle after a fallback", Dims(2),
         [](bool f, int w, int) { return !f || w == 320; }, {{true, 320, 240}, {true, 640, 480}}, -1, 0, true},
    };
    for (const ToggleCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.fails = c.fails;
        auto g = Make(c.settings);
        host.modes.clear();
        EXPECT_EQ(g->ToggleFullscreen(), c.result);
        EXPECT_EQ(host.modes, c.requests);
        EXPECT_EQ(g->fullscreen, c.fullscreenAfter);
        EXPECT_EQ(host.HasScreen(), c.screenAfter);
        // Each mode set brings back the screen's own colours.
        EXPECT_TRUE(ShowsTheTablesColours(host));
        // The configured size survives every toggle, failed or not.
        EXPECT_EQ(g->width, 512);
        EXPECT_EQ(g->height, 448);
    }
}

TEST_F(GraphicsTest, TwoTogglesFromAWindowReturnToIt) {
    auto g = Make(Dims(2));
    host.modes.clear();
    EXPECT_EQ(g->ToggleFullscreen(), 0);
    EXPECT_EQ(g->ToggleFullscreen(), 0);
    // The second toggle asks for the 512 x 448 window again rather than another fullscreen mode,
    // so the window is remembered across the fullscreen stay.
    EXPECT_EQ(host.modes, (std::vector<ModeRequest>{{true, 320, 240}, {false, 512, 448}}));
    EXPECT_EQ(g->fullscreen, 0);
}

struct PresentCase {
    const char* name;
    VideoSettings settings;
    std::vector<RecordingHost::Draw> draws;
};

// Shown rows start at y 8 of the frame bitmap: 256 x 224 is blitted 1:1 and other unfiltered sizes
// are stretched from that window. At 256 x 224 a filter is not applied, a filter at 768 x 672
// blits its whole target from 0,0, and filter 3 at 512 x 448 draws nothing.
TEST_F(GraphicsTest, PresentFrameCopiesTheShownWindow) {
    VideoSettings filtered = Dims(0);
    filtered.filter = 1;
    VideoSettings unknownFilter = Dims(2);
    unknownFilter.filter = 3;
    VideoSettings super2xSaI = Dims(3);
    super2xSaI.filter = 1;
    const PresentCase cases[] = {
        {"256 x 224 is copied", Dims(0), {{"blit", 0, 8, 256, 224, 0, 0, 256, 224}}},
        {"256 x 224 with a filter is copied too", filtered, {{"blit", 0, 8, 256, 224, 0, 0, 256, 224}}},
        {"320 x 240 is stretched", Dims(1), {{"stretch", 0, 8, 256, 224, 0, 0, 320, 240}}},
        {"a custom size is stretched", Dims(4, "300", "1000"), {{"stretch", 0, 8, 256, 224, 0, 0, 300, 1000}}},
        {"an unknown filter draws nothing", unknownFilter, {}},
        {"a filter copies its whole target", super2xSaI, {{"blit", 0, 0, 768, 672, 0, 0, 768, 672}}},
    };
    for (const PresentCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = Make(c.settings);
        host.draws.clear();
        g->PresentFrame();
        EXPECT_EQ(host.draws, c.draws);
    }
}

// The same scaler is run again by hand on the same rows into a zeroed 768 x 672 buffer, and the
// filter target must match it word for word, border included.
TEST_F(GraphicsTest, EachFilterScalesTheShownRowsIntoTheTarget) {
    struct FilterCase {
        long filter;
        void (*scaler)(const uint8_t*, int, HostBitmap*, int, int);
    };
    for (FilterCase c : {FilterCase{1, Super2xSaI}, FilterCase{2, SuperEagle}}) {
        SCOPED_TRACE(c.filter);
        VideoSettings v = Dims(3);
        v.filter = c.filter;
        auto g = Make(v);
        ASSERT_EQ(g->colorDepth, 16);
        HostBitmap* frame = g->frame;
        // Diagonal stripes of two colours over the whole frame bitmap.
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 264; ++x)
                reinterpret_cast<uint16_t*>(frame->pixels + y * frame->pitch)[x] = (x + 2 * y) % 7 < 3 ? 0xFFFF : 0x001F;
        g->PresentFrame();

        // Zeroed so the reference border is black, as the target's must be.
        std::vector<uint16_t> expected(768 * 672, 0);
        HostBitmap reference;
        reference.pixels = reinterpret_cast<uint8_t*>(expected.data());
        reference.width = 768;
        reference.height = 672;
        reference.pitch = 768 * 2;
        reference.depth = 16;
        // The source pointer skips the 8 rows above the shown picture; 256 x 224 doubled is 512 x
        // 448, centred in 768 x 672 at ((768 - 512) / 2, (672 - 448) / 2) = (128, 112).
        c.scaler(frame->pixels + 8 * frame->pitch, frame->pitch, &reference, 256, 224);
        HostBitmap* target = g->filterTarget;
        ASSERT_NE(target, nullptr);
        std::vector<uint16_t> got(768 * 672);
        // Copied row by row because the target's pitch may be wider than 768 * 2 bytes.
        for (int y = 0; y < 672; ++y) std::memcpy(&got[y * 768], target->pixels + y * target->pitch, 768 * 2);
        EXPECT_TRUE(got == expected);
        // The picture lies at (128, 112); the border stays black.
        EXPECT_EQ(got[111 * 768 + 300], 0);
        EXPECT_EQ(got[112 * 768 + 127], 0);
        EXPECT_NE(got[112 * 768 + 128], 0);
    }
}

// Bitmaps larger than the frame cannot be made.
class NoTargetHost : public RecordingHost {
public:
    // 264 is the frame bitmap's width, so every larger bitmap, the 512 x 448 filter target among
    // them, is refused.
    HostBitmap* CreateBitmap(int width, int height) override {
        return width > 264 ? nullptr : RecordingHost::CreateBitmap(width, height);
    }
};

// Set up by hand rather than through the fixture because it needs its own host type; the inner
// scope destroys the Graphics before g_machine is restored.
TEST(GraphicsFilter, AFilterWithoutATargetShowsTheUnscaledPicture) {
    ScratchDir dir;
    Machine machine;
    Machine* previous = g_machine;
    g_machine = &machine;
    NoTargetHost host;
    host.Install();
    VideoSettings v = Dims(2);
    v.filter = 2;
    WriteVideoSettings(v);
    {
        Graphics g;
        EXPECT_EQ(g.filterTarget, nullptr);
        host.draws.clear();
        g.PresentFrame();
        // Without a target the shown rows are blitted 1:1, not stretched to the configured 512 x
        // 448.
        EXPECT_EQ(host.draws, (std::vector<RecordingHost::Draw>{{"blit", 0, 8, 256, 224, 0, 0, 256, 224}}));
    }
    g_machine = previous;
}

// The recording host fills new bitmaps with 0xA5, so zero bytes everywhere prove Graphics cleared
// the target itself.
TEST_F(GraphicsTest, TheFilterTargetStartsBlack) {
    VideoSettings v = Dims(2);
    v.filter = 2;
    auto g = Make(v);
    ASSERT_NE(g->filterTarget, nullptr);
    EXPECT_EQ(g->filterTarget->width, 512);
    EXPECT_EQ(g->filterTarget->height, 448);
    EXPECT_EQ(g->filterTarget->depth, 16);
    size_t nonzero = 0;
    // At 16 bits each row holds width * 2 bytes.
    for (int y = 0; y < g->filterTarget->height; ++y)
        for (int x = 0; x < g->filterTarget->width * 2; ++x)
            nonzero += g->filterTarget->pixels[y * g->filterTarget->pitch + x] != 0;
    EXPECT_EQ(nonzero, 0u);
}

TEST_F(GraphicsTest, TheTitleCountsTheFramesOfEachSecondOutsideFullscreen) {
    auto g = Make(Dims(0));
    host.titles = 0;
    // Frames until two titles have been set; the second counts every frame
    // since the first, itself included.
    int sinceTitle = 0, counted = -1;
    // Four seconds bounds the wait for two titles; at 20 ms a frame about 50 frames fit into a
    // second, well above the 10 required.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (host.titles < 2 && std::chrono::steady_clock::now() < deadline) {
        int before = host.titles;
        g->PresentFrame();
        ++sinceTitle;
        if (host.titles != before) {
            // counted covers frames from the one after the first title up to the one that set the
            // second.
            if (host.titles == 2) counted = sinceTitle;
            sinceTitle = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(host.titles, 2);
    EXPECT_GT(counted, 10);
    EXPECT_EQ(host.title, std::to_string(counted) + " FPS");

    // Once in fullscreen, no title may be set during a little over two seconds of frames.
    ASSERT_EQ(g->ToggleFullscreen(), 0);
    host.titles = 0;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2100);
    while (std::chrono::steady_clock::now() < deadline) {
        g->PresentFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(host.titles, 0);
}

// 192 bytes hold 64 colours of three bytes; seed + i * 7 wraps at 256, e.g. seed 1 gives 1, 8, 15,
// so different seeds give different files.
std::vector<uint8_t> PaletteBytes(uint8_t seed, size_t size = 192) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
    return p;
}

TEST_F(GraphicsTest, ThePaletteFileAndItsFallbacks) {
    const std::vector<uint8_t> standard = PaletteBytes(1), chosen = PaletteBytes(100);
    // The default palette's name; it is used when the chosen file cannot be read.
    WriteFile(dir.File("Corvane.pal"), standard);
    WriteFile(dir.File("chosen.pal"), chosen);
    WriteFile(dir.File("short.pal"), {9, 8, 7});

    VideoSettings v;
    v.colorDepth = 1;  // 16 bits: no colour moved
    v.palette = dir.File("chosen.pal");
    auto g = Make(v);
    EXPECT_EQ(std::vector<uint8_t>(g_paletteRgb, g_paletteRgb + 192), chosen);

    v.palette = dir.File("missing.pal");
    WriteVideoSettings(v);
    g->Configure();
    // A missing chosen file falls back to the default file.
    EXPECT_EQ(std::vector<uint8_t>(g_paletteRgb, g_paletteRgb + 192), standard);

    // Anything but a plain file is passed over as a missing one, at once:
    // a pipe without a writer would hold the run.
    std::string skipped;
    {
        // A hang in the loop below is cut off by the watchdog instead of holding the run.
        Watchdog watchdog(10);
        for (NotAFile kind : kNotFiles) {
            SCOPED_TRACE(Describe(kind));
            v.palette = dir.File(std::string(Describe(kind)) + ".pal");
            // A kind that cannot be made here returns its reason; the reasons are gathered and
            // reported as a skip only at the end, after the remaining checks ran.
            if (std::string why = MakeNotAFile(kind, v.palette); !why.empty()) {
                skipped += "\n" + why;
                continue;
            }
            WriteVideoSettings(v);
            // Zeroed so the check proves the default file was read again for this case.
            std::memset(g_paletteRgb, 0, sizeof g_paletteRgb);
            EXPECT_LT(SecondsTaken([&] { g->Configure(); }), 1.0);
            EXPECT_EQ(std::vector<uint8_t>(g_paletteRgb, g_paletteRgb + 192), standard);
        }
    }

    v.palette = dir.File("short.pal");
    WriteVideoSettings(v);
    g->Configure();
    std::vector<uint8_t> expected = standard;
    // A 3-byte file sets only colour $00; every other byte matches the default file.
    expected[0] = 9, expected[1] = 8, expected[2] = 7;
    EXPECT_EQ(std::vector<uint8_t>(g_paletteRgb, g_paletteRgb + 192), expected);

    // At 8 bits colour $21 shows as $2C.
    v.palette = dir.File("chosen.pal");
    v.colorDepth = 0;
    WriteVideoSettings(v);
    g->Configure();
    // Both the RGB bytes and the colour table entry of $21 are those of $2C.
    EXPECT_EQ(std::vector<uint8_t>(g_paletteRgb + 3 * 0x21, g_paletteRgb + 3 * 0x22),
              std::vector<uint8_t>(chosen.begin() + 3 * 0x2C, chosen.begin() + 3 * 0x2D));
    EXPECT_EQ(g_colorTable[0x21], g_colorTable[0x2C]);
    if (!skipped.empty()) GTEST_SKIP() << "not made here:" << skipped;
}

TEST_F(GraphicsTest, WithoutAReadablePaletteTheBuiltInOneIsUsedAndNamed) {
    const std::vector<uint8_t> builtIn(kDefaultPalette, kDefaultPalette + 192);
    // Guards the comparisons below: an all-zero built-in palette would match a cleared buffer.
    ASSERT_NE(builtIn, std::vector<uint8_t>(192, 0));
    std::filesystem::create_directory(dir.File("folder.pal"));
    WriteFile(dir.File("empty.pal"), {});
    struct Case {
        const char* name;
        std::string palette;
        std::string warning;
    };
    // The warning names the chosen file and the default name when they differ, and only the
    // default name when the chosen file is the default.
    const Case cases[] = {
        {"the default name, missing", "Corvane.pal",
         "Graphics: WARNING: No palette can be read from \"Corvane.pal\"; the built-in palette is used."},
        {"a directory", dir.File("folder.pal"),
         "Graphics: WARNING: No palette can be read from \"" + dir.File("folder.pal") +
             "\" or \"Corvane.pal\"; the built-in palette is used."},
        {"an empty file", dir.File("empty.pal"),
         "Graphics: WARNING: No palette can be read from \"" + dir.File("empty.pal") +
             "\" or \"Corvane.pal\"; the built-in palette is used."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLog log;
        machine.logSink.AttachWindow(&log);
        // Cleared so the built-in bytes must come from this Make.
        std::memset(g_paletteRgb, 0, sizeof g_paletteRgb);
        VideoSettings v;
        v.colorDepth = 1;
        v.palette = c.palette;
        auto g = Make(v);
        EXPECT_EQ(std::vector<uint8_t>(g_paletteRgb, g_paletteRgb + 192), builtIn);
        // Line ends on both sides make the warning a whole log line of its own.
        EXPECT_NE(log.text.find("\r\n" + c.warning + "\r\n"), std::string::npos) << log.text;
        // Even at 16 bits the colour table is built from the built-in palette.
        EXPECT_NE(g_colorTable[0x20], 0);  // a bright entry is not black
        machine.logSink.AttachWindow(nullptr);
    }
    // The default name too is read only as a plain file.
    {
        Watchdog watchdog(10);
        // An empty reason means a pipe now stands under the default name.
        ASSERT_EQ(MakeNotAFile(NotAFile::Pipe, dir.File("Corvane.pal")), "");
        CaptureLog log;
        machine.logSink.AttachWindow(&log);
        std::memset(g_paletteRgb, 0, sizeof g_paletteRgb);
        VideoSettings v;
        v.colorDepth = 1;
        std::unique_ptr<Graphics> g;
        EXPECT_LT(SecondsTaken([&] { g = Make(v); }), 1.0);
        EXPECT_EQ(std::vector<uint8_t>(g_paletteRgb, g_paletteRgb + 192), builtIn);
        EXPECT_NE(log.text.find("Graphics: WARNING: No palette can be read from \"Corvane.pal\"; the built-in "
                                "palette is used."),
                  std::string::npos)
            << log.text;
        machine.logSink.AttachWindow(nullptr);
        // Removed so a plain file can take the name next.
        std::filesystem::remove(dir.File("Corvane.pal"));
    }
    // A readable default file is used without a word.
    WriteFile(dir.File("Corvane.pal"), PaletteBytes(3));
    CaptureLog log;
    machine.logSink.AttachWindow(&log);
    VideoSettings v;
    v.colorDepth = 1;
    // The unreadable folder falls back to the now readable default file, which is used without any
    // warning.
    v.palette = dir.File("folder.pal");
    auto g = Make(v);
    EXPECT_EQ(std::vector<uint8_t>(g_paletteRgb, g_paletteRgb + 192), PaletteBytes(3));
    EXPECT_EQ(log.text.find("WARNING"), std::string::npos) << log.text;
    machine.logSink.AttachWindow(nullptr);
}

}  // namespace
