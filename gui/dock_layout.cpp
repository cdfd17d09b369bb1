/*
 * Wraps a wxAuiManager so that a frame holds one centre window plus named bars that can dock at
 * any edge, each bar keeping separate sizes for horizontal, vertical and floating placement.
 * AddBar records a Bar entry and gives the pane the sizes for its starting edge. ShowBar, MoveBar
 * and FloatBar look panes up by name and lay the frame out again. After each render, OnRender
 * compares every docked bar's edge with the orientation last applied; where a drag or MoveBar
 * changed it, OnRender swaps in the other sizes and schedules one more layout.
 */
#include "gui/dock_layout.h"

#include <wx/aui/dockart.h>

namespace {

// Left and right docks stack bars vertically. Every other direction counts as horizontal.
bool IsVertical(const wxAuiPaneInfo& info) {
    return info.dock_direction == wxAUI_DOCK_LEFT || info.dock_direction == wxAUI_DOCK_RIGHT;
}

int Direction(DockLayout::Pane pane) {
    switch (pane) {
    case DockLayout::Pane::Top: return wxAUI_DOCK_TOP;
    case DockLayout::Pane::Bottom: return wxAUI_DOCK_BOTTOM;
    case DockLayout::Pane::Left: return wxAUI_DOCK_LEFT;
    case DockLayout::Pane::Right: return wxAUI_DOCK_RIGHT;
    }
    // Reached only for a value outside the four enumerators.
    return wxAUI_DOCK_TOP;
}

}  // namespace

DockLayout::DockLayout(wxFrame* frame, wxWindow* centre) {
    manager.SetManagedWindow(frame);
    manager.SetFlags(wxAUI_MGR_DEFAULT | wxAUI_MGR_ALLOW_ACTIVE_PANE);
    manager.GetArtProvider()->SetMetric(wxAUI_DOCKART_SASH_SIZE, 4);
    // The centre pane has a name, so it can be looked up like any bar.
    manager.AddPane(centre, wxAuiPaneInfo().Name("centre").CenterPane().PaneBorder(false));
    // The destructor unbinds this handler before UnInit, so no render event reaches a layout that
    // is being torn down.
    manager.Bind(wxEVT_AUI_RENDER, &DockLayout::OnRender, this);
    manager.Update();
}

DockLayout::~DockLayout() {
    manager.Unbind(wxEVT_AUI_RENDER, &DockLayout::OnRender, this);
    manager.UnInit();
}

// Records the orientation in bar.vertical so that OnRender can detect a change. Example: a
// resizable bar with vertical size 200x400 gets a minimum of 100x200, and a fixed bar keeps
// 200x400 as its minimum.
void DockLayout::ApplySizes(Bar& bar, wxAuiPaneInfo& info, bool vertical) {
    wxSize size = vertical ? bar.sizes.vertical : bar.sizes.horizontal;
    info.BestSize(size).FloatingSize(bar.sizes.floating);
    // A window that may shrink to nothing makes GTK complain.
    info.MinSize(bar.sizes.fixed ? size : wxSize(size.x / 2, size.y / 2));
    bar.vertical = vertical;
}

void DockLayout::AddBar(wxWindow* window, const wxString& name, Pane pane, int row, int column,
                        const BarSizes& sizes, bool tools) {
    wxAuiPaneInfo info;
    info.Name(name).Caption(name).Direction(Direction(pane)).Row(row).Position(column);
    if (tools)
        info.ToolbarPane();
    else
        info.CaptionVisible(true).CloseButton(false).MaximizeButton(false);
    info.Floatable(true).Dockable(true).Movable(true);
    if (sizes.fixed) info.Fixed();
    // Stored before ApplySizes, because that call writes the orientation into the stored entry
    // through bars.back().
    bars.push_back(Bar{name, sizes, false});
    // IsVertical reads the direction set above, so a bar added at Left starts with its vertical
    // sizes.
    ApplySizes(bars.back(), info, IsVertical(info));
    manager.AddPane(window, info);
    manager.Update();
}

void DockLayout::AllowFloating(bool allow) {
    unsigned flags = manager.GetFlags();
    // No Update is run here, so the change shows at the next layout.
    manager.SetFlags(allow ? (flags | wxAUI_MGR_ALLOW_FLOATING) : (flags & ~wxAUI_MGR_ALLOW_FLOATING));
}

void DockLayout::ShowBar(const wxString& name, bool visible) {
    wxAuiPaneInfo& info = manager.GetPane(name);
    // Unknown names are ignored, and a bar already in the requested state costs no relayout.
    if (!info.IsOk() || info.IsShown() == visible) return;
    info.Show(visible);
    manager.Update();
}

bool DockLayout::BarShown(const wxString& name) {
    wxAuiPaneInfo& info = manager.GetPane(name);
    return info.IsOk() && info.IsShown();
}

void DockLayout::MoveBar(const wxString& name, Pane pane) {
    wxAuiPaneInfo& info = manager.GetPane(name);
    if (!info.IsOk()) return;
    // Row and position reset to 0, so the bar goes to the front of the first row of its new edge.
    // Its sizes change in OnRender once the layout shows the new orientation.
    info.Dock().Direction(Direction(pane)).Row(0).Position(0);
    manager.Update();
}

void DockLayout::FloatBar(const wxString& name) {
    wxAuiPaneInfo& info = manager.GetPane(name);
    if (!info.IsOk()) return;
    info.Float();
    manager.Update();
}

void DockLayout::Update() { manager.Update(); }

void DockLayout::OnRender(wxAuiManagerEvent& event) {
    event.Skip();
    bool changed = false;
    for (Bar& bar : bars) {
        wxAuiPaneInfo& info = manager.GetPane(bar.name);
        // A floating bar keeps the orientation of its last dock in bar.vertical, so a bar floated
        // from the left and redocked at the top is caught on a later render.
        if (!info.IsOk() || info.IsFloating()) continue;
        bool vertical = IsVertical(info);
        // Skipping matching bars is what ends the cycle: without it, every scheduled Update would
        // render and schedule another.
        if (vertical == bar.vertical) continue;
        ApplySizes(bar, info, vertical);
        changed = true;
    }
    // Not from inside the paint that sent the event.
    if (changed) CallAfter([this] { manager.Update(); });
}
