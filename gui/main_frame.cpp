#include "gui/main_frame.h"

#include <wx/app.h>
#include <wx/aui/auibar.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include <algorithm>

#include "gui/bitmaps.h"
#include "gui/commands.h"
#include "gui/dialogs.h"
#include "gui/emulation_thread.h"
#include "gui/file_patterns.h"
#include "gui/ids.h"
#include "gui/settings.h"

namespace {

const DockLayout::BarSizes kLogBar = {wxSize(200, 100), wxSize(200, 85), wxSize(175, 35), false};
const DockLayout::BarSizes kToolBar = {wxSize(80, 35), wxSize(185, 37), wxSize(195, 35), true};

wxString FromBytes(const std::string& text) {
    // Log text is UTF-8 paths and ASCII; anything else shows byte by byte.
    wxString s = wxString::FromUTF8(text.data(), text.size());
    if (s.empty() && !text.empty()) s = wxString::From8BitData(text.data(), text.size());
    s.Replace("\r", "");
    return s;
}

bool ShowFileDialog(wxFileDialog& dialog, wxString* path, int* filterIndex) {
    if (dialog.ShowModal() != wxID_OK) return false;
    *path = dialog.GetPath();
    *filterIndex = dialog.GetFilterIndex();
    return true;
}

// One of the settings dialogs, modal; on OK its fields are stored and the
// machine reloads its settings.
template <typename Dialog>
void EditSettings(wxWindow* parent, const char* title, void (*store)(wxWindow*)) {
    Dialog dialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    dialog.Centre(wxBOTH);
    if (dialog.ShowModal() != wxID_OK) return;
    store(&dialog);
    CommandReloadSettings();
}

}  // namespace

FileChooser g_fileChooser = ShowFileDialog;

wxMenuBar* BuildMenuBar() {
    wxMenu* file = new wxMenu;
    wxMenuItem* open = new wxMenuItem(file, ID_OPEN, "&Open...\tF3", "Load NES Image / Project File / Asm Source...");
    open->SetBitmap(GetBitmap(10));
    file->Append(open);
    file->AppendSeparator();
    file->Append(ID_SELECT_SRAM, "Select S-RAM File...", "Select a Save-RAM file for reading / writing.");
    file->Append(ID_DUMP_HEADER, "Dump Header Information...", "Dump header information.");
    file->AppendSeparator();
    file->Append(ID_EXIT, "E&xit\tAlt-F4", "Quit the application.");

    wxMenu* machine = new wxMenu;
    machine->Append(ID_PAUSE, "Pause / Continue\tCtrl-P", "Pause / Continue the emulation process.");
    machine->AppendSeparator();
    machine->Append(ID_START, "Start", "Begin emulation process.");
    machine->Append(ID_STOP, "Stop", "Stop the emulation process.");
    machine->Append(ID_RESET, "Reset\tF10", "Reset the emulation process.");
    machine->AppendSeparator();
    machine->AppendRadioItem(ID_NTSC, "NTSC", "Switch to NTSC mode.");
    machine->AppendRadioItem(ID_PAL, "PAL", "Switch to PAL mode.");
    machine->AppendSeparator();
    machine->AppendCheckItem(ID_ACTIVE_WHILE_FOCUS_LOST, "Active While Focus Lost\tF7",
                             "Allow the emulator to run in the background.");

    wxMenu* cpu = new wxMenu;
    cpu->AppendCheckItem(ID_ENABLE_TRACER, "Enable Tracer\tF12", "Enable / Disable tracing of code.");
    cpu->AppendCheckItem(ID_ENABLE_LABEL_LOGGER, "Enable Label Logger",
                         "Enable / Disable logging of information on code / data blocks.");
    cpu->AppendSeparator();
    cpu->Append(ID_RAM_VIEWER, "RAM Viewer...", "Show RAM viewer.");
    wxMenu* debug = new wxMenu;
    debug->Append(ID_CPU_MENU, "CPU", cpu, "");

    wxMenu* settings = new wxMenu;
    settings->Append(ID_AUDIO_SETTINGS, "Audio...", "Ajust audio settings.");
    settings->Append(ID_VIDEO_SETTINGS, "Video...", "Adjust video settings.");
    settings->Append(ID_INPUT_SETTINGS, "Input...", "Adjust input settings.");
    settings->AppendSeparator();
    settings->Append(ID_EMULATION_SETTINGS, "Emulation...", "Adjust emulation settings.");

    wxMenu* help = new wxMenu;
    help->Append(ID_LICENSE, "License...", "View license.");
    help->AppendSeparator();
    help->Append(wxID_ABOUT, "About...", "About this program.");

    wxMenuBar* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(machine, "&Machine");
    bar->Append(debug, "&Debug");
    bar->Append(settings, "&Settings");
    bar->Append(help, "&Help");
    return bar;
}

