// The program end to end under X: the main frame, its menu commands, runs in
// the Allegro output window, and the files each run leaves.
#include <gtest/gtest.h>
#include <wx/app.h>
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/settings.h"
#include "gui/bitmaps.h"
#include "gui/commands.h"
#include "gui/dialogs.h"
#include "gui/emulation_thread.h"
#include "gui/ids.h"
#include "gui/main_frame.h"
#include "gui/settings.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/test_machine.h"
#include "tests/window/window_support.h"
#include "tests/window/main_window.h"
#include "tests/window/x11_windows.h"

namespace fs = std::filesystem;

// A program that spends its frames in sprite DMA: a frame traces a few
// hundred lines, so the log keeps up with the tracer on a busy machine.
static TestImage DmaLoopImage() {
    TestImage image(1, 1);
    image.Put(0x8000, {0x8D, 0x14, 0x40, 0x4C, 0x00, 0x80});  // sta $4014; jmp $8000
    image.SetVectors(0x8000, 0x8000, 0x8000);
    return image;
}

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
        bool enabled;  // every item is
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
        {ID_RAM_VIEWER, "RAM Viewer...", "Show RAM viewer.", wxITEM_NORMAL, true},
        {ID_AUDIO_SETTINGS, "Audio...", "Ajust audio settings.", wxITEM_NORMAL, true},
        {ID_VIDEO_SETTINGS, "Video...", "Adjust video settings.", wxITEM_NORMAL, true},
        {ID_INPUT_SETTINGS, "Input...", "Adjust input settings.", wxITEM_NORMAL, true},
        {ID_EMULATION_SETTINGS, "Emulation...", "Adjust emulation settings.", wxITEM_NORMAL, true},
        {ID_LICENSE, "License...", "View license.", wxITEM_NORMAL, true},
        {wxID_ABOUT, "About...", "About this program.", wxITEM_NORMAL, true},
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
        s.Write(keys::kMode, true);
        s.Write(keys::kActiveWhileFocusLost, false);
        s.Write(keys::kLabelHolder, true);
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
    Command(ID_ENABLE_TRACER);  // nothing runs: the mark shows the tracer off
    Pump(100);
    EXPECT_FALSE(ReadFrameChecks().pal);
    EXPECT_FALSE(frame->GetMenuBar()->IsChecked(ID_ENABLE_TRACER));
    EXPECT_TRUE(frame->Docking().BarShown("write"));
}

