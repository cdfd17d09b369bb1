#pragma once
// The main window's test fixture: a fresh main frame and settings store per
// test, scripted file dialogs and message boxes, and helpers that drive
// the event loop, the menu commands and the output window.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/settings.h"
#include "gui/commands.h"
#include "gui/emulation_thread.h"
#include "gui/ids.h"
#include "gui/main_frame.h"
#include "gui/settings.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/window/gtk_file_filters.h"
#include "tests/window/window_support.h"
#include "tests/window/x11_windows.h"


// Sets the backdrop colour, counts resets in cartridge RAM $6000 and ORs
// the A button into $6001.
inline TestImage GameImage(uint8_t mapper = 0) {
    TestImage image(1, 1, static_cast<uint8_t>(0x02 | (mapper << 4)), static_cast<uint8_t>(mapper & 0xF0));
    image.Put(0x8000, {0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA9, 0x16, 0x8D, 0x07, 0x20,
                       0xEE, 0x00, 0x60,
                       // $8012: strobe, read A, keep it
                       0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xAD, 0x16, 0x40, 0x29, 0x01,
                       0x0D, 0x01, 0x60, 0x8D, 0x01, 0x60, 0x4C, 0x12, 0x80});
    image.SetVectors(0x8012, 0x8000, 0x8012);
    return image;
}

// Names of files a dialog's filters are tried on, in every case.
inline const std::vector<std::string> kSampleNames = {
    "game.nes", "GAME.NES", "Demo.Nes",  "BLOCKS.NES", "RasterDemo.NES", "game.nes.bak", "game.nez",
    "x.zip",    "X.ZIP",    "Game.Zip",  "notes.asm",  "NOTES.ASM",      "boot.s",       "BOOT.S",
    "boot.sx",  "game.sav", "GAME.SAV",  "Game.Sav",   "Corvane.pal",    "CORVANE.PAL",  "readme"};

// What the file dialogs were asked, and what they answer.
struct FileAnswer {
    bool ok = true;
    std::string path;
    int filter = 0;
    std::vector<std::string> asked;  // message|filter names of each dialog
    // Of each dialog, each filter: "name: the sample names that GTK lists".
    std::vector<std::vector<std::string>> listed;
    std::vector<bool> overwritePrompt;  // of each dialog
};
inline FileAnswer* fileAnswer = nullptr;

inline bool AnswerFileDialog(wxFileDialog& dialog, wxString* path, int* filterIndex) {
    if (!fileAnswer) return false;
    std::string asked(dialog.GetMessage().utf8_str());
    std::vector<std::string> listed;
    const std::vector<std::string> names = FilterNames(dialog);
    for (size_t i = 0; i < names.size(); ++i) {
        asked += "|" + names[i];
        std::string filter = names[i] + ":";
        for (const std::string& sample : kSampleNames)
            if (FilterLists(dialog, i, sample)) filter += " " + sample;
        listed.push_back(filter);
    }
    fileAnswer->asked.push_back(asked);
    fileAnswer->listed.push_back(listed);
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
        std::filesystem::remove_all(std::filesystem::path(SettingsFilePath()).parent_path(), ec);
        previousSettings = g_settings;
        g_settings = &settings;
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
        g_settings = previousSettings;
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
    FileSettingsStore settings;
    SettingsStore* previousSettings = nullptr;
    ScratchDir dir;
    FileAnswer answer;
    wxWeakRef<MainFrame> frame;
};
