// The image reader and the base board.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cartridge/rom_image.h"
#include "core/bus.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/rom_lines.h"
#include "tests/support/test_machine.h"

namespace {

// A reader on its own, with a published machine for its log lines.
struct Reader {
    Reader() { t.machine.logSink.AttachWindow(&t.log); }
    int16_t Open(const std::string& path) {
        rom = new RomImage(path.c_str(), t.machine.logSink);
        return rom->Open();
    }
    ~Reader() { delete rom; }
    TestMachine t;
    RomImage* rom = nullptr;
};

}  // namespace

TEST(RomImage, HeaderFieldsAndReport) {
    struct Case {
        uint8_t prg, chr, flags6, flags7;
        int mapper, mirroring, sram, trainer;
        std::string info;
    };
    const Case cases[] = {
        {1, 1, 0x00, 0x00, 0, 0, 0, 0, InfoLines("$01", "$01", "horizontal", "not available", "not available", "$00")},
        {2, 0, 0x01, 0x00, 0, 1, 0, 0, InfoLines("$02", "$00", "vertical", "not available", "not available", "$00")},
        {1, 1, 0x08, 0x00, 0, 3, 0, 0, InfoLines("$01", "$01", "four-screen", "not available", "not available", "$00")},
        {1, 1, 0x09, 0x00, 0, 3, 0, 0, InfoLines("$01", "$01", "four-screen", "not available", "not available", "$00")},
        {1, 1, 0x02, 0x00, 0, 0, 1, 0, InfoLines("$01", "$01", "horizontal", "available", "not available", "$00")},
        {1, 1, 0x04, 0x00, 0, 0, 0, 1, InfoLines("$01", "$01", "horizontal", "not available", "available", "$00")},
        // Byte 7 counts only when its low nibble is clear.
        {1, 1, 0x42, 0x10, 0x14, 0, 1, 0, InfoLines("$01", "$01", "horizontal", "available", "not available", "$14")},
        {1, 1, 0x42, 0x11, 4, 0, 1, 0, InfoLines("$01", "$01", "horizontal", "available", "not available", "$04")},
        {1, 1, 0x10, 0x40, 0x41, 0, 0, 0, InfoLines("$01", "$01", "horizontal", "not available", "not available", "$41")},
        {1, 1, 0x10, 0x41, 1, 0, 0, 0, InfoLines("$01", "$01", "horizontal", "not available", "not available", "$01")},
        {0x80, 0, 0xF0, 0xF0, 255, 0, 0, 0, InfoLines("$80", "$00", "horizontal", "not available", "not available", "$ff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags6) << "/" << int(c.flags7));
        Reader r;
        TestImage image(c.prg, c.chr, c.flags6, c.flags7);
        if (c.trainer) image.bytes.insert(image.bytes.begin() + 16, 512, 0);
        std::string path = r.t.dir.File("game.nes");
        WriteFile(path, image.bytes);
        ASSERT_EQ(r.Open(path), 0);
        EXPECT_EQ(r.rom->prgPages, c.prg);
        EXPECT_EQ(r.rom->chrPages, c.chr);
        EXPECT_EQ(r.rom->mapperNumber, c.mapper);
        EXPECT_EQ(r.rom->mirroring, c.mirroring);
        EXPECT_EQ(r.rom->hasSram, c.sram);
        EXPECT_EQ(r.rom->hasTrainer, c.trainer);
        EXPECT_EQ(r.rom->isZip, 0);
        EXPECT_EQ(r.t.log.text, "ROM: Loaded " + path + "\r\n" + c.info);
    }
}

namespace {

// Opens `path` as a run's load does, then as the check that File > Open
// makes before it ends a running game, with no run up and with one: "" when
// all give `result` and print `lines` (from "ROM: Loaded" on; the check
// without a run up then "ROM: Uninstalled."), else what differed. No gtest
// here: it also runs in a child process.
std::string ReadingDiffers(const std::string& path, int16_t result, const std::string& lines) {
    CaptureLog log;
    LogSink sink;
    sink.AttachWindow(&log);
    RomImage image(path.c_str(), sink);
    std::string why;
    if (image.Open() != result) why += "the load gave the other result. ";
    if (log.text != lines) why += "The load printed\n" + log.text + "instead of\n" + lines;
    // The check prints into lines of its own, never into the run's log.
    for (bool runUp : {false, true}) {
        std::string checked = "(untouched)";
        const std::string when = runUp ? " with a run up" : "";
        if (RomImage::Check(path.c_str(), &checked, runUp) != (result == 0))
            why += "The check" + when + " decided otherwise. ";
        if (checked != lines + (runUp ? "" : "ROM: Uninstalled.\r\n"))
            why += "The check" + when + " printed\n" + checked;
        if (log.text != lines) why += "The check" + when + " printed into the run's log.";
    }
    return why;
}

}  // namespace

// Every refusal says why, and the check that File > Open makes before it
// ends a running game agrees with the load case by case. Nothing but a
// plain file is read, and no refusal waits: a pipe without a writer is
// refused at once.
TEST(RomImage, RefusalsAndShortImagesSayWhy) {
    Watchdog watchdog(20);
    using Members = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
    // What stands at the path: nothing, the bytes (a file, or an archive of
    // the members when the name ends in .zip and there are no bytes), a
    // path that goes on below a plain file, a link to itself, the bytes in
    // a file nobody may read, or what is not a file at all.
    enum class Make { Nothing, Bytes, BelowAFile, LinkLoop, Unreadable, NotAFile };
    struct Case {
        const char* name;
        Make make;
        std::vector<uint8_t> bytes;
        Members members;
        int16_t result;
        std::string lines;  // after "ROM: Loaded <path>"
        NotAFile kind = NotAFile::Pipe;
    };
    const std::string notINes = " is not an iNES image: it does not start with \"NES\" and $1a.\r\n";
    TestImage noProgram(0, 1);
    std::vector<uint8_t> badMagic = TestImage(1, 1).bytes;
    badMagic[3] = 0x1B;
    // One program page and one pattern page promised, 100 pattern bytes there.
    std::vector<uint8_t> truncated = TestImage(1, 1).bytes;
    truncated.resize(16 + 16384 + 100);
    const std::string shortInfo = InfoLines("$01", "$01", "horizontal", "not available", "not available", "$00") +
                                  "ROM: WARNING: The image holds 16500 bytes of the 24592 its header promises; "
                                  "the rest reads as zero.\r\n";
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
    const std::string damagedZip = "ROM: Cannot read @ as a ZIP archive: it is damaged or holds no member.\r\n";
    const std::vector<uint8_t> garbage = {'P', 'K', 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    const std::string good = InfoLines("$01", "$01", "horizontal", "not available", "not available", "$00");
    const std::string notRegular = "ROM: Cannot open @: not a regular file.\r\n";
    const std::string directory = "ROM: Cannot open @: is a directory.\r\n";
    const Case cases[] = {
        {"missing.nes", Make::Nothing, {}, {}, 1, "ROM: Cannot open @: no such file or directory.\r\n"},
        {"missing.zip", Make::Nothing, {}, {}, 1, "ROM: Cannot open @: no such file or directory.\r\n"},
        {"folder.nes", Make::NotAFile, {}, {}, 1, directory, NotAFile::Directory},
        {"folder.zip", Make::NotAFile, {}, {}, 1, directory, NotAFile::Directory},
        {"pipe.nes", Make::NotAFile, {}, {}, 1, notRegular, NotAFile::Pipe},
        {"pipe.zip", Make::NotAFile, {}, {}, 1, notRegular, NotAFile::Pipe},
        {"device.nes", Make::NotAFile, {}, {}, 1, notRegular, NotAFile::Device},
        {"device.zip", Make::NotAFile, {}, {}, 1, notRegular, NotAFile::Device},
        {"socket.nes", Make::NotAFile, {}, {}, 1, notRegular, NotAFile::Socket},
        {"socket.zip", Make::NotAFile, {}, {}, 1, notRegular, NotAFile::Socket},
        {"below.nes", Make::BelowAFile, {}, {}, 1, "ROM: Cannot open @: not a directory.\r\n"},
        {"loop.nes", Make::LinkLoop, {}, {}, 1, "ROM: Cannot open @: too many levels of symbolic links.\r\n"},
        {"locked.nes", Make::Unreadable, TestImage(1, 1).bytes, {}, 1, "ROM: Cannot open @: permission denied.\r\n"},
        {"locked.zip", Make::Unreadable, garbage, {}, 1, "ROM: Cannot open @: permission denied.\r\n"},
        {"empty.nes", Make::Bytes, {}, {}, 1, "ROM: The file" + notINes},
        {"text.nes", Make::Bytes, text, {}, 1, "ROM: The file" + notINes},
        {"short.nes", Make::Bytes, {'N', 'E', 'S'}, {}, 1, "ROM: The file" + notINes},
        {"magic.nes", Make::Bytes, badMagic, {}, 1, "ROM: The file" + notINes},
        {"noprogram.nes", Make::Bytes, noProgram.bytes, {}, 1,
         InfoLines("$00", "$01", "horizontal", "not available", "not available", "$00") +
             "ROM: WARNING: The image holds no program pages; it cannot be run.\r\n"},
        {"damaged.zip", Make::Bytes, garbage, {}, 1, damagedZip},
        {"text.zip", Make::Bytes, {}, {{"readme.txt", text}, {"game.nes", TestImage(1, 1).bytes}}, 1,
         "ROM: The archive's first member, readme.txt," + notINes},
        {"nothing.zip", Make::Bytes, {}, {}, 1, damagedZip},
        {"short.nes", Make::Bytes, truncated, {}, 0, shortInfo},
        {"short.zip", Make::Bytes, {}, {{"game.nes", truncated}}, 0, shortInfo},
        {"game.nes", Make::Bytes, TestImage(1, 1).bytes, {}, 0, good},
        {"game.zip", Make::Bytes, {}, {{"game.nes", TestImage(1, 1).bytes}}, 0, good},
        // The board plays no part: an unsupported one runs on the base board.
        {"board6.nes", Make::Bytes, TestImage(1, 1, 0x60).bytes, {}, 0,
         InfoLines("$01", "$01", "horizontal", "not available", "not available", "$06")},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The unprivileged child must reach the file, or a locked row would
        // pass on the folder's refusal.
        dir.LetOthersEnter();
        std::string path = dir.File(c.name);
        const bool zip = std::string(c.name).find(".zip") != std::string::npos;
        switch (c.make) {
        case Make::Nothing: break;
        case Make::Bytes:
        case Make::Unreadable:
            if (zip && c.bytes.empty())
                WriteZip(path, c.members);
            else
                WriteFile(path, c.bytes);
            if (c.make == Make::Unreadable) {
                ASSERT_EQ(chmod(path.c_str(), 0), 0);
            }
            break;
        case Make::NotAFile:
            if (std::string why = MakeNotAFile(c.kind, path); !why.empty()) {
                skipped.push_back(std::string(c.name) + ": " + why);
                continue;
            }
            break;
        case Make::BelowAFile:
            WriteFile(path, text);
            path += "/game.nes";
            break;
        case Make::LinkLoop: std::filesystem::create_symlink(c.name, path); break;
        }
        std::string lines = "ROM: Loaded " + path + "\r\n" + c.lines;
        if (size_t at = lines.find('@'); at != std::string::npos) lines.replace(at, 1, path);
        if (c.make == Make::Unreadable) {
            // The superuser reads whatever the mode says: the row runs as a
            // user without privileges.
            const ChildRun child = RunUnprivileged([&] {
                struct stat st;
                if (stat(path.c_str(), &st) != 0) return "the child cannot reach " + path;
                return ReadingDiffers(path, c.result, lines);
            });
            if (!child.ran) {
                skipped.push_back(std::string(c.name) + ": " + child.failure);
                continue;
            }
            EXPECT_EQ(child.failure, "");
            continue;
        }
        std::string differs;
        const double seconds = SecondsTaken([&] { differs = ReadingDiffers(path, c.result, lines); });
        EXPECT_EQ(differs, "");
        EXPECT_LT(seconds, 1.0);
    }
    if (!skipped.empty()) {
        std::string why;
        for (const std::string& s : skipped) why += "\n" + s;
        GTEST_SKIP() << "rows that cannot run here:" << why;
    }
}

// A member whose compressed data is damaged is refused for what it is.
TEST(RomImage, DamagedArchiveMemberIsRefused) {
    Reader r;
    std::string path = r.t.dir.File("game.zip");
    WriteZip(path, {{"game.nes", TestImage(1, 1).bytes}});
    std::vector<uint8_t> bytes = ReadFile(path);
    // The local header is 30 bytes plus the name; the deflate data follows.
    const size_t data = 30 + 8;
    ASSERT_GT(bytes.size(), data + 8);
    for (size_t i = data; i < data + 8; ++i) bytes[i] = 0xFF;
    WriteFile(path, bytes);
    EXPECT_EQ(r.Open(path), 1);
    EXPECT_EQ(r.t.log.text, "ROM: Loaded " + path + "\r\nROM: The archive's first member, game.nes, cannot be read.\r\n");
}

TEST(RomImage, TrainerIsSkippedInPlainFilesAndArchives) {
    // Header, 512 trainer bytes, then program data starting with $A5.
    TestImage image(1, 1, 0x04);
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + 16);
    bytes.insert(bytes.end(), 512, 0xEE);
    bytes.insert(bytes.end(), image.bytes.begin() + 16, image.bytes.end());
    bytes[528] = 0xA5;
    bytes[528 + 16384] = 0x5A;  // first pattern byte
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "plain");
        Reader r;
        std::string path = r.t.dir.File(zip ? "game.zip" : "game.nes");
        if (zip)
            WriteZip(path, {{"game.nes", bytes}});
        else
            WriteFile(path, bytes);
        ASSERT_EQ(r.Open(path), 0);
        EXPECT_EQ(r.rom->isZip, zip ? 1 : 0);
        std::vector<uint8_t> program(16384), pattern(8192);
        r.rom->Read(program.data(), 16, 16384);
        r.rom->Read(pattern.data(), 16 + 16384, 8192);
        EXPECT_EQ(program[0], 0xA5);
        EXPECT_EQ(pattern[0], 0x5A);
    }
}

