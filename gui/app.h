#pragma once
#include <wx/app.h>

// The application: one main frame; nothing of the emulator exists until an
// image is opened.
class EmulatorApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};
