// The program's settings file: every key through its writer and its
// readers, the readers' defaults on an empty store, the order of write and
// reload, and the lines the toolkit's reader would refuse or assert on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "gui/commands.h"
#include "gui/settings.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/headless_host.h"
#include "ppu/ppu.h"
#include "tests/run/settings_file.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/test_machine.h"

namespace fs = std::filesystem;

namespace {

// Records the focus policy, the one video setting the host alone sees.
class RecordingHost : public HeadlessHost {
public:
    void SetFocusPolicy(bool active) override { focusPolicy = active ? 1 : 0; }
    int focusPolicy = -1;
};

// A machine built on the recording host, so every core reader has run.
struct BuiltMachine {
    BuiltMachine() : previousLog(g_logWindow), previousMachine(g_machine) {
        host.Install();
        g_logWindow = &log;
        g_machine = &machine;
    }
    ~BuiltMachine() {
        machine.Shutdown();
        g_machine = previousMachine;
        g_logWindow = previousLog;
    }
    bool Build() {
        TestImage image;
        image.SetVectors(0x8000, 0x8000, 0x8000);
        image.Put(0x8000, {0x4C, 0x00, 0x80});  // JMP $8000
        WriteFile(dir.File("test.nes"), image.bytes);
        return machine.Build(dir.File("test.nes").c_str());
    }
    LogWindow* previousLog;
    Machine* previousMachine;
    RecordingHost host;
    CaptureLog log;
    ScratchDir dir;
    Machine machine;
};

struct KeyCase {
    const char* name;
    std::function<void(const std::string& dir)> write;
    // The value as the GUI side reads it back, in a new access.
    std::function<bool()> guiReadsBack;
    // The value as the core reader took it when the run was built.
    std::function<bool(const Machine&, const RecordingHost&)> coreReadsBack;
};

void WriteInt(const char* group, const char* key, long value) {
    SettingsAccess s;
    s.SetPath(group);
    s.WriteInt(key, value);
}
void WriteString(const char* group, const char* key, const std::string& value) {
    SettingsAccess s;
    s.SetPath(group);
    s.WriteString(key, value);
}
long ReadInt(const char* group, const char* key, long def) {
    SettingsAccess s;
    s.SetPath(group);
    return s.ReadInt(key, def);
}
bool ReadBool(const char* group, const char* key, bool def) {
    SettingsAccess s;
    s.SetPath(group);
    return s.ReadBool(key, def);
}
std::string ReadString(const char* group, const char* key, const char* def) {
    SettingsAccess s;
    s.SetPath(group);
    return s.ReadString(key, def);
}

const Graphics& Gfx(const Machine& m) { return *m.o_graphics; }

}  // namespace

