/*
 * Connects to the X server as a second client, finds the output window by its title, and then
 * reports its on-screen state, reads its pixels and sends it focus and close requests. Attach
 * stores the frame and picture windows, and State, Grab, Title, Focus and Close read them, so they
 * do nothing useful before it succeeds. State is the common check: Grab and Focus act only when it
 * reports the picture viewable, and WaitFor polls it every 20 ms.
 */
#include "tests/host_window/x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

// Depth-first search from w that returns the first window whose name equals title, else 0; each
// fetched name and child list is released with XFree.
Window FindTitled(Display* d, Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = title == name;
        XFree(name);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // The !found test stops the walk at the first match, so later siblings are not searched.
    for (unsigned i = 0; i < count && !found; ++i) found = FindTitled(d, children[i], title);
    if (children) XFree(children);
    return found;
}

Window ParentOf(Display* d, Window w) {
    Window root, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
}

Window FirstChild(Display* d, Window w) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    // A frame with no children yields 0, which keeps Attach polling until the picture area exists.
    Window first = count ? children[0] : 0;
    if (children) XFree(children);
    return first;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The channel of a pixel under a visual mask, scaled to 8 bits.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
    // A zero mask returns 0 here, which also keeps the shift loop below from running forever.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift;
    // For mask 0xF800, shift is 11 and max is 31, so a channel value of 16 scales to 16*255/31 =
    // 131.
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

XDisplay::XDisplay() {
    // The server resets when its last client leaves, and refuses
    // connections meanwhile: try again for a while.
    for (int attempt = 0; attempt < 30 && !display; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (!display) Sleep(100);
    }
}

XDisplay::~XDisplay() {
    if (display) XCloseDisplay(D(display));
}

bool XDisplay::Attach(const std::string& title, int timeoutMs) {
    if (!display) return false;
    if (frame && picture) return true;  // the title may show the frame rate by now
    // The loop polls every 20 ms; for the default 3000 ms that is 151 tries, since 3000 itself is
    // included.
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        frame = FindTitled(D(display), DefaultRootWindow(D(display)), title);
        if (frame) picture = FirstChild(D(display), frame);
        if (frame && picture) return true;
        Sleep(20);
    }
    return false;
}

OutputState XDisplay::State() {
    OutputState s;
    if (!display || !picture) return s;
    // The sync makes the server handle every request sent so far, so the query sees their effect.
    XSync(D(display), False);
    XWindowAttributes a;
    if (!XGetWindowAttributes(D(display), picture, &a) || a.map_state != IsViewable) return s;
    s.width = a.width;
    s.height = a.height;
    // The picture area still under its frame means windowed; once reparented elsewhere, it counts
    // as fullscreen.
    s.kind = ParentOf(D(display), picture) == frame ? OutputKind::Windowed : OutputKind::Fullscreen;
    return s;
}

OutputState XDisplay::WaitFor(OutputKind kind, int width, int height, int timeoutMs) {
    OutputState s;
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        s = State();
        // Off matches at any size; the size is compared only for the visible kinds, and on timeout
        // the last state is returned.
        if (s.kind == kind && (kind == OutputKind::Off || (s.width == width && s.height == height))) break;
        Sleep(20);
    }
    return s;
}

Capture XDisplay::Grab() {
    Capture c;
    OutputState s = State();
    if (s.kind == OutputKind::Off) return c;
    XImage* image = XGetImage(D(display), picture, 0, 0, static_cast<unsigned>(s.width),
                              static_cast<unsigned>(s.height), AllPlanes, ZPixmap);
    if (!image) return c;
    c.width = s.width;
    c.height = s.height;
    c.rgb.resize(static_cast<size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            // The three channels are packed as 0xRRGGBB.
            c.rgb[static_cast<size_t>(y) * c.width + x] = Channel(p, image->red_mask) << 16 |
                                                          Channel(p, image->green_mask) << 8 |
                                                          Channel(p, image->blue_mask);
        }
    XDestroyImage(image);
    return c;
}

std::string XDisplay::Title() {
    std::string title;
    char* name = nullptr;
    if (display && frame && XFetchName(D(display), frame, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

void XDisplay::Focus() {
    // Only a viewable window takes the focus (else an X error ends the
    // process); in fullscreen that is the picture area's new parent.
    OutputState s = State();
    if (s.kind == OutputKind::Off) return;
    Window target = s.kind == OutputKind::Windowed ? frame : picture;
    XSetInputFocus(D(display), target, RevertToPointerRoot, CurrentTime);
    XSync(D(display), False);
}

void XDisplay::FocusNothing() {
    if (!display) return;
    XSetInputFocus(D(display), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(D(display), False);
}

void XDisplay::Close() {
    if (!display || !frame) return;
    Display* d = D(display);
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = frame;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes to the client that created the frame, as a window
    // manager's close request does.
    XSendEvent(d, frame, False, NoEventMask, &e);
    XSync(d, False);
}

bool Xdotool(const std::string& arguments) {
    std::string command = "xdotool " + arguments + " > /dev/null 2>&1";
    // Succeeds only when the shell reports exit status 0; the tool's output is discarded.
    return std::system(command.c_str()) == 0;
}
