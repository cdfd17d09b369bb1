/*
 * Builds the sizer trees of the video, audio, emulation, input, about, license and RAM viewer
 * dialogs inside a given parent window. It also defines the text field that records a pressed key
 * for pad bindings. Each Build function creates its controls with fixed identifiers from gui/ids.h
 * and adds them through Add and AddSpacer, which first strip sizer flags that have no effect. Each
 * one ends in Finish, which on request installs the top sizer on the parent and fits the parent to
 * it. Only the sizer is returned, so the controls are reached afterwards through their
 * identifiers.
 */
#include "gui/layouts.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "gui/ids.h"

// The about box text, which BuildAbout shows centred.
const char* const kAboutText =
    "Zelmo 3.0a - Kestrune\n"
    "\n"
    "Written by the Zelmo developers.\n"
    "Released under the GNU General Public License, version 2 or later.\n"
    "\n"
    "Copyright (C) 2026 the Zelmo developers.";

namespace {

// wx 3.2 asserts on sizer flags that have no effect: a vertical alignment
// in a vertical box, a horizontal one in a horizontal box, an alignment
// beside wxGROW. They are dropped here; the layout is the same without them.
int Effective(wxSizer* sizer, int flags) {
    // Flags holding both centring bits are returned unchanged, before the wxGROW rule. Only
    // single-axis centring is filtered below.
    if ((flags & wxALIGN_CENTER) == wxALIGN_CENTER) return flags;
    // Example: wxGROW | wxALIGN_CENTER_VERTICAL | wxALL becomes wxGROW | wxALL.
    if (flags & wxGROW) flags &= ~(wxALIGN_CENTER_VERTICAL | wxALIGN_CENTER_HORIZONTAL);
    // wxStaticBoxSizer derives from wxBoxSizer, so the cast also covers the labelled boxes. Sizers
    // of other kinds keep their flags.
    auto* box = dynamic_cast<wxBoxSizer*>(sizer);
    // In a vertical box, an item's vertical place is fixed by its order, so vertical centring is
    // dropped. For example, wxALIGN_CENTER_VERTICAL | wxALL in the [Other] box becomes wxALL.
    if (box && box->GetOrientation() == wxVERTICAL) flags &= ~wxALIGN_CENTER_VERTICAL;
    if (box && box->GetOrientation() == wxHORIZONTAL) flags &= ~wxALIGN_CENTER_HORIZONTAL;
    return flags;
}

// Proportion 0 for every item: nothing stretches along the box's own axis, and only wxGROW widens
// an item across it.
void Add(wxSizer* sizer, wxWindow* window, int flags, int border) {
    sizer->Add(window, 0, Effective(sizer, flags), border);
}

void Add(wxSizer* sizer, wxSizer* inner, int flags, int border) {
    sizer->Add(inner, 0, Effective(sizer, flags), border);
}

// An empty space of width by height, filtered the same way.
void AddSpacer(wxSizer* sizer, int width, int height, int flags, int border) {
    sizer->Add(width, height, 0, Effective(sizer, flags), border);
}

// Every label takes ID_TEXT, so labels cannot be told apart by identifier.
wxStaticText* Label(wxWindow* parent, const char* text) {
    return new wxStaticText(parent, ID_TEXT, text, wxDefaultPosition, wxDefaultSize, 0);
}

// The static box is a child of the same parent as the box's controls.
wxStaticBoxSizer* BoxSizer(wxWindow* parent, const char* label, int orientation) {
    return new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, label), orientation);
}

// Controls take the size their content needs (a choice: its longest item)
// rather than a fixed width: the toolkit's controls vary in their padding,
// and a fixed width cut the text on some.
wxChoice* Choice(wxWindow* parent, int id, std::initializer_list<const char*> items) {
    wxArrayString choices;
    for (const char* item : items) choices.Add(item);
    auto* choice = new wxChoice(parent, id, wxDefaultPosition, wxDefaultSize, choices, 0);
    // Starts with no item selected.
    choice->SetSelection(wxNOT_FOUND);
    return choice;
}