TEST_F(MainWindow, AMarkWhoseSettingCannotBeStoredShowsTheStoredValue) {
    // A folder where the settings file belongs: no write is kept.
    fs::create_directories(SettingsFilePath());
    Command(ID_PAL);
    Command(ID_ACTIVE_WHILE_FOCUS_LOST);
    Command(ID_ENABLE_LABEL_LOGGER);
    Pump(100);
    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_TRUE(bar->IsChecked(ID_NTSC));
    EXPECT_FALSE(bar->IsChecked(ID_PAL));
    EXPECT_TRUE(bar->IsChecked(ID_ACTIVE_WHILE_FOCUS_LOST));
    EXPECT_FALSE(bar->IsChecked(ID_ENABLE_LABEL_LOGGER));
    const std::string log = LogText();
    const std::string line = "Settings: WARNING: Could not write " + SettingsFilePath() + ": is a directory.";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;  // once
    fs::remove_all(SettingsFilePath());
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
    EXPECT_EQ(answer.asked[0], "Select File...|iNES (*.nes)|ZIP Archive (*.zip)|Assembly Source Code (*.asm, *.s)");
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

// A refused image leaves its reason in the log window.
TEST_F(MainWindow, RefusedImageSaysWhyInTheLogWindow) {
    const std::string path = dir.File("notes.nes");
    WriteFile(path, {'n', 'o', 't', 'e', 's', '\n'});
    Open(path);
    ASSERT_TRUE(PumpUntil([&] { return LogText().find("ROM: Uninstalled.") != std::string::npos; }, 20)) << LogText();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(LifecycleLines(LogText()),
              (std::vector<std::string>{"ROM: Loaded " + path,
                                        "ROM: The file is not an iNES image: it does not start with \"NES\" and $1a.",
                                        "ROM: Uninstalled."}));
}

// Open of a file that would be refused leaves the game that runs alone: it
// goes on counting frames, and the refusal joins its lines in the log.
TEST_F(MainWindow, ARefusedOpenLeavesTheRunningGameRunning) {
    // Counts frames in $10-$11 from the vertical-blank interrupt.
    TestImage counter(1, 1);
    counter.Put(0x8000, {0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x05, 0x80,  // NMI on; JMP $8005
                         0xE6, 0x10, 0xD0, 0x02, 0xE6, 0x11, 0x40});       // INC $10; BNE +2; INC $11; RTI
    counter.SetVectors(0x8008, 0x8000, 0x8008);
    const std::string game = Image("count.nes", counter);
    Open(game);
    ASSERT_TRUE(RunShowsFrames()) << LogText();
    // The frame count as a state saved by F5 holds it: work RAM follows the
    // 8 KB of cartridge RAM.
    auto savedFrames = [&] {
        const std::string state = dir.File("count.as0");
        fs::remove(state);
        PressInOutputWindow("F5");
        int frames = -1;
        PumpUntil([&] {
            std::vector<uint8_t> bytes = ReadFile(state);
            if (bytes.size() < 8192 + 2048) return false;
            frames = bytes[8192 + 0x10] | bytes[8192 + 0x11] << 8;
            return true;
        }, 10);
        return frames;
    };
    const int before = savedFrames();
    ASSERT_GT(before, 0);

    const std::string notes = dir.File("notes.nes");
    WriteFile(notes, {'n', 'o', 't', 'e', 's', '\n'});
    Open(notes);
    ASSERT_TRUE(PumpUntil([&] { return LogText().find("ROM: Loaded " + notes) != std::string::npos; }, 20))
        << LogText();
    EXPECT_TRUE(MachineExists());
    EXPECT_GT(savedFrames(), before);

    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    // The refused image's end is not told: it would read as the game's.
    std::vector<std::string> expected = ExpectedLifecycle(game);
    expected.insert(std::find(expected.begin(), expected.end(), "Mapper: Installing... OK.") + 1,
                    {"ROM: Loaded " + notes,
                     "ROM: The file is not an iNES image: it does not start with \"NES\" and $1a."});
    EXPECT_EQ(LifecycleLines(LogText()), expected);
}

// Open, "Select S-RAM File..." and F6 of names that are no plain files: the
// main window answers at once (a pipe without a writer held it, or the
// run, for ever), Open refuses each with its line and the running game
// goes on, the cartridge-RAM file loads nothing and the reset follows, and
// the state file is reported.
TEST_F(MainWindow, NamesThatAreNoPlainFilesAreRefusedAtOnce) {
    Open(Image("game.nes"));
    ASSERT_TRUE(RunShowsFrames()) << LogText();
    std::string skipped;
    for (NotAFile kind : kNotFiles) {
        SCOPED_TRACE(Describe(kind));
        const std::string path = dir.File(std::string(Describe(kind)) + ".nes");
        if (std::string why = MakeNotAFile(kind, path); !why.empty()) {
            skipped += "\n" + why;
            continue;
        }
        const std::string line = "ROM: Cannot open " + path + ": " +
                                 (kind == NotAFile::Directory ? "is a directory" : "not a regular file") + ".";
        bool refused = false;
        const double seconds = SecondsTaken([&] {
            Open(path);
            refused = PumpUntil([&] { return LogText().find(line) != std::string::npos; }, 10);
        });
        ASSERT_TRUE(refused) << LogText();
        EXPECT_LT(seconds, 1.0);
        RecordProperty(std::string("open_to_refusal_ms: ") + Describe(kind), static_cast<int>(seconds * 1000));
        EXPECT_TRUE(MachineExists());
    }

    ASSERT_EQ(MakeNotAFile(NotAFile::Pipe, dir.File("pipe.sav")), "");
    answer.path = dir.File("pipe.sav");
    Command(ID_SELECT_SRAM);
    // The game counts its resets in cartridge RAM $6000.
    auto resets = [] {
        int count = -1;
        WithMachine([&](Machine& m) { count = (*m.o_sram)[0]; });
        return count;
    };
    EXPECT_TRUE(PumpUntil([&] { return resets() == 2; }, 10)) << resets();
    ASSERT_EQ(MakeNotAFile(NotAFile::Pipe, dir.File("game.as0")), "");
    PressInOutputWindow("F6");
    ASSERT_TRUE(PumpUntil([&] { return LogText().find("Save state: WARNING: game.as0 was not loaded") !=
                                       std::string::npos; }, 10))
        << LogText();
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    const std::vector<uint8_t> sav = Sav("game.sav");
    ASSERT_EQ(sav.size(), 8192u);
    EXPECT_EQ(sav[0], 2) << "the power-on reset and the one after the cartridge-RAM file";
    if (!skipped.empty()) GTEST_SKIP() << "not made here:" << skipped;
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

// A program walking undefined opcodes holds its first frame for hours, every
// skipped byte a log line; Exit still ends the run within a second and
// writes its cartridge RAM.
TEST_F(MainWindow, ExitEndsARunStuckInsideAFrame) {
    Open(Image("stuck.nes", UndefinedWalkImage()));
    ASSERT_TRUE(PumpUntil(
        [&] { return LastLogLine(frame->LogText()).find("2A03: Invalid Instruction: $02") != std::string::npos; }, 20));
    Pump(300);
    EXPECT_EQ(FindWindowNamed(" FPS"), 0u);  // no frame has been presented
    // Handled inside the event loop at once, as a click on the menu item is;
    // a posted command would wait until the toolkit has laid out the
    // flooded log.
    wxTimer click;
    click.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxCommandEvent exit(wxEVT_MENU, ID_EXIT);
        frame->GetEventHandler()->ProcessEvent(exit);
    });
    const auto start = std::chrono::steady_clock::now();
    click.StartOnce(1);
    ASSERT_TRUE(PumpUntil([&] { return !frame; }, 20));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(g_emulationThread, nullptr);
    EXPECT_EQ(Sav("stuck.sav")[0], 1);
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

// GTK matches a file dialog's patterns case-sensitively where Windows does
// not: each filter lists its extension in any case, but for ZIP archives,
// which the image reader opens as archives in lower case only.
TEST_F(MainWindow, FileDialogsListTheirExtensionsInAnyCaseButZip) {
    std::string everyFile;  // "*.*": every name with a dot
    for (const std::string& sample : kSampleNames)
        if (sample.find('.') != std::string::npos) everyFile += " " + sample;
    Open(Image("files.nes"));
    ASSERT_TRUE(RunShowsFrames());
    answer.ok = false;  // each dialog is cancelled
    const struct {
        int command;
        std::vector<std::string> listed;
    } dialogs[] = {
        {ID_OPEN,
         {"iNES (*.nes): game.nes GAME.NES Demo.Nes BLOCKS.NES RasterDemo.NES", "ZIP Archive (*.zip): x.zip",
          "Assembly Source Code (*.asm, *.s): notes.asm NOTES.ASM boot.s BOOT.S"}},
        {ID_SELECT_SRAM, {"SRAM save (*.sav): game.sav GAME.SAV Game.Sav", "All Files (*.*):" + everyFile}},
        {ID_DUMP_HEADER, {"All Files (*.*):" + everyFile}},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.command);
        const size_t before = answer.listed.size();
        Command(d.command);
        ASSERT_TRUE(PumpUntil([&] { return answer.listed.size() == before + 1; }, 5));
        EXPECT_EQ(answer.listed.back(), d.listed);
    }
    EXPECT_TRUE(MachineExists());  // a cancelled Open leaves the game running
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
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
    EXPECT_EQ(answer.asked.back(), "Save Header information As...|All Files (*.*)");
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
    EXPECT_EQ(answer.asked.back(), "Select File...|SRAM save (*.sav)|All Files (*.*)");
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Sav("files.sav")[0], 41);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(MainWindow, TracerMarkFollowsTheTracerWhileARunGoes) {
    wxMenuBar* bar = frame->GetMenuBar();
    Open(Image("trace.nes", DmaLoopImage()));
    ASSERT_TRUE(RunShowsFrames());
    Pump(100);
    EXPECT_FALSE(bar->IsChecked(ID_ENABLE_TRACER));
    // F12 in the output window flips the tracer on the emulation thread.
    // The mark is set at idle time, which comes late while the trace floods
    // the log window: generous limits, for a loaded machine.
    std::thread([] { Cpu2A03::ToggleTracing(); }).join();
    EXPECT_TRUE(PumpUntil([&] { return bar->IsChecked(ID_ENABLE_TRACER); }, 20));
    std::thread([] { Cpu2A03::ToggleTracing(); }).join();
    EXPECT_TRUE(PumpUntil([&] { return !bar->IsChecked(ID_ENABLE_TRACER); }, 20));
    // The menu item: tracer on, log hidden.
    Command(ID_ENABLE_TRACER);
    EXPECT_TRUE(PumpUntil([&] { return !frame->Docking().BarShown("write"); }, 5));
    EXPECT_TRUE(bar->IsChecked(ID_ENABLE_TRACER));
    EXPECT_TRUE(Cpu2A03::IsTracing());
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
    // No run: the mark shows the tracer off.
    EXPECT_TRUE(PumpUntil([&] { return !bar->IsChecked(ID_ENABLE_TRACER); }, 5));
    Cpu2A03::SetTracing(0);
}

