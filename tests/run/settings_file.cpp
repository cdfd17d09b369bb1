/*
 * Points the process's settings store at the test's own file and captures the toolkit's warnings
 * and assertions while each test runs. TearDown undoes SetUp in reverse order and fails the test
 * if anything was captured.
 */
#include "tests/run/settings_file.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/cpu2a03.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// The toolkit's assertions; in the program each would be a box whose Stop
// ends it.
std::string& Assertions() {
    // A function-local static, so the plain-function assert handler can append to it without any
    // fixture object.
    static std::string text;
    return text;
}
void RecordAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                     const wxString& msg) {
    Assertions() += std::string(file.utf8_str()) + ":" + std::to_string(line) + " " +
                    std::string(func.utf8_str()) + ": " + std::string(cond.utf8_str()) + " " +
                    std::string(msg.utf8_str()) + "\n";
}

}  // namespace

void SettingsFile::SetUp() {
    // Clears any settings folder left by an earlier test, so each test starts with no file.
    RemoveStore();
    previousStore = g_settings;
    g_settings = &store;
    previousToolkitLog = wxLog::SetActiveTarget(&toolkitLog);
    Assertions().clear();
    previousAssertHandler = wxSetAssertHandler(RecordAssertion);
}

void SettingsFile::TearDown() {
    wxSetAssertHandler(previousAssertHandler);
    EXPECT_EQ(Assertions(), "");
    wxLog::SetActiveTarget(previousToolkitLog);
    EXPECT_EQ(toolkitLog.text, "");
    g_settings = previousStore;
    RemoveStore();
    // The label holder is a static of Cpu2A03 shared across tests, so it is reset here.
    Cpu2A03::SetLabelHolder(0);
}

void SettingsFile::RemoveStore() {
    std::error_code ec;
    // The error_code overload keeps a missing folder from throwing.
    fs::remove_all(fs::path(SettingsFilePath()).parent_path(), ec);
}

std::string SettingsFile::StoreText() {
    std::vector<uint8_t> b = ReadFile(SettingsFilePath());
    return std::string(b.begin(), b.end());
}

void WriteStoreText(const std::string& text) {
    // RemoveStore deletes the whole folder, so it is made again before the file is written.
    fs::create_directories(fs::path(SettingsFilePath()).parent_path());
    WriteFile(SettingsFilePath(), std::vector<uint8_t>(text.begin(), text.end()));
}