// A text field as wide as the text it is meant to hold (`textWidth`, in
// the field's own font, gives that text's width), and never narrower than
// the toolkit's own size for it.
template <class TextWidth>
wxTextCtrl* Field(wxWindow* parent, int id, TextWidth textWidth) {
    auto* field = new wxTextCtrl(parent, id, "", wxDefaultPosition, wxDefaultSize, 0);
    // Takes whichever width is larger. The height is left to the toolkit (-1).
    const int width = std::max(field->GetSizeFromTextSize(textWidth(*field)).x, field->GetBestSize().x);
    // SetInitialSize also sets the minimum size, so a sizer will not squeeze the field below this
    // width.
    field->SetInitialSize(wxSize(width, -1));
    return field;
}

// W and H: four digits.
wxTextCtrl* SizeField(wxWindow* parent, int id) {
    // Measured in the field's own font, so a larger font gives a wider field.
    return Field(parent, id, [](wxTextCtrl& f) { return f.GetTextExtent("0000").x; });
}

// A file path: forty characters of the font's average width.
wxTextCtrl* PathField(wxWindow* parent, int id) {
    return Field(parent, id, [](wxTextCtrl& f) { return 40 * f.GetCharWidth(); });
}

wxButton* DefaultButton(wxWindow* parent, int id, const char* label) {
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, 0);
    // Makes this button the one that Enter activates in the dialog.
    button->SetDefault();
    return button;
}

// With setSizer false, callFit is ignored and the sizer is only returned, for the caller to place.
// With setSizer true, the parent owns the sizer, and callFit makes the parent's size and minimum
// follow it.
wxSizer* Finish(wxWindow* parent, wxSizer* top, bool callFit, bool setSizer) {
    if (setSizer) {
        parent->SetSizer(top);
        if (callFit) top->SetSizeHints(parent);
    }
    return top;
}

}  // namespace

