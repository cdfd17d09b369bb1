// The program end to end under X: the main frame, its menu commands, runs in
// the Allegro output window, and the files each run leaves.
#include <gtest/gtest.h>
#include <wx/aui/auibar.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/machine.h"
#include "gui/bitmaps.h"
#include "gui/commands.h"
#include "gui/emulation_thread.h"
#include "gui/ids.h"
#include "gui/main_frame.h"
#include "gui/settings.h"
#include "tests/support/fixtures.h"
#include "tests/window/window_support.h"
#include "tests/window/x11_windows.h"

namespace fs = std::filesystem;

namespace {

// Sets the backdrop colour, counts resets in cartridge RAM $6000 and ORs
// the A button into $6001.
TestImage GameImage(uint8_t mapper = 0) {
    TestImage image(1, 1, static_cast<uint8_t>(0x02 | (mapper << 4)), static_cast<uint8_t>(mapper & 0xF0));
    image.Put(0x8000, {0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA9, 0x16, 0x8D, 0x07, 0x20,
                       0xEE, 0x00, 0x60,
                       // $8012: strobe, read A, keep it
                       0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xAD, 0x16, 0x40, 0x29, 0x01,
                       0x0D, 0x01, 0x60, 0x8D, 0x01, 0x60, 0x4C, 0x12, 0x80});
    image.SetVectors(0x8012, 0x8000, 0x8012);
    return image;
}

// What the file dialogs were asked, and what they answer.
struct FileAnswer {
    bool ok = true;
    std::string path;
    int filter = 0;
    std::vector<std::string> asked;  // message|wildcard of each dialog
    std::vector<bool> overwritePrompt;  // of each dialog
};
FileAnswer* fileAnswer = nullptr;

bool AnswerFileDialog(wxFileDialog& dialog, wxString* path, int* filterIndex) {
    if (!fileAnswer) return false;
    fileAnswer->asked.push_back(std::string(dialog.GetMessage().utf8_str()) + "|" +
                                std::string(dialog.GetWildcard().utf8_str()));
    fileAnswer->overwritePrompt.push_back(dialog.HasFdFlag(wxFD_OVERWRITE_PROMPT));
    *path = wxString::FromUTF8(fileAnswer->path.c_str());
    *filterIndex = fileAnswer->filter;
    return fileAnswer->ok;
}

// Answers every message box at once, recording it.
class BoxAnswer : public wxModalDialogHook {
public:
    BoxAnswer() { Register(); }
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box) {
            ADD_FAILURE() << "unexpected modal dialog " << dialog->GetTitle();
            return wxID_CANCEL;
        }
        boxes.push_back(std::string(box->GetTitle().utf8_str()) + "|" + std::string(box->GetMessage().utf8_str()));
        duringJoin.push_back(JoinInProgress());
        return wxID_OK;
    }
    std::vector<std::string> boxes;
    std::vector<bool> duringJoin;
};

