#pragma once
#include <wx/aui/framemanager.h>
#include <wx/frame.h>

#include <vector>

// Our docking layer over wxAUI: a centre window and bars docked in the four
// panes, movable between them and floatable, each with its own sizes for
// horizontal docking, vertical docking and floating.
class DockLayout : public wxEvtHandler {
public:
    enum class Pane { Top, Bottom, Left, Right };
    struct BarSizes {
        wxSize horizontal;  // docked at the top or bottom
        wxSize vertical;    // docked at the left or right
        wxSize floating;
        bool fixed;  // keeps its size; otherwise resizable by the user
    };

    DockLayout(wxFrame* frame, wxWindow* centre);
    ~DockLayout() override;
    DockLayout(const DockLayout&) = delete;
    DockLayout& operator=(const DockLayout&) = delete;

    // `tools` marks a tool bar (gripper, no caption).
    void AddBar(wxWindow* window, const wxString& name, Pane pane, int row, int column, const BarSizes& sizes,
                bool tools);
    void AllowFloating(bool allow);
    void ShowBar(const wxString& name, bool visible);
    bool BarShown(const wxString& name);
    // Docks a bar in another pane, or floats it, as a drag would.
    void MoveBar(const wxString& name, Pane pane);
    void FloatBar(const wxString& name);
    wxAuiPaneInfo& Info(const wxString& name) { return manager.GetPane(name); }
    void Update();

private:
    struct Bar {
        wxString name;
        BarSizes sizes;
        bool vertical;  // the sizes last applied
    };
    // After every layout: a bar that changed orientation takes its sizes.
    void OnRender(wxAuiManagerEvent& event);
    void ApplySizes(Bar& bar, wxAuiPaneInfo& info, bool vertical);

    wxAuiManager manager;
    std::vector<Bar> bars;
};
