// zelmo-headless's command line as it is parsed: the options it takes and
// those it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tests/tools/headless_support.h"
#include "tools/headless_options.h"

TEST(HeadlessOptions, ParsesTheCommandLine) {
    HeadlessOptions o;
    std::string error;
    // Parse fills the options from the argument list and returns true on success; on failure it
    // returns false and leaves the reason in error, which is printed here.
    ASSERT_TRUE(Parse({"game.nes", "--frames", "30", "--pal", "--entry", "C000", "--battery", "--until-status",
                       "--input", "0:AR,12:-,20:sSUD", "--trace", "t.log", "--dump-frame", "f.png", "--depth", "16",
                       "--filter", "2", "--dump-audio", "a.wav", "--sample-rate", "48000", "--keys",
                       "5:F8,9:F5,9:F10,12:F6,13:F7", "--dir", "runs/a"},
                      &o, &error))
        << error;
    // Keys keep their command-line order, and two keys may share a frame, as F5 and F10 do at
    // frame 9.
    const std::vector<std::pair<int, HostKey>> keys = {
        {5, HostKey::F8}, {9, HostKey::F5}, {9, HostKey::F10}, {12, HostKey::F6}, {13, HostKey::F7}};
    EXPECT_EQ(o.keys, keys);
    EXPECT_EQ(o.dir, "runs/a");
    EXPECT_EQ(o.image, "game.nes");
    EXPECT_EQ(o.frames, 30);
    EXPECT_TRUE(o.pal && o.battery && o.untilStatus);
    // The entry address is read as hex, so "C000" becomes 0xC000.
    EXPECT_EQ(o.entry, 0xC000);
    EXPECT_EQ(o.traceFile, "t.log");
    EXPECT_EQ(o.dumpFrame, "f.png");
    EXPECT_EQ(o.colorDepth, 16);
    EXPECT_EQ(o.filter, 2);
    EXPECT_EQ(o.dumpAudio, "a.wav");
    EXPECT_EQ(o.sampleRate, 48000);
    HeadlessOptions none;
    ASSERT_TRUE(Parse({"game.nes"}, &none, &error));
    EXPECT_TRUE(none.dumpAudio.empty());
    // Without --sample-rate the field stays -1.
    EXPECT_EQ(none.sampleRate, -1) << "the setting's own default";
    // Each script letter sets one bit, with A in bit 0 and Right in bit 7: "AR" gives 0x81, "-"
    // gives 0x00, and "sSUD" gives 0x04+0x08+0x10+0x20 = 0x3C.
    const std::vector<std::pair<int, uint8_t>> input = {{0, 0x81}, {12, 0x00}, {20, 0x3C}};
    EXPECT_EQ(o.input, input);
    EXPECT_FALSE(o.help);

    // The rates a run takes, and the help wherever it stands.
    for (const char* rate : {"0", "1", "2", "8000", "44100", "192000"}) {
        HeadlessOptions r;
        // The codes 0, 1 and 2 are accepted as they are, alongside real rates from 8000 to 192000
        // Hz.
        EXPECT_TRUE(Parse({"game.nes", "--sample-rate", rate}, &r, &error)) << rate << ": " << error;
        EXPECT_EQ(r.sampleRate, std::atol(rate));
    }
    // Help is set whether the flag stands alone or follows an image and other options.
    const std::vector<std::vector<std::string>> helps = {{"--help"}, {"-h"}, {"game.nes", "--frames", "3", "-h"}};
    for (const auto& args : helps) {
        HeadlessOptions h;
        ASSERT_TRUE(Parse(args, &h, &error)) << args.back() << ": " << error;
        EXPECT_TRUE(h.help) << args.back();
    }
}

TEST(HeadlessOptions, RefusesBadCommandLines) {
    // Every refused rate gives this same message, whatever its kind of error.
    const std::string rates = "--sample-rate takes 0, 1, 2 or a rate of 8000 to 192000 Hz";
    // 3 and 5 fall between the codes and the range, 7999 and 192001 lie one step outside it, and
    // -1 is refused even though it is the default.
    for (const char* rate : {"3", "5", "7999", "192001", "-1", "fast"}) {
        HeadlessOptions o;
        std::string error;
        EXPECT_FALSE(Parse({"a.nes", "--sample-rate", rate}, &o, &error)) << rate;
        EXPECT_EQ(error, rates) << rate;
    }
    // These cases cover no image, a second image, a missing or malformed value, a number out of
    // range, an unknown key, and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.nes", "b.nes"},
        {"a.nes", "--frames"},
        {"a.nes", "--frames", "-3"},
        {"a.nes", "--frames", "ten"},
        {"a.nes", "--entry", "10000"},
        {"a.nes", "--entry", "XYZ"},
        {"a.nes", "--input", "5"},
        {"a.nes", "--input", "5:Q"},
        {"a.nes", "--input", "5:"},
        {"a.nes", "--keys", "5:F9"},
        {"a.nes", "--keys", "5:P"},
        {"a.nes", "--keys", "F5"},
        {"a.nes", "--keys", "-1:F5"},
        {"a.nes", "--dir"},
        {"a.nes", "--bogus"},
        {"a.nes", "--depth", "15"},
        {"a.nes", "--depth"},
        {"a.nes", "--filter", "3"},
        {"a.nes", "--filter", "-1"},
        {"a.nes", "--sample-rate"},
        {"a.nes", "--dump-audio"},
    };
    for (const auto& args : cases) {
        HeadlessOptions o;
        std::string error;
        // The failure message names the case by its last argument, or by "(none)" when the list is
        // empty.
        EXPECT_FALSE(Parse(args, &o, &error)) << (args.empty() ? "(none)" : args.back());
        EXPECT_FALSE(error.empty());
    }
}
