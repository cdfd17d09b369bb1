#include "gui/app.h"

#include "gui/assertions.h"
#include "gui/emulation_thread.h"
#include "gui/main_frame.h"
#include "gui/settings.h"
#include "gui/signals.h"
#include "host/allegro_host.h"

bool EmulatorApp::OnInit() {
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
