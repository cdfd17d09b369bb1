// The program's settings file under load: a report that waits for the GUI
// thread, writes that cannot be kept, and stores read on two threads at
// once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "gui/commands.h"
#include "gui/hand_over.h"
#include "gui/settings.h"
#include "tests/run/settings_file.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/test_machine.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The log of a run on the emulation thread: each append is recorded, then
// waits in the hand-over until the GUI thread has served it.
class HandedOverLog : public LogWindow {
public:
    void Clear() override {}
    void Show(bool) override {}
    void Append(const char* t, size_t n) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            text.append(t, n);
            ++appends;
        }
        changed.notify_all();
        TheHandOver().Append(t, n);
    }
    void WaitForAppend() {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return appends > 0; });
    }
    std::mutex lock;
    std::condition_variable changed;
    std::string text;
    int appends = 0;
};

}  // namespace

TEST_F(SettingsFile, AReportWaitingForTheGuiThreadHoldsNoLock) {
    Watchdog watchdog(5);
    fs::create_directories(fs::path(SettingsFilePath()).parent_path());
    const std::string broken = "[Video\nFilter=2\n";
    WriteFile(SettingsFilePath(), std::vector<uint8_t>(broken.begin(), broken.end()));
    HandedOverLog log;
    LogWindow* previous = g_logWindow;
    g_logWindow = &log;
    std::atomic<bool> done{false};
    std::thread run([&] {
        SettingsAccess s;
        done = true;
    });
    log.WaitForAppend();
    // The GUI thread opens an access before it serves the report: say, a
    // settings dialog.
    { SettingsAccess s; }
    while (!done) {
        TheHandOver().Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.join();
    g_logWindow = previous;
    EXPECT_EQ(Count(log.text, "Settings: WARNING: "), 1u) << log.text;
}

TEST_F(SettingsFile, AWriteThatCannotBeKeptLeavesTheOldValuesAndIsReportedOnce) {
    // Each case builds an unwritable place for the file under `root`.
    struct Place {
        const char* name;
        std::function<void(const fs::path& root)> make;
        const char* reason;
        const char* readReason;  // the read's report too, when the name is there
    };
    const Place places[] = {
        {"the file is a folder", [](const fs::path& root) { fs::create_directories(root / "Zelmo" / "Zelmo.conf"); },
         "is a directory", "is a directory"},
        {"its folder is a plain file",
         [](const fs::path& root) {
             fs::create_directories(root);
             WriteFile((root / "Zelmo").string(), {'x'});
         },
         "not a directory", nullptr},
        {"the folder above is a plain file", [](const fs::path& root) { WriteFile(root.string(), {'x'}); },
         "not a directory", nullptr},
    };
    // What each place holds, so that nothing left behind goes unseen.
    auto listing = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ScratchDir dir;
        const fs::path root = fs::path(dir.path) / "config";
        FileSettingsStore unwritable((root / "Zelmo" / "Zelmo.conf").string());
        g_settings = &unwritable;
        CaptureLog log;
        LogWindow* previousLog = g_logWindow;
        g_logWindow = &log;
        Machine machine;  // the label logger's switch is the run's
        Machine* previousMachine = g_machine;
        g_machine = &machine;
        Cpu2A03::SetLabelHolder(0);
        place.make(root);
        const std::vector<std::string> before = listing(dir.path);
        const std::string warning = "Settings: WARNING: Could not write " + unwritable.Path() + ": " +
                                    place.reason + ".\r\n";
        const std::string readWarning = place.readReason ? "Settings: WARNING: Cannot read " + unwritable.Path() +
                                                               ": " + place.readReason +
                                                               "; every setting takes its default.\r\n"
                                                         : "";

        // Each command tells the value in force: the store's, not the one asked for.
        EXPECT_FALSE(CommandSelectRegion(true));
        EXPECT_TRUE(CommandActiveWhileFocusLost(false));
        EXPECT_FALSE(CommandEnableLabelLogger(true));
        EXPECT_EQ(Cpu2A03::labelHolder.load(), 0);
        {
            SettingsAccess s;
            s.Write(keys::kFilter, 2);
            EXPECT_FALSE(s.Flush());
        }
        FrameChecks checks = ReadFrameChecks();
        EXPECT_FALSE(checks.pal);
        EXPECT_TRUE(checks.activeWhileFocusLost);
        EXPECT_FALSE(checks.labelLogger);
        EXPECT_EQ(SettingsAccess().Read(keys::kFilter), 0);
        EXPECT_EQ(listing(dir.path), before);
        EXPECT_EQ(log.text, readWarning + warning);

        // Once a write is kept again, the next failure is reported anew.
        fs::remove_all(root);
        EXPECT_TRUE(CommandEnableLabelLogger(true));
        EXPECT_EQ(Cpu2A03::labelHolder.load(), 1);
        EXPECT_TRUE(ReadFrameChecks().labelLogger);
        fs::remove_all(root);
        place.make(root);
        EXPECT_FALSE(CommandSelectRegion(true));
        EXPECT_EQ(Count(log.text, warning), 2u) << log.text;

        g_machine = previousMachine;
        g_logWindow = previousLog;
        g_settings = &store;
    }
    Cpu2A03::SetLabelHolder(0);
}

