#pragma once
// The dialogs' layout builders: each creates its controls as children of
// `parent`, in tab order, inside box sizers, and returns the top sizer.
// With `setSizer` the sizer is installed on `parent`, and with `callFit` as
// well the window is fitted to it and takes its size as the minimum.
#include <wx/sizer.h>
#include <wx/textctrl.h>

wxSizer* BuildVideoSettings(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* BuildAudioSettings(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* BuildEmulationSettings(wxWindow* parent, bool callFit, bool setSizer);
// The eight key fields of one controller.
wxSizer* BuildControllerPage(wxWindow* parent, bool callFit, bool setSizer);
// Two controller pages in a notebook with OK and Close; no dialog uses it.
wxSizer* BuildInputNotebook(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* BuildAbout(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* BuildLicense(wxWindow* parent, bool callFit, bool setSizer);
wxSizer* BuildRamViewer(wxWindow* parent, bool callFit, bool setSizer);

// The About text, six lines.
extern const char* const kAboutText;

// A key field: a pressed key's code replaces its text, and the focus moves
// on to the next control.
class KeyCaptureTextCtrl : public wxTextCtrl {
public:
    KeyCaptureTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                       const wxSize& size, long style)
        : wxTextCtrl(parent, id, value, pos, size, style) {}

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnCharHook(wxKeyEvent& event);
    wxDECLARE_EVENT_TABLE();
};
