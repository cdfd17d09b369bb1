#include "host/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The server's clock now: the time of a change to a property of a window
// made for the purpose.
Time ServerTime(Display* display) {
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, probe, PropertyChangeMask);
    XChangeProperty(display, probe, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    XWindowEvent(display, probe, PropertyChangeMask, &e);
    XDestroyWindow(display, probe);
    return e.xproperty.time;
}

}  // namespace

void ActivateX11Window(const std::string& displayName, unsigned long window) {
    // A connection of its own: the server's time comes as an event, and
    // Allegro's thread reads every event of Allegro's connection.
    Display* display = window ? XOpenDisplay(displayName.c_str()) : nullptr;
    if (!display) return;
    // A window manager decides on stacking and focus: asked as an
    // application asks, it raises the window and gives it the focus.
    // Closing the box set off focus changes of its own (the main window
    // takes the focus when the toolkit gets round to it); they carry
    // older times, and the server refuses a change older than the last,
    // so the request carries the time of now rather than none.
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;
    e.xclient.data.l[1] = static_cast<long>(ServerTime(display));
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // Without one nobody answers that, and this raises it (a window
    // manager takes it as a request).
    XRaiseWindow(display, window);
    XCloseDisplay(display);
}