// A file that is there and can be read but neither replaced nor written (a
// read-only file in a folder that takes no new file) keeps its values, and
// the warning says so.
TEST_F(SettingsFile, AFileThatCannotBeWrittenKeepsItsValuesAndSaysSo) {
    Watchdog watchdog(60);
    ScratchDir dir;
    dir.LetOthersEnter();
    const std::string folder = dir.File("Zelmo"), path = folder + "/Zelmo.conf";
    const std::string text = "[Emulation]\nMode=1\n";
    fs::create_directories(folder);
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    chmod(path.c_str(), 0444);
    chmod(folder.c_str(), 0555);
    const ChildRun child = RunUnprivileged([&] {
        FileSettingsStore kept(path);
        g_settings = &kept;
        CaptureLog log;
        g_logWindow = &log;
        bool flushed = true, pal = false;
        {
            SettingsAccess s;
            s.Write(keys::kMode, false);
            flushed = s.Flush();
        }
        pal = SettingsAccess().Read(keys::kMode);
        g_logWindow = nullptr;
        const std::string expected = "Settings: WARNING: Could not write " + path +
                                     ": permission denied; the previous values are kept.\r\n";
        if (flushed) return std::string("the write was taken as kept");
        if (!pal) return std::string("the stored value was lost");
        if (log.text != expected) return "the log reads \"" + log.text + "\"";
        return std::string();
    });
    chmod(folder.c_str(), 0755);
    if (!child.ran) GTEST_SKIP() << child.failure;
    EXPECT_EQ(child.failure, "");
    const std::vector<uint8_t> after = ReadFile(path);
    EXPECT_EQ(std::string(after.begin(), after.end()), text);
}

// The in-memory store of zelmo-headless and the tests, read on one thread
// while another writes (this binary also runs under the thread sanitizer).
TEST(MemorySettings, AReaderBesideAWriterSeesWholeValues) {
    MemorySettingsStore memory;
    SettingsStore* previous = g_settings;
    g_settings = &memory;
    const std::string values[] = {std::string(100, 'a'), std::string(200, 'b')};
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            SettingsAccess s;
            const std::string v = s.Read(keys::kPalettePath);
            if (v != keys::kPalettePath.defaultValue && v != values[0] && v != values[1]) ++torn;
        }
    });
    for (int i = 0; i < 5000; ++i) {
        SettingsAccess s;
        s.Write(keys::kPalettePath, values[i % 2]);
    }
    stop = true;
    reader.join();
    g_settings = previous;
    EXPECT_EQ(torn.load(), 0);
}

// The GUI and the emulation thread each open accesses of their own, at any
// moment: two at once must each read the whole value, its variables
// expanded. (This binary also runs under the thread sanitizer: the
// toolkit's file-name constructor looked up the home folder through a
// buffer that it shares between threads.)
TEST_F(SettingsFile, AValueWithAVariableIsReadOnTwoThreadsAtOnce) {
    setenv("ZELMO_TEST_PALETTES", "/srv/palettes", 1);
    WriteStoreText("[Emulation]\nPalettePath=$ZELMO_TEST_PALETTES/${ZELMO_TEST_PALETTES}.pal\n");
    const std::string expected = "/srv/palettes//srv/palettes.pal";
    std::atomic<int> wrong{0};
    auto reads = [&] {
        for (int i = 0; i < 200; ++i) {
            SettingsAccess s;
            if (s.Read(keys::kPalettePath) != expected) ++wrong;
        }
    };
    std::thread other(reads);
    reads();
    other.join();
    unsetenv("ZELMO_TEST_PALETTES");
    EXPECT_EQ(wrong.load(), 0);
}
