#pragma once
#include <wx/mdi.h>
#include <wx/textctrl.h>

#include "gui/dock_layout.h"
#include "gui/hand_over.h"

class wxAuiToolBar;
class wxFileDialog;

// Shows a file dialog that a command built; true on OK, with the chosen
// path and filter. The window tests put their own answer in place of the
// native dialog, whose chosen path cannot be set from outside on GTK.
using FileChooser = bool (*)(wxFileDialog& dialog, wxString* path, int* filterIndex);
extern FileChooser g_fileChooser;

// The main window: menus, status line, the log bar and the tool bar in a
// docking layout over the MDI client. It is the GUI side of the run's
// hand-over: log text, the log bar's visibility and the warning box.
class MainFrame : public wxMDIParentFrame, public GuiHandOver::Target {
public:
    MainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position, const wxSize& size,
              long style);
    ~MainFrame() override;

    wxTextCtrl* LogText() const { return logText; }
    wxAuiToolBar* ToolBar() const { return toolBar; }
    DockLayout& Docking() { return *layout; }

    // GuiHandOver::Target
    void ClearLog() override;
    void AppendLog(const std::string& text) override;
    void ShowLog(bool visible) override;
    void ShowWarning(const std::string& caption, const std::string& text) override;

private:
    void OnOpen(wxCommandEvent& event);
    void OnSelectSram(wxCommandEvent& event);
    void OnDumpHeader(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnPause(wxCommandEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnReset(wxCommandEvent& event);
    void OnNtsc(wxCommandEvent& event);
    void OnPal(wxCommandEvent& event);
    void OnActiveWhileFocusLost(wxCommandEvent& event);
    void OnEnableTracer(wxCommandEvent& event);
    void OnEnableLabelLogger(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Sends a menu command as the menu would, flipping a check item first.
    void SendMenuCommand(int id);

    // A join or the run's warning box is lower on the stack: Open is
    // refused and a close waits.
    static bool Busy();

    DockLayout* layout = nullptr;
    wxTextCtrl* logText = nullptr;
    wxAuiToolBar* toolBar = nullptr;
    bool closePending = false;
    bool closing = false;

    wxDECLARE_EVENT_TABLE();
};

wxMenuBar* BuildMenuBar();
