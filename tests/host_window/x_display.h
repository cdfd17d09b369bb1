#pragma once
// A second X connection that looks at the output window from outside, as
// a user would: its state, its title, its pixels, and the focus and close
// requests a window manager would send. Xlib stays inside x_display.cpp.
#include <cstdint>
#include <string>
#include <vector>

struct Capture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

enum class OutputKind { Off, Windowed, Fullscreen };

struct OutputState {
    OutputKind kind = OutputKind::Off;
    int width = 0, height = 0;  // of the picture area
};

class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    bool Open() const { return display != nullptr; }

    // Finds the top-level window with this title and its picture area (its
    // one child, which the fullscreen mode moves into a window of its own);
    // waits up to the timeout for it to appear. Once found, the window stays
    // the same for the whole Allegro session whatever its title.
    bool Attach(const std::string& title, int timeoutMs = 3000);
    OutputState State();
    // Waits until the state is as asked; returns the last state seen.
    OutputState WaitFor(OutputKind kind, int width, int height, int timeoutMs = 3000);
    // The picture area's pixels; empty while it is not on screen.
    Capture Grab();
    std::string Title();
    void Focus();         // gives the output window the keyboard focus, when it is on screen
    void FocusNothing();  // hands the focus to the root, as leaving the window does
    // The close box: WM_DELETE_WINDOW, as a window manager sends it.
    void Close();

private:
    void* display = nullptr;
    unsigned long frame = 0, picture = 0;
};

// Runs xdotool with these arguments; true when it succeeded.
bool Xdotool(const std::string& arguments);
