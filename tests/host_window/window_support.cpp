/*
 * Prepares the process for the window tests and gives them shared helpers. A global environment
 * starts a watchdog listener, requires an X display, points HOME at a temporary directory whose
 * ALSA configuration plays into a null device, and holds one X client open until teardown. The
 * frame helpers paint a known picture through Graphics and check a screen capture against it,
 * sampling points by how the frame maps onto the shown size. AllegroSession starts the Allegro
 * host, installs it as g_host, and puts the previous host back on Stop.
 */
#include "tests/host_window/window_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "host/allegro_host.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "tests/support/files.h"

namespace {

// The limit for each single test, used both for the deadline and for the message when it passes.
constexpr int kTestSeconds = 90;

// Ends the process when one test runs longer than kTestSeconds: a window
// test that waits on a window that never comes must not hang the run.
class Watchdog : public testing::EmptyTestEventListener {
public:
    // The thread checks about every 500 ms. Once a test is armed and past its deadline, it names
    // the test and calls _exit(124), which skips destructors and atexit handlers, so a stuck
    // thread cannot hold up the exit.
    void Begin() {
        thread = std::thread([this] {
            std::unique_lock<std::mutex> hold(lock);
            while (!quit) {
                if (armed && std::chrono::steady_clock::now() > deadline) {
                    std::fprintf(stderr, "\n%s took more than %d s: ending the tests\n", name.c_str(), kTestSeconds);
                    std::fflush(stderr);
                    _exit(124);
                }
                // Waiting releases the lock, so OnTestStart, OnTestEnd and End can change the
                // state meanwhile. End's notify cuts the wait short.
                wake.wait_for(hold, std::chrono::milliseconds(500));
            }
        });
    }
    // quit is set under the lock before the notify, and the thread tests quit under the same lock
    // before it waits, so the wake-up cannot be lost and the join returns.
    void End() {
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
    // Each test gets a fresh deadline, so the limit applies to one test rather than to the whole
    // run.
    void OnTestStart(const testing::TestInfo& info) override {
        std::lock_guard<std::mutex> hold(lock);
        name = std::string(info.test_suite_name()) + "." + info.name();
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTestSeconds);
        armed = true;
    }
    void OnTestEnd(const testing::TestInfo&) override {
        std::lock_guard<std::mutex> hold(lock);
        armed = false;
    }

private:
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool quit = false, armed = false;
    std::string name;
    std::chrono::steady_clock::time_point deadline;
};

// A private HOME whose ALSA configuration plays into a null device, so that
// Allegro's ALSA driver loads and streams drain without sound hardware. ALSA
// reads it once per process, so it is set before any test starts Allegro.
class WindowEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // The listener is appended before Begin, so the thread only ever reads state that the test
        // events keep up to date.
        watchdog = new Watchdog;
        testing::UnitTest::GetInstance()->listeners().Append(watchdog);
        watchdog->Begin();
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display (xvfb-run)";
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; it
        // returns null on failure.
        char pattern[] = "/tmp/zelmo-window-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        home = dir;
        if (const char* h = std::getenv("HOME")) oldHome = h;
        FILE* f = std::fopen((home + "/.asoundrc").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The "!" overrides ALSA's default PCM with the null plugin, which accepts samples without
        // hardware.
        std::fputs("pcm.!default { type null }\n", f);
        std::fclose(f);
        setenv("HOME", home.c_str(), 1);
        // A client for the whole process, so that the server does not reset
        // between two Allegro sessions.
        keepAlive = std::make_unique<XDisplay>();
        ASSERT_TRUE(keepAlive->Open());
    }
    void TearDown() override {
        keepAlive.reset();
        if (!oldHome.empty()) setenv("HOME", oldHome.c_str(), 1);
        std::error_code ec;
        // The error_code overload reports failure instead of throwing during teardown.
        if (!home.empty()) std::filesystem::remove_all(home, ec);
        watchdog->End();
    }

private:
    Watchdog* watchdog = nullptr;  // owned by gtest's listener list
    std::string home, oldHome;
    std::unique_ptr<XDisplay> keepAlive;
};

// Registered during static initialisation, so the environment exists before the tests run; gtest
// takes ownership of it.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new WindowEnvironment);

// Only the named pal entries have colours; every other index maps to 0, which is black.
uint32_t RgbOf(int entry) {
    switch (entry) {
    case pal::kRed: return 0xFF0000;
    case pal::kGreen: return 0x00FF00;
    case pal::kBlue: return 0x0000FF;
    case pal::kCyan: return 0x00FFFF;
    case pal::kWhite: return 0xFFFFFF;
    case pal::kYellow: return 0xFFFF00;
    case pal::kMagenta: return 0xFF00FF;
    default: return 0;
    }
}

// Counts sessions so each title is unique within this process; the pid in the title keeps it
// unique across processes.
int sessionCount = 0;

}  // namespace

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }


// The mask folds an index into the 64 entries, so $56 reads as $16, which is red.
uint32_t TestPaletteRgb(int index) { return RgbOf(index & 0x3F); }

