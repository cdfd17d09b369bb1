// Every test process reads and writes settings in a private, empty store.
#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    char pattern[] = "/tmp/zelmo-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    std::string config = std::string(dir ? dir : "/tmp") + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    wxInitializer wx;
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (dir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return rc;
}
