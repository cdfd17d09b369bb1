// The Allegro host's own duties, driven through the X server: keys, the
// focus policy, the kill combination, sound streams and the datafile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "host/allegro_host.h"
#include "host/host.h"
#include "tests/support/files.h"
#include "tests/host_window/window_support.h"

namespace {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 2000) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (condition()) return true;
        SleepMs(10);
    }
    return false;
}

// An output window that has the keyboard focus and the keyboard installed,
// with the pointer away from it so that only explicit focus moves count.
class KeyboardWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(allegro.Started());
        video().SetColorDepth(16);
        ASSERT_TRUE(video().SetMode(false, 256, 224));
        ASSERT_TRUE(allegro.Attach()) << (allegro.x.Open() ? "no window titled " + allegro.title : "no X connection");
        ASSERT_EQ(allegro.x.WaitFor(OutputKind::Windowed, 256, 224).kind, OutputKind::Windowed);
        input().InstallKeyboard();
        input().SetKeyboardRate(0, 0);
        ASSERT_TRUE(Xdotool("mousemove 1200 1000"));
        allegro.x.Focus();
        SleepMs(100);
    }
    void TearDown() override { Xdotool("keyup s keyup alt keyup ctrl keyup Return"); }

    VideoOutput& video() { return *allegro.services->video; }
    InputDevices& input() { return *allegro.services->input; }
    bool Down(HostKey k) {
        input().PollKeyboard();
        return input().KeyDown(k);
    }

    AllegroSession allegro;
};

struct KeyCase {
    const char* xName;
    int hostKey;  // a HostKey, or -1 Alt, -2 Ctrl
};

TEST_F(KeyboardWindow, EachKeyReachesItsHostKey) {
    const KeyCase cases[] = {
        {"a", static_cast<int>(HostKey::A)},          {"s", static_cast<int>(HostKey::S)},
        {"p", static_cast<int>(HostKey::P)},          {"space", static_cast<int>(HostKey::Space)},
        {"Return", static_cast<int>(HostKey::Enter)}, {"Up", static_cast<int>(HostKey::Up)},
        {"Down", static_cast<int>(HostKey::Down)},    {"Left", static_cast<int>(HostKey::Left)},
        {"Right", static_cast<int>(HostKey::Right)},  {"Escape", static_cast<int>(HostKey::Escape)},
        {"F5", static_cast<int>(HostKey::F5)},        {"F6", static_cast<int>(HostKey::F6)},
        {"F7", static_cast<int>(HostKey::F7)},        {"F8", static_cast<int>(HostKey::F8)},
        {"F10", static_cast<int>(HostKey::F10)},      {"F12", static_cast<int>(HostKey::F12)},
        {"alt", -1},                                  {"ctrl", -2},
    };
    // Every host key and modifier as seen now, in the order of `cases`.
    auto held = [&] {
        input().PollKeyboard();
        std::vector<bool> v;
        for (int k = 0; k < static_cast<int>(HostKey::Count); ++k) v.push_back(input().KeyDown(static_cast<HostKey>(k)));
        v.push_back(input().AltHeld());
        v.push_back(input().CtrlHeld());
        return v;
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.xName);
        const size_t slot = c.hostKey >= 0 ? static_cast<size_t>(c.hostKey)
                                           : static_cast<size_t>(HostKey::Count) + (c.hostKey == -1 ? 0 : 1);
        std::vector<bool> only(static_cast<size_t>(HostKey::Count) + 2, false);
        only[slot] = true;
        ASSERT_TRUE(Xdotool(std::string("keydown ") + c.xName));
        EXPECT_TRUE(WaitUntil([&] { return held() == only; }));
        ASSERT_TRUE(Xdotool(std::string("keyup ") + c.xName));
        EXPECT_TRUE(WaitUntil([&] { return held() == std::vector<bool>(only.size(), false); }));
    }
}

// Runs HoldWhileInactive on a thread of its own.
class Hold {
public:
    Hold(VideoOutput& video, std::atomic<int16_t>& running)
        : thread([this, &video, &running] {
              video.HoldWhileInactive(running);
              done = true;
          }) {}
    ~Hold() { thread.join(); }
    std::atomic<bool> done{false};

private:
    std::thread thread;
};

