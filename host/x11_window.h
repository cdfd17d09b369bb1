#pragma once
// The X11 side of the output window that needs no Allegro: what is asked of
// the server and the window manager on a connection of its own.
#include <string>

// Asks for `window` (an X11 window id on the display named `displayName`)
// to be raised and given the focus.
void ActivateX11Window(const std::string& displayName, unsigned long window);
