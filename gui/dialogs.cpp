/*
 * Builds the settings and information dialogs and moves values between their controls and the
 * settings store. Each constructor lays out its controls with a builder; the settings dialogs then
 * open a SettingsAccess and fill the controls from stored keys. The matching Store function reads
 * the same controls back and writes the keys, once the dialog has closed with OK. The small
 * helpers find a control by id and cast it, and do nothing or return empty, false or no text when
 * it is absent or of another type. DisplayChildFrame turns Escape and its close into a request to
 * stop the run.
 */
#include "gui/dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/convauto.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <vector>

#include "gui/commands.h"
#include "gui/file_patterns.h"
#include "gui/ids.h"
#include "gui/layouts.h"
#include "gui/main_frame.h"
#include "gui/settings.h"
#include "platform/plain_file.h"

namespace {

// dynamic_cast gives null both when no child has the id and when the child is of another class, so
// every helper below checks the pointer before use.
template <class T>
T* Control(wxWindow* dialog, int id) {
    return dynamic_cast<T*>(dialog->FindWindow(id));
}

// A stored index outside the list shows no selection (GTK asserts on it).
void ShowIndex(wxWindow* dialog, int id, long index) {
    wxChoice* choice = Control<wxChoice>(dialog, id);
    if (!choice) return;
    // Example: with three entries, a stored 3 or -1 shows no selection, rather than the last or
    // first entry.
    if (index >= 0 && index < static_cast<long>(choice->GetCount()))
        choice->SetSelection(static_cast<int>(index));
    else
        choice->SetSelection(wxNOT_FOUND);
}

// Writes a choice's index unless it shows none, so that a stored value the
// list does not hold survives the dialog.
void StoreIndex(SettingsAccess& settings, const IntKey& key, wxWindow* dialog, int id) {
    wxChoice* choice = Control<wxChoice>(dialog, id);
    // Because only a real selection is written, a stored index that ShowIndex could not show stays
    // unchanged in the store after OK.
    if (choice && choice->GetSelection() != wxNOT_FOUND) settings.Write(key, choice->GetSelection());
}

void ShowText(wxWindow* dialog, int id, const std::string& text) {
    // ChangeValue, unlike SetValue, sends no text-change event while the dialog is being filled.
    if (wxTextCtrl* field = Control<wxTextCtrl>(dialog, id)) field->ChangeValue(wxString::FromUTF8(text.c_str()));
}

std::string TextOf(wxWindow* dialog, int id) {
    wxTextCtrl* field = Control<wxTextCtrl>(dialog, id);
    // A missing field reads as an empty string, which callers then store or validate as it is.
    return field ? std::string(field->GetValue().utf8_str()) : std::string();
}

void Check(wxWindow* dialog, int id, bool on) {
    if (wxCheckBox* box = Control<wxCheckBox>(dialog, id)) box->SetValue(on);
}

bool Checked(wxWindow* dialog, int id) {
    wxCheckBox* box = Control<wxCheckBox>(dialog, id);
    return box && box->GetValue();
}

void Select(wxWindow* dialog, int id) {
    if (wxRadioButton* button = Control<wxRadioButton>(dialog, id)) button->SetValue(true);
}

bool Selected(wxWindow* dialog, int id) {
    wxRadioButton* button = Control<wxRadioButton>(dialog, id);
    return button && button->GetValue();
}

// The sizes the output window can open: a whole number from 1 to
// keys::kCustomSizeMax.
bool ValidSize(const std::string& text) {
    // Example: " 42\t" trims to "42" and passes when 42 is within the maximum; "", "   ", "4 2",
    // "-1" and "+5" all fail.
    size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    if (first == std::string::npos) return false;
    std::string digits = text.substr(first, last - first + 1);
    // Capping the length at the maximum's digit count keeps stol from overflowing. It also rejects
    // leading zeros that make the text longer than that, even when the value would fit.
    if (digits.size() > std::to_string(keys::kCustomSizeMax).size() ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long value = std::stol(digits);
    // "0" passes the digit test but fails here.
    return value >= 1 && value <= keys::kCustomSizeMax;
}

// The index of the "(Custom)" entry in the dimensions choice; only with it chosen are W: and H:
// checked.
constexpr int kCustomSize = 4;

}  // namespace

wxBEGIN_EVENT_TABLE(VideoSettingsDialog, wxDialog)
    EVT_BUTTON(wxID_OK, VideoSettingsDialog::OnOk)
wxEND_EVENT_TABLE()

VideoSettingsDialog::VideoSettingsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    BuildVideoSettings(this, true, true);
    SettingsAccess settings;
    ShowIndex(this, ID_VIDEO_DRIVER, settings.Read(keys::kDriver));
    ShowIndex(this, ID_COLOR_DEPTH, settings.Read(keys::kColorDepth));
    Check(this, ID_VSYNC, settings.Read(keys::kVSync));
    ShowIndex(this, ID_DIMENSIONS, settings.Read(keys::kDimensions));
    // The fields show the stored text as it is, letters included.
    settings.SetPath(keys::kWidth.group);
    ShowText(this, ID_WIDTH, settings.ReadString(keys::kWidth.name, keys::kCustomSizeShownWhenAbsent));
    settings.SetPath(keys::kHeight.group);
    ShowText(this, ID_HEIGHT, settings.ReadString(keys::kHeight.name, keys::kCustomSizeShownWhenAbsent));
    // A stored 0, and any value other than 1 or 2, selects None.
    switch (settings.Read(keys::kFilter)) {
    case 1: Select(this, ID_FILTER_SUPER2XSAI); break;
    case 2: Select(this, ID_FILTER_SUPEREAGLE); break;
    default: Select(this, ID_FILTER_NONE); break;  // "None" is the build's state
    }
}