// Enable Tracer hides the log window while the tracer runs; however
// tracing then ends, the window comes back.
TEST_F(MainWindow, TheLogComesBackWhenTracingEnds) {
    wxMenuBar* bar = frame->GetMenuBar();
    // F12 is held until the tracer is off: a traced frame can outlast a
    // short press.
    auto f12 = [&] {
        const std::string window = std::to_string(FindWindowNamed(" FPS"));
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " keydown F12").c_str()), 0);
        EXPECT_TRUE(PumpUntil([] { return !Cpu2A03::IsTracing(); }, 30));
        ASSERT_EQ(std::system("xdotool keyup F12"), 0);
    };
    const struct {
        const char* way;
        std::function<void()> end;
    } ways[] = {
        {"Reset", [&] { Command(ID_RESET); }},
        {"F12", f12},
        {"the run ends", [&] { Command(ID_STOP); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        Open(Image("trace.nes", DmaLoopImage()));
        ASSERT_TRUE(RunShowsFrames());
        Command(ID_ENABLE_TRACER);
        ASSERT_TRUE(PumpUntil([&] { return !frame->Docking().BarShown("write"); }, 5));
        ASSERT_TRUE(Cpu2A03::IsTracing());
        w.end();
        EXPECT_TRUE(PumpUntil([&] { return frame->Docking().BarShown("write"); }, 30));
        EXPECT_TRUE(PumpUntil([&] { return !bar->IsChecked(ID_ENABLE_TRACER); }, 30));
        Command(ID_STOP);
        ASSERT_TRUE(RunEnds());
        Cpu2A03::SetTracing(0);
    }
}

// Past either limit, characters or lines, the oldest whole lines go.
TEST_F(MainWindow, TheLogKeepsItsNewestWholeLines) {
    const struct {
        size_t characters, lineLimit;
        const char* notice;
        size_t fewestCharacters, fewestLines;
    } limits[] = {
        {20000, MainFrame::kLogLineLimit,
         "(Older lines were removed: the log keeps at most 20000 characters of text and 200000 lines.)", 10000, 0},
        {MainFrame::kLogLimit, 300, "(Older lines were removed: the log keeps at most 32 MB of text and 300 lines.)", 0,
         226},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.notice);
        frame->SetLogLimit(limit.characters, limit.lineLimit);
        for (int i = 0; i < 1000; ++i) {
            char line[80];
            std::snprintf(line, sizeof line, "line %04d of the trace, with some text to fill it out.\r\n", i);
            frame->AppendLog(line);
        }
        std::string text = LogText();
        EXPECT_LE(text.size(), limit.characters);
        EXPECT_GE(text.size(), limit.fewestCharacters);
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        ASSERT_GT(lines.size(), 2u);
        EXPECT_LE(lines.size(), limit.lineLimit);
        EXPECT_GE(lines.size(), limit.fewestLines);
        EXPECT_EQ(lines[0], limit.notice);
        int number = -1;
        for (size_t i = 1; i < lines.size(); ++i) {
            int n = -1;
            ASSERT_EQ(std::sscanf(lines[i].c_str(), "line %d of the trace", &n), 1) << lines[i];
            EXPECT_EQ(lines[i].size(), 54u) << lines[i];
            if (number >= 0) {
                EXPECT_EQ(n, number + 1);
            }
            number = n;
        }
        EXPECT_EQ(number, 999);
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find("(Older lines", 1), std::string::npos);  // one notice only
        frame->ClearLog();
        EXPECT_EQ(LogText(), "");
    }
}

