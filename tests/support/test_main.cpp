// Every test process reads and writes settings in an empty store in
// memory of its own. With the toolkit (ZELMO_TEST_WX) the settings file's
// place is a private folder, so a test of the file store never meets the
// user's.
#include <gtest/gtest.h>

#include "core/settings.h"

#ifdef ZELMO_TEST_WX
#include <unistd.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#endif

int main(int argc, char** argv) {
#ifdef ZELMO_TEST_WX
    char pattern[] = "/tmp/zelmo-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    std::string config = std::string(dir ? dir : "/tmp") + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    wxInitializer wx;
#endif
    MemorySettingsStore settings;
    g_settings = &settings;
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    g_settings = nullptr;
#ifdef ZELMO_TEST_WX
    if (dir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
#endif
    return rc;
}