class MainWindow : public testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(fs::path(SettingsAccess::FilePath()).parent_path(), ec);
        fileAnswer = &answer;
        g_fileChooser = AnswerFileDialog;
        CapturedLog().clear();
        frame = NewFrame();
        ASSERT_TRUE(PumpUntil([&] { return frame->IsShown(); }, 5));
    }
    void TearDown() override {
        if (frame) {
            frame->Close(true);
            PumpUntil([&] { return !frame; }, 20);
        }
        EXPECT_FALSE(frame) << "the main frame outlived its test";
        EndRun();
        fileAnswer = nullptr;
        EXPECT_EQ(CapturedLog(), "");
    }
    static MainFrame* NewFrame() {
        auto* f = new MainFrame(nullptr, wxID_ANY, "Zelmo 3.0a - Kestrune", wxPoint(20, 20), wxDefaultSize,
                                wxDEFAULT_FRAME_STYLE);
        f->Show(true);
        return f;
    }
    // Runs the event loop until the condition holds; false after `seconds`.
    bool PumpUntil(const std::function<bool()>& condition, int seconds) {
        if (condition()) return true;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool met = false;
        wxGUIEventLoop loop;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            met = condition();
            if (met || std::chrono::steady_clock::now() > end) loop.Exit();
        });
        timer.Start(10);
        loop.Run();
        timer.Stop();
        return met;
    }
    void Pump(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        PumpUntil([&] { return std::chrono::steady_clock::now() > end; }, ms / 1000 + 2);
    }
    // A menu command as the menu sends it; check items flip first.
    void Command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        wxMenuItem* item = frame->GetMenuBar()->FindItem(id);
        if (item && item->IsCheckable()) {
            if (item->GetKind() == wxITEM_RADIO)
                item->Check(true);
            else
                item->Check(!item->IsChecked());
            event.SetInt(item->IsChecked() ? 1 : 0);
        }
        event.SetEventObject(frame);
        frame->GetEventHandler()->AddPendingEvent(event);
    }
    std::string Image(const std::string& name, const TestImage& image = GameImage()) {
        WriteFile(dir.File(name), image.bytes);
        // The default palette file, with colour $16 red.
        std::vector<uint8_t> palette(192, 0);
        palette[3 * 0x16] = 0xFF;
        WriteFile(dir.File("Corvane.pal"), palette);
        // Cartridge RAM starts from a known file.
        std::string sav = dir.File(name.substr(0, name.size() - 3) + "sav");
        WriteFile(sav, std::vector<uint8_t>(8192, 0));
        return dir.File(name);
    }
    void Open(const std::string& path, int filter = 0) {
        answer.path = path;
        answer.filter = filter;
        Command(ID_OPEN);
    }
    bool RunShowsFrames() {
        return PumpUntil([] { return MachineExists() && FindWindowNamed(" FPS") != 0; }, 20);
    }
    bool RunEnds() {
        return PumpUntil([] { return !MachineExists() && (!g_emulationThread || g_emulationThread->Finished()); },
                         20);
    }
    std::string LogText() const { return frame ? std::string(frame->LogText()->GetValue().utf8_str()) : ""; }
    int16_t MachineWord(std::atomic<int16_t> Machine::*word) {
        int16_t value = -1;
        WithMachine([&](Machine& m) { value = (m.*word).load(); });
        return value;
    }
    std::vector<uint8_t> Sav(const std::string& name) { return ReadFile(dir.File(name)); }
    // Holds a key in the output window for a few frames.
    static void PressInOutputWindow(const std::string& key) {
        unsigned long window = FindWindowNamed(" FPS");
        ASSERT_NE(window, 0u);
        std::string id = std::to_string(window);
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " keydown " + key + " sleep 0.25 keyup " + key)
                                  .c_str()),
                  0);
    }

    Watchdog watchdog{120};
    ScratchDir dir;
    FileAnswer answer;
    wxWeakRef<MainFrame> frame;
};

}  // namespace

