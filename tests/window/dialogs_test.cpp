// The settings and information dialogs, opened from their menu items: what
// they load, what OK writes back, what Close leaves alone, and what the
// running game makes of it.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/cpu.h"
#include "gui/dialogs.h"
#include "gui/layouts.h"
#include "host/graphics.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/window/main_window.h"
#include "tools/headless_run.h"
#include "tools/png_writer.h"

namespace fs = std::filesystem;

namespace {

// Answers the dialogs that commands show: message boxes are recorded and
// answered OK; every other dialog is shown for real and the script runs in
// its modal loop. The script ends the dialog through its controls, or
// returns wxID_NONE when it has arranged to end it later.
class DialogScript : public wxModalDialogHook {
public:
    // Register makes Enter run for each modal dialog shown while this hook exists.
    explicit DialogScript(std::function<int(wxDialog*)> script) : script(std::move(script)) { Register(); }
    // Returning wxID_NONE lets the dialog's own modal loop run. Any other value ends ShowModal at
    // once with that value, without the dialog being shown.
    int Enter(wxDialog* dialog) override {
        // Message boxes are never shown. Their text is kept so tests can count refusals, and
        // ShowModal reports OK.
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            boxes.push_back(std::string(box->GetMessage().utf8_str()));
            return wxID_OK;
        }
        titles.push_back(std::string(dialog->GetTitle().utf8_str()));
        // With no script the dialog is skipped and ShowModal reports Cancel.
        if (!script) return wxID_CANCEL;
        // CallAfter defers the script until the modal loop is running, so IsModal holds inside it
        // and a button click can end the loop through EndModal.
        dialog->CallAfter([this, dialog] {
            int code = script(dialog);
            // Any code other than wxID_NONE means the script claims to have ended the dialog. If
            // it is still modal, the failure is reported and the dialog is cancelled so the test
            // cannot hang. This includes the 0 that Click returns while a dialog stays open.
            if (code != wxID_NONE && dialog->IsModal()) {
                ADD_FAILURE() << "the script left " << dialog->GetTitle() << " open";
                dialog->EndModal(wxID_CANCEL);
            }
        });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
    std::function<int(wxDialog*)> script;
    std::vector<std::string> boxes;
    std::vector<std::string> titles;
};

template <class T>
T* Find(wxWindow* dialog, int id) {
    // EXPECT rather than ASSERT records the failure but still returns, so it works inside scripts
    // that must return an int; the result is null when the id is absent or of another type.
    T* control = dynamic_cast<T*>(dialog->FindWindow(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
}

// Clicks a button as the user would: the code the modal dialog ended
// with, or 0 while it stays open.
int Click(wxDialog* dialog, int id) {
    wxButton* button = Find<wxButton>(dialog, id);
    if (!button) return 0;
    // The button event is processed synchronously through the button's own handler, so the
    // dialog's OK or Close code runs before this returns. If that code refuses and keeps the
    // dialog modal, 0 comes back.
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    return dialog->IsModal() ? 0 : dialog->GetReturnCode();
}

int Selection(wxDialog* d, int id) { return Find<wxChoice>(d, id)->GetSelection(); }
std::string Text(wxDialog* d, int id) { return std::string(Find<wxTextCtrl>(d, id)->GetValue().utf8_str()); }
bool Ticked(wxDialog* d, int id) { return Find<wxCheckBox>(d, id)->GetValue(); }
bool On(wxDialog* d, int id) { return Find<wxRadioButton>(d, id)->GetValue(); }

// The keys of one group of the store file as written, key=value.
std::map<std::string, std::string> Group(const std::string& group) {
    // A missing file gives an empty map.
    std::map<std::string, std::string> keys;
    std::ifstream in(SettingsFilePath());
    std::string line, current;
    while (std::getline(in, line)) {
        // A line such as "[Video]" starts a group, matched without the slash that Store's path
        // carries. "[]" is too short to count as a group.
        if (line.size() > 2 && line.front() == '[') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find('=');
        // Lines outside the group or without '=' are skipped. A later duplicate key overwrites an
        // earlier one.
        if (current != group || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // The store quotes values with blanks at either end.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        keys[line.substr(0, eq)] = value;
    }
    return keys;
}

// The whole file byte for byte, so a test can show that nothing at all was rewritten. If the file
// is absent the result is empty.
std::string StoreText() {
    std::ifstream in(SettingsFilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each value is written as a string under the group path, such as "/Video".
void Store(const std::string& group, const std::map<std::string, std::string>& values) {
    SettingsAccess s;
    s.SetPath(group.c_str());
    for (const auto& [key, value] : values) s.WriteString(key.c_str(), value);
}

class Dialogs : public MainWindow {
protected:
    // Sends a menu item's command and runs the script on the dialog it
    // shows; returns when the command has.
    void OpenDialog(int command, std::function<int(wxDialog*)> script) {
        // The hook lives only for this call. ProcessEvent is synchronous, so the modal loop and
        // the script both run inside it, and titles and boxes are copied out before the hook goes.
        // Each call replaces them rather than appending.
        DialogScript hook(std::move(script));
        wxCommandEvent event(wxEVT_MENU, command);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        titles = hook.titles;
        boxes = hook.boxes;
    }
    std::vector<std::string> titles, boxes;
};

}  // namespace

// Every case expects all seven Video keys after OK, including those that were absent before, which
// are written with their defaults.
TEST_F(Dialogs, VideoLoadsEachKeyAndOkWritesThemBack) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        int driver, depth, dimensions;
        std::string width, height;
        int filterButton;
        bool vsync;
        std::map<std::string, std::string> written;
    };
    const Case cases[] = {
        {"absent", {}, 0, 0, 0, "0", "0", ID_FILTER_NONE, false,
         {{"Driver", "0"}, {"ColorDepth", "0"}, {"VSync", "0"}, {"Dimensions", "0"}, {"Width", "0"},
          {"Height", "0"}, {"Filter", "0"}}},
        {"present",
         {{"Driver", "1"}, {"ColorDepth", "1"}, {"VSync", "1"}, {"Dimensions", "3"}, {"Width", "64x"},
          {"Height", " 7"}, {"Filter", "2"}},
         1, 1, 3, "64x", " 7", ID_FILTER_SUPEREAGLE, true,
         {{"Driver", "1"}, {"ColorDepth", "1"}, {"VSync", "1"}, {"Dimensions", "3"}, {"Width", "64x"},
          {"Height", " 7"}, {"Filter", "2"}}},
        // Out of their lists the choices show nothing and keep the stored
        // value; a filter of 3 shows "None".
        {"out of range",
         {{"Driver", "5"}, {"ColorDepth", "-1"}, {"Dimensions", "9"}, {"Filter", "3"}, {"Width", "640"}},
         wxNOT_FOUND, wxNOT_FOUND, wxNOT_FOUND, "640", "0", ID_FILTER_NONE, false,
         {{"Driver", "5"}, {"ColorDepth", "-1"}, {"VSync", "0"}, {"Dimensions", "9"}, {"Width", "640"},
          {"Height", "0"}, {"Filter", "0"}}},
        {"Super2xSaI", {{"Filter", "1"}}, 0, 0, 0, "0", "0", ID_FILTER_SUPER2XSAI, false,
         {{"Driver", "0"}, {"ColorDepth", "0"}, {"VSync", "0"}, {"Dimensions", "0"}, {"Width", "0"},
          {"Height", "0"}, {"Filter", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no settings file, so only the keys in stored exist.
        fs::remove(SettingsFilePath());
        Store("/Video", c.stored);
        OpenDialog(ID_VIDEO_SETTINGS, [&](wxDialog* d) {
            EXPECT_EQ(Selection(d, ID_VIDEO_DRIVER), c.driver);
            EXPECT_EQ(Selection(d, ID_COLOR_DEPTH), c.depth);
            EXPECT_EQ(Selection(d, ID_DIMENSIONS), c.dimensions);
            EXPECT_EQ(Text(d, ID_WIDTH), c.width);
            EXPECT_EQ(Text(d, ID_HEIGHT), c.height);
            for (int id : {ID_FILTER_NONE, ID_FILTER_SUPER2XSAI, ID_FILTER_SUPEREAGLE})
                EXPECT_EQ(On(d, id), id == c.filterButton) << id;
            EXPECT_EQ(Ticked(d, ID_VSYNC), c.vsync);
            return Click(d, wxID_OK);
        });
        EXPECT_EQ(titles, std::vector<std::string>{"Video Settings"});
        // The three filter buttons map to Filter 0, 1 and 2: None, Super2xSaI and SuperEagle.
        EXPECT_EQ(Group("Video"), c.written);
    }
}

// Checks the dialog's style, the tab order of its controls, a few labels and list entries, and
// that OK is the default button.
TEST_F(Dialogs, VideoControlsAndTheirOrder) {
    OpenDialog(ID_VIDEO_SETTINGS, [&](wxDialog* d) {
        EXPECT_EQ(d->GetWindowStyle() & wxDEFAULT_DIALOG_STYLE, wxDEFAULT_DIALOG_STYLE);
        // Creation order is the tab order.
        std::vector<int> ids;
        // Only ids in the range from ID_TEXT to ID_VSYNC are kept. All labels share ID_TEXT, so
        // each label shows as ID_TEXT just before the control it names.
        for (wxWindow* child : d->GetChildren())
            if (child->GetId() >= ID_TEXT && child->GetId() <= ID_VSYNC) ids.push_back(child->GetId());
        const std::vector<int> order = {ID_TEXT,     ID_VIDEO_DRIVER, ID_TEXT,   ID_COLOR_DEPTH, ID_TEXT,
                                        ID_DIMENSIONS, ID_TEXT,       ID_WIDTH,  ID_TEXT,        ID_HEIGHT,
                                        ID_FILTER_NONE, ID_FILTER_SUPER2XSAI, ID_FILTER_SUPEREAGLE, ID_VSYNC};
        EXPECT_EQ(ids, order);
        wxChoice* dims = Find<wxChoice>(d, ID_DIMENSIONS);
        EXPECT_EQ(dims->GetCount(), 5u);
        EXPECT_EQ(dims->GetString(4), "(Custom)");
        EXPECT_EQ(Find<wxChoice>(d, ID_VIDEO_DRIVER)->GetString(1), "Auto-detect Fullscreen");
        EXPECT_EQ(Find<wxButton>(d, wxID_OK)->GetLabel(), "&OK");
        EXPECT_EQ(Find<wxButton>(d, wxID_CANCEL)->GetLabel(), "&Close");
        // OK as default item makes Enter confirm the dialog.
        EXPECT_EQ(d->GetDefaultItem(), Find<wxButton>(d, wxID_OK));
        EXPECT_EQ(Find<wxCheckBox>(d, ID_VSYNC)->GetLabel(), "Enable vertical synchronization (Slow).");
        return Click(d, wxID_CANCEL);
    });
}

// Each control is at least the size the toolkit needs to show its whole
// content, and the palette field holds a path of forty characters.
TEST_F(Dialogs, EveryControlShowsItsWholeContent) {
    // Compares each child's actual size with the best size wx computes for its content. The label
    // in the trace names the control that failed.
    auto look = [](wxWindow* d) {
        for (wxWindow* child : d->GetChildren()) {
            SCOPED_TRACE(std::to_string(child->GetId()) + " " + std::string(child->GetLabel().utf8_str()));
            const wxSize size = child->GetSize(), best = child->GetBestSize();
            EXPECT_GE(size.x, best.x);
            EXPECT_GE(size.y, best.y);
        }
        // A dialog without a palette field skips this check.
        if (wxWindow* path = d->FindWindow(ID_PALETTE_PATH)) {
            EXPECT_GT(path->GetSize().x, 40 * path->GetCharWidth());
        }
        // The key fields of each group form a column.
        for (int first : {ID_PAD_UP, ID_PAD_A}) {
            // The key fields are taken as four consecutive ids from ID_PAD_UP and from ID_PAD_A. A
            // dialog without the first one skips the group.
            wxWindow* top = d->FindWindow(first);
            for (int id = first + 1; top && id < first + 4; ++id) {
                EXPECT_EQ(d->FindWindow(id)->GetPosition().x, top->GetPosition().x) << id;
            }
        }
    };
    // The Input dialog is ended through Close, as a user would use its close box.
    const struct {
        int command;
        int close;  // the button that ends it, or 0 for its close box
    } dialogs[] = {{ID_VIDEO_SETTINGS, wxID_CANCEL}, {ID_AUDIO_SETTINGS, wxID_CANCEL},
                   {ID_EMULATION_SETTINGS, wxID_CANCEL}, {ID_INPUT_SETTINGS, 0},
                   {wxID_ABOUT, wxID_OK}, {ID_LICENSE, wxID_OK}};
    for (const auto& c : dialogs) {
        SCOPED_TRACE(c.command);
        OpenDialog(c.command, [&](wxDialog* d) {
            look(d);
            if (c.close) return Click(d, c.close);
            // Close on a modal dialog ends it with wxID_CANCEL, so the code returned is not
            // wxID_NONE and the dialog is no longer modal.
            d->Close();
            return d->GetReturnCode();
        });
        // Exactly one dialog other than a message box was shown per command.
        EXPECT_EQ(titles.size(), 1u);
    }
    // The RAM viewer is modeless, so the hook never sees it. The frame's children are polled until
    // it appears, and it is destroyed after the check.
    Command(ID_RAM_VIEWER);
    RamViewerDialog* viewer = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (wxWindow* child : frame->GetChildren())
            if (auto* v = dynamic_cast<RamViewerDialog*>(child)) viewer = v;
        return viewer != nullptr;
    }, 5));
    look(viewer);
    viewer->Destroy();
}

// Each group gets a stored value first, so the file exists and holds something that a rewrite
// would change.
TEST_F(Dialogs, CloseWritesNothing) {
    Store("/Video", {{"Filter", "2"}});
    Store("/Audio", {{"SamplingRate", "0"}});
    Store("/Emulation", {{"PalettePath", "mine.pal"}});
    const std::string before = StoreText();
    struct Case {
        int command;
        std::function<void(wxDialog*)> change;
    };
    const Case cases[] = {
        {ID_VIDEO_SETTINGS, [](wxDialog* d) { Find<wxChoice>(d, ID_VIDEO_DRIVER)->SetSelection(1); }},
        {ID_AUDIO_SETTINGS, [](wxDialog* d) { Find<wxCheckBox>(d, ID_STEREO)->SetValue(true); }},
        {ID_EMULATION_SETTINGS, [](wxDialog* d) { Find<wxTextCtrl>(d, ID_PALETTE_PATH)->SetValue("other.pal"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        OpenDialog(c.command, [&](wxDialog* d) {
            c.change(d);
            return Click(d, wxID_CANCEL);
        });
        // After each Close the file must be byte-identical to its state before any dialog opened.
        EXPECT_EQ(StoreText(), before);
    }
    // Escape is Close.
    OpenDialog(ID_EMULATION_SETTINGS, [&](wxDialog* d) {
        // wxDialog handles Escape in its char hook as a Close. If the dialog stays open, the
        // script's 0 makes DialogScript report it.
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        d->GetEventHandler()->ProcessEvent(escape);
        return d->IsModal() ? 0 : d->GetReturnCode();
    });
    EXPECT_EQ(StoreText(), before);
}

// Tests the range check on the custom size fields, and shows that other size choices write the
// fields without checking.
TEST_F(Dialogs, CustomSizeMustBeANumberTheWindowCanOpen) {
    const std::pair<const char*, const char*> refused[] = {{"abc", "480"}, {"640", "0"}, {"4097", "480"},
                                                           {"", "480"},    {"64x", "48"}, {"-5", "480"}};
    OpenDialog(ID_VIDEO_SETTINGS, [&](wxDialog* d) {
        // Entry 4 is "(Custom)", the only choice whose fields are checked.
        Find<wxChoice>(d, ID_DIMENSIONS)->SetSelection(4);
        for (const auto& [w, h] : refused) {
            Find<wxTextCtrl>(d, ID_WIDTH)->SetValue(w);
            Find<wxTextCtrl>(d, ID_HEIGHT)->SetValue(h);
            // The refused pairs are text, a zero height, one past 4096, an empty width, a trailing
            // letter and a negative number.
            EXPECT_EQ(Click(d, wxID_OK), 0) << w << " x " << h;  // stays open
        }
        Find<wxTextCtrl>(d, ID_WIDTH)->SetValue("4096");
        Find<wxTextCtrl>(d, ID_HEIGHT)->SetValue("1");
        return Click(d, wxID_OK);
    });
    // One message box per refusal, each answered OK by the hook.
    EXPECT_EQ(boxes.size(), std::size(refused));
    ASSERT_FALSE(boxes.empty());
    // The first refusal's message states the accepted range.
    EXPECT_NE(boxes[0].find("1 to 4096"), std::string::npos) << boxes[0];
    std::map<std::string, std::string> video = Group("Video");
    EXPECT_EQ(video["Dimensions"], "4");
    // 4096 by 1 sits at both ends of the range and is accepted.
    EXPECT_EQ(video["Width"], "4096");
    EXPECT_EQ(video["Height"], "1");
    // Other sizes take the fields as they stand.
    OpenDialog(ID_VIDEO_SETTINGS, [&](wxDialog* d) {
        Find<wxChoice>(d, ID_DIMENSIONS)->SetSelection(2);
        Find<wxTextCtrl>(d, ID_WIDTH)->SetValue("wide");
        return Click(d, wxID_OK);
    });
    // With a fixed size chosen, "wide" is stored unchanged.
    EXPECT_EQ(Group("Video")["Width"], "wide");
}

TEST_F(Dialogs, AudioLoadsEachKeyAndOkWritesThemBack) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        int rate, bits;
        bool stereo;
        std::map<std::string, std::string> written;
    };
    // With no keys stored, the rate shows entry 1 and bits entry 0. OK writes all three keys, and
    // no driver key at all.
    const Case cases[] = {
        {"absent", {}, 1, 0, false, {{"SamplingRate", "1"}, {"BitsPerSample", "0"}, {"Stereo", "0"}}},
        {"present", {{"SamplingRate", "2"}, {"BitsPerSample", "0"}, {"Stereo", "1"}}, 2, 0, true,
         {{"SamplingRate", "2"}, {"BitsPerSample", "0"}, {"Stereo", "1"}}},
        // Values the core takes but the lists do not hold survive.
        {"out of range", {{"SamplingRate", "48000"}, {"BitsPerSample", "8"}}, wxNOT_FOUND, wxNOT_FOUND, false,
         {{"SamplingRate", "48000"}, {"BitsPerSample", "8"}, {"Stereo", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(SettingsFilePath());
        Store("/Audio", c.stored);
        OpenDialog(ID_AUDIO_SETTINGS, [&](wxDialog* d) {
            EXPECT_EQ(Selection(d, ID_AUDIO_DRIVER), 0);
            EXPECT_EQ(Selection(d, ID_SAMPLING_RATE), c.rate);
            EXPECT_EQ(Selection(d, ID_BITS_PER_SAMPLE), c.bits);
            EXPECT_EQ(Ticked(d, ID_STEREO), c.stereo);
            // The driver choice is shown only.
            Find<wxChoice>(d, ID_AUDIO_DRIVER)->SetSelection(1);
            // OK is clicked after the driver choice was moved to entry 1.
            return Click(d, wxID_OK);
        });
        EXPECT_EQ(titles, std::vector<std::string>{"Audio Settings"});
        EXPECT_EQ(Group("Audio"), c.written);
    }
    // Reopening shows the driver back at entry 0. Entry 0 of the rate list is 22050, which the
    // reload test relies on, and the bits list has only one entry.
    OpenDialog(ID_AUDIO_SETTINGS, [&](wxDialog* d) {
        EXPECT_EQ(Selection(d, ID_AUDIO_DRIVER), 0);
        EXPECT_EQ(Find<wxChoice>(d, ID_SAMPLING_RATE)->GetString(0), "22050");
        EXPECT_EQ(Find<wxChoice>(d, ID_BITS_PER_SAMPLE)->GetCount(), 1u);
        return Click(d, wxID_CANCEL);
    });
}

TEST_F(Dialogs, EmulationShowsTheEngineARunWouldUse) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        bool accurate;
        std::string palette;
        bool irqsOff;
        std::map<std::string, std::string> written;
    };
    // When no palette is stored, the field shows Corvane.pal and OK writes it out. All three keys
    // are written on every OK.
    const Case cases[] = {
        // OK without a change keeps the scanline engine the core runs.
        {"absent", {}, false, "Corvane.pal", false,
         {{"Accuracy", "0"}, {"ApuIrqs", "0"}, {"PalettePath", "Corvane.pal"}}},
        {"present", {{"Accuracy", "1"}, {"PalettePath", "/p/my.pal"}, {"ApuIrqs", "1"}}, true, "/p/my.pal", true,
         {{"Accuracy", "1"}, {"ApuIrqs", "1"}, {"PalettePath", "/p/my.pal"}}},
        {"scanline stored", {{"Accuracy", "0"}}, false, "Corvane.pal", false,
         {{"Accuracy", "0"}, {"ApuIrqs", "0"}, {"PalettePath", "Corvane.pal"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(SettingsFilePath());
        Store("/Emulation", c.stored);
        OpenDialog(ID_EMULATION_SETTINGS, [&](wxDialog* d) {
            EXPECT_EQ(On(d, ID_PPU_ACCURATE), c.accurate);
            EXPECT_EQ(On(d, ID_PPU_SCANLINE), !c.accurate);
            EXPECT_EQ(Text(d, ID_PALETTE_PATH), c.palette);
            EXPECT_EQ(Ticked(d, ID_DISABLE_APU_IRQS), c.irqsOff);
            return Click(d, wxID_OK);
        });
        EXPECT_EQ(titles, std::vector<std::string>{"Emulation Settings"});
        EXPECT_EQ(Group("Emulation"), c.written);
    }
    // Choosing the other engine.
    OpenDialog(ID_EMULATION_SETTINGS, [&](wxDialog* d) {
        // The two engine buttons form one radio group, so choosing Accurate clears Scanline.
        Find<wxRadioButton>(d, ID_PPU_ACCURATE)->SetValue(true);
        EXPECT_FALSE(On(d, ID_PPU_SCANLINE));
        return Click(d, wxID_OK);
    });
    EXPECT_EQ(Group("Emulation")["Accuracy"], "1");
}

TEST_F(Dialogs, EmulationBrowsePicksAnExistingPalette) {
    // The fixture's answer makes the file chooser return this path. Its asked and listed record
    // what each opening of the chooser was given.
    answer.path = dir.File("picked.pal");
    OpenDialog(ID_EMULATION_SETTINGS, [&](wxDialog* d) {
        Click(d, ID_PALETTE_BROWSE);
        EXPECT_EQ(Text(d, ID_PALETTE_PATH), dir.File("picked.pal"));
        answer.ok = false;  // cancelled: the field keeps its text
        Click(d, ID_PALETTE_BROWSE);
        EXPECT_EQ(Text(d, ID_PALETTE_PATH), dir.File("picked.pal"));
        return Click(d, wxID_CANCEL);
    });
    ASSERT_EQ(answer.asked.size(), 2u);
    // The chooser's message and its two filters, joined with '|'.
    EXPECT_EQ(answer.asked[0], "load Palette...|Palette Files (*.pal)|All Files (*.*)");
    // GTK matches patterns case-sensitively: the palette filter is written
    // so that it lists a palette file in any case, as Windows does.
    ASSERT_EQ(answer.listed[0].size(), 2u);
    // Each filter is listed with the names it matched: the palette filter takes both the lower-
    // and upper-case name.
    EXPECT_EQ(answer.listed[0][0], "Palette Files (*.pal): Corvane.pal CORVANE.PAL");
    EXPECT_TRUE(Group("Emulation").empty());  // Close after browsing stores nothing
    // The picker opens existing files only.
    FileChooser previous = g_fileChooser;
    // static lets the captureless lambda, which can be stored as a FileChooser, keep the style it
    // saw.
    static long style = 0;
    g_fileChooser = [](wxFileDialog& picker, wxString*, int*) {
        style = picker.GetWindowStyle();
        return false;
    };
    OpenDialog(ID_EMULATION_SETTINGS, [&](wxDialog* d) {
        Click(d, ID_PALETTE_BROWSE);
        return Click(d, wxID_CANCEL);
    });
    // The fixture's chooser is restored before the check, so later tests still have it.
    g_fileChooser = previous;
    EXPECT_EQ(style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
}

TEST_F(Dialogs, OkAsksTheRunningMachineToReload) {
    Open(Image("reload.nes"));
    ASSERT_TRUE(RunShowsFrames());
    // Reads one Cpu field through a member pointer inside WithMachine. It gives -1 while there is
    // no CPU.
    auto cpuValue = [](auto Cpu::*field) {
        long v = -1;
        WithMachine([&](Machine& m) { v = m.o_cpu ? m.o_cpu->*field : -1; });
        return v;
    };
    ASSERT_EQ(cpuValue(&Cpu::samplingRate), 44100);
    OpenDialog(ID_AUDIO_SETTINGS, [&](wxDialog* d) {
        // Entry 0 is 22050. The machine picks up the change while running, so the new rate is
        // polled for rather than read once.
        Find<wxChoice>(d, ID_SAMPLING_RATE)->SetSelection(0);
        return Click(d, wxID_OK);
    });
    EXPECT_TRUE(PumpUntil([&] { return cpuValue(&Cpu::samplingRate) == 22050; }, 5));
    OpenDialog(ID_EMULATION_SETTINGS, [&](wxDialog* d) {
        Find<wxCheckBox>(d, ID_DISABLE_APU_IRQS)->SetValue(true);
        return Click(d, wxID_OK);
    });
    EXPECT_TRUE(PumpUntil([&] { return cpuValue(&Cpu::apuIrqEnabled) == 0; }, 5));
    // Close asks for nothing: the rate stays.
    OpenDialog(ID_AUDIO_SETTINGS, [&](wxDialog* d) {
        // Entry 2 is chosen and then Close is clicked. Pump(300) below gives any reload time to
        // happen before the rate is checked unchanged.
        Find<wxChoice>(d, ID_SAMPLING_RATE)->SetSelection(2);
        return Click(d, wxID_CANCEL);
    });
    Pump(300);
    EXPECT_EQ(cpuValue(&Cpu::samplingRate), 22050);
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
}

namespace {

// A background of vertical stripes: tile 0 everywhere is four columns of
// colour 1 ($30) and four of colour 0 ($16).
TestImage StripesImage() {
    TestImage image(1, 1);
    for (int row = 0; row < 8; ++row) *image.Pattern(row) = 0xF0;
    image.Put(0x8000, {0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20,  // $3F00
                       0xA9, 0x16, 0x8D, 0x07, 0x20, 0xA9, 0x30, 0x8D, 0x07, 0x20,  // colours 0 and 1
                       0xA9, 0x00, 0x8D, 0x00, 0x20, 0x8D, 0x05, 0x20, 0x8D, 0x05, 0x20,
                       0xA9, 0x0A, 0x8D, 0x01, 0x20,  // background on
                       0x4C, 0x24, 0x80});
    image.SetVectors(0x8024, 0x8000, 0x8024);
    return image;
}

}  // namespace

// Tests that a filter chosen while a game runs takes effect at the next frame, with the output
// window doubled to 512 by 448.
TEST_F(Dialogs, TheRunningGamePicksUpAFilterAtTheNextFrame) {
    std::string path = Image("stripes.nes", StripesImage());
    // 64 entries of three bytes, all black apart from $16 and $30. Entry $16 starts at byte 3 *
    // 0x16 = 66.
    std::vector<uint8_t> palette(192, 0);
    palette[3 * 0x16] = 200, palette[3 * 0x16 + 1] = 100, palette[3 * 0x16 + 2] = 50;
    palette[3 * 0x30] = palette[3 * 0x30 + 1] = palette[3 * 0x30 + 2] = 255;
    WriteFile(dir.File("Corvane.pal"), palette);
    Open(path);
    ASSERT_TRUE(RunShowsFrames());
    unsigned long output = FindWindowNamed(" FPS");
    auto colours = [&](int* w, int* h) {
        std::vector<uint32_t> pixels = CaptureWindow(output, w, h);
        return std::set<uint32_t>(pixels.begin(), pixels.end());
    };
    int w = 0, h = 0;
    // Before the change, the unfiltered frame shows exactly the two palette colours, 256 pixels
    // wide.
    ASSERT_TRUE(PumpUntil([&] { return colours(&w, &h).size() == 2; }, 10));
    EXPECT_EQ(w, 256);

    // Dimensions entry 2 gives the doubled 512 by 448 size, and colour depth entry 1 gives 16
    // bits.
    OpenDialog(ID_VIDEO_SETTINGS, [&](wxDialog* d) {
        Find<wxChoice>(d, ID_DIMENSIONS)->SetSelection(2);
        Find<wxChoice>(d, ID_COLOR_DEPTH)->SetSelection(1);
        Find<wxRadioButton>(d, ID_FILTER_SUPER2XSAI)->SetValue(true);
        return Click(d, wxID_OK);
    });
    // The next frames come out doubled, with the filter's blends between
    // the two colours along each line, at 16 bits.
    std::set<uint32_t> seen;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // The window is looked up again on each poll, so the capture follows whichever window
            // carries the name now.
            output = FindWindowNamed(" FPS");
            seen = colours(&w, &h);
            return w == 512 && h == 448 && seen.size() > 2;
        },
        10))
        << w << "x" << h << ", " << seen.size() << " colours";
    bool backdrop = false;
    for (uint32_t c : seen) {
        // The tolerances of 8 for red and blue and 4 for green match the steps of colours kept in
        // 5, 6 and 5 bits.
        int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        backdrop = backdrop || (std::abs(r - 200) <= 8 && std::abs(g - 100) <= 4 && std::abs(b - 50) <= 8);
    }
    EXPECT_TRUE(backdrop);
    // The screenshot, for a look.
    std::vector<uint32_t> shot = CaptureWindow(output, &w, &h);
    // Packed pixels are split into red, green and blue bytes for WritePng.
    std::vector<uint8_t> rgb;
    for (uint32_t c : shot) rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    fs::create_directories(ZELMO_TEST_OUTPUT_DIR);
    WritePng(std::string(ZELMO_TEST_OUTPUT_DIR) + "/super2xsai-window.png", w, h, rgb);
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
}

TEST_F(Dialogs, InputFieldsShowThePressedKeysCode) {
    // Two rounds show that the fields start empty each time the dialog opens.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        bool closed = false;
        std::vector<std::string> shown;
        std::string up, down, left;
        bool openAfterEscape = false;
        int focusAfterA = 0, focusAfterEnter = 0;
        wxTimer timer;
        int step = 0;
        wxUIActionSimulator sim;
        wxDialog* dialog = nullptr;
        // Shown for real: keys typed into the focused field, then the close box.
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // Focus is read when a step runs, so a read taken some steps after a key reflects
            // where that key moved it.
            wxWindow* focus = wxWindow::FindFocus();
            // The timer fires every 50 ms. The skipped steps give each simulated key time to
            // arrive before focus is read or the next key is sent.
            switch (step++) {
            case 0: dialog->FindWindow(ID_PAD_UP)->SetFocus(); break;
            // Typing 'a' shows 65, the key code, not the character, and moves focus to Down.
            case 2: sim.Char('a'); break;
            // Return is taken as a key: Down shows 13 and focus moves to Left.
            case 6:
                focusAfterA = focus ? focus->GetId() : 0;
                sim.Char(WXK_RETURN);
                break;
            case 10:
                focusAfterEnter = focus ? focus->GetId() : 0;
                sim.Char(WXK_ESCAPE);  // a key for the field, not the dialog's close
                break;
            // Escape left 27 in Left without ending the dialog. Close now ends the modal loop.
            case 14:
                up = Text(dialog, ID_PAD_UP);
                down = Text(dialog, ID_PAD_DOWN);
                left = Text(dialog, ID_PAD_LEFT);
                openAfterEscape = dialog->IsModal();
                dialog->Close();
                closed = true;
                timer.Stop();
                break;
            default: break;
            }
        });
        OpenDialog(ID_INPUT_SETTINGS, [&](wxDialog* d) {
            EXPECT_NE(d->GetWindowStyle() & wxCLOSE_BOX, 0);
            for (int id = ID_PAD_UP; id <= ID_PAD_START; ++id) shown.push_back(Text(d, id));
            dialog = d;
            timer.Start(50);
            // wxID_NONE tells the hook that the timer ends the dialog later.
            return static_cast<int>(wxID_NONE);
        });
        ASSERT_TRUE(closed);
        EXPECT_EQ(titles, std::vector<std::string>{"Input Config"});
        EXPECT_EQ(shown, std::vector<std::string>(8, ""));  // empty at every opening
        EXPECT_EQ(up, "65");
        EXPECT_EQ(down, "13");
        EXPECT_EQ(left, "27");
        EXPECT_TRUE(openAfterEscape);
        EXPECT_EQ(focusAfterA, ID_PAD_DOWN);
        EXPECT_EQ(focusAfterEnter, ID_PAD_LEFT);
        // Lets events still pending from this round finish before the next opening.
        Pump(100);
    }
}

TEST_F(Dialogs, InputKeyFieldTakesEveryKeyAndMovesOn) {
    // The key handler alone, on a dialog shown modelessly.
    InputConfigDialog* d = new InputConfigDialog(frame, wxID_ANY, "Input Config", wxDefaultPosition,
                                                 wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    // Shown modelessly, so no hook runs and key events can be sent straight to a field.
    d->Show();
    Pump(200);
    // WXK_F1 is 340. From Start, focus wraps to Up, and a second key in Up replaces the 65 left
    // there by the first case.
    const struct {
        int field, code;
        const char* shown;
        int next;
    } cases[] = {{ID_PAD_UP, 'A', "65", ID_PAD_DOWN},
                 {ID_PAD_DOWN, WXK_RETURN, "13", ID_PAD_LEFT},
                 {ID_PAD_START, WXK_F1, "340", ID_PAD_UP},  // wraps
                 {ID_PAD_UP, 'B', "66", ID_PAD_DOWN}};      // replaces the code shown
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        wxWindow* field = d->FindWindow(c.field);
        field->SetFocus();
        Pump(50);
        // A synthetic key-down event, handled at once by the field's own handler.
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = c.code;
        key.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(key);
        Pump(50);
        EXPECT_EQ(Text(d, c.field), c.shown);
        EXPECT_EQ(wxWindow::FindFocus(), d->FindWindow(c.next));
    }
    d->Destroy();
    Pump(50);
}

TEST_F(Dialogs, AboutShowsItsSixLines) {
    OpenDialog(wxID_ABOUT, [&](wxDialog* d) {
        wxStaticText* text = nullptr;
        // The last static text child is the one checked.
        for (wxWindow* child : d->GetChildren())
            if (auto* t = dynamic_cast<wxStaticText*>(child)) text = t;
        EXPECT_NE(text, nullptr);
        if (text) {
            std::string label(text->GetLabel().utf8_str());
            std::vector<std::string> lines;
            std::istringstream in(label);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            EXPECT_EQ(lines.size(), 6u) << label;
            // Padding to six keeps the line checks in bounds even when the count is wrong.
            lines.resize(6);
            EXPECT_EQ(lines[0], "Zelmo 3.0a - Kestrune");
            EXPECT_EQ(lines[1], "");
            EXPECT_FALSE(lines[2].empty());
            EXPECT_EQ(lines[3], "Released under the GNU General Public License, version 2 or later.");
            EXPECT_EQ(lines[4], "");
            EXPECT_NE(lines[5].find("Copyright"), std::string::npos);
            EXPECT_NE(text->GetWindowStyle() & wxALIGN_CENTER_HORIZONTAL, 0);
        }
        EXPECT_EQ(Find<wxButton>(d, wxID_OK)->GetLabel(), "OK");
        return Click(d, wxID_OK);
    });
    EXPECT_EQ(titles, std::vector<std::string>{"About Zelmo..."});
}

// Tests that the License dialog shows gpl.txt when it is a plain file, and shows nothing, at once,
// for a missing file or any path that is not a plain file.
TEST_F(Dialogs, LicenseShowsGplTxtFromTheWorkingDirectory) {
    std::string seen;
    bool editable = true;
    // Records the field's text and whether it can be edited, then closes with OK.
    auto look = [&](wxDialog* d) {
        wxTextCtrl* field = Find<wxTextCtrl>(d, ID_LICENSE_TEXT);
        seen = std::string(field->GetValue().utf8_str());
        editable = field->IsEditable();
        EXPECT_TRUE(field->IsMultiLine());
        return Click(d, wxID_OK);
    };
    OpenDialog(ID_LICENSE, look);
    EXPECT_EQ(seen, "");  // no gpl.txt here
    EXPECT_FALSE(editable);
    EXPECT_EQ(titles, std::vector<std::string>{"License"});

    // What is no plain file shows as a missing one, at once: a pipe without
    // a writer would hold the dialog.
    std::string skipped;
    for (NotAFile kind : kNotFiles) {
        SCOPED_TRACE(Describe(kind));
        // A kind that cannot be made here is noted and skipped, and the test is skipped at its
        // end, after the remaining checks have run.
        if (std::string why = MakeNotAFile(kind, dir.File("gpl.txt")); !why.empty()) {
            skipped += "\n" + why;
            continue;
        }
        seen = "(not shown)";
        // Under a second even where a read would block.
        EXPECT_LT(SecondsTaken([&] { OpenDialog(ID_LICENSE, look); }), 1.0);
        EXPECT_EQ(seen, "");
        fs::remove(dir.File("gpl.txt"));
    }

    // The system's GPL-2 text is copied in and must appear byte for byte.
    std::vector<uint8_t> gpl = ReadFile("/usr/share/common-licenses/GPL-2");
    ASSERT_FALSE(gpl.empty());
    WriteFile(dir.File("gpl.txt"), gpl);
    OpenDialog(ID_LICENSE, look);
    EXPECT_EQ(seen, std::string(gpl.begin(), gpl.end()));
    if (!skipped.empty()) GTEST_SKIP() << "not made here:" << skipped;
}

TEST_F(Dialogs, RamViewerOpensOneMoreWindowEachTime) {
    auto viewers = [&] {
        std::vector<RamViewerDialog*> found;
        for (wxWindow* child : frame->GetChildren())
            if (auto* v = dynamic_cast<RamViewerDialog*>(child)) found.push_back(v);
        return found;
    };
    // The first viewer opens before any game is loaded, and the second after one runs. Each
    // command adds a window.
    Command(ID_RAM_VIEWER);
    Pump(200);
    Open(Image("ram.nes"));
    ASSERT_TRUE(RunShowsFrames());
    Command(ID_RAM_VIEWER);
    // Each viewer is shown, modeless and titled "RAM Viewer", with an empty, read-only, multi-line
    // text field.
    ASSERT_TRUE(PumpUntil([&] { return viewers().size() == 2; }, 5));
    for (RamViewerDialog* v : viewers()) {
        EXPECT_TRUE(v->IsShown());
        EXPECT_FALSE(v->IsModal());
        EXPECT_EQ(v->GetTitle(), "RAM Viewer");
        wxTextCtrl* field = Find<wxTextCtrl>(v, ID_RAM_TEXT);
        EXPECT_EQ(field->GetValue(), "");
        EXPECT_FALSE(field->IsEditable());
        EXPECT_TRUE(field->IsMultiLine());
    }
    // Typing changes nothing.
    wxTextCtrl* field = Find<wxTextCtrl>(viewers()[0], ID_RAM_TEXT);
    // Typing into the read-only field leaves it empty.
    field->SetFocus();
    wxUIActionSimulator().Text("abc");
    Pump(300);
    EXPECT_EQ(field->GetValue(), "");
    // The close box hides it.
    viewers()[0]->Close();
    // Closing hides the viewer: it is still among the frame's children, and the machine keeps
    // running.
    Pump(100);
    EXPECT_FALSE(viewers()[0]->IsShown());
    EXPECT_TRUE(MachineExists());
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
}

// Checks that nestest shown through SuperEagle in the output window lights exactly the pixels a
// headless run of the same program lights.
TEST_F(Dialogs, APublicProgramShowsThroughSuperEagleInTheOutputWindow) {
    SKIP_WITHOUT_SHARED("testroms/nestest/nestest.nes");
    // The menu as zelmo-headless draws it through the same filter: which
    // pixels are lit does not depend on how the screen converts colours.
    HeadlessOptions reference;
    // 60 frames through filter 2, SuperEagle, with the log discarded.
    reference.image = SharedPath("testroms/nestest/nestest.nes");
    reference.frames = 60;
    reference.filter = 2;
    reference.logFile = "/dev/null";
    HeadlessResult expected;
    ASSERT_TRUE(RunHeadless(reference, &expected));
    // The reference frame is doubled: 512 by 448 pixels of three bytes.
    ASSERT_EQ(expected.frameRgb.size(), 512u * 448u * 3u);
    // More than 10000 lit pixels shows that the menu's text was drawn.
    size_t lit = 0;
    for (size_t i = 0; i < 512u * 448u; ++i)
        lit += (expected.frameRgb[3 * i] | expected.frameRgb[3 * i + 1] | expected.frameRgb[3 * i + 2]) != 0;
    ASSERT_GT(lit, 10000u) << "the menu's text";

    // The window run uses the same filter and the doubled size.
    Store("/Video", {{"Filter", "2"}, {"Dimensions", "2"}});
    // No palette file here: the built-in palette, and a word in the log.
    Open(SharedPath("testroms/nestest/nestest.nes"));
    // Without a palette file in place, the run uses the built-in palette and says so in the log.
    ASSERT_TRUE(RunShowsFrames());
    unsigned long output = 0;
    int w = 0, h = 0;
    std::vector<uint32_t> shot;
    size_t differing = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            output = FindWindowNamed(" FPS");
            shot = CaptureWindow(output, &w, &h);
            if (w != 512 || h != 448) return false;
            differing = 0;
            for (size_t i = 0; i < shot.size(); ++i) {
                // A pixel is lit if any colour byte is set. The top byte of the window's pixel is
                // masked off.
                bool shown = (shot[i] & 0xFFFFFF) != 0;
                bool drawn = (expected.frameRgb[3 * i] | expected.frameRgb[3 * i + 1] | expected.frameRgb[3 * i + 2]) != 0;
                differing += shown != drawn;
            }
            return differing == 0;
        },
        10))
        << differing << " pixels differ from the headless picture";
    // The log records that no palette file was found.
    EXPECT_NE(LogText().find("the built-in palette is used"), std::string::npos);
    std::vector<uint8_t> rgb;
    for (uint32_t c : shot) rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    fs::create_directories(ZELMO_TEST_OUTPUT_DIR);
    WritePng(std::string(ZELMO_TEST_OUTPUT_DIR) + "/nestest-supereagle-window.png", w, h, rgb);
    Command(ID_STOP);
    ASSERT_TRUE(RunEnds());
}