TEST_F(SettingsFile, EveryKeyReachesItsReaders) {
    // Values differ from both readers' defaults, so a key that is not read
    // or read from the wrong group fails.
    const KeyCase cases[] = {
        {"Video/Driver", [](auto&) { WriteInt("/Video", "Driver", 1); },
         [] { return ReadInt("/Video", "Driver", 0) == 1; },
         [](const Machine& m, auto&) { return Gfx(m).fullscreen == 1; }},
        {"Video/ColorDepth", [](auto&) { WriteInt("/Video", "ColorDepth", 1); },
         [] { return ReadInt("/Video", "ColorDepth", 0) == 1; },
         [](const Machine& m, auto&) { return Gfx(m).colorDepth == 16; }},
        {"Video/VSync", [](auto&) { WriteInt("/Video", "VSync", 1); },
         [] { return ReadBool("/Video", "VSync", false); },
         [](const Machine& m, auto&) { return Gfx(m).vsyncEnabled; }},
        {"Video/Dimensions", [](auto&) { WriteInt("/Video", "Dimensions", 2); },
         [] { return ReadInt("/Video", "Dimensions", 0) == 2; },
         [](const Machine& m, auto&) { return Gfx(m).width == 512 && Gfx(m).height == 448; }},
        {"Video/Width and Height",
         [](auto&) {
             WriteInt("/Video", "Dimensions", 4);
             WriteString("/Video", "Width", "300");
             WriteString("/Video", "Height", "200");
         },
         [] { return ReadString("/Video", "Width", "0") == "300" && ReadString("/Video", "Height", "0") == "200"; },
         [](const Machine& m, auto&) { return Gfx(m).width == 300 && Gfx(m).height == 200; }},
        {"Video/Filter", [](auto&) { WriteInt("/Video", "Filter", 2); },
         [] { return ReadInt("/Video", "Filter", 0) == 2; },
         [](const Machine& m, auto&) { return Gfx(m).filter == 2 && Gfx(m).colorDepth == 16; }},
        {"Video/ActiveWhileFocusLost", [](auto&) { CommandActiveWhileFocusLost(false); },
         [] { return !ReadFrameChecks().activeWhileFocusLost; },
         [](auto&, const RecordingHost& h) { return h.focusPolicy == 0; }},
        {"Audio/SamplingRate", [](auto&) { WriteInt("/Audio", "SamplingRate", 0); },
         [] { return ReadInt("/Audio", "SamplingRate", 1) == 0; },
         [](const Machine& m, auto&) { return m.o_cpu->samplingRate == 22050; }},
        {"Audio/SamplingRate as a rate", [](auto&) { WriteInt("/Audio", "SamplingRate", 11025); },
         [] { return ReadInt("/Audio", "SamplingRate", 1) == 11025; },
         [](const Machine& m, auto&) { return m.o_cpu->samplingRate == 11025; }},
        {"Audio/BitsPerSample", [](auto&) { WriteInt("/Audio", "BitsPerSample", 8); },
         [] { return ReadInt("/Audio", "BitsPerSample", 0) == 8; },
         [](const Machine& m, auto&) { return m.o_cpu->bitsPerSample == 8; }},
        {"Audio/Stereo (no core reader)", [](auto&) { WriteInt("/Audio", "Stereo", 1); },
         [] { return ReadBool("/Audio", "Stereo", false); }, nullptr},
        {"Emulation/Accuracy off", [](auto&) { WriteInt("/Emulation", "Accuracy", 0); },
         [] { return !ReadBool("/Emulation", "Accuracy", true); }, nullptr},
        {"Emulation/Accuracy on", [](auto&) { WriteInt("/Emulation", "Accuracy", 1); },
         [] { return ReadBool("/Emulation", "Accuracy", false); },
         // Until the per-tile engine exists the picture unit says it falls back.
         [](const Machine& m, auto&) {
             return m.o_ppu->accuracy ||
                    static_cast<const CaptureLog*>(m.logSink.window)->text.find("accurate engine") != std::string::npos;
         }},
        {"Emulation/PalettePath",
         [](const std::string& dir) {
             std::vector<uint8_t> pal(192, 0);
             pal[0] = 0x12; pal[1] = 0x34; pal[2] = 0x56;
             WriteFile(dir + "/other.pal", pal);
             WriteString("/Emulation", "PalettePath", dir + "/other.pal");
         },
         [] { return ReadString("/Emulation", "PalettePath", "Corvane.pal") != "Corvane.pal"; },
         [](auto&, auto&) { return g_paletteRgb[0] == 0x12 && g_paletteRgb[1] == 0x34 && g_paletteRgb[2] == 0x56; }},
        {"Emulation/PalettePath with a variable",
         [](const std::string& dir) {
             std::vector<uint8_t> pal(192, 0);
             pal[0] = 0x65;
             WriteFile(dir + "/var.pal", pal);
             setenv("ZELMO_PALETTE_DIR", dir.c_str(), 1);
             WriteString("/Emulation", "PalettePath", "${ZELMO_PALETTE_DIR}/var.pal");
         },
         [] { return ReadString("/Emulation", "PalettePath", "") == std::string(getenv("ZELMO_PALETTE_DIR")) + "/var.pal"; },
         [](auto&, auto&) { return g_paletteRgb[0] == 0x65; }},
        {"Emulation/ApuIrqs", [](auto&) { WriteInt("/Emulation", "ApuIrqs", 1); },
         [] { return ReadBool("/Emulation", "ApuIrqs", false); },
         [](const Machine& m, auto&) { return m.o_cpu->apuIrqEnabled == 0; }},
        {"Emulation/Mode", [](auto&) { CommandSelectRegion(true); },
         [] { return ReadFrameChecks().pal && ReadInt("/Emulation", "Mode", 0) == 1; },
         [](const Machine& m, auto&) { return m.o_cpu->pal == 1; }},
        {"Emulation/Mode, any nonzero number", [](auto&) { WriteInt("/Emulation", "Mode", 2); },
         [] { return ReadFrameChecks().pal; },
         [](const Machine& m, auto&) { return m.o_cpu->pal == 1; }},
        {"Debug/Cpu/LabelHolder", [](auto&) { CommandEnableLabelLogger(true); },
         [] { return ReadFrameChecks().labelLogger; },
         [](auto&, auto&) { return Cpu2A03::labelHolder.load() == 1; }},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveStore();
        Cpu2A03::SetLabelHolder(0);
        BuiltMachine t;
        c.write(t.dir.path);
        EXPECT_TRUE(fs::exists(SettingsFilePath()));
        EXPECT_TRUE(c.guiReadsBack());
        if (c.coreReadsBack) {
            ASSERT_TRUE(t.Build());
            EXPECT_TRUE(c.coreReadsBack(t.machine, t.host));
        }
    }
}

