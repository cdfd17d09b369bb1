// The machine's install and uninstall lines, the unsupported board's
// warning, the cartridge-RAM file at power-on and shutdown (one that cannot
// be read kept as it is), and the names derived from the image's.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/memory_block.h"
#include "core/state_slot.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/rom_lines.h"
#include "tests/support/test_machine.h"

namespace {

class RecordingNotifier : public UserNotifier {
public:
    void Warning(const char* c, const char* t) override {
        caption = c;
        text = t;
        ++calls;
    }
    std::string caption, text;
    int calls = 0;
};

// The log's "Cartridge RAM:" lines, without line ends.
std::vector<std::string> CartridgeRamLines(const std::string& log) {
    return LogLines(log, [](const std::string& line) { return line.rfind("Cartridge RAM:", 0) == 0; });
}

}  // namespace

namespace fs = std::filesystem;

TEST(Machine, InstallAndUninstallLinesInOrder) {
    for (int board : {0, 6}) {
        SCOPED_TRACE(testing::Message() << "board " << board);
        TestMachine t;
        RecordingNotifier notifier;
        g_notifier = &notifier;
        TestImage image(1, 1, static_cast<uint8_t>(board << 4));
        image.SetVectors(0x8123, 0x8456, 0x8789);
        std::string path = t.dir.File("game.nes");
        WriteFile(path, image.bytes);
        WriteFile(t.dir.File("Corvane.pal"), std::vector<uint8_t>(192, 0x40));
        ASSERT_TRUE(t.BuildFile(path));
        t.machine.Shutdown();
        g_notifier = nullptr;
        char mapper[8];
        std::snprintf(mapper, sizeof mapper, "$%02x", board);
        std::string expected =
            "ROM: Loaded " + path + "\r\n" +
            InfoLines("$01", "$01", "horizontal", "not available", "not available", mapper) +
            Lines({"Multi-Hardware Controller: Installing... OK.", "Graphics: Installing... OK.",
                   "Input: Installing... OK.", "CPU: Installing... OK.",
                   // The headless host has no sound device, and the run no
                   // stream to warn of.
                   "PPU: Installing... OK.", "Mapper: Installing... OK.", "NMI Vector: $8123", "Reset Vector: $8456", "IRQ Vector: $8789",
                   "CPU: Uninstalling... OK.", "Multi-Hardware Controller: Uninstalling... OK.",
                   "Graphics: Uninstalling... OK.", "Input: Uninstalling... OK.", "Mapper: Uninstalling... OK.",
                   "PPU: Uninstalling... OK.", "ROM: Uninstalled."});
        EXPECT_EQ(t.log.text, expected);
        EXPECT_EQ(notifier.calls, board == 0 ? 0 : 1);
        if (board != 0) {
            EXPECT_EQ(notifier.caption, "WARNING: Unsupported o_mapper!");
            EXPECT_EQ(notifier.text,
                      "\r\nZelmo will now attempt to run the selected cartridge under the default memory mapping scheme.");
        }
    }
}

TEST(Machine, UnsupportedBoardWarningGoesToTheLogWithoutANotifier) {
    TestMachine t;
    ASSERT_TRUE(t.Build(TestImage(1, 1, 0x60)));
    // The board is chosen after every other module is built.
    EXPECT_NE(t.log.text.find("PPU: Installing... OK.\r\nWARNING: Unsupported o_mapper! \r\nZelmo will now attempt to "
                              "run the selected cartridge under the default memory mapping scheme.\r\n"
                              "Mapper: Installing... OK.\r\n"),
              std::string::npos)
        << t.log.text;
}

TEST(Machine, CartridgeRamFileIsWrittenByTheBoardAndBatteryRule) {
    struct Case { uint8_t flags6; bool written; };
    const Case cases[] = {
        {0x00, false},  // board 0 without a battery
        {0x02, true},   // board 0 with one
        {0x20, false},  // board 2 without a battery
        {0x22, true},   // board 2 with one
        {0x60, true},   // an unsupported board (run as the base board) writes whatever the flag
        {0x10, true},   // board 1 without a battery
        {0x40, true},   // board 4 without a battery
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags6 " << int(c.flags6));
        TestMachine t;
        ASSERT_TRUE(t.Build(TestImage(1, 1, c.flags6), "my game.nes"));
        (*t.machine.o_sram)[0] = 0x42;
        t.machine.Shutdown();
        std::vector<uint8_t> sav = ReadFile(t.dir.File("my game.sav"));
        if (c.written) {
            ASSERT_EQ(sav.size(), 8192u);
            EXPECT_EQ(sav[0], 0x42);
        } else {
            EXPECT_TRUE(sav.empty());
        }
    }
}

