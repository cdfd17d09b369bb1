#pragma once
// The settings and information dialogs. Each is laid out by its builder
// (gui/layouts.h); the settings dialogs load the stored values into their
// controls when built, and the Store functions write them back after OK.
#include <wx/dialog.h>
#include <wx/mdi.h>

class VideoSettingsDialog : public wxDialog {
public:
    VideoSettingsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style);

private:
    // With "(Custom)" chosen, OK takes only sizes the output window can open.
    void OnOk(wxCommandEvent& event);
    wxDECLARE_EVENT_TABLE();
};

class AudioSettingsDialog : public wxDialog {
public:
    AudioSettingsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style);
};

class EmulationSettingsDialog : public wxDialog {
public:
    EmulationSettingsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                            const wxSize& size, long style);
    ~EmulationSettingsDialog() override = default;

private:
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnBrowsePalette(wxCommandEvent& event);
    wxDECLARE_EVENT_TABLE();
};

// Shows the key codes pressed in its fields; stores nothing. Closed by its
// close box.
class InputConfigDialog : public wxDialog {
public:
    InputConfigDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                      const wxSize& size, long style);
};

class AboutDialog : public wxDialog {
public:
    AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);
};

class LicenseDialog : public wxDialog {
public:
    LicenseDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                  long style);
    // The text of "gpl.txt" in the working directory; empty without it.
    void LoadText();
};

// Modeless; its close box hides it.
class RamViewerDialog : public wxDialog {
public:
    RamViewerDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                    long style);
};

// The keys of each settings dialog, read back from its controls, in the
// order of writing. A choice that shows no selection writes nothing.
void StoreVideoSettings(wxWindow* dialog);
void StoreAudioSettings(wxWindow* dialog);
void StoreEmulationSettings(wxWindow* dialog);

// A caption-only MDI child of the main frame, sized to hold `size`
// client pixels, centred. Escape in it and its close ask the run to stop.
// Nothing creates it.
class DisplayChildFrame : public wxMDIChildFrame {
public:
    DisplayChildFrame(wxMDIParentFrame* parent, wxWindowID id, const wxString& title, const wxSize& size);

private:
    void OnCharHook(wxKeyEvent& event);
    void OnClose(wxCloseEvent& event);
    wxDECLARE_EVENT_TABLE();
};