TEST_F(SettingsFile, EmptyStoreGivesEachReadersDefaultAndStaysUnwritten) {
    FrameChecks checks = ReadFrameChecks();
    EXPECT_FALSE(checks.labelLogger);
    EXPECT_TRUE(checks.activeWhileFocusLost);
    EXPECT_FALSE(checks.pal);
    // Where the GUI's and the core's defaults differ.
    EXPECT_TRUE(ReadBool("/Emulation", "Accuracy", true));
    EXPECT_EQ(ReadString("/Video", "Width", "0"), "0");

    BuiltMachine t;
    std::vector<uint8_t> pal(192, 0);
    pal[0] = 0x2A;
    WriteFile(t.dir.File("Corvane.pal"), pal);
    ASSERT_TRUE(t.Build());
    const Machine& m = t.machine;
    EXPECT_EQ(m.o_cpu->pal, 0);
    EXPECT_EQ(m.o_cpu->samplingRate, 44100);
    EXPECT_EQ(m.o_cpu->bitsPerSample, 16);
    EXPECT_EQ(m.o_cpu->apuIrqEnabled, 1);
    EXPECT_EQ(Cpu2A03::labelHolder.load(), 0);
    EXPECT_FALSE(m.o_ppu->accuracy);
    EXPECT_EQ(Gfx(m).fullscreen, 0);
    EXPECT_EQ(Gfx(m).colorDepth, 8);
    EXPECT_FALSE(Gfx(m).vsyncEnabled);
    EXPECT_EQ(Gfx(m).width, 256);
    EXPECT_EQ(Gfx(m).height, 224);
    EXPECT_EQ(Gfx(m).filter, 0);
    EXPECT_EQ(t.host.focusPolicy, 1);
    EXPECT_EQ(g_paletteRgb[0], 0x2A);  // "Corvane.pal" in the working directory

    EXPECT_FALSE(fs::exists(fs::path(SettingsFilePath()).parent_path()));
}

TEST_F(SettingsFile, ReadingMissingKeysLeavesAStoredFileAlone) {
    WriteInt("/Emulation", "Mode", 1);
    const std::string before = StoreText();
    ASSERT_NE(before.find("Mode=1"), std::string::npos);
    {
        BuiltMachine t;
        ASSERT_TRUE(t.Build());  // every core reader, most keys missing
    }
    ReadFrameChecks();
    EXPECT_EQ(StoreText(), before);
}

TEST_F(SettingsFile, ValuesSurviveInTheFileForLaterAccesses) {
    {
        SettingsAccess s;
        s.SetPath("/Video");
        s.WriteInt("Filter", 1);
        s.WriteString("Width", "640");
        s.SetPath("/Debug/Cpu");
        s.WriteBool("LabelHolder", true);
        // Unsaved writes stay with this object until it flushes or ends.
        EXPECT_FALSE(fs::exists(SettingsFilePath()));
    }
    EXPECT_EQ(ReadInt("/Video", "Filter", 0), 1);
    EXPECT_EQ(ReadString("/Video", "Width", "0"), "640");
    EXPECT_TRUE(ReadBool("/Debug/Cpu", "LabelHolder", false));
    // Booleans are stored as numbers.
    EXPECT_NE(StoreText().find("LabelHolder=1"), std::string::npos);
}