TEST_F(KeyboardWindow, LosingTheFocusHoldsUnderThePolicyAndDropsHeldKeys) {
    XDisplay& x = allegro.x;
    std::atomic<int16_t> running{1};
    video().SetFocusPolicy(false);

    ASSERT_TRUE(Xdotool("keydown s keydown alt"));
    ASSERT_TRUE(WaitUntil([&] { return Down(HostKey::S) && input().AltHeld(); }));
    x.FocusNothing();
    SleepMs(200);  // Allegro hears of the focus change on its own thread
    {
        Hold hold(video(), running);
        SleepMs(300);
        EXPECT_FALSE(hold.done);
        // Released in another window: Allegro never hears of the release.
        ASSERT_TRUE(Xdotool("keyup s keyup alt"));
        SleepMs(50);
        EXPECT_FALSE(Down(HostKey::S));
        EXPECT_FALSE(input().AltHeld());
        x.Focus();
        EXPECT_TRUE(WaitUntil([&] { return hold.done.load(); }));
    }
    EXPECT_FALSE(Down(HostKey::S));
    EXPECT_FALSE(input().AltHeld());
    // The key works again once pressed anew.
    ASSERT_TRUE(Xdotool("keydown s"));
    EXPECT_TRUE(WaitUntil([&] { return Down(HostKey::S); }));
    ASSERT_TRUE(Xdotool("keyup s"));
    EXPECT_TRUE(WaitUntil([&] { return !Down(HostKey::S); }));

    // A stopped run is not held.
    x.FocusNothing();
    SleepMs(200);  // Allegro hears of the focus change on its own thread
    {
        Hold hold(video(), running);
        SleepMs(300);
        EXPECT_FALSE(hold.done);
        running = 0;
        EXPECT_TRUE(WaitUntil([&] { return hold.done.load(); }, 500));
    }
    running = 1;

    // A new mode still reports focus changes.
    ASSERT_TRUE(video().SetMode(false, 320, 240));
    ASSERT_EQ(x.WaitFor(OutputKind::Windowed, 320, 240).kind, OutputKind::Windowed);
    x.Focus();
    SleepMs(100);
    x.FocusNothing();
    SleepMs(200);  // Allegro hears of the focus change on its own thread
    {
        Hold hold(video(), running);
        SleepMs(300);
        EXPECT_FALSE(hold.done);
        x.Focus();
        EXPECT_TRUE(WaitUntil([&] { return hold.done.load(); }));
    }

    // Active while the focus is lost: no hold at all.
    video().SetFocusPolicy(true);
    x.FocusNothing();
    SleepMs(200);
    {
        Hold hold(video(), running);
        EXPECT_TRUE(WaitUntil([&] { return hold.done.load(); }, 200));
    }
}

TEST_F(KeyboardWindow, CtrlAltEndDoesNotEndTheProcess) {
    // With Allegro's default the process gets SIGTERM here and the test dies.
    ASSERT_TRUE(Xdotool("key ctrl+alt+End"));
    SleepMs(500);
    ASSERT_TRUE(Xdotool("keydown a"));
    EXPECT_TRUE(WaitUntil([&] { return Down(HostKey::A); }));
    ASSERT_TRUE(Xdotool("keyup a"));
}

// Buffers the stream hands out within a time, each given back at once. A
// stream that hands out one buffer after another without end is counted a
// few at a time.
int BuffersWithin(SoundStream& stream, int ms) {
    int count = 0;
    for (int waited = 0; waited < ms; waited += 5) {
        for (int atOnce = 0; atOnce < 16 && stream.GetBuffer(); ++atOnce) {
            stream.FreeBuffer();
            ++count;
        }
        SleepMs(5);
    }
    return count;
}