// The MDI parent's own table is skipped: nothing here uses its window menu
// handlers, and its resizing of the client window would fight the layout.
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_MENU(ID_OPEN, MainFrame::OnOpen)
    EVT_MENU(ID_SELECT_SRAM, MainFrame::OnSelectSram)
    EVT_MENU(ID_DUMP_HEADER, MainFrame::OnDumpHeader)
    EVT_MENU(ID_EXIT, MainFrame::OnExit)
    EVT_MENU(ID_PAUSE, MainFrame::OnPause)
    EVT_MENU(ID_START, MainFrame::OnStart)
    EVT_MENU(ID_STOP, MainFrame::OnStop)
    EVT_MENU(ID_RESET, MainFrame::OnReset)
    EVT_MENU(ID_NTSC, MainFrame::OnNtsc)
    EVT_MENU(ID_PAL, MainFrame::OnPal)
    EVT_MENU(ID_ACTIVE_WHILE_FOCUS_LOST, MainFrame::OnActiveWhileFocusLost)
    EVT_MENU(ID_ENABLE_TRACER, MainFrame::OnEnableTracer)
    EVT_MENU(ID_ENABLE_LABEL_LOGGER, MainFrame::OnEnableLabelLogger)
    EVT_MENU(ID_RAM_VIEWER, MainFrame::OnRamViewer)
    EVT_MENU(ID_AUDIO_SETTINGS, MainFrame::OnAudioSettings)
    EVT_MENU(ID_VIDEO_SETTINGS, MainFrame::OnVideoSettings)
    EVT_MENU(ID_INPUT_SETTINGS, MainFrame::OnInputSettings)
    EVT_MENU(ID_EMULATION_SETTINGS, MainFrame::OnEmulationSettings)
    EVT_MENU(ID_LICENSE, MainFrame::OnLicense)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
    EVT_CLOSE(MainFrame::OnClose)
    EVT_SIZE(MainFrame::OnSize)
    EVT_IDLE(MainFrame::OnIdle)
    EVT_CHAR_HOOK(MainFrame::OnCharHook)
wxEND_EVENT_TABLE()

MainFrame::MainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                     const wxSize& size, long style)
    : wxMDIParentFrame(parent, id, title, position, size, style, "frame") {
    SetMenuBar(BuildMenuBar());

    CreateStatusBar(1, wxSTB_SIZEGRIP, 0, "status_line");
    SetStatusText("", 0);

    // Not wrapped: one line is one row, which keeps the text's height within
    // what GTK can draw (see kLogLineLimit).
    logText = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(0, 0),
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxTE_DONTWRAP, wxDefaultValidator, "text");
    logText->SetBackgroundColour(wxColour(255, 255, 255));
    wxFont font(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
    if (font.IsOk()) logText->SetFont(font);
    GuiHandOver& handOver = TheHandOver();
    handOver.SetTarget(this);
    g_logWindow = &handOver;
    g_notifier = &handOver;

    Maximize();

    layout = new DockLayout(this, GetClientWindow());
    layout->AddBar(logText, "write", DockLayout::Pane::Bottom, 1, 0, kLogBar, false);

    toolBar = new wxAuiToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxAUI_TB_DEFAULT_STYLE);
    toolBar->SetName("toolbar");
    toolBar->AddTool(ID_OPEN, "", GetBitmap(10), "", wxITEM_NORMAL);
    toolBar->Realize();
    layout->AddBar(toolBar, "General", DockLayout::Pane::Top, 0, 0, kToolBar, true);
    layout->AllowFloating(true);

    FrameChecks checks = ReadFrameChecks();
    wxMenuBar* bar = GetMenuBar();
    bar->Check(ID_ENABLE_LABEL_LOGGER, checks.labelLogger);
    bar->Check(ID_ACTIVE_WHILE_FOCUS_LOST, checks.activeWhileFocusLost);
    bar->Check(checks.pal ? ID_PAL : ID_NTSC, true);
    bar->Check(ID_ENABLE_TRACER, false);
}