// The file is replaced at each write; the user's permissions on it stay,
// and a settings file linked from elsewhere (a dotfiles folder) stays a
// link whose target takes the values.
TEST_F(SettingsFile, AWriteKeepsTheFilesPermissionsAndItsLink) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link" : "a plain file");
        fs::remove_all(fs::path(SettingsFilePath()).parent_path());
        WriteInt("/Video", "Filter", 1);
        fs::path file = SettingsFilePath();
        if (linked) {
            file = fs::path(SettingsFilePath()).parent_path() / "dotfiles" / "Zelmo.conf";
            fs::create_directories(file.parent_path());
            fs::rename(SettingsFilePath(), file);
            fs::create_symlink("dotfiles/Zelmo.conf", SettingsFilePath());
        }
        for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
            fs::permissions(file, mode);
            WriteInt("/Video", "Filter", 2);
            EXPECT_EQ(fs::status(file).permissions(), mode);
            EXPECT_EQ(ReadInt("/Video", "Filter", 0), 2);
            EXPECT_EQ(fs::is_symlink(SettingsFilePath()), linked);
            WriteInt("/Video", "Filter", 3);
        }
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Filter=3"), std::string::npos) << text;
        EXPECT_EQ(Temporaries(fs::path(SettingsFilePath()).parent_path().string()), std::vector<std::string>());
    }
}

namespace {

// Reads the store when asked to reload, as the frame loop would.
class ReloadProbe : public Machine {
public:
    void ReloadSettings() override {
        ++reloads;
        SettingsAccess s;
        s.SetPath("/Emulation");
        mode = s.ReadInt("Mode", -1);
        s.SetPath("/Video");
        active = s.ReadInt("ActiveWhileFocusLost", -1);
    }
    int reloads = 0;
    long mode = -1, active = -1;
};

}  // namespace

TEST_F(SettingsFile, CommandsSaveBeforeTheyAskForAReload) {
    ReloadProbe probe;
    Machine* previous = g_machine;
    g_machine = &probe;
    CommandSelectRegion(true);
    EXPECT_EQ(probe.reloads, 1);
    EXPECT_EQ(probe.mode, 1);
    CommandActiveWhileFocusLost(false);
    EXPECT_EQ(probe.reloads, 2);
    EXPECT_EQ(probe.active, 0);
    CommandSelectRegion(false);
    EXPECT_EQ(probe.mode, 0);
    // The label logger is a switch, not a reload.
    CommandEnableLabelLogger(true);
    EXPECT_EQ(probe.reloads, 3);

    g_machine = nullptr;
    CommandSelectRegion(true);  // stored although nothing runs
    EXPECT_EQ(probe.reloads, 3);
    EXPECT_TRUE(ReadFrameChecks().pal);
    g_machine = previous;
}