TEST_F(MainWindow, ShowsTheFrameWithEveryMenuItem) {
    EXPECT_EQ(frame->GetTitle(), "Zelmo 3.0a - Kestrune");
    EXPECT_EQ(frame->GetName(), "frame");
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    const char* const menus[] = {"&File", "&Machine", "&Debug", "&Settings", "&Help"};
    for (const char* m : menus) EXPECT_NE(bar->FindMenu(m), wxNOT_FOUND) << m;

    struct ItemCase {
        int id;
        const char* label;
        const char* help;
        wxItemKind kind;
        bool enabled;
    };
    const ItemCase items[] = {
        {ID_OPEN, "&Open...\tF3", "Load NES Image / Project File / Asm Source...", wxITEM_NORMAL, true},
        {ID_SELECT_SRAM, "Select S-RAM File...", "Select a Save-RAM file for reading / writing.", wxITEM_NORMAL, true},
        {ID_DUMP_HEADER, "Dump Header Information...", "Dump header information.", wxITEM_NORMAL, true},
        {ID_EXIT, "E&xit\tAlt-F4", "Quit the application.", wxITEM_NORMAL, true},
        {ID_PAUSE, "Pause / Continue\tCtrl-P", "Pause / Continue the emulation process.", wxITEM_NORMAL, true},
        {ID_START, "Start", "Begin emulation process.", wxITEM_NORMAL, true},
        {ID_STOP, "Stop", "Stop the emulation process.", wxITEM_NORMAL, true},
        {ID_RESET, "Reset\tF10", "Reset the emulation process.", wxITEM_NORMAL, true},
        {ID_NTSC, "NTSC", "Switch to NTSC mode.", wxITEM_RADIO, true},
        {ID_PAL, "PAL", "Switch to PAL mode.", wxITEM_RADIO, true},
        {ID_ACTIVE_WHILE_FOCUS_LOST, "Active While Focus Lost\tF7", "Allow the emulator to run in the background.",
         wxITEM_CHECK, true},
        {ID_CPU_MENU, "CPU", "", wxITEM_NORMAL, true},
        {ID_ENABLE_TRACER, "Enable Tracer\tF12", "Enable / Disable tracing of code.", wxITEM_CHECK, true},
        {ID_ENABLE_LABEL_LOGGER, "Enable Label Logger",
         "Enable / Disable logging of information on code / data blocks.", wxITEM_CHECK, true},
        {ID_RAM_VIEWER, "RAM Viewer...", "Show RAM viewer.", wxITEM_NORMAL, false},
        {ID_AUDIO_SETTINGS, "Audio...", "Ajust audio settings.", wxITEM_NORMAL, false},
        {ID_VIDEO_SETTINGS, "Video...", "Adjust video settings.", wxITEM_NORMAL, false},
        {ID_INPUT_SETTINGS, "Input...", "Adjust input settings.", wxITEM_NORMAL, false},
        {ID_EMULATION_SETTINGS, "Emulation...", "Adjust emulation settings.", wxITEM_NORMAL, false},
        {ID_LICENSE, "License...", "View license.", wxITEM_NORMAL, false},
        {wxID_ABOUT, "About...", "About this program.", wxITEM_NORMAL, false},
    };
    for (const ItemCase& c : items) {
        SCOPED_TRACE(c.label);
        wxMenuItem* item = bar->FindItem(c.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetItemLabel(), wxString(c.label));
        EXPECT_EQ(item->GetHelp(), wxString(c.help));
        EXPECT_EQ(item->GetKind(), c.kind);
        EXPECT_EQ(item->IsEnabled(), c.enabled);
    }
    EXPECT_TRUE(bar->FindItem(ID_OPEN)->GetBitmap().IsOk());
    EXPECT_NE(bar->FindItem(ID_CPU_MENU)->GetSubMenu(), nullptr);

    // First start: the check marks of an empty store.
    EXPECT_FALSE(bar->IsChecked(ID_ENABLE_LABEL_LOGGER));
    EXPECT_TRUE(bar->IsChecked(ID_ACTIVE_WHILE_FOCUS_LOST));
    EXPECT_TRUE(bar->IsChecked(ID_NTSC));
    EXPECT_FALSE(bar->IsChecked(ID_PAL));
    EXPECT_FALSE(bar->IsChecked(ID_ENABLE_TRACER));

    // The status line shows a highlighted item's help.
    ASSERT_NE(frame->GetStatusBar(), nullptr);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);
    wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, ID_STOP);
    frame->GetEventHandler()->ProcessEvent(highlight);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Stop the emulation process.");

    // The layout: the log bar below, the tool bar with Open above.
    DockLayout& docking = frame->Docking();
    EXPECT_EQ(docking.Info("write").dock_direction, wxAUI_DOCK_BOTTOM);
    EXPECT_TRUE(docking.BarShown("write"));
    EXPECT_EQ(docking.Info("General").dock_direction, wxAUI_DOCK_TOP);
    EXPECT_TRUE(docking.Info("General").IsToolbar());
    EXPECT_TRUE(docking.Info("write").IsFloatable() && docking.Info("General").IsFloatable());
    ASSERT_EQ(frame->ToolBar()->GetToolCount(), 1u);
    EXPECT_NE(frame->ToolBar()->FindTool(ID_OPEN), nullptr);
    EXPECT_EQ(frame->LogText()->GetParent(), frame.get());
    // Docked at a side, the log bar takes its vertical size; it floats too.
    docking.MoveBar("write", DockLayout::Pane::Left);
    ASSERT_TRUE(PumpUntil([&] { return docking.Info("write").best_size == wxSize(200, 85); }, 5));
    docking.FloatBar("write");
    Pump(100);
    EXPECT_TRUE(docking.Info("write").IsFloating());
    // The floating frame adds its caption to the height.
    EXPECT_EQ(docking.Info("write").floating_size.x, 175);
    EXPECT_GE(docking.Info("write").floating_size.y, 35);
}

