// The game's output window is in front once it runs, and active under a
// window manager. The program runs in a child process on an X server of the
// test's own (with openbox on it for a window manager), so that the display
// the other tests share keeps none.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/window/main_window.h"
#include "tests/window/program_process.h"
#include "tests/window/x11_windows.h"

extern char** environ;

namespace {

// The path of a program on PATH, or "".
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

bool WaitFor(const std::function<bool()>& condition, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Xvfb on a free display number, with openbox on it when `managed`.
// `refused` says why they could not be started here.
class TestDisplay {
public:
    TestDisplay(const ScratchDir& dir, bool managed) {
        const std::string server = OnPath("Xvfb"), manager = OnPath("openbox");
        if (server.empty() || OnPath("xdotool").empty() || (managed && manager.empty())) {
            refused = "Xvfb, xdotool and openbox are needed (tools/setup.sh installs them)";
            return;
        }
        int number[2];
        if (pipe2(number, O_CLOEXEC) != 0) return;
        ChildProgram x;
        // It writes the number it took once it takes connections.
        x.args = {server, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
        x.out = number[1];
        x.err = open(dir.File("xvfb.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        serverPid = StartChild(x);
        std::string said;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p = {number[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char chunk[32];
            const ssize_t n = read(number[0], chunk, sizeof chunk);
            if (n <= 0) break;
            said.append(chunk, static_cast<size_t>(n));
        }
        close(number[0]);
        if (said.find('\n') == std::string::npos) return;
        name = ":" + said.substr(0, said.find('\n'));
        x11 = std::make_unique<XConnection>(name);
        if (!managed) {
            up = x11->Connected();
            return;
        }
        ChildProgram wm;
        wm.args = {manager, "--sm-disable"};
        wm.env.emplace();
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) wm.env->emplace_back(*e);
        wm.env->push_back("DISPLAY=" + name);
        wm.err = open(dir.File("openbox.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        managerPid = StartChild(wm);
        up = x11->Connected() && WaitFor([this] { return x11->HasWindowManager(); }, 20);
    }
    ~TestDisplay() {
        // Closed before its server ends, which would end this process.
        x11.reset();
        for (pid_t pid : {managerPid, serverPid}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            WaitForChild(pid, 10);
        }
    }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    std::string refused;
    bool up = false;
    std::string name;  // ":N"
    std::unique_ptr<XConnection> x11;

private:
    pid_t serverPid = -1;
    pid_t managerPid = -1;
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// A normal open leaves the output window in front, active under a window
// manager, which gives a new window the focus. Closing the unsupported-board
// box hands the focus back to the main window, to which the box belongs,
// and raises that over the output window (the window manager does, or the
// toolkit itself without one): the game then runs hidden behind it unless
// the run brings its window to the front again.
TEST(ProgramWindows, TheOutputWindowIsInFrontOnceTheGameRuns) {
    Watchdog watchdog(300);
    struct Case {
        const char* what;
        bool managed;  // openbox runs on the display
        TestImage image;
        bool box;
    };
    const Case cases[] = {
        {"a supported board, without a window manager", false, GameImage(), false},
        {"a board without a class, once its box is answered, without a window manager", false, GameImage(6), true},
        {"a supported board, under a window manager", true, GameImage(), false},
        {"a board without a class, once its box is answered, under a window manager", true, GameImage(6), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        TestDisplay display(dir, c.managed);
        if (!display.refused.empty()) GTEST_SKIP() << display.refused;
        ASSERT_TRUE(display.up) << Tail(dir.File("xvfb.txt")) << Tail(dir.File("openbox.txt"));
        XConnection& x = *display.x11;
        const std::string xdotool = "DISPLAY=" + display.name + " xdotool ";
        // Until the shown window with that title has the focus: the window
        // manager makes it active, or without one the test gives it the
        // focus, as a user would by pointing at it.
        auto activate = [&](const std::string& title) {
            if (c.managed) return WaitFor([&] { return x.Name(x.ActiveWindow()) == title; }, 20);
            unsigned long window = 0;
            if (!WaitFor(
                    [&] {
                        for (unsigned long w : x.ShownWindows())
                            if (x.Name(w) == title) window = w;
                        return window != 0;
                    },
                    20))
                return false;
            return std::system((xdotool + "windowfocus --sync " + std::to_string(window)).c_str()) == 0;
        };
        // The output window's title counts the frames.
        auto inFront = [&] {
            if (c.managed) {
                const std::vector<unsigned long> stack = x.Stacking();
                const unsigned long active = x.ActiveWindow();
                return !stack.empty() && stack.back() == active && EndsWith(x.Name(active), " FPS");
            }
            // Nothing moves the focus: it stays where the user put it.
            unsigned long top = 0;
            for (unsigned long w : x.ShownWindows())
                if (!x.Name(w).empty()) top = w;
            return EndsWith(x.Name(top), " FPS");
        };
        auto shows = [&] {
            std::string names;
            for (unsigned long w : c.managed ? x.Stacking() : x.ShownWindows())
                if (!x.Name(w).empty()) names += " \"" + x.Name(w) + "\"";
            const unsigned long focused = c.managed ? x.ActiveWindow() : x.Focus();
            return "focus: " + std::to_string(focused) + " \"" + x.Name(focused) + "\"; from the bottom:" + names;
        };

        WriteFile(dir.File("game.nes"), c.image.bytes);
        // The Open dialog answers with the image at once.
        ProgramProcess program(dir, "none", dir.File("game.nes"), false, {"DISPLAY=" + display.name});
        if (!program.refused.empty()) GTEST_SKIP() << program.refused;
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.Ready(60)) << Tail(dir.File("stderr.txt"));
        // As a user opens the image and answers the box: F3 in the main
        // window, Enter in the box.
        ASSERT_TRUE(activate("Zelmo 3.0a - Kestrune")) << shows();
        ASSERT_EQ(std::system((xdotool + "key F3").c_str()), 0);
        if (c.box) {
            ASSERT_TRUE(activate("WARNING: Unsupported o_mapper!")) << shows();
            ASSERT_EQ(std::system((xdotool + "key Return").c_str()), 0);
        }
        EXPECT_TRUE(WaitFor(inFront, 10)) << shows();
        // And it stays there.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(inFront()) << shows();
        program.Send(SIGTERM);
        program.Wait(30);
    }
}