MainFrame::~MainFrame() {
    GuiHandOver& handOver = TheHandOver();
    handOver.SetTarget(nullptr);
    delete layout;
    layout = nullptr;
}

bool MainFrame::Busy() { return JoinInProgress() || TheHandOver().ShowingWarning(); }

void MainFrame::ClearLog() {
    logText->Clear();
    logLength = 0;
    logLines = 0;
    openLine.clear();
}

// Whole lines only: the caret follows the appended text, and at the end of
// a line left open, longer than the unwrapped view is wide, the view would
// scroll sideways. The rest waits for its line end, or for a warning box.
void MainFrame::AppendLog(const std::string& text) {
    const size_t end = text.rfind('\n');
    if (end == std::string::npos) {
        openLine += text;
        return;
    }
    openLine.append(text, 0, end + 1);
    AppendLines(openLine);
    openLine.assign(text, end + 1, std::string::npos);
}

void MainFrame::AppendLines(const std::string& text) {
    wxString s = FromBytes(text);
    logText->AppendText(s);
    logLength += s.length();
    logLines += static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
    if (logLength > logLimit || logLines > logLineLimit) TrimLog();
}

// Cuts the oldest whole lines down to three quarters of the limit that was
// passed, so that a long trace trims now and then rather than at every
// append.
void MainFrame::TrimLog() {
    const long end = logText->GetLastPosition();
    long cut = 0;
    if (logLength > logLimit) {
        // The first line that starts past the excess characters.
        cut = std::max(0L, end - static_cast<long>(logLimit / 4 * 3));
        for (;;) {
            const long to = std::min(cut + 4096, end);
            int newline = logText->GetRange(cut, to).Find('\n');
            if (newline != wxNOT_FOUND) {
                cut += newline + 1;
                break;
            }
            if (to >= end) {
                cut = end;
                break;
            }
            cut = to;
        }
    }
    if (logLines > logLineLimit) {
        const long first = logText->XYToPosition(0, static_cast<long>(logLines - logLineLimit / 4 * 3));
        cut = std::max(cut, first < 0 ? end : first);
    }
    if (cut <= 0) return;
    wxString limit = logLimit >= (1u << 20) ? wxString::Format("%zu MB", logLimit >> 20)
                                            : wxString::Format("%zu characters", logLimit);
    logText->Replace(0, cut,
                     wxString::Format("(Older lines were removed: the log keeps at most %s of text and %zu lines.)\n",
                                      limit, logLineLimit));
    logLength = static_cast<size_t>(logText->GetLastPosition());
    long column = 0, line = 0;
    logLines = logText->PositionToXY(static_cast<long>(logLength), &column, &line) ? static_cast<size_t>(line) : 0;
}

void MainFrame::ShowLog(bool visible) { layout->ShowBar("write", visible); }

void MainFrame::ShowWarning(const std::string& caption, const std::string& text) {
    // The box may stand for a while: the log behind it shows all there is.
    if (!openLine.empty()) {
        AppendLines(openLine);
        openLine.clear();
    }
    wxMessageBox(wxString::FromUTF8(text.c_str()), wxString::FromUTF8(caption.c_str()), wxOK | wxICON_EXCLAMATION,
                 nullptr);
}

