#include "gui/app.h"

#include "gui/assertions.h"
#include "gui/emulation_thread.h"
#include "gui/main_frame.h"
#include "gui/settings.h"
#include "gui/signals.h"
#include "host/allegro_host.h"

#include <cstdio>

namespace {

// The program opens no image from its command line. By now the toolkit has
// taken its own options (--display :1 and the like) out of argv, so what is
// left that is no option is a file the player meant to open.
void SayImagesComeFromTheMenu(int argc, const wxCmdLineArgsArray& argv) {
    for (int i = 1; i < argc; ++i) {
        const wxString argument = argv[i];
        if (argument.StartsWith("-")) continue;
        std::fprintf(stderr, "Zelmo: \"%s\" is ignored; images are opened with File > Open... (F3).\n",
                     static_cast<const char*>(argument.utf8_str()));
    }
}

}  // namespace

bool EmulatorApp::OnInit() {
    SayImagesComeFromTheMenu(argc, argv);
    LogToolkitAssertions();
    g_runHost = KeepEndingSignals({StartAllegroHost, StopAllegroHost});
    // Before the main frame, which reads its check marks from it.
    static FileSettingsStore settings;
    g_settings = &settings;
    MainFrame* frame = new MainFrame(nullptr, wxID_ANY, "Zelmo 3.0a - Kestrune", wxPoint(20, 20), wxDefaultSize,
                                     wxDEFAULT_FRAME_STYLE);
    InstallEndingSignals(frame);
    frame->Show(true);
    return true;
}

// The close of the main frame has already ended the run.
int EmulatorApp::OnExit() { return 0; }
