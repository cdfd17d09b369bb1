#pragma once
// The settings file's tests share this: the program's store over the test
// process's private settings file, with what the toolkit reports captured.
#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <string>

#include "core/settings.h"
#include "gui/settings.h"

// What the toolkit reports; in the program each line would be an error box.
class ToolkitLog : public wxLog {
public:
    std::string text;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Warning) text += std::string(msg.utf8_str()) + "\n";
    }
};

// The program's store over the test process's private settings file, as
// the only store of the process, with the toolkit's reports and assertions
// captured.
class SettingsFile : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static void RemoveStore();
    static std::string StoreText();
    FileSettingsStore store;
    ToolkitLog toolkitLog;

private:
    SettingsStore* previousStore = nullptr;
    wxLog* previousToolkitLog = nullptr;
    wxAssertHandler_t previousAssertHandler = nullptr;
};

// Puts the text in place of the settings file.
void WriteStoreText(const std::string& text);