TEST(Machine, CartridgeRamFileIsLoadedAtPowerOn) {
    TestMachine t;
    std::vector<uint8_t> sav(100, 0x77);
    WriteFile(t.dir.File("game.sav"), sav);
    ASSERT_TRUE(t.Build(TestImage(1, 1, 0x02), "game.nes"));
    EXPECT_EQ((*t.machine.o_sram)[99], 0x77);
    EXPECT_EQ((*t.machine.o_sram)[100], 0x00);  // the rest of a short file stays zero
}

TEST(StateSlot, DerivedNamesComeFromTheFileNamePart) {
    struct Case { const char* path; const char* extension; const char* name; };
    const Case cases[] = {
        {"/roms/game.nes", "sav", "game.sav"},
        {"/roms/game.zip", "sav", "game.sav"},
        {"game.nes", "as3", "game.as3"},
        {"/a.b/noext", "sav", "nosav"},
        {"/roms/ab", "sav", "ab.sav"},
        {"/roms/x", "as0", "x.as0"},
        {"/roms/", "sav", ".sav"},
    };
    for (const Case& c : cases) EXPECT_EQ(StateSlot::DerivedName(c.path, c.extension), c.name) << c.path;
}

// The cartridge-RAM file at power-on and at the end of the run. One that is
// there but cannot be read holds what the run never had: it is kept as it
// is whatever is loaded later ("Select S-RAM File..." here), the log says
// why once, at the load, and the machine tells its caller why it was not
// written where it was due. A write lease of another process is waited for
// at the load. A missing or short file is loaded and written as ever.
TEST(Machine, ACartridgeRamFileThatCannotBeReadIsKept) {
    Watchdog watchdog(60);
    enum class Make { Missing, Short, Leased, LinkToMemory };
    struct Case {
        const char* what;
        Make make;
        uint8_t flags6;
        bool loaded;         // cartridge RAM holds the file's bytes after the power-on load
        const char* unread;  // why it could not be read, "" when it was read or is missing
        bool due;            // the end of the run is to write the file
    };
    const Case cases[] = {
        {"missing", Make::Missing, 0x10, false, "", true},
        {"shorter than cartridge RAM", Make::Short, 0x10, true, "", true},
        {"under another process's write lease", Make::Leased, 0x10, true, "", true},
        // The process's own memory fails to read at address 0, which is never
        // mapped.
        {"whose read fails", Make::LinkToMemory, 0x10, false, "input/output error", true},
        {"whose read fails, on board 0 without the battery flag", Make::LinkToMemory, 0x00, false,
         "input/output error", false},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine t;
        const std::string sav = t.dir.File("game.sav");
        std::unique_ptr<LeaseHolder> holder;
        if (c.make == Make::Short) WriteFile(sav, std::vector<uint8_t>(100, 0x5A));
        if (c.make == Make::Leased) {
            WriteFile(sav, std::vector<uint8_t>(8192, 0x5A));
            holder = std::make_unique<LeaseHolder>(sav, F_WRLCK, 300);
            if (!holder->refused.empty()) {
                skipped += std::string(" ") + c.what + " (" + holder->refused + ")";
                continue;
            }
        }
        if (c.make == Make::LinkToMemory) fs::create_symlink("/proc/self/mem", sav);
        ASSERT_TRUE(t.Build(TestImage(1, 1, c.flags6), "game.nes"));
        EXPECT_EQ((*t.machine.o_sram)[99], c.loaded ? 0x5A : 0x00);
        if (holder) {
            EXPECT_TRUE(holder->Asked());
        }

        WriteFile(t.dir.File("other.sav"), std::vector<uint8_t>(8192, 0x33));
        t.machine.LoadSramFile(t.dir.File("other.sav").c_str());
        t.machine.ServeRequests();
        ASSERT_EQ((*t.machine.o_sram)[99], 0x33);
        t.machine.Shutdown();

        std::vector<std::string> expected;
        if (*c.unread)
            expected.push_back(std::string("Cartridge RAM: WARNING: Could not read game.sav: ") + c.unread +
                               "; it is kept as it is.");
        EXPECT_EQ(CartridgeRamLines(t.log.text), expected);
        if (*c.unread) {
            EXPECT_TRUE(fs::is_symlink(sav));
            EXPECT_EQ(fs::read_symlink(sav), "/proc/self/mem");
        } else {
            EXPECT_EQ(ReadFile(sav), std::vector<uint8_t>(8192, 0x33));
        }
        EXPECT_EQ(t.machine.sramFileName, c.due ? "game.sav" : "");
        const std::string failure = *c.unread && c.due ? std::string("it could not be read when the run began (") +
                                                              c.unread + "), so it is kept as it is"
                                                        : "";
        EXPECT_EQ(t.machine.sramFileFailure.reason, failure);
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}