// The log does not wrap its lines: a line wider than the view is one row,
// and a line that a print leaves open waits for its end, so that the view,
// which follows the caret, stays at the left; a warning box shows the log
// with all the text there is.
TEST_F(MainWindow, TheLogShowsItsLinesFromTheLeft) {
    wxTextCtrl* log = frame->LogText();
    const std::string wide(300, 'x');
    for (int i = 0; i < 10; ++i) {
        frame->AppendLog("line " + std::to_string(i) + " " + wide);
        frame->AppendLog(" end\r\n");
        Pump(50);
    }
    frame->AppendLog("line 10 " + wide);
    Pump(300);
    std::string text = LogText();
    EXPECT_EQ(text.find("line 10"), std::string::npos) << "an open line is held back";
    EXPECT_EQ(text.substr(text.size() - 6), "x end\n");
    const long start = log->XYToPosition(0, 9);
    ASSERT_GE(start, 0);
    ASSERT_GT(log->GetTextExtent(log->GetLineText(9)).x, log->GetClientSize().x) << "the line is wider than the view";
    const wxPoint at = log->PositionToCoords(start);
    EXPECT_GE(at.x, 0);
    EXPECT_LT(at.x, 10) << "the last line starts at the left of the view";
    EXPECT_EQ(log->PositionToCoords(log->GetLastPosition()).y - at.y, log->GetCharHeight())
        << "the last line is one row";
    BoxAnswer boxes;
    frame->ShowWarning("WARNING", "a box");
    EXPECT_EQ(boxes.boxes.size(), 1u);
    text = LogText();
    EXPECT_EQ(text.substr(text.size() - wide.size() - 9), "\nline 10 " + wide);
    frame->ClearLog();
}