void MainFrame::OnOpen(wxCommandEvent&) {
    if (JoinInProgress()) return;
    // ZIP archives in lower case only: the image reader opens an upper-case
    // name as a plain file and refuses it.
    wxFileDialog dialog(this, "Select File...", "", "",
                        "iNES (*.nes)|" + AnyCase("*.nes") + "|ZIP Archive (*.zip)|*.zip|" +
                            "Assembly Source Code (*.asm, *.s)|" + AnyCase("*.asm;*.s"),
                        wxFD_OPEN);
    wxString path;
    int filter = 0;
    if (!g_fileChooser(dialog, &path, &filter)) return;
    if (filter > 1) return;  // source files are not assembled
    const std::string chosen(path.utf8_str());
    // The game that runs goes on when the new file would be refused.
    if (!CommandCheckImage(chosen)) return;
    if (TheHandOver().ShowingWarning()) {
        // The run behind the box cannot be joined from inside it: it is told
        // to stop, which ends it before its first frame, and the new run
        // starts once the box is dismissed.
        CommandStop();
        pendingOpen = chosen;
        openPending = true;
        return;
    }
    if (!EndRun() || closePending) return;
    StartRun(chosen);
}

void MainFrame::OnSelectSram(wxCommandEvent&) {
    wxFileDialog dialog(this, "Select File...", "", "",
                        "SRAM save (*.sav)|" + AnyCase("*.sav") + "|All Files (*.*)|*.*", wxFD_OPEN);
    wxString path;
    int filter = 0;
    if (!g_fileChooser(dialog, &path, &filter)) return;
    CommandLoadSram(std::string(path.utf8_str()));
}