wxSizer* BuildVideoSettings(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    wxStaticBoxSizer* general = BoxSizer(parent, "[General]", wxVERTICAL);
    // Effective drops the vertical centring here, so the box is added with wxGROW | wxALL and
    // spans the dialog's width.
    Add(top, general, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* driverRow = new wxBoxSizer(wxHORIZONTAL);
    Add(general, driverRow, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(driverRow, Label(parent, "Driver:"), wxALIGN_CENTER | wxALL, 5);
    Add(driverRow, Choice(parent, ID_VIDEO_DRIVER, {"Auto-detect Windowed", "Auto-detect Fullscreen"}),
        wxALIGN_CENTER | wxALL, 0);
    auto* depthRow = new wxBoxSizer(wxHORIZONTAL);
    Add(general, depthRow, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 0);
    Add(depthRow, Label(parent, "Color Depth:"), wxALIGN_CENTER | wxALL, 10);
    // Both alignment bits go, for different reasons (wxGROW, and horizontal in a horizontal row).
    // What remains is wxGROW | wxALL, which stretches the choice to the row's height.
    Add(depthRow, Choice(parent, ID_COLOR_DEPTH, {"8", "16"}), wxGROW | wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* sizeRow = new wxBoxSizer(wxHORIZONTAL);
    Add(general, sizeRow, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(sizeRow, Label(parent, "Dimensions: "), wxALIGN_CENTER | wxALL, 5);
    Add(sizeRow,
        Choice(parent, ID_DIMENSIONS, {"256x224 (Windowed)", "320x240", "512x448", "768x672", "(Custom)"}),
        wxALIGN_CENTER | wxALL, 0);
    Add(sizeRow, Label(parent, "W:"), wxALIGN_CENTER | wxALL, 5);
    Add(sizeRow, SizeField(parent, ID_WIDTH), wxALIGN_CENTER | wxALL, 0);
    Add(sizeRow, Label(parent, "H:"), wxALIGN_CENTER | wxALL, 5);
    Add(sizeRow, SizeField(parent, ID_HEIGHT), wxALIGN_CENTER | wxALL, 0);

    wxStaticBoxSizer* filter = BoxSizer(parent, "[Filter]", wxHORIZONTAL);
    Add(top, filter, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // wxRB_GROUP starts a group at None, so the three filter buttons exclude one another.
    Add(filter, new wxRadioButton(parent, ID_FILTER_NONE, "None", wxDefaultPosition, wxDefaultSize, wxRB_GROUP),
        wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(filter, new wxRadioButton(parent, ID_FILTER_SUPER2XSAI, "Super2xSaI"), wxALIGN_CENTER | wxALL, 5);
    Add(filter, new wxRadioButton(parent, ID_FILTER_SUPEREAGLE, "SuperEagle"), wxALIGN_CENTER | wxALL, 5);

    wxStaticBoxSizer* other = BoxSizer(parent, "[Other]", wxVERTICAL);
    Add(top, other, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(other, new wxCheckBox(parent, ID_VSYNC, "Enable vertical synchronization (Slow)."),
        wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Holds both centring bits, so the flags pass unchanged and the button row stays centred under
    // the boxes.
    Add(top, buttons, wxALIGN_CENTER | wxALL, 5);
    Add(buttons, DefaultButton(parent, wxID_OK, "&OK"), wxALIGN_CENTER | wxALL, 5);
    Add(buttons, new wxButton(parent, wxID_CANCEL, "&Close"), wxALIGN_CENTER | wxALL, 5);
    return Finish(parent, top, callFit, setSizer);
}

wxSizer* BuildAudioSettings(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    wxStaticBoxSizer* general = BoxSizer(parent, "[General]", wxVERTICAL);
    Add(top, general, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* driverRow = new wxBoxSizer(wxHORIZONTAL);
    // Unlike the other rows, this one is centred rather than grown, so it keeps its own width
    // inside the box.
    Add(general, driverRow, wxALIGN_CENTER | wxALL, 5);
    Add(driverRow, Label(parent, "Driver:"), wxALIGN_CENTER | wxALL, 5);
    Add(driverRow, Choice(parent, ID_AUDIO_DRIVER, {"Auto-detect Digital", "None (Silence)"}),
        wxALIGN_CENTER | wxALL, 0);
    auto* formatRow = new wxBoxSizer(wxHORIZONTAL);
    Add(general, formatRow, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(formatRow, Label(parent, "Bits / Sample:"), wxALIGN_CENTER | wxALL, 5);
    // One bit depth only. The choice still starts with nothing selected, like every Choice.
    Add(formatRow, Choice(parent, ID_BITS_PER_SAMPLE, {"16"}), wxGROW | wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    Add(formatRow, Label(parent, "Sampling Rate:"), wxALIGN_CENTER | wxALL, 5);
    Add(formatRow, Choice(parent, ID_SAMPLING_RATE, {"22050", "44100", "88200"}), wxALIGN_CENTER | wxALL, 5);

    wxStaticBoxSizer* other = BoxSizer(parent, "[Other]", wxVERTICAL);
    Add(top, other, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(other, new wxCheckBox(parent, ID_STEREO, "Enable stereo output."), wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // A border of 0 here, where the other dialogs use 5, puts the buttons closer to the [Other]
    // box.
    Add(top, buttons, wxALIGN_CENTER | wxALL, 0);
    Add(buttons, DefaultButton(parent, wxID_OK, "&OK"), wxALIGN_CENTER | wxALL, 5);
    Add(buttons, new wxButton(parent, wxID_CANCEL, "&Close"), wxALIGN_CENTER | wxALL, 5);
    return Finish(parent, top, callFit, setSizer);
}

wxSizer* BuildEmulationSettings(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    wxStaticBoxSizer* ppu = BoxSizer(parent, "[PPU]", wxVERTICAL);
    Add(top, ppu, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* engineRow = new wxBoxSizer(wxHORIZONTAL);
    // Vertical centring in the vertical [PPU] box is dropped, so the row sits at the box's left
    // with its natural width.
    Add(ppu, engineRow, wxALIGN_CENTER_VERTICAL | wxALL, 0);
    Add(engineRow, Label(parent, "PPU Engine:"), wxALIGN_CENTER | wxALL, 5);
    AddSpacer(engineRow, 10, 10, wxALIGN_CENTER | wxALL, 5);
    // Scanline starts selected.
    auto* scanline = new wxRadioButton(parent, ID_PPU_SCANLINE, "Scanline (Fastest)");
    scanline->SetValue(true);
    Add(engineRow, scanline, wxALIGN_CENTER | wxALL, 5);
    Add(engineRow, new wxRadioButton(parent, ID_PPU_ACCURATE, "Accurate (Slowest)"), wxALIGN_CENTER | wxALL, 5);
    auto* paletteRow = new wxBoxSizer(wxHORIZONTAL);
    Add(ppu, paletteRow, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(paletteRow, Label(parent, "Palette:"), wxALIGN_CENTER_VERTICAL | wxALL, 0);
    // The 10x20 spacers give horizontal gaps and hold the row at least 20 pixels high.
    AddSpacer(paletteRow, 10, 20, wxALIGN_CENTER | wxALL, 0);
    Add(paletteRow, PathField(parent, ID_PALETTE_PATH), wxALIGN_CENTER | wxALL, 0);
    AddSpacer(paletteRow, 10, 20, wxALIGN_CENTER | wxALL, 0);
    Add(paletteRow, new wxButton(parent, ID_PALETTE_BROWSE, "Browse..."), wxALIGN_CENTER | wxALL, 0);

    wxStaticBoxSizer* apu = BoxSizer(parent, "[APU]", wxVERTICAL);
    Add(top, apu, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* irqRow = new wxBoxSizer(wxHORIZONTAL);
    Add(apu, irqRow, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(irqRow, new wxCheckBox(parent, ID_DISABLE_APU_IRQS, "Disable IRQs (Not recommended)."),
        wxALIGN_CENTER | wxALL, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    Add(top, buttons, wxALIGN_CENTER | wxALL, 5);
    Add(buttons, DefaultButton(parent, wxID_OK, "&OK"), wxALIGN_CENTER | wxALL, 5);
    Add(buttons, new wxButton(parent, wxID_CANCEL, "&Close"), wxALIGN_CENTER | wxALL, 5);
    return Finish(parent, top, callFit, setSizer);
}

// Builds one pad page: two boxes side by side, each holding four labelled key fields, with every
// label given the same width.
wxSizer* BuildControllerPage(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* pads = new wxBoxSizer(wxHORIZONTAL);
    Add(top, pads, wxALIGN_CENTER | wxALL, 5);
    struct KeyField {
        const char* label;
        int id;
    };
    const KeyField direction[] = {{"Up:", ID_PAD_UP}, {"Down:", ID_PAD_DOWN}, {"Left:", ID_PAD_LEFT},
                                  {"Right:", ID_PAD_RIGHT}};
    const KeyField buttons[] = {{"A:", ID_PAD_A}, {"B:", ID_PAD_B}, {"Select:", ID_PAD_SELECT},
                                {"Start:", ID_PAD_START}};
    std::vector<wxStaticText*> labels;
    // Takes its fields as a reference to an array of exactly four, matching both tables above.
    auto group = [&](const char* title, const KeyField(&fields)[4]) {
        wxStaticBoxSizer* box = BoxSizer(parent, title, wxVERTICAL);
        Add(pads, box, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        for (const KeyField& f : fields) {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            Add(box, row, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 0);
            labels.push_back(Label(parent, f.label));
            Add(row, labels.back(), wxALIGN_CENTER | wxALL, 5);
            // With wxTE_PROCESS_ENTER, Enter reaches the field as a key press instead of going to
            // the dialog, so Enter can be bound too.
            Add(row,
                new KeyCaptureTextCtrl(parent, f.id, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER),
                wxALIGN_CENTER | wxALL, 0);
        }
    };
    group("Direction Pad", direction);
    group("Buttons", buttons);
    // The labels share the widest one's width, so the fields form a column.
    int width = 0;
    // Best sizes are read only after both groups exist, so the widest label across both boxes sets
    // the width.
    for (wxStaticText* label : labels) width = std::max(width, label->GetBestSize().x);
    for (wxStaticText* label : labels) label->SetMinSize(wxSize(width, -1));
    return Finish(parent, top, callFit, setSizer);
}

wxSizer* BuildInputNotebook(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // 200x160 is the notebook's initial size. Its pages set no fit of their own.
    auto* notebook = new wxNotebook(parent, ID_CONTROLLER_NOTEBOOK, wxDefaultPosition, wxSize(200, 160), 0,
                                    "notebook");
    // wx 3 has no notebook sizer: the notebook itself goes into the box.
    Add(top, notebook, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    for (const char* title : {"Controller #1", "Controller #2"}) {
        // Each page is a panel that is a child of the notebook; its controls are children of the
        // panel, not of the dialog.
        auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
        // The panel takes the page's sizer (setSizer true) without fitting to it.
        BuildControllerPage(page, false, true);
        // false: adding a page does not select it.
        notebook->AddPage(page, title, false);
    }
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    Add(top, buttons, wxALIGN_CENTER | wxALL, 5);
    Add(buttons, new wxButton(parent, wxID_OK, "&OK"), wxALIGN_CENTER | wxALL, 5);
    // Close uses ID_NOTEBOOK_CLOSE rather than wxID_CANCEL, and neither button here is made the
    // default.
    Add(buttons, new wxButton(parent, ID_NOTEBOOK_CLOSE, "Close"), wxALIGN_CENTER | wxALL, 5);
    return Finish(parent, top, callFit, setSizer);
}

wxSizer* BuildAbout(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // An empty label gives a plain frame around the text.
    wxStaticBoxSizer* box = BoxSizer(parent, "", wxHORIZONTAL);
    Add(top, box, wxALIGN_CENTER | wxALL, 5);
    // 40x20 spacers on both sides widen the frame around the text.
    AddSpacer(box, 40, 20, wxALIGN_CENTER | wxALL, 5);
    Add(box, new wxStaticText(parent, ID_TEXT, kAboutText, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTER),
        wxALIGN_CENTER | wxALL, 5);
    AddSpacer(box, 40, 20, wxALIGN_CENTER | wxALL, 5);
    Add(top, DefaultButton(parent, wxID_OK, "OK"), wxALIGN_CENTER | wxALL, 5);
    return Finish(parent, top, callFit, setSizer);
}

wxSizer* BuildLicense(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Starts empty at 380x340. Being read-only, its text can be set by the program but not edited
    // by the user.
    Add(top,
        new wxTextCtrl(parent, ID_LICENSE_TEXT, "", wxDefaultPosition, wxSize(380, 340),
                       wxTE_MULTILINE | wxTE_READONLY),
        wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 0);
    Add(top, DefaultButton(parent, wxID_OK, "&OK"), wxALIGN_CENTER | wxALL, 10);
    return Finish(parent, top, callFit, setSizer);
}

wxSizer* BuildRamViewer(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* box = BoxSizer(parent, "RAM", wxHORIZONTAL);
    // With no wxGROW and a border of 0, the RAM box keeps its natural size and touches the
    // dialog's edges.
    Add(top, box, wxALIGN_CENTER | wxALL, 0);
    // Read-only from the start: changing a multi-line control's style
    // afterwards breaks it on GTK.
    Add(box,
        new wxTextCtrl(parent, ID_RAM_TEXT, "", wxDefaultPosition, wxSize(520, 220),
                       wxTE_MULTILINE | wxTE_RICH | wxTE_READONLY),
        wxALIGN_CENTER | wxALL, 5);
    return Finish(parent, top, callFit, setSizer);
}

// Routes both key-down and char-hook events of the field to its own handlers.
wxBEGIN_EVENT_TABLE(KeyCaptureTextCtrl, wxTextCtrl)
    EVT_KEY_DOWN(KeyCaptureTextCtrl::OnKeyDown)
    EVT_CHAR_HOOK(KeyCaptureTextCtrl::OnCharHook)
wxEND_EVENT_TABLE()

void KeyCaptureTextCtrl::OnCharHook(wxKeyEvent& event) {
    // The dialog would take Escape as its close before any key-down is
    // made, so the field captures it here. Every other key goes its usual
    // way, to OnKeyDown.
    if (event.GetKeyCode() == WXK_ESCAPE)
        OnKeyDown(event);
    else
        event.Skip();
}

// Writes the key code as decimal text, e.g. pressing the A key gives "65". Nothing calls Skip, so
// no character is typed into the field.
void KeyCaptureTextCtrl::OnKeyDown(wxKeyEvent& event) {
    SetValue(wxString::Format("%i", event.GetKeyCode()));
    // A hand-made navigation event does nothing on GTK; Navigate moves the
    // focus as Tab would. The key is consumed.
    Navigate(wxNavigationKeyEvent::IsForward);
}