// A game that floods the log, here a run's thread refusing 3000 writes
// while the GUI thread serves nothing, never waits for the GUI thread; the
// log then takes all that is pending in one append.
TEST_F(MainWindow, AFloodOfPrintsGoesInOneAppend) {
    LogSink sink;
    sink.AttachWindow(g_logWindow);
    Pump(200);
    ASSERT_EQ(LogText(), "");
    int appends = 0;
    const auto countAppend = [&](wxCommandEvent&) { ++appends; };
    frame->LogText()->Bind(wxEVT_TEXT, countAppend);
    std::atomic<bool> done{false};
    std::thread run([&] {
        for (int i = 0; i < 3000; ++i)
            sink.Print("sbs", "PPU: WARNING: Ignoring invalid write at $2007 Data: ", i, ".\r\n");
        done = true;
    });
    for (int waited = 0; !done && waited < 5000; ++waited) wxMilliSleep(1);
    EXPECT_TRUE(done) << "a print waited for the GUI thread";
    const std::string line = "PPU: WARNING: Ignoring invalid write at $2007 Data: $ff.\n";
    EXPECT_TRUE(PumpUntil([&] { return LogText().size() == 3000 * line.size(); }, 20)) << LogText().size();
    run.join();
    EXPECT_EQ(appends, 1);
    const std::string text = LogText();
    EXPECT_EQ(text.substr(0, line.size()), "PPU: WARNING: Ignoring invalid write at $2007 Data: $00.\n");
    EXPECT_EQ(text.substr(text.size() - line.size()), "PPU: WARNING: Ignoring invalid write at $2007 Data: $b7.\n");
    EXPECT_TRUE(frame->LogText()->Unbind(wxEVT_TEXT, countAppend));
    frame->ClearLog();
}