namespace {

// The log window while it lives, however the test ends.
struct LogInWindow {
    LogInWindow() { g_logWindow = &log; }
    ~LogInWindow() { g_logWindow = previous; }
    CaptureLog log;
    LogWindow* previous = g_logWindow;
};

// The lines of a log, without their "\r\n".
std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// A value as a reader gets it; "-" for a key that is not there.
struct Value {
    const char* group;
    const char* key;
    const char* value;
};

struct TextCase {
    const char* name;
    std::string text;
    // One per problem, as the log gives it after the file's name.
    std::vector<std::string> warnings;
    std::vector<Value> values;
};

template <size_t N>
std::string WithNul(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// The settings texts of the table below, each read through the store.
const std::vector<TextCase>& TextCases() {
    static const std::vector<TextCase> cases = {
        {"a key without a name",
         "[Video]\n=1\nFilter=2\n =1\n\\ =1\n\t=3\nVSync=1\n",
         {"line 2: a key without a name; the line is ignored",
          "line 4: a key without a name; the line is ignored",
          "line 5: a key without a name; the line is ignored",
          "line 6: a key without a name; the line is ignored"},
         {{"/Video", "Filter", "2"}, {"/Video", "VSync", "1"}, {"/Video", "", "-"}}},
        {"a group headed again, by any spelling of its path",
         "[Video]\nFilter=1\n[Emulation]\nMode=1\n[video]\nVSync=1\n[/Video/]\nDimensions=2\n[VIDEO//.]\nDriver=1\n",
         {"line 5: [video] names the group of line 1 again; its keys are read as part of it",
          "line 7: [/Video/] names the group of line 1 again; its keys are read as part of it",
          "line 9: [VIDEO//.] names the group of line 1 again; its keys are read as part of it"},
         {{"/Video", "Filter", "1"}, {"/Video", "VSync", "1"}, {"/Video", "Dimensions", "2"},
          {"/Video", "Driver", "1"}, {"/Emulation", "Mode", "1"}}},
        {"a nested group headed again; its parent headed after it is a group of its own",
         "[Debug/Cpu]\nLabelHolder=1\n[Debug]\nA=1\n[debug/CPU]\nB=2\n[DEBUG]\nC=3\n",
         {"line 5: [debug/CPU] names the group of line 1 again; its keys are read as part of it",
          "line 7: [DEBUG] names the group of line 3 again; its keys are read as part of it"},
         {{"/Debug/Cpu", "LabelHolder", "1"}, {"/Debug/Cpu", "B", "2"}, {"/Debug", "A", "1"},
          {"/Debug", "C", "3"}}},
        {"a key given twice in a group: the last line counts",
         "[Video]\nFilter=1\nfilter=2\n[Emulation]\nMode=0\n[Video]\nFILTER=3\n",
         {"line 3: 'filter' was given before, at line 2; this line's value is used",
          "line 6: [Video] names the group of line 1 again; its keys are read as part of it",
          "line 7: 'FILTER' was given before, at line 3; this line's value is used"},
         {{"/Video", "Filter", "3"}, {"/Emulation", "Mode", "0"}}},
        {"a key the reader would keep from writes is an ordinary key",
         "[Video]\n!Filter=2\n\\!VSync=1\n! Dimensions=3\n![Audio]=4\n!#Driver=5\n[Emulation]\nMode=0\n"
         "!Mode=1\n",
         {"line 9: 'Mode' was given before, at line 8; this line's value is used"},
         {{"/Video", "Filter", "2"}, {"/Video", "VSync", "1"}, {"/Video", " Dimensions", "3"},
          {"/Video", "[Audio]", "4"}, {"/Video", "#Driver", "5"}, {"/Emulation", "Mode", "1"}}},
        {"keys whose '!' cannot be dropped",
         "[Video]\n!!Filter=2\n\\!\\!VSync=1\n!=1\n! =2\nDriver=1\n",
         {"line 2: a key name that begins with '!!'; the line is ignored",
          "line 3: a key name that begins with '!!'; the line is ignored",
          "line 4: a key without a name; the line is ignored",
          "line 5: a key without a name; the line is ignored"},
         {{"/Video", "Filter", "-"}, {"/Video", "!Filter", "-"}, {"/Video", "Driver", "1"}}},
        {"a line without '=' and a header without ']'",
         "[Video\nFilter=2\nVSync\nDimensions\\=2\n[Emulation]\nMode=1\n",
         {"line 1: a group header without its ']'; the line is ignored",
          "line 3: no '=' after the key; the line is ignored",
          "line 4: no '=' after the key; the line is ignored"},
         // The keys after the broken header stay in the group before it.
         {{"/", "Filter", "2"}, {"/Video", "Filter", "-"}, {"/Emulation", "Mode", "1"}}},
        {"text after a header",
         "[Video] x\nFilter=2\n[Emulation]  # comment\nMode=1\n",
         {"line 1: text after the group header, which is ignored"},
         {{"/Video", "Filter", "2"}, {"/Emulation", "Mode", "1"}}},
        {"a header above the top level",
         "[../Video]\nFilter=2\n[a/../..]\nTop=1\n[Emulation/../Audio]\nStereo=1\n",
         {"line 1: a '..' above the top level, read as [Video]",
          "line 3: a '..' above the top level, read as []"},
         {{"/Video", "Filter", "2"}, {"/", "Top", "1"}, {"/Audio", "Stereo", "1"}}},
        {"values the reader would complain of",
         "[Emulation]\nPalettePath=\"a\"b\"\nMode=1\n[Video]\nWidth=300\\\nHeight=${HOME\nFilter=$(HOME\n"
         "Driver=\"1\"\nDimensions=\\\\$(HOME\n",
         {"line 2: a '\"' inside the quoted value (write it as \\\"); the line is ignored",
          "line 5: the value ends in a lone '\\'; the line is ignored",
          "line 6: a '${' or '$(' without its closing bracket; the line is ignored",
          "line 7: a '${' or '$(' without its closing bracket; the line is ignored"},
         {{"/Emulation", "PalettePath", "-"}, {"/Emulation", "Mode", "1"}, {"/Video", "Width", "-"},
          {"/Video", "Height", "-"}, {"/Video", "Filter", "-"}, {"/Video", "Driver", "1"},
          {"/Video", "Dimensions", "$(HOME"}}},
        {"lines ended by CR LF, a lone CR or LF",
         "[Video]\r\nFilter=2\r=1\r\nVSync=1\n=2\rDriver=1",
         {"line 3: a key without a name; the line is ignored",
          "line 5: a key without a name; the line is ignored"},
         {{"/Video", "Filter", "2"}, {"/Video", "VSync", "1"}, {"/Video", "Driver", "1"}}},
        {"a NUL and a character outside Unicode",
         WithNul("[Video]\nFilter=2\0x\nVSync=1\nDriver=\xF4\x90\x80\x80\nDimensions=2\n"),
         {"line 2: a NUL character; the line is ignored",
          "line 4: a character outside Unicode; the line is ignored"},
         {{"/Video", "Filter", "-"}, {"/Video", "VSync", "1"}, {"/Video", "Driver", "-"},
          {"/Video", "Dimensions", "2"}}},
        {"a key that begins with a byte-order mark's character, once the first line",
         "\n\xEF\xBB\xBF" "A=1\n[Video]\nFilter=2\n", {}, {{"/", "\xEF\xBB\xBF" "A", "1"}, {"/", "A", "-"}}},
        {"a byte-order mark given twice", "\xEF\xBB\xBF\xEF\xBB\xBF[Video]\nFilter=2\n", {}, {{"/Video", "Filter", "2"}}},
        {"a file the reader takes whole",
         "\xEF\xBB\xBF; comment\n\n[Video]\n  Filter = 2  \nWidth=\"  640 \"\n[Emulation]\n"
         "PalettePath=/tmp/\xC3\xA9t\xC3\xA9 a\\\\b\\tc.pal\n",
         {},
         {{"/Video", "Filter", "2  "}, {"/Video", "Width", "  640 "},
          {"/Emulation", "PalettePath", "/tmp/\xC3\xA9t\xC3\xA9 a\\b\tc.pal"}}},
    };
    return cases;
}

}  // namespace

// Each problem is one line with its line number; every other setting
// loads; no line brings up an assertion or a message of the toolkit.
TEST_F(SettingsFile, EveryProblemOfATextIsOneNumberedLineAndTheRestLoads) {
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.name);
        WriteStoreText(c.text);
        LogInWindow window;
        const CaptureLog& log = window.log;
        for (const Value& v : c.values) {
            SCOPED_TRACE(std::string(v.group) + " " + v.key);
            EXPECT_EQ(ReadString(v.group, v.key, "-"), v.value);
        }
        std::vector<std::string> expected;
        for (const std::string& w : c.warnings)
            expected.push_back("Settings: WARNING: " + SettingsFilePath() + ", " + w + ".");
        EXPECT_EQ(LogLines(log.text), expected);
    }
}