void VideoSettingsDialog::OnOk(wxCommandEvent& event) {
    wxChoice* dimensions = Control<wxChoice>(this, ID_DIMENSIONS);
    // Without "(Custom)", the W: and H: text is not checked and is stored as typed.
    if (dimensions && dimensions->GetSelection() == kCustomSize &&
        !(ValidSize(TextOf(this, ID_WIDTH)) && ValidSize(TextOf(this, ID_HEIGHT)))) {
        wxMessageBox(wxString::Format("With \"(Custom)\" dimensions, W: and H: must be numbers from 1 to %ld.",
                                      keys::kCustomSizeMax),
                     "Video Settings", wxOK | wxICON_ERROR, this);
        // Returning without Skip keeps the default OK handling from running.
        return;  // the dialog stays open
    }
    event.Skip();  // the standard handler ends the dialog with wxID_OK
}

void StoreVideoSettings(wxWindow* dialog) {
    SettingsAccess settings;
    StoreIndex(settings, keys::kDriver, dialog, ID_VIDEO_DRIVER);
    StoreIndex(settings, keys::kColorDepth, dialog, ID_COLOR_DEPTH);
    settings.Write(keys::kVSync, Checked(dialog, ID_VSYNC));
    StoreIndex(settings, keys::kDimensions, dialog, ID_DIMENSIONS);
    settings.Write(keys::kWidth, TextOf(dialog, ID_WIDTH));
    settings.Write(keys::kHeight, TextOf(dialog, ID_HEIGHT));
    // With neither of the first two buttons selected, 2 is written, the same as SuperEagle.
    settings.Write(keys::kFilter, Selected(dialog, ID_FILTER_NONE) ? 0 : Selected(dialog, ID_FILTER_SUPER2XSAI) ? 1 : 2);
}

AudioSettingsDialog::AudioSettingsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    BuildAudioSettings(this, true, true);
    SettingsAccess settings;
    ShowIndex(this, ID_AUDIO_DRIVER, 0);  // shown only, never stored
    ShowIndex(this, ID_SAMPLING_RATE, settings.Read(keys::kSamplingRate));
    ShowIndex(this, ID_BITS_PER_SAMPLE, settings.Read(keys::kBitsPerSample));
    Check(this, ID_STEREO, settings.Read(keys::kStereo));
}

void StoreAudioSettings(wxWindow* dialog) {
    SettingsAccess settings;
    StoreIndex(settings, keys::kSamplingRate, dialog, ID_SAMPLING_RATE);
    StoreIndex(settings, keys::kBitsPerSample, dialog, ID_BITS_PER_SAMPLE);
    settings.Write(keys::kStereo, Checked(dialog, ID_STEREO));
}

wxBEGIN_EVENT_TABLE(EmulationSettingsDialog, wxDialog)
    EVT_BUTTON(wxID_OK, EmulationSettingsDialog::OnOk)
    EVT_BUTTON(wxID_CANCEL, EmulationSettingsDialog::OnCancel)
    EVT_BUTTON(ID_PALETTE_BROWSE, EmulationSettingsDialog::OnBrowsePalette)
wxEND_EVENT_TABLE()