// GTK draws the log through cairo, whose coordinates end at 2^23 pixels: a
// log taller than that lost its background, black with the text's own
// white boxes on it, until the next Open cleared it. Unwrapped, each line
// is one row, however narrow the view. The log is filled as under the
// menu's tracer, with its bar hidden and the event loop running, then
// shown at its end.
TEST_F(MainWindow, TheLogKeepsItsLookHoweverMuchItHolds) {
    const struct {
        const char* what;
        DockLayout::Pane pane;
        std::string line;
        int count;
        bool wide;  // the line is wider than the view
    } cases[] = {
        // 600000 rows of 17 pixels
        {"short lines", DockLayout::Pane::Bottom, "2A03: Invalid Instruction: $ff\r\n", 600000, false},
        // several rows each in the narrow log, were the lines wrapped
        {"trace lines in the log docked at the left", DockLayout::Pane::Left,
         "$c005 A=$80 X=$01 Y=$00 SP=$fd F= N   B   I   C  Cycle:048 bne $c002\r\n", 200000, true},
    };
    wxTextCtrl* log = frame->LogText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame->ClearLog();
        frame->Docking().MoveBar("write", c.pane);
        Pump(300);
        const int height = log->GetSize().y;
        frame->ShowLog(false);
        ASSERT_TRUE(PumpUntil([&] { return !log->IsShown(); }, 5));
        std::string chunk;
        for (int i = 0; i < 1000; ++i) chunk += c.line;
        for (int i = 0; i < c.count / 1000; ++i) {
            frame->AppendLog(chunk);
            wxTheApp->Yield(true);
        }
        frame->AppendLog("the last line\r\n");
        frame->ShowLog(true);
        ASSERT_TRUE(PumpUntil([&] { return log->IsShown(); }, 5));
        // GTK lays the text out at idle time, and the view follows its end.
        int range = -1, unchanged = 0;
        PumpUntil(
            [&] {
                const int now = log->GetScrollRange(wxVERTICAL);
                unchanged = now == range ? unchanged + 1 : 0;
                range = now;
                log->ShowPosition(log->GetLastPosition());
                return unchanged >= 100;
            },
            60);
        Pump(300);
        EXPECT_EQ(log->GetSize().y, height) << "the log comes back at the height it had";
        ASSERT_EQ(LogText().substr(LogText().size() - 14), "the last line\n");

        // What GTK draws: the empty row after the last line is the log's
        // white, as is the background and font of the text before it.
        const wxSize client = log->GetClientSize();
        const wxPoint row = log->PositionToCoords(log->GetLastPosition());
        const int rowHeight = log->GetCharHeight();
        ASSERT_GE(row.y, 0);
        ASSERT_LE(row.y + rowHeight, client.y);
        // The last traced line, then "the last line", each one row.
        const long lines = log->GetNumberOfLines();
        if (c.wide) {
            EXPECT_GT(log->GetTextExtent(log->GetLineText(lines - 3)).x, client.x) << "the line is wider than the view";
        }
        const wxPoint traced = log->PositionToCoords(log->XYToPosition(0, lines - 3));
        const wxPoint last = log->PositionToCoords(log->XYToPosition(0, lines - 2));
        EXPECT_EQ(last.y - traced.y, rowHeight) << "the last traced line is one row";
        EXPECT_EQ(row.y - last.y, rowHeight) << "the last line is one row";
        const wxPoint at = log->ClientToScreen(wxPoint(8, row.y + 3));
        const int width = client.x - 30, rows = rowHeight - 6;
        std::vector<uint32_t> pixels = CaptureScreen(at.x, at.y, width, rows);
        ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * rows);
        const size_t white = static_cast<size_t>(std::count(pixels.begin(), pixels.end(), 0xFFFFFFu));
        EXPECT_EQ(white, pixels.size()) << "of " << width << " x " << rows << " pixels, "
                                        << std::count(pixels.begin(), pixels.end(), 0u) << " black";
        wxTextAttr style;
        ASSERT_TRUE(log->GetStyle(log->GetLastPosition() - 5, style));
        EXPECT_EQ(style.GetBackgroundColour(), *wxWHITE);
        EXPECT_EQ(style.GetFont().GetPointSize(), 10);
        EXPECT_TRUE(style.GetFont().IsFixedWidth());
    }
    frame->ClearLog();
    frame->Docking().MoveBar("write", DockLayout::Pane::Bottom);
}