// The reader compares names in the user's locale, as the program runs in
// it: in a UTF-8 one, letters beyond ASCII have their case too.
TEST_F(SettingsFile, GroupsAreComparedInTheUsersLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
    WriteStoreText("[Vid\xC3\xA9o]\nA=1\n[VID\xC3\x89O]\nB=2\n");
    LogInWindow window;
    const CaptureLog& log = window.log;
    EXPECT_EQ(ReadString("/Vid\xC3\xA9o", "A", "-"), "1");
    EXPECT_EQ(ReadString("/Vid\xC3\xA9o", "B", "-"), "2");
    EXPECT_EQ(LogLines(log.text),
              std::vector<std::string>{"Settings: WARNING: " + SettingsFilePath() +
                                       ", line 3: [VID\xC3\x89O] names the group of line 1 again; its keys are read "
                                       "as part of it."});
    std::setlocale(LC_ALL, before.c_str());
}

// A file of nothing but problems does not flood the log: a hundred lines,
// then one that counts the rest.
TEST_F(SettingsFile, AHundredProblemsAreListedAndTheRestCounted) {
    std::string text = "[Video]\n";
    for (int i = 0; i < 150; ++i) text += "=1\n";
    WriteStoreText(text + "Filter=2\n");
    LogInWindow window;
    const CaptureLog& log = window.log;
    EXPECT_EQ(ReadInt("/Video", "Filter", 0), 2);
    const std::vector<std::string> lines = LogLines(log.text);
    ASSERT_EQ(lines.size(), 101u) << log.text;
    const std::string warning = "Settings: WARNING: " + SettingsFilePath();
    EXPECT_EQ(lines[99], warning + ", line 101: a key without a name; the line is ignored.");
    EXPECT_EQ(lines[100], warning + ": 50 more problems after line 101 are not listed.");
}