TEST_F(MainWindow, BitmapTableHasTwelvePicturesOfTheirSizes) {
    const wxSize sizes[] = {{25, 21}, {16, 16}, {12, 12}, {23, 21}, {23, 21}, {12, 12},
                            {16, 16}, {12, 12}, {21, 21}, {26, 21}, {20, 21}, {23, 21}};
    const int colours[] = {6, 6, 6, 4, 3, 4, 5, 3, 5, 6, 5, 7};
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        wxBitmap b = GetBitmap(i);
        ASSERT_TRUE(b.IsOk());
        EXPECT_EQ(b.GetSize(), sizes[i]);
        int w, h, n, chars;
        ASSERT_EQ(std::sscanf(PictureData(i)[0], "%d %d %d %d", &w, &h, &n, &chars), 4);
        EXPECT_EQ(n, colours[i]);
    }
    EXPECT_FALSE(GetBitmap(12).IsOk());
    EXPECT_FALSE(GetBitmap(-1).IsOk());
}

TEST_F(MainWindow, StoredSettingsSetTheCheckMarks) {
    {
        SettingsAccess s;
        s.SetPath("/Emulation");
        s.WriteInt("Mode", 1);
        s.SetPath("/Video");
        s.WriteBool("ActiveWhileFocusLost", false);
        s.SetPath("/Debug/Cpu");
        s.WriteBool("LabelHolder", true);
    }
    wxWeakRef<MainFrame> second = NewFrame();
    wxMenuBar* bar = second->GetMenuBar();
    EXPECT_TRUE(bar->IsChecked(ID_PAL));
    EXPECT_FALSE(bar->IsChecked(ID_NTSC));
    EXPECT_FALSE(bar->IsChecked(ID_ACTIVE_WHILE_FOCUS_LOST));
    EXPECT_TRUE(bar->IsChecked(ID_ENABLE_LABEL_LOGGER));
    second->Destroy();
    ASSERT_TRUE(PumpUntil([&] { return !second; }, 5));
}

TEST_F(MainWindow, CheckItemsStoreTheirSettings) {
    Command(ID_PAL);
    Command(ID_ACTIVE_WHILE_FOCUS_LOST);
    Command(ID_ENABLE_LABEL_LOGGER);
    Pump(100);
    FrameChecks checks = ReadFrameChecks();
    EXPECT_TRUE(checks.pal);
    EXPECT_FALSE(checks.activeWhileFocusLost);
    EXPECT_TRUE(checks.labelLogger);
    Command(ID_NTSC);
    Command(ID_ENABLE_TRACER);  // nothing runs: only the mark changes
    Pump(100);
    EXPECT_FALSE(ReadFrameChecks().pal);
    EXPECT_TRUE(frame->GetMenuBar()->IsChecked(ID_ENABLE_TRACER));
    EXPECT_TRUE(frame->Docking().BarShown("write"));
}

TEST_F(MainWindow, AcceleratorsSendTheirCommands) {
    frame->Raise();
    frame->LogText()->SetFocus();
    wxUIActionSimulator sim;
    wxRect r = frame->LogText()->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    Pump(200);
    sim.Char(WXK_F7);
    ASSERT_TRUE(PumpUntil([] { return !ReadFrameChecks().activeWhileFocusLost; }, 5));
    answer.ok = false;
    sim.Char(WXK_F3);
    ASSERT_TRUE(PumpUntil([&] { return answer.asked.size() == 1; }, 5));
    sim.Char(WXK_F12);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetMenuBar()->IsChecked(ID_ENABLE_TRACER); }, 5));
    // Pressed once, each acts once.
    Pump(200);
    EXPECT_EQ(answer.asked.size(), 1u);
    EXPECT_FALSE(ReadFrameChecks().activeWhileFocusLost);
    sim.Char(WXK_F4, wxMOD_ALT);
    ASSERT_TRUE(PumpUntil([&] { return !frame; }, 5));
}