// Open while the unsupported-board box of the previous run is up: a new
// image starts once the box is dismissed and the previous run ends before
// its first frame; a file that would be refused leaves that run to go on.
TEST_F(MainWindow, OpenWhileTheUnsupportedBoardBoxIsUp) {
    struct OpenFromTheBox : public wxModalDialogHook {
        explicit OpenFromTheBox(MainFrame* frame) : frame(frame) { Register(); }
        int Enter(wxDialog* dialog) override {
            EXPECT_NE(dynamic_cast<wxMessageDialog*>(dialog), nullptr);
            ++shown;
            fileAnswer->path = path;
            wxCommandEvent open(wxEVT_MENU, ID_OPEN);
            open.SetEventObject(frame);
            frame->GetEventHandler()->ProcessEvent(open);  // while the box is up
            return wxID_OK;
        }
        void Exit(wxDialog*) override {}
        MainFrame* frame;
        std::string path;
        int shown = 0;
    } hook(frame);
    const std::string notes = dir.File("notes.nes");
    WriteFile(notes, {'n', 'o', 't', 'e', 's', '\n'});
    struct Case {
        std::string second;
        bool refused;
    };
    for (const Case& c : {Case{Image("later.nes"), false}, Case{notes, true}}) {
        SCOPED_TRACE(c.second);
        std::string first = Image("board7.nes", GameImage(6));
        hook.path = c.second;
        hook.shown = 0;
        answer.asked.clear();
        Open(first);
        ASSERT_TRUE(PumpUntil([&] { return LogText().find("ROM: Loaded " + c.second) != std::string::npos; }, 20))
            << LogText();
        ASSERT_TRUE(RunShowsFrames());
        EXPECT_EQ(hook.shown, 1);
        EXPECT_EQ(answer.asked.size(), 2u);  // the second Open was not refused
        Command(ID_STOP);
        ASSERT_TRUE(RunEnds());
        // The first run ran its reset code only when it was left to go on.
        EXPECT_EQ(Sav("board7.sav")[0], c.refused ? 1 : 0);
        std::vector<std::string> expected = ExpectedLifecycle(c.refused ? first : c.second);
        if (c.refused) {
            // The box comes between the picture unit and the base board.
            expected.insert(std::find(expected.begin(), expected.end(), "Mapper: Installing... OK."),
                            {"ROM: Loaded " + notes,
                             "ROM: The file is not an iNES image: it does not start with \"NES\" and $1a."});
        }
        EXPECT_EQ(LifecycleLines(LogText()), expected);
    }
}

TEST_F(MainWindow, DisplayChildFrameAsksTheRunToStop) {
    struct Case {
        const char* name;
        std::function<void(DisplayChildFrame*)> act;
    };
    const Case cases[] = {
        {"Escape", [](DisplayChildFrame* child) {
             wxKeyEvent escape(wxEVT_CHAR_HOOK);
             escape.m_keyCode = WXK_ESCAPE;
             escape.SetEventObject(child);
             child->GetEventHandler()->ProcessEvent(escape);
         }},
        {"close", [](DisplayChildFrame* child) { child->Close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(Image(std::string(c.name) + ".nes"));
        ASSERT_TRUE(RunShowsFrames());
        wxWeakRef<DisplayChildFrame> child = new DisplayChildFrame(frame, wxID_ANY, "Display", wxSize(256, 224));
        EXPECT_NE(child->GetWindowStyle() & wxCAPTION, 0);
        EXPECT_EQ(child->GetParent(), frame->GetClientWindow());
        c.act(child);
        EXPECT_TRUE(RunEnds());
        if (child) child->Destroy();
        Pump(100);
    }
}

// Each run's log is a new one: the warning is given once in each, on a
// line of its own although the run's first read comes inside an install
// line.
TEST_F(MainWindow, AnUnparsableSettingsFileIsReportedOnceInEachRunsLog) {
    std::string broken = "[Video\nFilter=0\n[Emulation]\nMode=0\n";
    fs::create_directories(fs::path(SettingsFilePath()).parent_path());
    WriteFile(SettingsFilePath(), std::vector<uint8_t>(broken.begin(), broken.end()));
    // Warnings, and those that start a line.
    auto warnings = [&](bool ownLine) {
        std::string text = "\n" + LogText();
        const std::string mark = ownLine ? "\nSettings: WARNING" : "Settings: WARNING";
        size_t n = 0;
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
        return n;
    };
    for (const char* name : {"broken.nes", "again.nes"}) {
        SCOPED_TRACE(name);
        Open(Image(name));
        ASSERT_TRUE(RunShowsFrames());
        Command(ID_STOP);
        ASSERT_TRUE(RunEnds());
        EXPECT_EQ(warnings(false), 1u) << LogText();
        EXPECT_EQ(warnings(true), 1u) << LogText();
        EXPECT_NE(LogText().find("Graphics: Installing... OK.\n"), std::string::npos) << LogText();
    }
    EXPECT_EQ(CapturedLog(), "");  // and no error box
    fs::remove(SettingsFilePath());
}