EmulationSettingsDialog::EmulationSettingsDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                                 const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    BuildEmulationSettings(this, true, true);
    SettingsAccess settings;
    // The engine a run would use, with the picture unit's own default.
    Select(this, settings.Read(keys::kAccuracy) ? ID_PPU_ACCURATE : ID_PPU_SCANLINE);
    ShowText(this, ID_PALETTE_PATH, settings.Read(keys::kPalettePath));
    Check(this, ID_DISABLE_APU_IRQS, settings.Read(keys::kApuIrqs));
}

// Ends with wxID_OK at once, with no validation step; the controls are read afterwards by
// StoreEmulationSettings.
void EmulationSettingsDialog::OnOk(wxCommandEvent&) { EndDialog(wxID_OK); }

void EmulationSettingsDialog::OnCancel(wxCommandEvent&) { EndDialog(wxID_CANCEL); }

void EmulationSettingsDialog::OnBrowsePalette(wxCommandEvent&) {
    wxFileDialog picker(this, "load Palette...", "", "",
                        "Palette Files (*.pal)|" + AnyCase("*.pal") + "|All Files (*.*)|*.*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    picker.Centre(wxBOTH);
    wxString path;
    int filter = 0;
    // A cancelled chooser leaves the path field as it was; a chosen path replaces it as UTF-8
    // text.
    if (g_fileChooser(picker, &path, &filter)) ShowText(this, ID_PALETTE_PATH, std::string(path.utf8_str()));
}

void StoreEmulationSettings(wxWindow* dialog) {
    SettingsAccess settings;
    // The value is written as "not scanline", so with neither button selected the accurate engine
    // is stored.
    settings.Write(keys::kAccuracy, !Selected(dialog, ID_PPU_SCANLINE));
    settings.Write(keys::kApuIrqs, Checked(dialog, ID_DISABLE_APU_IRQS));
    settings.Write(keys::kPalettePath, TextOf(dialog, ID_PALETTE_PATH));
}

InputConfigDialog::InputConfigDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style | wxCLOSE_BOX) {
    BuildControllerPage(this, true, true);
}

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    BuildAbout(this, true, true);
}

LicenseDialog::LicenseDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    BuildLicense(this, true, true);
}

namespace {
// Far beyond any licence text.
constexpr size_t kLargestLicense = 1 << 24;
}  // namespace

void LicenseDialog::LoadText() {
    wxTextCtrl* field = Control<wxTextCtrl>(this, ID_LICENSE_TEXT);
    if (!field) return;
    // A missing file leaves the field empty, and so does anything but a
    // plain file: a pipe named gpl.txt would hold the dialog for ever.
    std::vector<uint8_t> text;
    // When ReadWholeFile returns false, for instance for a missing file, the else branch clears
    // the field.
    if (ReadWholeFile("gpl.txt", kLargestLicense, &text)) {
        // As the toolkit's own LoadFile converts it.
        field->SetValue(wxString(reinterpret_cast<const char*>(text.data()), wxConvAuto(), text.size()));
        // DiscardEdits marks the loaded text as unmodified.
        field->DiscardEdits();
    } else {
        field->Clear();
    }
    // Puts the caret at the start, so the text opens at its first line.
    field->SetInsertionPoint(0);
}

RamViewerDialog::RamViewerDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    BuildRamViewer(this, true, true);
    wxFont font(wxFontInfo(8).Family(wxFONTFAMILY_TELETYPE));
    wxTextCtrl* field = Control<wxTextCtrl>(this, ID_RAM_TEXT);
    // If no 8-point teletype font can be made, the field keeps its default font.
    if (field && font.IsOk()) field->SetFont(font);
}

wxBEGIN_EVENT_TABLE(DisplayChildFrame, wxMDIChildFrame)
    EVT_CHAR_HOOK(DisplayChildFrame::OnCharHook)
    EVT_CLOSE(DisplayChildFrame::OnClose)
wxEND_EVENT_TABLE()

DisplayChildFrame::DisplayChildFrame(wxMDIParentFrame* parent, wxWindowID id, const wxString& title,
                                     const wxSize& size)
    : wxMDIChildFrame(parent, id, title, wxDefaultPosition, wxSize(size.x + 8, size.y + 27), wxCAPTION) {
    Centre(wxBOTH);
}

void DisplayChildFrame::OnCharHook(wxKeyEvent& event) {
    // After the stop request, Skip lets the key go on to other handlers, Escape included.
    if (event.GetKeyCode() == WXK_ESCAPE) CommandStop();
    event.Skip();
}

void DisplayChildFrame::OnClose(wxCloseEvent& event) {
    // CommandStop does nothing when no machine exists; Skip lets the default handling close the
    // frame.
    CommandStop();
    event.Skip();
}