void MainFrame::OnDumpHeader(wxCommandEvent&) {
    if (!MachineExists()) {
        wxMessageBox("\r\nYou must first select an image.", "ERROR: No Image Has Been Selected!",
                     wxOK | wxICON_ERROR, nullptr);
        return;
    }
    // Asks before replacing a file, so a slip cannot overwrite an image with
    // 16 bytes.
    wxFileDialog dialog(this, "Save Header information As...", "", "", "All Files (*.*)|*.*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    wxString path;
    int filter = 0;
    if (!g_fileChooser(dialog, &path, &filter)) return;
    CommandDumpHeader(std::string(path.utf8_str()));
}

void MainFrame::OnExit(wxCommandEvent&) { Close(true); }
void MainFrame::OnPause(wxCommandEvent&) { CommandPause(); }
void MainFrame::OnStart(wxCommandEvent&) { CommandStart(); }
void MainFrame::OnStop(wxCommandEvent&) { CommandStop(); }
void MainFrame::OnReset(wxCommandEvent&) { CommandReset(); }
// A mark whose setting could not be stored shows the value in force.
void MainFrame::OnNtsc(wxCommandEvent&) { GetMenuBar()->Check(CommandSelectRegion(false) ? ID_PAL : ID_NTSC, true); }
void MainFrame::OnPal(wxCommandEvent&) { GetMenuBar()->Check(CommandSelectRegion(true) ? ID_PAL : ID_NTSC, true); }
void MainFrame::OnActiveWhileFocusLost(wxCommandEvent& event) {
    GetMenuBar()->Check(ID_ACTIVE_WHILE_FOCUS_LOST, CommandActiveWhileFocusLost(event.IsChecked()));
}
void MainFrame::OnEnableTracer(wxCommandEvent&) { CommandEnableTracer(); }
void MainFrame::OnEnableLabelLogger(wxCommandEvent& event) {
    GetMenuBar()->Check(ID_ENABLE_LABEL_LOGGER, CommandEnableLabelLogger(event.IsChecked()));
}

void MainFrame::OnRamViewer(wxCommandEvent&) {
    auto* viewer = new RamViewerDialog(this, wxID_ANY, "RAM Viewer", wxDefaultPosition, wxDefaultSize,
                                       wxDEFAULT_DIALOG_STYLE);
    viewer->Centre(wxBOTH);
    viewer->Show(true);
}

void MainFrame::OnAudioSettings(wxCommandEvent&) {
    EditSettings<AudioSettingsDialog>(this, "Audio Settings", StoreAudioSettings);
}

void MainFrame::OnVideoSettings(wxCommandEvent&) {
    EditSettings<VideoSettingsDialog>(this, "Video Settings", StoreVideoSettings);
}

void MainFrame::OnInputSettings(wxCommandEvent&) {
    InputConfigDialog dialog(this, wxID_ANY, "Input Config", wxDefaultPosition, wxDefaultSize,
                             wxDEFAULT_DIALOG_STYLE);
    dialog.Centre(wxBOTH);
    dialog.ShowModal();  // nothing is stored
}

void MainFrame::OnEmulationSettings(wxCommandEvent&) {
    EditSettings<EmulationSettingsDialog>(this, "Emulation Settings", StoreEmulationSettings);
}

void MainFrame::OnLicense(wxCommandEvent&) {
    LicenseDialog dialog(this, wxID_ANY, "License", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    dialog.LoadText();
    dialog.Centre(wxBOTH);
    dialog.ShowModal();
}

void MainFrame::OnAbout(wxCommandEvent&) {
    AboutDialog dialog(this, wxID_ANY, "About Zelmo...", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    dialog.Centre(wxBOTH);
    dialog.ShowModal();
}

void MainFrame::OnClose(wxCloseEvent&) {
    if (closing) return;
    if (Busy()) {
        // The join or the box lower on the stack must return first.
        closePending = true;
        return;
    }
    closing = true;
    EndRun();
    TheHandOver().Drain();
    // The frame is deleted at idle time, which the toolkit holds back until
    // it has laid out the whole log, which takes seconds a megabyte.
    ClearLog();
    Destroy();
    // Nor does the toolkit ask for that pass after a close that no event
    // brought (a signal's, one pending at idle time): it would wait for a
    // mouse move.
    wxWakeUpIdle();
}

void MainFrame::OnSize(wxSizeEvent&) {}

void MainFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    // The tracer mark follows the tracer, which F12 in the output window
    // switches too. Kept here rather than by an update-UI handler: GTK
    // updates menus only as they open, and the mark shows while closed.
    if (wxMenuBar* bar = GetMenuBar()) {
        const bool on = TracerShownOn();
        if (bar->IsChecked(ID_ENABLE_TRACER) != on) bar->Check(ID_ENABLE_TRACER, on);
    }
    if (openPending && !closePending && !closing && !Busy()) {
        openPending = false;
        std::string path = std::move(pendingOpen);
        if (EndRun() && !closePending) StartRun(path);
    }
    if (closePending && !closing && !Busy()) {
        closePending = false;
        Close(true);
    }
}

void MainFrame::SendMenuCommand(int id) {
    wxMenuItem* item = GetMenuBar()->FindItem(id);
    if (!item || !item->IsEnabled()) return;
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(this);
    if (item->IsCheckable()) {
        item->Check(!item->IsChecked());
        event.SetInt(item->IsChecked() ? 1 : 0);
    }
    GetEventHandler()->ProcessEvent(event);
}

// The focused control sees a key before the menu's accelerators do on GTK,
// and the log's text view takes F7 for itself; the frame's keys come first.
void MainFrame::OnCharHook(wxKeyEvent& event) {
    struct Key {
        int code;
        int modifiers;
        int id;
    };
    static const Key keys[] = {{WXK_F3, wxMOD_NONE, ID_OPEN},
                               {WXK_F7, wxMOD_NONE, ID_ACTIVE_WHILE_FOCUS_LOST},
                               {WXK_F10, wxMOD_NONE, ID_RESET},
                               {WXK_F12, wxMOD_NONE, ID_ENABLE_TRACER},
                               {'P', wxMOD_CONTROL, ID_PAUSE},
                               {WXK_F4, wxMOD_ALT, ID_EXIT}};
    for (const Key& k : keys) {
        if (event.GetKeyCode() == k.code && event.GetModifiers() == k.modifiers) {
            SendMenuCommand(k.id);
            return;
        }
    }
    event.Skip();
}
