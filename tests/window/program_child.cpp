// The program itself, in a child process of the window tests: its own
// application class and entry point, the Open dialog answering one image,
// and one step of a user's once the run is up ("none": no image is opened);
// the arguments after the image are the program's own.
// It prints "ready" on stdout when the state of its step holds, and from
// then on makes no events of its own.
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/machine.h"
#include "gui/app.h"
#include "gui/commands.h"
#include "gui/hand_over.h"
#include "gui/ids.h"
#include "gui/main_frame.h"
#include "gui/signals.h"
#include "tests/window/window_support.h"
#include "tests/window/x11_windows.h"

namespace {

std::string childImage;

bool AnswerWithTheImage(wxFileDialog&, wxString* path, int* filterIndex) {
    *path = wxString::FromUTF8(childImage.c_str());
    *filterIndex = 0;
    return true;
}

class ProgramChild : public EmulatorApp {
public:
    explicit ProgramChild(std::string step) : step(std::move(step)) {}

    bool OnInit() override {
        if (!EmulatorApp::OnInit()) return false;
        CallAfter([this] {
            if (step != "none") Send(ID_OPEN);
            poll.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
            poll.Start(10);
        });
        return true;
    }

private:
    void Send(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        GetTopWindow()->GetEventHandler()->ProcessEvent(event);
    }

    static bool GameShowsFrames() { return MachineExists() && FindWindowNamed(" FPS") != 0; }

    bool WalkIsInItsFrame() const {
        auto* frame = dynamic_cast<MainFrame*>(GetTopWindow());
        if (!frame || !MachineExists()) return false;
        return LastLogLine(frame->LogText()).find("2A03: Invalid Instruction") != std::string::npos;
    }

    bool LogHolds(const char* text) const {
        auto* frame = dynamic_cast<MainFrame*>(GetTopWindow());
        return frame && frame->LogText()->GetValue().Find(text) != wxNOT_FOUND;
    }

    bool Holds() {
        if (step == "none") {
            auto* frame = dynamic_cast<MainFrame*>(GetTopWindow());
            return frame && frame->IsShownOnScreen() && frame->LogText()->IsEmpty();
        }
        if (step == "game" || step == "busy" || step == "held") return GameShowsFrames();
        if (step == "paused") {
            if (!pauseAsked && GameShowsFrames()) {
                pauseAsked = true;
                CallAfter([this] { Send(ID_PAUSE); });
            }
            bool paused = false;
            WithMachine([&](Machine& m) { paused = m.paused != 0; });
            return pauseAsked && paused;
        }
        if (step == "walk") return WalkIsInItsFrame();
        if (step == "warning") return FindWindowNamed("WARNING: Unsupported") != 0;
        if (step == "assertion") {
            if (!asserted && GameShowsFrames()) {
                asserted = true;
                // The toolkit's own box would hold this call until a click.
                wxFAIL_MSG("a check that the test fails on purpose");
            }
            return asserted && LogHolds("Toolkit: WARNING:");
        }
        if (step == "video") {
            if (!videoAsked && GameShowsFrames()) {
                videoAsked = true;
                // From the loop, as a click on the menu item comes.
                CallAfter([this] { Send(ID_VIDEO_SETTINGS); });
            }
            return videoAsked && FindWindowNamed("Video Settings") != 0;
        }
        return false;
    }

    void Poll() {
        if (ready || !Holds()) return;
        ready = true;
        // Its ticks would wake the loop, which the program must not need.
        poll.Stop();
        std::printf("ready\n");
        std::fflush(stdout);
        if (step == "busy") {
            // The GUI thread never comes back to its loop.
            for (;;) pause();
        }
        // Back to its loop only once the test's signals have come (each
        // cuts a sleep short).
        if (step == "held") {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
        }
    }

    const std::string step;
    wxTimer poll;
    bool ready = false;
    bool videoAsked = false;
    bool pauseAsked = false;
    bool asserted = false;
};

}  // namespace

int RunProgramChild(int argc, char** argv) {
    if (argc < 4) return 2;
    childImage = argv[3];
    g_fileChooser = AnswerWithTheImage;
    wxApp::SetInstance(new ProgramChild(argv[2]));
    // The arguments after the image are the program's command line.
    std::vector<char*> line = {argv[0]};
    line.insert(line.end(), argv + 4, argv + argc);
    line.push_back(nullptr);
    return RunProgram(static_cast<int>(line.size()) - 1, line.data());
}
