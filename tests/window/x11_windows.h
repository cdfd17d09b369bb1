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