TEST_F(MainWindow, OpenRunsTheImageInTheOutputWindow) {
    std::string path = Image("game.nes");
    Open(path);
    ASSERT_TRUE(RunShowsFrames()) << LogText();
    EXPECT_EQ(answer.asked[0],
              "Select File...|iNES (*.nes)|*.nes|ZIP Archive (*.zip)|*.zip|Assembly Source Code (*.asm, *.s)|*.asm;*.s");
    unsigned long output = FindWindowNamed(" FPS");
    int w, h;
    WindowSize(output, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 224);
    // Frames are presented: the title counts them per second.
    ASSERT_TRUE(PumpUntil([&] { return std::atoi(WindowName(output).c_str()) > 0; }, 10)) << WindowName(output);

    // The A button (S key) reaches the program.
    PressInOutputWindow("s");
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    EXPECT_NE(g_emulationThread, nullptr);  // joined at the next Open or the close
    std::vector<uint8_t> sav = Sav("game.sav");
    ASSERT_EQ(sav.size(), 8192u);
    EXPECT_EQ(sav[0], 1);  // one reset
    EXPECT_EQ(sav[1], 1);  // A was seen
    EXPECT_EQ(LifecycleLines(LogText()), ExpectedLifecycle(path));
    EXPECT_FALSE(fs::exists(dir.File("Addresses.log")));

    // Stop then Start: nothing to resume.
    Command(ID_START);
    Pump(200);
    EXPECT_FALSE(MachineExists());
}

TEST_F(MainWindow, PauseAndResetReachTheRunningMachine) {
    Open(Image("reset.nes"));
    ASSERT_TRUE(RunShowsFrames());
    Command(ID_PAUSE);
    ASSERT_TRUE(PumpUntil([&] { return MachineWord(&Machine::paused) == 1; }, 5));
    Command(ID_PAUSE);
    ASSERT_TRUE(PumpUntil([&] { return MachineWord(&Machine::paused) == 0; }, 5));
    Command(ID_RESET);
    Command(ID_RESET);
    Pump(500);  // at least one frame boundary
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    std::vector<uint8_t> sav = Sav("reset.sav");
    ASSERT_EQ(sav.size(), 8192u);
    // Power-on reset plus one or two: two resets queued in one frame may
    // be served together.
    EXPECT_GE(sav[0], 2);
    EXPECT_LE(sav[0], 3);
}

TEST_F(MainWindow, AssemblySourceFilterDoesNothing) {
    Open(Image("keep.nes"));
    ASSERT_TRUE(RunShowsFrames());
    Open(Image("other.nes"), 2);
    Pump(300);
    EXPECT_TRUE(MachineExists());
    EXPECT_EQ(LifecycleLines(LogText())[0], "ROM: Loaded " + dir.File("keep.nes"));
}

TEST_F(MainWindow, OpenTenTimesInARow) {
    std::string path;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        path = Image("run" + std::to_string(i) + ".nes");
        if (i > 0) fs::remove(dir.File("run" + std::to_string(i) + ".sav"));
        Open(path);
        ASSERT_TRUE(PumpUntil([&] { return LogText().find("ROM: Loaded " + path) != std::string::npos; }, 20));
        ASSERT_TRUE(PumpUntil([] { return MachineExists(); }, 20));
        if (i > 0) {
            // The previous run shut down, writing its file, before this one.
            EXPECT_EQ(Sav("run" + std::to_string(i - 1) + ".sav").size(), 8192u);
        }
    }
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(LifecycleLines(LogText()), ExpectedLifecycle(path));
}

TEST_F(MainWindow, ExitWhileRunningEndsTheRunFirst) {
    Open(Image("exit.nes"));
    ASSERT_TRUE(RunShowsFrames());
    Command(ID_EXIT);
    ASSERT_TRUE(PumpUntil([&] { return !frame; }, 20));
    EXPECT_EQ(g_emulationThread, nullptr);
    EXPECT_FALSE(MachineExists());
    EXPECT_EQ(Sav("exit.sav")[0], 1);
    EXPECT_EQ(FindWindowNamed(" FPS"), 0u);
}

TEST_F(MainWindow, ExitWhilePausedEndsTheRunFirst) {
    Open(Image("paused.nes"));
    ASSERT_TRUE(RunShowsFrames());
    Command(ID_PAUSE);
    ASSERT_TRUE(PumpUntil([&] { return MachineWord(&Machine::paused) == 1; }, 5));
    frame->Close();  // the frame's close box
    ASSERT_TRUE(PumpUntil([&] { return !frame; }, 20));
    EXPECT_EQ(g_emulationThread, nullptr);
    EXPECT_EQ(Sav("paused.sav")[0], 1);
}

