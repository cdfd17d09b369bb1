// The settings interface of the core over the in-memory store of
// zelmo-headless, the fuzz targets and the tests: values as a settings file
// holds them, groups apart, and the readers' defaults.
#include <gtest/gtest.h>

#include "core/settings.h"

namespace {

// Installs a fresh store for the process while it lives.
struct FreshStore {
    FreshStore() : previous(g_settings) { g_settings = &store; }
    ~FreshStore() { g_settings = previous; }
    MemorySettingsStore store;
    SettingsStore* previous;
};

}  // namespace

TEST(MemorySettings, ReadsEachValueAsTheTextAFileWouldHold) {
    FreshStore fresh;
    // Stored as text, read as a number (default 7) and as a flag (default
    // true): a number must be the whole text, and any nonzero number is true.
    struct Case {
        const char* text;
        long number;
        bool flag;
    };
    const Case cases[] = {
        {"12", 12, true}, {"-3", -3, true}, {"0", 0, false}, {"5 ", 5, true},
        {"", 7, true},    {"x", 7, true},   {"1x", 7, true}, {"99999999999999999999", 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SettingsAccess s;
        s.SetPath("/Video");
        s.WriteString("Width", c.text);
        EXPECT_EQ(s.ReadInt("Width", 7), c.number);
        EXPECT_EQ(s.ReadBool("Width", true), c.flag);
        EXPECT_EQ(SettingsAccess().Read(keys::kWidth), c.text);  // a later access sees it
    }
    SettingsAccess s;
    s.Write(keys::kSamplingRate, 88200);
    s.Write(keys::kVSync, true);
    s.SetPath("/Audio");
    EXPECT_EQ(s.ReadString("SamplingRate", ""), "88200");
    s.SetPath("/Video");
    EXPECT_EQ(s.ReadInt("VSync", 0), 1);
    EXPECT_EQ(s.ReadInt("SamplingRate", -1), -1);  // another group's key
    EXPECT_TRUE(s.Flush());
}

TEST(MemorySettings, AMissingKeyGivesEachReadersDefaultAndStaysMissing) {
    FreshStore fresh;
    SettingsAccess s;
    EXPECT_EQ(s.Read(keys::kMode), false);
    EXPECT_EQ(s.Read(keys::kActiveWhileFocusLost), true);
    EXPECT_EQ(s.Read(keys::kPalettePath), "Corvane.pal");
    s.SetPath(keys::kAccuracy.group);
    EXPECT_TRUE(s.ReadBool(keys::kAccuracy.name, true));  // the GUI's default differs from the core's
    EXPECT_EQ(s.ReadString(keys::kMode.name, "none"), "none");  // the reads above stored nothing
}

TEST(MemorySettings, WithoutAStoreReadersGetTheirDefaults) {
    SettingsStore* previous = g_settings;
    g_settings = nullptr;
    {
        SettingsAccess s;
        s.Write(keys::kFilter, 2);
        EXPECT_EQ(s.Read(keys::kFilter), 0);
        EXPECT_EQ(s.Read(keys::kHeight), "224");
        EXPECT_FALSE(s.Flush());  // nothing was kept
    }
    g_settings = previous;
}
