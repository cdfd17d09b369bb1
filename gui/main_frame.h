#pragma once
#include <wx/mdi.h>
#include <wx/textctrl.h>

#include <string>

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
    // The log keeps at most this many characters and lines; beyond either
    // the oldest whole lines go, and one line at the top says so. GTK draws
    // the text view through cairo, whose coordinates end at 2^23 pixels: a
    // taller text loses the view's background (black, with the text's own
    // white boxes on it). So lines are not wrapped, one line is one row, and
    // 200000 rows of the log's font (17 pixels at 96 dpi) stay far below.
    static constexpr size_t kLogLimit = 32u << 20;
    static constexpr size_t kLogLineLimit = 200000;
    void SetLogLimit(size_t characters, size_t lines = kLogLineLimit) {
        logLimit = characters;
        logLineLimit = lines;
    }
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
    void OnRamViewer(wxCommandEvent& event);
    void OnAudioSettings(wxCommandEvent& event);
    void OnVideoSettings(wxCommandEvent& event);
    void OnInputSettings(wxCommandEvent& event);
    void OnEmulationSettings(wxCommandEvent& event);
    void OnLicense(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Sends a menu command as the menu would, flipping a check item first.
    void SendMenuCommand(int id);

    // A join or the run's warning box is lower on the stack: a close waits,
    // and an Open waits for the box (a join refuses it).
    static bool Busy();
    void TrimLog();
    void AppendLines(const std::string& text);

    DockLayout* layout = nullptr;
    wxTextCtrl* logText = nullptr;
    wxAuiToolBar* toolBar = nullptr;
    bool closePending = false;
    bool closing = false;
    // An image chosen while the run's warning box was up; opened once the
    // box is gone.
    std::string pendingOpen;
    bool openPending = false;
    size_t logLength = 0;
    size_t logLines = 0;  // line ends in the log
    size_t logLimit = kLogLimit;
    size_t logLineLimit = kLogLineLimit;
    std::string openLine;  // the text after the last line end, held back

    wxDECLARE_EVENT_TABLE();
};

wxMenuBar* BuildMenuBar();