// A write keeps what loaded and its order; the lines that did not load are
// left out, and the file written has nothing left to report.
TEST_F(SettingsFile, AWriteKeepsWhatLoadedAndLeavesNothingToReport) {
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.name);
        WriteStoreText(c.text);
        {
            SettingsAccess s;
            s.Write(keys::kSamplingRate, 2);
            s.Write(keys::kFilter, 1);
            ASSERT_TRUE(s.Flush());
        }
        LogInWindow window;
        const CaptureLog& log = window.log;
        for (const Value& v : c.values) {
            SCOPED_TRACE(std::string(v.group) + " " + v.key);
            const bool written = std::string(v.group) == "/Video" && std::string(v.key) == "Filter";
            EXPECT_EQ(ReadString(v.group, v.key, "-"), written ? "1" : v.value);
        }
        EXPECT_EQ(ReadInt("/Audio", "SamplingRate", 0), 2);
        EXPECT_EQ(log.text, "");
    }
    // The whole text: comments where they stood, a group's keys under its
    // first header in the order read, the lines that did not load gone.
    WriteStoreText("# Zelmo\n[Video]\nFilter=1\n=1\n[Emulation]\n!Mode=1\n; video again\n[video]\nVSync=1\n"
                   "filter=2\n");
    CommandActiveWhileFocusLost(false);
    EXPECT_EQ(StoreText(),
              "# Zelmo\n[Video]\nVSync=1\nfilter=2\nActiveWhileFocusLost=0\n[Emulation]\nMode=1\n; video again\n");
    // A key once marked '!' takes writes.
    CommandSelectRegion(false);
    EXPECT_FALSE(ReadFrameChecks().pal);
    EXPECT_NE(StoreText().find("[Emulation]\nMode=0\n"), std::string::npos) << StoreText();
}

// Blank lines, empty or of blanks only, stay where they stood, as many as
// there were, at a write of a hand-written file; the line numbers of its
// warnings count them. F7 in the main window makes this write.
TEST_F(SettingsFile, AWriteKeepsTheBlankLinesWhereTheyStood) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> warnings;
        std::string written;  // after ActiveWhileFocusLost is written
    };
    const Case cases[] = {
        {"comments and blank lines between groups",
         "# my settings\n\n[Emulation]\n; the palette\nPalettePath=Corvane.pal\n\n\n[Video]\nFilter=0\n", {},
         "# my settings\n\n[Emulation]\n; the palette\nPalettePath=Corvane.pal\n\n\n[Video]\nFilter=0\n"
         "ActiveWhileFocusLost=0\n"},
        {"lines of blanks only", "[Video]\n  \n\t\n \t \nFilter=0\n   \n", {},
         "[Video]\n  \n\t\n \t \nFilter=0\nActiveWhileFocusLost=0\n   \n"},
        {"blank lines ended by CR LF, before a line that is ignored",
         "\r\n\r\n[Video]\r\n\r\n=1\r\n\r\nFilter=0\r\n",
         {"line 5: a key without a name; the line is ignored"},
         "\n\n[Video]\n\n\nFilter=0\nActiveWhileFocusLost=0\n"},
        {"blank lines at the end, after the group written", "[Video]\nFilter=0\n\n\n", {},
         "[Video]\nFilter=0\nActiveWhileFocusLost=0\n\n\n"},
        {"blank lines around a group that the write adds", "\n[Emulation]\nMode=1\n\n", {},
         "\n[Emulation]\nMode=1\n[Video]\nActiveWhileFocusLost=0\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStoreText(c.text);
        LogInWindow window;
        const CaptureLog& log = window.log;
        CommandActiveWhileFocusLost(false);
        std::vector<std::string> expected;
        for (const std::string& w : c.warnings)
            expected.push_back("Settings: WARNING: " + SettingsFilePath() + ", " + w + ".");
        EXPECT_EQ(LogLines(log.text), expected);
        EXPECT_EQ(StoreText(), c.written);
        // Written again, the file stays as it is.
        CommandActiveWhileFocusLost(false);
        EXPECT_EQ(StoreText(), c.written);
    }
}

