/*
 * Wraps Xlib for the window tests. The free functions share one connection to the default display:
 * they find a shown window by a part of its name, ask it to close, read its size and copy its
 * pixels. XConnection opens another display by name and reads what its window manager posts on the
 * root window. Without a manager, XConnection walks the root's children and reads the input focus
 * instead. Its per-window queries swallow X errors, so a window that vanishes midway gives an
 * empty answer rather than reaching the toolkit's handler.
 */
#include "tests/window/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>


namespace {

Display* Connection() {
    // Opened on the first call and kept for the process; null when no display can be opened, which
    // every caller checks.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

std::string NameOf(Display* d, Window w) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(d, w, &name) && name) {
        result = name;
        XFree(name);
    }
    return result;
}

// Depth-first: depth 0 is the root, which is never matched itself. Children are asked for only up
// to depth 3, so the deepest window examined is at depth 4. The first viewable match in XQueryTree
// order (bottom to top) wins.
Window Search(Display* d, Window w, const std::string& part, int depth) {
    if (depth > 0) {
        std::string name = NameOf(d, w);
        if (!name.empty() && name.find(part) != std::string::npos) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
        }
    }
    if (depth > 3) return 0;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = Search(d, children[i], part, depth + 1);
        if (children) XFree(children);
    }
    return found;
}

}  // namespace

unsigned long FindWindowNamed(const std::string& part) {
    Display* d = Connection();
    if (!d) return 0;
    // Waits until the server has handled this connection's pending requests before the tree is
    // read.
    XSync(d, False);
    return Search(d, DefaultRootWindow(d), part, 0);
}

std::string WindowName(unsigned long window) {
    Display* d = Connection();
    return d && window ? NameOf(d, window) : std::string();
}

void SendCloseBox(unsigned long window) {
    Display* d = Connection();
    if (!d || !window) return;
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 is needed for the long-sized data slots used below: the protocol atom in l[0] and
    // the timestamp in l[1].
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With NoEventMask the event goes to the client that created the window, as a manager's close
    // request does.
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
}

void WindowSize(unsigned long window, int* width, int* height) {
    *width = *height = 0;
    Display* d = Connection();
    XWindowAttributes a;
    if (d && window && XGetWindowAttributes(d, window, &a)) {
        *width = a.width;
        *height = a.height;
    }
}

namespace {

std::vector<uint32_t> Capture(Display* d, Window window, int left, int top, int width, int height) {
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(d, window, left, top, width, height, AllPlanes, ZPixmap);
    // XGetImage gives null when the rectangle does not fit the drawable; the result is then empty.
    if (!image) return pixels;
    pixels.reserve(static_cast<size_t>(width) * height);
    // Row by row, so a pixel's index is y * width + x.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            // The 24-bit TrueColor visual of the test server.
            pixels.push_back(static_cast<uint32_t>(p & 0xFFFFFF));
        }
    XDestroyImage(image);
    return pixels;
}

}  // namespace

std::vector<uint32_t> CaptureWindow(unsigned long window, int* width, int* height) {
    WindowSize(window, width, height);
    Display* d = Connection();
    if (!d || !window || *width <= 0 || *height <= 0) return {};
    return Capture(d, window, 0, 0, *width, *height);
}

std::vector<uint32_t> CaptureScreen(int x, int y, int width, int height) {
    Display* d = Connection();
    if (!d || x < 0 || y < 0 || width <= 0 || height <= 0) return {};
    // Makes the screen size and the windows' contents current before the bounds check and the
    // copy.
    XSync(d, False);
    // XGetImage fails on a rectangle that leaves the screen.
    if (x + width > DisplayWidth(d, DefaultScreen(d)) || y + height > DisplayHeight(d, DefaultScreen(d))) return {};
    return Capture(d, DefaultRootWindow(d), x, y, width, height);
}

namespace {

// Errors of a connection's requests are ignored while this lives: a window
// may be gone by the time it is asked about, which the process-wide handler
// (the toolkit's) takes for a fault of its own.
class IgnoredErrors {
public:
    explicit IgnoredErrors(Display* d) : d(d), previous(XSetErrorHandler(Ignore)) {}
    ~IgnoredErrors() {
        // Waits for the errors of every request made while this lived, so they reach Ignore rather
        // than the previous handler.
        XSync(d, False);
        XSetErrorHandler(previous);
    }

private:
    static int Ignore(Display*, XErrorEvent*) { return 0; }
    Display* d;
    XErrorHandler previous;
};

// The window-list property of the root window, or nothing.
std::vector<unsigned long> RootWindows(Display* d, const char* property) {
    std::vector<unsigned long> windows;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 window ids (the length is in 32-bit units); any more are left out. Xlib
    // returns format-32 data as longs, hence the unsigned long view.
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 1024, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
        const unsigned long* ids = reinterpret_cast<const unsigned long*>(data);
        windows.assign(ids, ids + count);
    }
    if (data) XFree(data);
    return windows;
}

}  // namespace

// A failed open leaves display null, which Connected reports and every method checks.
XConnection::XConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}

XConnection::~XConnection() {
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

bool XConnection::HasWindowManager() {
    if (!display) return false;
    // The property's presence alone counts; the window it names is not checked.
    return !RootWindows(static_cast<Display*>(display), "_NET_SUPPORTING_WM_CHECK").empty();
}

unsigned long XConnection::ActiveWindow() {
    if (!display) return 0;
    const std::vector<unsigned long> active = RootWindows(static_cast<Display*>(display), "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
}

std::vector<unsigned long> XConnection::Stacking() {
    if (!display) return {};
    return RootWindows(static_cast<Display*>(display), "_NET_CLIENT_LIST_STACKING");
}

std::string XConnection::Name(unsigned long window) {
    if (!display || !window) return "";
    // The window may already be gone.
    IgnoredErrors ignored(static_cast<Display*>(display));
    return NameOf(static_cast<Display*>(display), window);
}

std::vector<unsigned long> XConnection::ShownWindows() {
    std::vector<unsigned long> shown;
    if (!display) return shown;
    Display* d = static_cast<Display*>(display);
    IgnoredErrors ignored(d);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return shown;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        // Override-redirect windows such as menus and tooltips are skipped, since no window
        // manager would manage them.
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && !a.override_redirect)
            shown.push_back(children[i]);
    }
    if (children) XFree(children);
    return shown;
}

unsigned long XConnection::Focus() {
    if (!display) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(static_cast<Display*>(display), &focus, &revert);
    return focus;
}