TEST(RomImage, ArchivesUseTheirFirstMemberOnly) {
    TestImage image(1, 1);
    std::vector<uint8_t> text = {'r', 'e', 'a', 'd', 'm', 'e'};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> members;
        int16_t result;
    };
    const Case cases[] = {
        {"image first", {{"x.bin", image.bytes}, {"readme.txt", text}}, 0},
        {"text first", {{"readme.txt", text}, {"game.nes", image.bytes}}, 1},
        {"empty archive", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        std::string path = r.t.dir.File("game.zip");
        WriteZip(path, c.members);
        EXPECT_EQ(r.Open(path), c.result);
    }
}

TEST(RomImage, OnlyALowerCaseZipSuffixMeansAnArchive) {
    TestImage image(1, 1);
    struct Case { const char* name; bool zipped; int32_t isZip; int16_t result; };
    const Case cases[] = {
        {"GAME.ZIP", true, 0, 1},    // an archive read as a plain file fails the magic test
        {"GAME.ZIP", false, 0, 0},   // a plain image with that name opens
        {"dir.zip/game", false, 0, 0},
        {"game.zip.nes", false, 0, 0},
        {"game", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        std::string path = r.t.dir.File(c.name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (c.zipped)
            WriteZip(path, {{"game.nes", image.bytes}});
        else
            WriteFile(path, image.bytes);
        EXPECT_EQ(r.Open(path), c.result);
        EXPECT_EQ(r.rom->isZip, c.isZip);
    }
}

TEST(BaseBoard, CartridgeRamWritesAndBanks) {
    struct Case { uint8_t flags6; uint16_t address; int sramIndex; bool stored; };
    const Case cases[] = {
        {0x02, 0x6123, 0x0123, true},
        {0x02, 0x7FFF, 0x1FFF, true},
        {0x02, 0x8123, 0x0123, false},
        {0x02, 0x5123, 0x1123, false},  // $5000-$5FFF never aliases into cartridge RAM
        {0x00, 0x6123, 0x0123, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        TestMachine t;
        ASSERT_TRUE(t.Build(TestImage(1, 1, c.flags6)));
        t.machine.o_bus->Write(c.address, 0x99);
        EXPECT_EQ((*t.machine.o_sram)[c.sramIndex] == 0x99, c.stored);
        EXPECT_EQ(t.machine.o_bus->Read(0x5000), 0);
    }
    // One program page shows at $8000 and $C000; two show in order.
    for (int pages : {1, 2}) {
        TestMachine t;
        TestImage image(pages, 1);
        image.Program(0)[0] = 0x11;
        image.Program(static_cast<uint32_t>(pages - 1) * 16384)[1] = 0x22;
        ASSERT_TRUE(t.Build(image));
        EXPECT_EQ(t.machine.o_bus->Read(0x8000), 0x11);
        EXPECT_EQ(t.machine.o_bus->Read(0xC001), 0x22);
    }
}
