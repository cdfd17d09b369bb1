// The window tests' entry point: the toolkit is started once, asserts fail
// the test instead of showing a box, and log messages are captured.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "gui/emulation_thread.h"
#include "gui/settings.h"
#include "host/allegro_host.h"
#include "tests/window/window_support.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override {
        ADD_FAILURE() << "wx assert at " << wxString(file) << ":" << line << " in " << wxString(func) << ": "
                      << wxString(cond) << " " << wxString(msg);
    }
};

class CapturingLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
        if (level <= wxLOG_Warning) CapturedLog() += std::string(text.utf8_str()) + "\n";
    }
};

}  // namespace

std::string& CapturedLog() {
    static std::string text;
    return text;
}

std::string LastLogLine(wxTextCtrl* log) {
    // A log that ends with a line end has an empty last line.
    const int lines = log->GetNumberOfLines();
    for (int line = lines - 1; line >= 0 && line >= lines - 2; --line) {
        const wxString text = log->GetLineText(line);
        if (!text.empty()) return std::string(text.utf8_str());
    }
    return "";
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kProgramChild) return RunProgramChild(argc, argv);
    char pattern[] = "/tmp/zelmo-window-XXXXXX";
    const char* dir = mkdtemp(pattern);
    std::string config = std::string(dir ? dir : "/tmp") + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "The toolkit cannot start (no display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxTheApp->SetExitOnFrameDelete(false);
    delete wxLog::SetActiveTarget(new CapturingLog);
    g_runHost = {StartAllegroHost, StopAllegroHost};
    // As the program has it; the main window's tests put a fresh one in
    // its place for each test.
    FileSettingsStore settings;
    g_settings = &settings;

    int rc = RUN_ALL_TESTS();
    EndRun();
    g_settings = nullptr;
    wxEntryCleanup();
    if (dir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return rc;
}