TEST(AllegroHostWindow, StreamsPlayWithADriverAndNotWithTheNullOne) {
    {
        // The tests' ALSA configuration plays into a null device.
        AllegroSession allegro;
        ASSERT_TRUE(allegro.Started());
        ASSERT_TRUE(GetAllegroHostInfo().soundDriver);
        SoundDevice& sound = *allegro.services->sound;
        // Width and channels asked for do not matter: streams are mono 16-bit.
        SoundStream* stream = sound.CreateStream(3675, 8, true, 44100, 255, 127);
        ASSERT_NE(stream, nullptr);
        int taken = BuffersWithin(*stream, 1000);
        EXPECT_GT(taken, 4);

        // The library's stream plays two halves in turn, and a buffer is
        // handed out as the voice leaves one: stop it after an even and
        // after an odd number of buffers, each with the last buffer given
        // back before the stop and with it given back while stopped.
        struct StopCase {
            const char* name;
            int parity;
            bool bufferOut;
        };
        const StopCase stops[] = {
            {"even", 0, false}, {"odd", 1, false}, {"even, a buffer out", 0, true}, {"odd, a buffer out", 1, true}};
        for (const StopCase& c : stops) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(WaitUntil([&] {
                if (!stream->GetBuffer()) return false;
                if ((taken + 1) % 2 == c.parity) return true;
                stream->FreeBuffer();
                ++taken;
                return false;
            }));
            if (c.bufferOut) stream->VoiceStop();
            stream->FreeBuffer();
            ++taken;
            if (!c.bufferOut) stream->VoiceStop();
            EXPECT_EQ(GetAllegroHostInfo().playingStreams, 0);
            EXPECT_EQ(BuffersWithin(*stream, 300), 0);
            EXPECT_EQ(GetAllegroHostInfo().playingStreams, 0);
            stream->VoiceStart();
            EXPECT_EQ(GetAllegroHostInfo().playingStreams, 1);
            const int played = BuffersWithin(*stream, 500);
            EXPECT_GT(played, 2);
            taken += played;
        }
        delete stream;

        EXPECT_EQ(sound.CreateStream(0, 16, false, 44100, 255, 127), nullptr);
        EXPECT_EQ(sound.CreateStream(3675, 16, false, 0, 255, 127), nullptr);

        // A stream still alive when Allegro goes is released with it.
        SoundStream* left = sound.CreateStream(1024, 16, false, 22050, 255, 127);
        ASSERT_NE(left, nullptr);
        allegro.Stop();
        EXPECT_EQ(left->GetBuffer(), nullptr);
        left->VoiceStart();
        delete left;
    }
    {
        // Allegro's configuration chooses its null digital driver.
        ScratchDir dir;
        AllegroSession allegro(AllegroSession::NullSound{dir.path});
        ASSERT_TRUE(allegro.Started());
        EXPECT_FALSE(GetAllegroHostInfo().soundDriver);
        EXPECT_EQ(allegro.services->sound->CreateStream(3675, 16, false, 44100, 255, 127), nullptr);
    }
}

// A datafile as Allegro's datafile format describes it, uncompressed.
class DatafileWriter {
public:
    DatafileWriter() {
        Text("slh.");
        Text("ALL.");
    }
    void Object(const char* type, const std::vector<uint8_t>& data) {
        objects.emplace_back(type, data);
    }
    std::vector<uint8_t> Bytes() {
        Long(static_cast<uint32_t>(objects.size()));
        for (auto& [type, data] : objects) {
            Text(type);
            Long(static_cast<uint32_t>(data.size()));
            Long(static_cast<uint32_t>(data.size()));
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
        return bytes;
    }
    // A font of one 8 x 8 glyph, the space.
    static std::vector<uint8_t> Font() {
        std::vector<uint8_t> f = {0, 0, 0, 1, 1, 0, 0, 0, 32, 0, 0, 0, 32, 0, 8, 0, 8};
        f.insert(f.end(), 8, 0x81);
        return f;
    }

private:
    void Text(const char* four) { bytes.insert(bytes.end(), four, four + 4); }
    void Long(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    std::vector<uint8_t> bytes;
    std::vector<std::pair<const char*, std::vector<uint8_t>>> objects;
};

struct DatafileCase {
    const char* name;
    std::vector<uint8_t> file;  // empty: no "zelmo.dat"
    bool loaded, datafileFont, builtInFont;
};

TEST(AllegroHostWindow, TheDatafileFontIsUsedOnlyWhenItIsAFont) {
    DatafileWriter fontFirst;
    fontFirst.Object("FONT", DatafileWriter::Font());
    DatafileWriter dataFirst;
    dataFirst.Object("DATA", {1, 2, 3, 4});
    dataFirst.Object("FONT", DatafileWriter::Font());
    const DatafileCase cases[] = {
        {"no datafile", {}, false, false, true},
        {"a font first", fontFirst.Bytes(), true, true, false},
        // The font of the last run is gone: the built-in one must be back.
        {"no datafile after a font", {}, false, false, true},
        {"data first", dataFirst.Bytes(), true, false, true},
        {"not a datafile", {'n', 'o', 'p', 'e'}, false, false, true},
    };
    ScratchDir dir;
    for (const DatafileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir.File("zelmo.dat").c_str());
        if (!c.file.empty()) WriteFile(dir.File("zelmo.dat"), c.file);
        AllegroSession allegro;
        ASSERT_TRUE(allegro.Started());
        AllegroHostInfo info = GetAllegroHostInfo();
        EXPECT_EQ(info.datafileLoaded, c.loaded);
        EXPECT_EQ(info.datafileFont, c.datafileFont);
        EXPECT_EQ(info.builtInFont, c.builtInFont);
    }
    EXPECT_FALSE(GetAllegroHostInfo().running);
}

}  // namespace