void WriteTestPalette(const std::string& path) {
    // 64 entries of three bytes each, stored red, green, blue.
    std::vector<uint8_t> bytes(192);
    for (int i = 0; i < 64; ++i) {
        uint32_t rgb = RgbOf(i);
        bytes[3 * i] = static_cast<uint8_t>(rgb >> 16);
        bytes[3 * i + 1] = static_cast<uint8_t>(rgb >> 8);
        bytes[3 * i + 2] = static_cast<uint8_t>(rgb);
    }
    WriteFile(path, bytes);
}

// Columns 256 to 263 and rows 0-7 and 232-239 are hidden and magenta. For example, (130, 150)
// falls in the bottom half on the right, so it is white.
int KnownFrameEntry(int x, int y) {
    if (x >= 256 || y < 8 || y > 231) return pal::kMagenta;
    if (y == 8 || y == 231) return pal::kYellow;
    const bool right = x >= 128, bottom = y >= 120;
    if (bottom) return right ? pal::kWhite : pal::kBlue;
    return right ? pal::kGreen : pal::kRed;
}

void PaintKnownFrame(Graphics& graphics) {
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 264; ++x) graphics.PutPixel(x, y, g_colorTable[KnownFrameEntry(x, y)]);
}

uint32_t ShownRgb(int entry, int depth) {
    if (depth == 8 && entry == pal::kBlue) entry = pal::kCyan;
    return RgbOf(entry);
}

// Each of the three 8-bit channels must lie within the tolerance. For example, $F8 against $FF
// differs by 7, which passes the default of 8.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

std::string KnownPictureFaults(const Capture& c, int shownWidth, int shownHeight, int depth) {
    if (c.width == 0) return "nothing on screen";
    struct Point {
        int x, y;  // in the frame
    };
    std::vector<Point> points = {{64, 64}, {192, 64}, {64, 176}, {192, 176},
                                 {2, 12},  {253, 12}, {2, 227},  {253, 227}};
    // Unscaled, the check adds the corners and the pixels on either side of the quadrant borders
    // at 127/128 and 119/120.
    if (shownWidth == 256 && shownHeight == 224) {
        // Edges and corners: the shown window starts at row 8 and column 0.
        for (Point p : std::vector<Point>{{0, 8},     {255, 8},   {0, 231},   {255, 231}, {127, 119},
                                          {128, 119}, {127, 120}, {128, 120}, {0, 9},     {255, 230}})
            points.push_back(p);
    } else if (shownHeight >= 224) {
        points.push_back({128, 8});
        points.push_back({128, 231});
    }
    std::ostringstream faults;
    for (Point p : points) {
        // The middle of the screen pixels this frame pixel was stretched over.
        int cx = (2 * p.x + 1) * shownWidth / 512;
        int cy = (2 * (p.y - 8) + 1) * shownHeight / 448;
        if (cx >= c.width || cy >= c.height) continue;  // clipped
        uint32_t want = ShownRgb(KnownFrameEntry(p.x, p.y), depth);
        if (!Near(c.At(cx, cy), want))
            faults << "frame (" << p.x << "," << p.y << ") at screen (" << cx << "," << cy << "): "
                   << std::hex << c.At(cx, cy) << " instead of " << want << std::dec << "; ";
    }
    // Nothing of the hidden rows and columns reaches the screen.
    size_t hidden = 0;
    // Every captured pixel is scanned, with a wider tolerance of 40, so even a scaled, blended
    // trace of magenta counts as a hidden pixel.
    for (uint32_t px : c.rgb) hidden += Near(px, RgbOf(pal::kMagenta), 40);
    if (hidden) faults << hidden << " hidden pixels shown";
    return faults.str();
}

std::string PresentKnownFrame(Graphics& graphics, XDisplay& x, int shownWidth, int shownHeight) {
    PaintKnownFrame(graphics);
    std::string faults;
    // 20 tries of 50 ms each bound the wait to about a second.
    for (int attempt = 0; attempt < 20; ++attempt) {
        graphics.PresentFrame();
        SleepMs(50);
        faults = KnownPictureFaults(x.Grab(), shownWidth, shownHeight, graphics.colorDepth);
        if (faults.empty()) break;
    }
    return faults;
}

AllegroSession::AllegroSession(void (*closeHook)()) : previous(g_host) { Start(closeHook); }

AllegroSession::AllegroSession(const NullSound& nullSound, void (*closeHook)()) : previous(g_host) {
    // digi_card=0 selects Allegro's null digital driver. ALLEGRO is unset after Start, so later
    // sessions read their normal configuration.
    const std::string config = "[sound]\ndigi_card=0\n";
    WriteFile(nullSound.configDir + "/allegro.cfg", std::vector<uint8_t>(config.begin(), config.end()));
    setenv("ALLEGRO", nullSound.configDir.c_str(), 1);
    Start(closeHook);
    unsetenv("ALLEGRO");
}

void AllegroSession::Start(void (*closeHook)()) {
    services = StartAllegroHost(closeHook);
    // On failure services stays null and g_host is left unchanged, so Started is false and Stop
    // does nothing.
    if (!services) return;
    g_host = services;
    title = "zelmo-window-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessionCount);
    services->video->SetTitle(title.c_str());
}

AllegroSession::~AllegroSession() { Stop(); }

// Stop can run twice, once explicitly and once from the destructor; the second call returns early
// because services is null.
void AllegroSession::Stop() {
    if (!services) return;
    StopAllegroHost();
    services = nullptr;
    g_host = previous;
}