TEST_F(MainWindow, OutputWindowCloseBoxEndsTheRun) {
    std::string path = Image("closebox.nes");
    Open(path);
    ASSERT_TRUE(RunShowsFrames());
    SendCloseBox(FindWindowNamed(" FPS"));
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(LifecycleLines(LogText()), ExpectedLifecycle(path));
    EXPECT_TRUE(frame);
}

TEST_F(MainWindow, EscapeInTheOutputWindowEndsTheRun) {
    Open(Image("escape.nes"));
    ASSERT_TRUE(RunShowsFrames());
    PressInOutputWindow("Escape");
    ASSERT_TRUE(RunEnds());
    // The ended thread is joined at the next Open.
    std::string next = Image("next.nes");
    Open(next);
    ASSERT_TRUE(RunShowsFrames());
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(LifecycleLines(LogText()), ExpectedLifecycle(next));
}

TEST_F(MainWindow, UnsupportedBoardBoxIsAnsweredDuringAJoin) {
    BoxAnswer boxes;
    static std::vector<std::string> paths;
    paths = {Image("board6.nes", GameImage(6)), Image("after.nes")};
    g_fileChooser = [](wxFileDialog& d, wxString* p, int* f) {
        fileAnswer->path = paths[std::min(fileAnswer->asked.size(), paths.size() - 1)];
        return AnswerFileDialog(d, p, f);
    };
    // Both Opens are queued before either runs: the second joins the first
    // run while that waits for its box to be answered.
    Command(ID_OPEN);
    Command(ID_OPEN);
    ASSERT_TRUE(PumpUntil([&] { return answer.asked.size() == 2; }, 20));
    ASSERT_TRUE(RunShowsFrames());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0],
              "WARNING: Unsupported o_mapper!|\r\nZelmo will now attempt to run the selected cartridge under the "
              "default memory mapping scheme.");
    EXPECT_TRUE(boxes.duringJoin[0]);
    EXPECT_NE(LogText().find("ROM: Loaded " + paths[1]), std::string::npos);
    // The first run ended before its first frame: its reset code never ran.
    EXPECT_EQ(Sav("board6.sav")[0], 0);
}

TEST_F(MainWindow, LabelLoggerWritesAddressesLogInTheWorkingDirectory) {
    Command(ID_ENABLE_LABEL_LOGGER);
    Open(Image("labels.nes"));
    ASSERT_TRUE(RunShowsFrames());
    EXPECT_FALSE(fs::exists(dir.File("Addresses.log")));  // written at shutdown
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    std::vector<uint8_t> log = ReadFile(dir.File("Addresses.log"));
    std::string text(log.begin(), log.end());
    EXPECT_EQ(text.rfind("Bank,Address,Type,Access,Name", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("8012"), std::string::npos);
}

TEST_F(MainWindow, HeaderDumpAndCartridgeRamFile) {
    BoxAnswer boxes;
    Command(ID_DUMP_HEADER);
    ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == 1; }, 5));
    EXPECT_EQ(boxes.boxes[0], "ERROR: No Image Has Been Selected!|\r\nYou must first select an image.");
    EXPECT_TRUE(answer.asked.empty());  // no file dialog without an image

    std::string path = Image("files.nes");
    Open(path);
    ASSERT_TRUE(RunShowsFrames());
    answer.path = dir.File("header.bin");
    Command(ID_DUMP_HEADER);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir.File("header.bin")) && fs::file_size(dir.File("header.bin")) == 16; }, 5));
    EXPECT_EQ(answer.asked.back(), "Save Header information As...|All Files (*.*)|*.*");
    EXPECT_TRUE(answer.overwritePrompt.back()) << "the dump asks before it replaces a file";
    std::vector<uint8_t> image = ReadFile(path);
    EXPECT_EQ(ReadFile(dir.File("header.bin")), std::vector<uint8_t>(image.begin(), image.begin() + 16));

    // Another cartridge-RAM file, then the reset that follows its load.
    std::vector<uint8_t> other(8192, 0);
    other[0] = 40;
    WriteFile(dir.File("other.sav"), other);
    answer.path = dir.File("other.sav");
    Command(ID_SELECT_SRAM);
    Pump(500);
    EXPECT_EQ(answer.asked.back(), "Select File...|SRAM save (*.sav)|*.sav|All Files (*.*)|*.*");
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Sav("files.sav")[0], 41);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}
