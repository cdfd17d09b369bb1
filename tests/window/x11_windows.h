#pragma once
// Small X11 helpers for the window tests, kept apart from the wx and gtest
// headers that Xlib's macros would clash with.
#include <cstdint>
#include <string>
#include <vector>

// The first top-level window whose name contains `part`, or 0.
unsigned long FindWindowNamed(const std::string& part);
// The name of a window, or "".
std::string WindowName(unsigned long window);
// What a window manager sends when the user clicks a window's close box.
void SendCloseBox(unsigned long window);
// Width and height of a window, or 0, 0.
void WindowSize(unsigned long window, int* width, int* height);
// The pixels of a window as 0xRRGGBB, row by row, with its size.
std::vector<uint32_t> CaptureWindow(unsigned long window, int* width, int* height);
// The pixels of a rectangle of the screen as 0xRRGGBB, row by row, as the
// windows on it show them; empty when it is not all on the screen.
std::vector<uint32_t> CaptureScreen(int x, int y, int width, int height);

// A connection to another X server, by its display name, and what it and
// the window manager there (if any) say of its windows.
class XConnection {
public:
    explicit XConnection(const std::string& name);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    bool Connected() const { return display != nullptr; }
    // A window manager that keeps the common desktop hints runs there.
    bool HasWindowManager();
    // The window it names active, or 0.
    unsigned long ActiveWindow();
    // The windows it manages, from the bottom to the top.
    std::vector<unsigned long> Stacking();
    std::string Name(unsigned long window);
    // Without a window manager: the top-level windows that are shown, from
    // the bottom to the top, and the window with the keyboard focus (1 when
    // it goes to the window under the pointer).
    std::vector<unsigned long> ShownWindows();
    unsigned long Focus();

private:
    void* display;
};