TEST_F(SettingsFile, AFileThatCannotBeParsedIsReportedOncePerChange) {
    LogInWindow window;
    const CaptureLog& log = window.log;
    auto warnings = [&] {
        size_t n = 0;
        for (size_t at = log.text.find("Settings: WARNING: "); at != std::string::npos;
             at = log.text.find("Settings: WARNING: ", at + 1))
            ++n;
        return n;
    };
    WriteStoreText("[Video\nFilter=2\n[Emulation]\nMode=1\n");
    // Start, Open and the end of a run each read it: one report.
    for (int i = 0; i < 3; ++i) {
        SettingsAccess s;
        EXPECT_TRUE(s.Read(keys::kMode));  // what can be read still is
    }
    EXPECT_EQ(warnings(), 1u) << log.text;
    EXPECT_NE(log.text.find(SettingsFilePath()), std::string::npos) << log.text;
    EXPECT_EQ(log.text.substr(log.text.size() - 2), "\r\n");
    // Read from another thread, the same file is not reported again.
    std::thread([] { SettingsAccess s; }).join();
    EXPECT_EQ(warnings(), 1u);
    // A changed file that still cannot be parsed is reported anew.
    WriteStoreText("[Video\nFilter=1\n");
    { SettingsAccess s; }
    { SettingsAccess s; }
    EXPECT_EQ(warnings(), 2u);
    // A file that parses says nothing.
    WriteStoreText("[Video]\nFilter=1\n");
    { SettingsAccess s; }
    EXPECT_EQ(warnings(), 2u);
}

// A settings file that is there but cannot be read (no plain file, or no
// permission) gives every reader its default, with one line in the log
// until it changes; nothing waits on it, a pipe without a writer included.
TEST_F(SettingsFile, AFileThatIsThereButCannotBeReadGivesTheDefaults) {
    Watchdog watchdog(30);
    struct Case {
        const char* name;
        std::function<std::string(const std::string& path)> make;  // "" when made, else why not
        const char* reason;
    };
    std::vector<Case> cases;
    for (NotAFile kind : kNotFiles)
        cases.push_back({Describe(kind), [kind](const std::string& path) { return MakeNotAFile(kind, path); },
                         kind == NotAFile::Directory ? "is a directory" : "not a regular file"});
    cases.push_back({"a file nobody may read",
                     [](const std::string& path) {
                         const std::string text = "[Emulation]\nMode=1\n";
                         WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
                         return ::chmod(path.c_str(), 0) == 0 ? std::string() : std::string("chmod failed");
                     },
                     "permission denied"});
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.LetOthersEnter();  // the unprivileged child reaches the file, not a closed folder
        const std::string path = dir.File("Zelmo.conf");
        if (std::string why = c.make(path); !why.empty()) {
            skipped += "\n" + why;
            continue;
        }
        FileSettingsStore there(path);
        g_settings = &there;
        CaptureLog log;
        LogWindow* previousLog = g_logWindow;
        g_logWindow = &log;
        const std::string line = "Settings: WARNING: Cannot read " + path + ": " + c.reason +
                                 "; every setting takes its default.\r\n";
        // No gtest inside: the locked case runs in a child process.
        auto verdict = [&] {
            std::string why;
            for (int i = 0; i < 2; ++i) {
                SettingsAccess s;
                if (s.Read(keys::kMode) != keys::kMode.defaultValue) why += "Mode was read from the file. ";
                if (s.Read(keys::kPalettePath) != keys::kPalettePath.defaultValue) why += "PalettePath differs. ";
            }
            if (log.text != line) why += "the log holds\n" + log.text + "instead of\n" + line;
            return why;
        };
        if (std::string(c.reason) == "permission denied") {
            // The superuser reads whatever the mode says.
            const ChildRun child = RunUnprivileged(verdict);
            if (child.ran)
                EXPECT_EQ(child.failure, "");
            else
                skipped += "\n" + child.failure;
        } else {
            std::string differs;
            EXPECT_LT(SecondsTaken([&] { differs = verdict(); }), 1.0);
            EXPECT_EQ(differs, "");
        }
        g_logWindow = previousLog;
        g_settings = &store;
    }
    if (!skipped.empty()) GTEST_SKIP() << "not run here:" << skipped;
}

// A file of 16 MB is read (a sparse one: its zeros are one line of NULs);
// a byte more and it is no settings file: reported, and every setting takes
// its default.
TEST_F(SettingsFile, AFileOfMoreThan16MbIsNotRead) {
    struct Case {
        const char* name;
        off_t size;
        bool pal;
        std::string warning;  // after "Settings: WARNING: "
    };
    const std::string path = SettingsFilePath();
    const Case cases[] = {
        {"16 MB", off_t{1} << 24, true, path + ", line 3: a NUL character; the line is ignored."},
        {"16 MB and a byte", (off_t{1} << 24) + 1, false,
         "Cannot read " + path + ": larger than 16 MB; every setting takes its default."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStoreText("[Emulation]\nMode=1\n");
        ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
        LogInWindow window;
        EXPECT_EQ(ReadFrameChecks().pal, c.pal);
        EXPECT_EQ(LogLines(window.log.text), std::vector<std::string>{"Settings: WARNING: " + c.warning});
    }
}
