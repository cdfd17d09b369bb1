// Save states: the file and its slots, round trips on boards 0, 1 and 4 and
// the other boards' programs, the refusals of a load that leave the machine
// as it was, failed writes that keep the previous file, and the
// cartridge-RAM file and header dump.
#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/settings.h"
#include "core/state_slot.h"
#include "core/state_stream.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/headless_host.h"
#include "host/host.h"
#include "ppu/ppu.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/processes.h"
#include "tests/support/test_machine.h"

namespace fs = std::filesystem;

namespace {

// The shown part of the frame: rows 8 to 231, columns 0 to 255.
uint32_t FrameCrc(const HostBitmap& frame) {
    uLong crc = crc32(0, nullptr, 0);
    const int bytes = 256 * (frame.depth / 8);
    for (int y = 8; y < 232; ++y) crc = crc32(crc, frame.pixels + y * frame.pitch, static_cast<uInt>(bytes));
    return static_cast<uint32_t>(crc);
}

// A machine that records each presented frame's checksum.
struct GameRun {
    explicit GameRun(const TestImage& image, const std::string& name = "game.nes") {
        built = t.Build(image, name);
        // No palette file here: a colour per entry, so frames tell pixels apart.
        for (int i = 0; i < 8 * 64; ++i) g_colorTable[i] = static_cast<uint16_t>(i * 0x0101 + 1);
        t.host.onPoll = [this](HeadlessHost& h) {
            crcs.push_back(FrameCrc(*t.machine.o_graphics->frame));
            h.keys[static_cast<int>(HostKey::Escape)] = h.framesPresented >= stopAt;
        };
    }
    // Runs `frames` more frames; their checksums.
    std::vector<uint32_t> Frames(int frames) {
        crcs.clear();
        stopAt = t.host.framesPresented + frames;
        t.machine.running = 1;
        t.machine.RunFrames();
        return crcs;
    }
    std::vector<uint8_t> State() {
        StateWriter out;
        t.machine.WriteState(out);
        return out.bytes;
    }
    TestMachine t;
    bool built = false;
    std::vector<uint32_t> crcs;
    int stopAt = 0;
};

// Sizes of the byte sections, in file order.
constexpr size_t kSram = 8192, kRam = 2048, kCpu = 37, kPpuMemory = 16640, kPpuRegisters = 55;
constexpr size_t kCpuAt = kSram + kRam, kPpuMemoryAt = kCpuAt + kCpu, kBoardAt = kPpuMemoryAt + kPpuMemory;

size_t BoardBytes(int board) { return board == 1 ? 6 : board == 4 ? 33 : 0; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Where two states first differ, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return "first difference at byte " + std::to_string(i);
    return a.size() == b.size() ? "equal" : "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}
#define EXPECT_SAME_STATE(a, b) EXPECT_TRUE((a) == (b)) << FirstDifference((a), (b))

// A child process whose writes fail beyond `limit` bytes runs `body`; its
// exit code: 0 when body returned true, 2 when it returned false with a
// warning in the log, 1 otherwise.
int WithFileSizeLimit(TestMachine& t, rlim_t limit, const std::function<bool()>& body) {
    const pid_t pid = ForkChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        t.log.text.clear();
        const bool ok = body();
        return ok ? 0 : Contains(t.log.text, "WARNING: Could not write") ? 2 : 1;
    });
    const Ending ending = WaitForChild(pid, 300);
    return ending.kind == Ending::Exited ? ending.value : -1;
}

}  // namespace

// Save at frame N, run on, load: the frames that follow are the frames first
// seen after N, and the machine ends in the same state.
TEST(SaveState, RoundTripOnBoards0_1And4) {
    for (int board : {0, 1, 4}) {
        SCOPED_TRACE(testing::Message() << "board " << board);
        GameRun r(RoundTripGame(board));
        ASSERT_TRUE(r.built);
        r.Frames(30);
        ASSERT_TRUE(r.t.machine.o_slot->Save());
        const std::vector<uint32_t> first = r.Frames(40);
        const std::vector<uint8_t> stateFirst = r.State();
        r.Frames(7);  // somewhere else
        ASSERT_TRUE(r.t.machine.o_slot->Load());
        const std::vector<uint32_t> again = r.Frames(40);
        EXPECT_EQ(again, first);
        EXPECT_SAME_STATE(r.State(), stateFirst);
        // The frames do change, so the comparison means something.
        EXPECT_GT(std::set<uint32_t>(first.begin(), first.end()).size(), 30u);
        EXPECT_FALSE(Contains(r.t.log.text, "Save state: WARNING")) << r.t.log.text;
    }
}

// Pattern RAM saved by the accurate engine is in the raw layout, which the
// load converts: the run goes on as from a state of this engine.
TEST(SaveState, PatternRamOfAStateFromTheOtherEngine) {
    GameRun r(RoundTripGame(0, true));
    ASSERT_TRUE(r.built);
    ASSERT_EQ(r.t.machine.o_rom->chrPages, 0);
    r.Frames(20);
    std::vector<uint8_t> state = r.State();
    const std::vector<uint32_t> first = r.Frames(20);
    Ppu::Deinterleave(&state[kPpuMemoryAt + 256], 0x2000);
    state[kBoardAt + 27] = 1;  // the engine byte
    WriteFile(r.t.dir.File("game.as0"), state);
    ASSERT_TRUE(r.t.machine.o_slot->Load()) << r.t.log.text;
    EXPECT_EQ(r.Frames(20), first);
}

TEST(SaveState, FileSectionsAndNames) {
    for (int board : {0, 1, 4}) {
        SCOPED_TRACE(testing::Message() << "board " << board);
        TestMachine t;
        fs::create_directories(t.dir.File("roms"));
        TestImage image = RoundTripGame(board);
        ASSERT_TRUE(t.Build(image, "roms/my game.nes"));
        Machine& m = t.machine;
        (*m.o_sram)[0] = 0xA1;
        (*m.o_ram)[0] = 0xB2;
        m.o_ppu->oam.data[0] = 0xC3;
        m.SelectSlot(11);
        ASSERT_EQ(m.o_slot->slot, 3);
        ASSERT_TRUE(m.o_slot->Save());
        // Named after the image's file name, in the working directory.
        EXPECT_FALSE(fs::exists(t.dir.File("roms/my game.as3")));
        const std::vector<uint8_t> bytes = ReadFile(t.dir.File("my game.as3"));
        const size_t sections = kBoardAt + BoardBytes(board) + kPpuRegisters;
        ASSERT_GE(bytes.size(), sections);
        EXPECT_EQ(bytes[0], 0xA1);
        EXPECT_EQ(bytes[kSram], 0xB2);
        EXPECT_EQ(bytes[kPpuMemoryAt], 0xC3);
        StateWriter cpu;
        m.o_cpu->SaveState(cpu);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kCpuAt, bytes.begin() + kPpuMemoryAt), cpu.bytes);
        StateWriter registers;
        m.o_ppu->SaveState(registers, 1);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + sections - kPpuRegisters, bytes.begin() + sections),
                  registers.bytes);
        if (board == 0) {
            EXPECT_EQ(sections, 26972u);
        }
        // Then the sound unit's text to the end: fifteen lines.
        const std::string text(bytes.begin() + sections, bytes.end());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15) << text;
        EXPECT_EQ(text.back(), '\n');
        // Saved again: replaced, with the same byte sections.
        ASSERT_TRUE(m.o_slot->Save());
        EXPECT_EQ(ReadFile(t.dir.File("my game.as3")).size(), bytes.size());
        EXPECT_EQ(Temporaries(t.dir.path), std::vector<std::string>());
    }
}

TEST(SaveState, ASlotNeverSavedLoadsNothing) {
    GameRun r(RoundTripGame(4));
    ASSERT_TRUE(r.built);
    r.Frames(5);
    const std::vector<uint8_t> before = r.State();
    r.t.log.text.clear();
    EXPECT_FALSE(r.t.machine.o_slot->Load());
    EXPECT_SAME_STATE(r.State(), before);
    EXPECT_EQ(r.t.log.text, "");
}

// A state file that is there but cannot be read is no slot never saved:
// the load changes nothing and says so.
TEST(SaveState, AStateFileThatCannotBeReadIsReported) {
    GameRun r(RoundTripGame(4));
    ASSERT_TRUE(r.built);
    r.Frames(5);
    const std::vector<uint8_t> before = r.State();
    const std::string file = r.t.dir.File("game.as0");
    const struct {
        const char* name;
        std::function<std::string()> make;  // "" when made, else why not
    } cases[] = {
        {"a directory", [&] { return MakeNotAFile(NotAFile::Directory, file); }},
        // The open itself fails, and not for a missing file.
        {"a link to itself", [&] { fs::create_symlink("game.as0", file); return std::string(); }},
        {"longer than any state",
         [&] {
             WriteFile(file, std::vector<uint8_t>((1 << 20) + 1, 0));
             return std::string();
         }},
        // Never opened, at once: a pipe without a writer would hold the run.
        {"a named pipe", [&] { return MakeNotAFile(NotAFile::Pipe, file); }},
        {"a character device", [&] { return MakeNotAFile(NotAFile::Device, file); }},
        {"a socket", [&] { return MakeNotAFile(NotAFile::Socket, file); }},
    };
    Watchdog watchdog(30);
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        if (std::string why = c.make(); !why.empty()) {
            skipped += "\n" + why;
            continue;
        }
        r.t.log.text.clear();
        bool loaded = true;
        EXPECT_LT(SecondsTaken([&] { loaded = r.t.machine.o_slot->Load(); }), 1.0);
        EXPECT_FALSE(loaded);
        EXPECT_SAME_STATE(r.State(), before);
        EXPECT_EQ(r.t.log.text, "Save state: WARNING: game.as0 was not loaded: it cannot be read or is too long.\r\n");
    }
    fs::remove_all(file);
    if (!skipped.empty()) GTEST_SKIP() << "not made here:" << skipped;
}

// A file that is short or holds what no register write, reset or frame can
// leave behind is refused whole: the machine keeps every byte of its state
// and the log says why.
TEST(SaveState, RefusedLoadsChangeNothing) {
    // Made first: the processor's registers are the process's, shared by
    // every machine.
    std::vector<uint8_t> boardOne;
    {
        GameRun one(RoundTripGame(1));
        ASSERT_TRUE(one.built);
        one.Frames(20);
        boardOne = one.State();
    }
    GameRun r(RoundTripGame(4));
    ASSERT_TRUE(r.built);
    r.Frames(20);
    const std::vector<uint8_t> good = r.State();
    const size_t ppuAt = kBoardAt + 33;
    const size_t sections = ppuAt + kPpuRegisters;

    // The file kept whole.
    constexpr size_t kUncut = SIZE_MAX;
    struct Case {
        const char* name;
        size_t cut;  // length kept, or kUncut
        std::vector<std::pair<size_t, uint8_t>> bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", 0, {}, "ends inside the RAM"},
        {"cut inside cartridge RAM", kSram - 1, {}, "ends inside the RAM"},
        {"cut after cartridge RAM", kSram, {}, "ends inside the RAM"},
        {"cut after work RAM", kCpuAt, {}, "ends inside the CPU"},
        {"cut inside the registers", kPpuMemoryAt - 1, {}, "ends inside the processor"},
        {"cut after the CPU section", kPpuMemoryAt, {}, "ends inside the picture memory"},
        {"cut after the picture memory", kBoardAt, {}, "ends inside the board"},
        {"cut inside the board", kBoardAt + 32, {}, "ends inside the board"},
        {"cut after the board", ppuAt, {}, "ends inside the picture registers"},
        {"cut inside the picture registers", sections - 1, {}, "ends inside the picture registers"},
        {"cycle count negative", kUncut, {{kCpuAt + 20, 0x80}}, "cycle count"},
        {"cycle count past a frame and a DMA", kUncut,
         {{kCpuAt + 17, 0}, {kCpuAt + 18, 0}, {kCpuAt + 19, 0x17}, {kCpuAt + 20, 0}}, "cycle count"},
        {"odd-frame toggle 2", kUncut, {{kCpuAt + 16, 2}}, "odd-frame"},
        {"IRQ line 2", kUncut, {{kCpuAt + 33, 2}}, "interrupt flag"},
        {"NMI pending $80", kUncut, {{kCpuAt + 35, 0x80}}, "interrupt flag"},
        {"board reserved byte", kUncut, {{kBoardAt, 1}}, "unused board byte"},
        {"board counter above a byte", kUncut, {{kBoardAt + 3, 1}}, "line counter"},
        {"board enable 2", kUncut, {{kBoardAt + 6, 2}}, "board flag"},
        {"board unused program bank", kUncut, {{kBoardAt + 13, 1}}, "program bank"},
        {"board 2 KB bank odd", kUncut, {{kBoardAt + 17, 1}, {kBoardAt + 19, 1}}, "2 KB pattern bank"},
        {"background base not from $2000", kUncut, {{ppuAt + 2, 0x20}}, "pattern table base"},
        {"scanline 400", kUncut, {{ppuAt + 17, 0x90}, {ppuAt + 18, 0x01}}, "scanline"},
        {"temporary address bit 15", kUncut, {{ppuAt + 24, 0x80}}, "temporary address"},
        {"mirroring code 5", kUncut, {{ppuAt + 26, 5}}, "mirroring code"},
        {"engine byte 2", kUncut, {{ppuAt + 27, 2}}, "flag"},
        {"write toggle 2", kUncut, {{ppuAt + 29, 2}}, "flag"},
        {"$2002 low bits", kUncut, {{ppuAt + 33, 0x01}}, "$2002"},
        {"unused register image", kUncut, {{ppuAt + 36, 0x01}}, "unused register"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        if (c.cut != kUncut) bytes.resize(c.cut);
        for (const auto& [at, value] : c.bytes) bytes[at] = value;
        WriteFile(r.t.dir.File("game.as0"), bytes);
        r.t.log.text.clear();
        EXPECT_FALSE(r.t.machine.o_slot->Load());
        EXPECT_SAME_STATE(r.State(), good);
        EXPECT_TRUE(Contains(r.t.log.text, "Save state: WARNING: game.as0 was not loaded: ")) << r.t.log.text;
        EXPECT_TRUE(Contains(r.t.log.text, c.reason)) << r.t.log.text;
    }

    // The sound unit's text: cut inside a number or a line, a value that no
    // register write or reset gives, a number that does not parse or does
    // not fit.
    struct TextCase {
        const char* name;
        int line, value;  // 1-based line, 0-based value; line 0 cuts the text
        const char* replacement;
    };
    const TextCase texts[] = {
        {"cut inside the text", 0, 0, ""},
        {"square 1 period 2048", 2, 2, "2048"},
        {"square 1 duty offset 1", 4, 1, "1"},
        {"triangle length counter 255", 9, 3, "255"},
        {"DMC level 128", 15, 0, "128"},
        {"DMC bits remaining 0", 15, 3, "0"},
        {"a word for a number", 13, 0, "many"},
        {"a number past 32 bits", 1, 0, "99999999999"},
    };
    const std::string goodText(good.begin() + sections, good.end());
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.name);
        std::string text = goodText;
        if (c.line == 0) {
            text.resize(text.find('\n', text.size() / 2) - 2);
        } else {
            size_t at = 0;
            for (int l = 1; l < c.line; ++l) at = text.find('\n', at) + 1;
            for (int v = 0; v < c.value; ++v) at = text.find(' ', at) + 1;
            text.replace(at, text.find(' ', at) - at, c.replacement);
        }
        const std::string file = std::string(good.begin(), good.begin() + sections) + text;
        WriteFile(r.t.dir.File("game.as0"), std::vector<uint8_t>(file.begin(), file.end()));
        r.t.log.text.clear();
        EXPECT_FALSE(r.t.machine.o_slot->Load());
        EXPECT_SAME_STATE(r.State(), good);
        EXPECT_TRUE(Contains(r.t.log.text, "was not loaded: sound state: ")) << r.t.log.text;
    }

    // A board-1 state in a board-4 run: its section is 27 bytes shorter,
    // which the values read in its place show.
    WriteFile(r.t.dir.File("game.as0"), boardOne);
    r.t.log.text.clear();
    EXPECT_FALSE(r.t.machine.o_slot->Load());
    EXPECT_SAME_STATE(r.State(), good);
    EXPECT_TRUE(Contains(r.t.log.text, "was not loaded")) << r.t.log.text;

    // Pattern ROM mapped on an image that has none.
    TestImage noRom(1, 0);
    noRom.Put(0x8000, {0x4C, 0x00, 0x80});
    noRom.SetVectors(0x8000, 0x8000, 0x8000);
    GameRun patternRam(noRom);
    ASSERT_TRUE(patternRam.built);
    std::vector<uint8_t> mapped = patternRam.State();
    mapped[kBoardAt + 28] = 1;
    WriteFile(patternRam.t.dir.File("game.as0"), mapped);
    EXPECT_FALSE(patternRam.t.machine.o_slot->Load());
    EXPECT_TRUE(Contains(patternRam.t.log.text, "pattern ROM is mapped on an image without pattern ROM"));
}

// A board program of our own (support/roms/boards) as an image.
TestImage BoardProgram(int board) {
    TestImage image;
    image.bytes = ReadFile(FixtureRom("board" + std::to_string(board) + ".nes"));
    return image;
}

// Every other board through the slot: a state saved and loaded again leaves
// the machine as it was, the board's section (none, 12, 2072 or 8 bytes)
// included; the boards that hook the picture under both engines.
TEST(SaveState, RoundTripOnEveryOtherBoard) {
    struct Case {
        int board;
        bool accurate;
    };
    std::vector<Case> cases;
    for (int board : {2, 3, 5, 7, 9, 11, 16, 21, 25, 34, 68, 69, 71, 91}) cases.push_back({board, false});
    for (int board : {5, 9, 68}) cases.push_back({board, true});
    for (const Case& c : cases) {
        const int board = c.board;
        SCOPED_TRACE(testing::Message() << "board " << board << (c.accurate ? ", accurate engine" : ""));
        {
            SettingsAccess s;
            s.Write(keys::kAccuracy, c.accurate);
        }
        GameRun r(BoardProgram(board));
        {
            SettingsAccess s;
            s.Write(keys::kAccuracy, false);
        }
        ASSERT_TRUE(r.built);
        ASSERT_EQ(r.t.machine.o_ppu->accuracy, c.accurate);
        ASSERT_GT(r.t.machine.o_rom->prgPages, 0);
        r.Frames(20);
        ASSERT_TRUE(r.t.machine.o_slot->Save());
        const std::vector<uint32_t> first = r.Frames(10);
        const std::vector<uint8_t> stateFirst = r.State();
        // An even count: the accurate engine's odd-frame toggle is not in
        // the state, so it must stand as it stood at the save.
        r.Frames(4);
        ASSERT_TRUE(r.t.machine.o_slot->Load()) << r.t.log.text;
        EXPECT_EQ(r.Frames(10), first);
        EXPECT_SAME_STATE(r.State(), stateFirst);
    }
}

// The refusal rule on the boards with a section of their own: board bytes
// that no register write can produce refuse the whole file.
TEST(SaveState, RefusedBoardSectionsOfBoards5_9And68) {
    struct Case {
        const char* name;
        int board;
        size_t at;  // in the board's section; 0 with cut set for a cut
        uint8_t value;
        const char* reason;
        bool cut = false;
    };
    const Case cases[] = {
        {"board 5: interrupt enable $01", 5, 2048, 0x01, "interrupt enable"},
        {"board 5: pending 2", 5, 2049, 2, "board flag"},
        {"board 5: RAM writable while protected", 5, 2050, 1, "RAM write enable"},
        {"board 5: compare line above 254", 5, 2052, 0x01, "compare line"},
        {"board 5: multiplicand above a byte", 5, 2056, 0x01, "multiplicand"},
        {"board 5: product not the multiplicands'", 5, 2063, 0x02, "product"},
        {"board 5: program mode 4", 5, 2067, 4, "mode"},
        {"board 5: cut inside the section", 5, 2000, 0, "ends inside the board", true},
        {"board 9: latch $00", 9, 0, 0x00, "latch"},
        {"board 9: pattern bank beyond the image", 9, 6, 0x40, "pattern bank"},
        {"board 9: pattern bank above a byte", 9, 11, 0x01, "pattern bank"},
        {"board 68: enable 2", 68, 0, 2, "board flag"},
        {"board 68: arrangement 4", 68, 2, 4, "arrangement"},
        {"board 68: nametable page above a byte", 68, 5, 0x01, "nametable page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameRun r(BoardProgram(c.board));
        ASSERT_TRUE(r.built);
        r.Frames(20);
        const std::vector<uint8_t> good = r.State();
        std::vector<uint8_t> bytes = good;
        if (c.cut)
            bytes.resize(kBoardAt + c.at);
        else
            bytes[kBoardAt + c.at] = c.value;
        WriteFile(r.t.dir.File("game.as0"), bytes);
        r.t.log.text.clear();
        EXPECT_FALSE(r.t.machine.o_slot->Load());
        EXPECT_SAME_STATE(r.State(), good);
        EXPECT_TRUE(Contains(r.t.log.text, "Save state: WARNING: game.as0 was not loaded: ")) << r.t.log.text;
        EXPECT_TRUE(Contains(r.t.log.text, c.reason)) << r.t.log.text;
        // The file as saved loads.
        WriteFile(r.t.dir.File("game.as0"), good);
        EXPECT_TRUE(r.t.machine.o_slot->Load()) << r.t.log.text;
    }
}

// Values the console ignores are dropped rather than refused, and a file
// that ends right after the byte sections still loads.
TEST(SaveState, NormalisedValuesAndNoSoundTextLoad) {
    GameRun r(RoundTripGame(0));
    ASSERT_TRUE(r.built);
    r.Frames(10);
    std::vector<uint8_t> bytes = r.State();
    const size_t ppuAt = kBoardAt;
    bytes.resize(ppuAt + kPpuRegisters);
    bytes[ppuAt + 25] = 0xFD;                     // fineX
    bytes[kPpuMemoryAt + 256 + 0x3F05] = 0xE7;    // a palette byte
    bytes[ppuAt + 9] = 0x40;                      // emphasis stored without $2001 saying so
    WriteFile(r.t.dir.File("game.as0"), bytes);
    ASSERT_TRUE(r.t.machine.o_slot->Load()) << r.t.log.text;
    const Ppu& ppu = *r.t.machine.o_ppu;
    EXPECT_EQ(ppu.fineX, 5);
    EXPECT_EQ(ppu.vram.data[0x3F05], 0x27);
    EXPECT_EQ(ppu.emphasisOffset, (ppu.registers[1] >> 5) * 64);
}

TEST(SaveState, FailedWritesKeepThePreviousFiles) {
    GameRun r(RoundTripGame(1));
    ASSERT_TRUE(r.built);
    Machine& m = r.t.machine;
    r.Frames(5);
    ASSERT_TRUE(m.o_slot->Save());
    const std::vector<uint8_t> saved = ReadFile(r.t.dir.File("game.as0"));
    r.Frames(5);
    EXPECT_EQ(WithFileSizeLimit(r.t, 4096, [&] { return m.o_slot->Save(); }), 2);
    EXPECT_EQ(ReadFile(r.t.dir.File("game.as0")), saved);
    EXPECT_EQ(Temporaries(r.t.dir.path), std::vector<std::string>());

    // No memory for the sound unit's text: no state without it is written.
    FILE* (*openTextStream)(char**, size_t*) = Machine::openTextStream;
    Machine::openTextStream = [](char**, size_t*) -> FILE* { return nullptr; };
    r.t.log.text.clear();
    const bool savedWithoutText = m.o_slot->Save();
    Machine::openTextStream = openTextStream;
    EXPECT_FALSE(savedWithoutText);
    EXPECT_TRUE(Contains(r.t.log.text, "Save state: WARNING: Could not write game.as0: the sound unit's state could not be made; "
                                          "the previous file is kept.\r\n"))
        << r.t.log.text;
    EXPECT_EQ(ReadFile(r.t.dir.File("game.as0")), saved);

    // The cartridge-RAM file at shutdown.
    std::vector<uint8_t> sav(8192, 0x5A);
    WriteFile(r.t.dir.File("game.sav"), sav);
    (*m.o_sram)[0] = 0x01;
    EXPECT_EQ(WithFileSizeLimit(r.t, 4096, [&] {
                  m.Shutdown();
                  return ReadFile(r.t.dir.File("game.sav"))[0] == 0x01;
              }),
              2);
    EXPECT_EQ(ReadFile(r.t.dir.File("game.sav")), sav);
    EXPECT_EQ(Temporaries(r.t.dir.path), std::vector<std::string>());

    // The header dump.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteFile(r.t.dir.File("header.bin"), old);
    EXPECT_EQ(WithFileSizeLimit(r.t, 8, [&] {
                  m.DumpHeader(r.t.dir.File("header.bin").c_str());
                  m.ServeRequests();
                  return ReadFile(r.t.dir.File("header.bin")).size() == 16;
              }),
              2);
    EXPECT_EQ(ReadFile(r.t.dir.File("header.bin")), old);

    // Without a limit each write replaces its file.
    m.DumpHeader(r.t.dir.File("header.bin").c_str());
    m.ServeRequests();
    const std::vector<uint8_t> image = ReadFile(r.t.dir.File("game.nes"));
    EXPECT_EQ(ReadFile(r.t.dir.File("header.bin")), std::vector<uint8_t>(image.begin(), image.begin() + 16));
    m.Shutdown();
    EXPECT_EQ(ReadFile(r.t.dir.File("game.sav"))[0], 0x01);
    EXPECT_EQ(ReadFile(r.t.dir.File("game.sav")).size(), 8192u);
}

// The cartridge-RAM file, a state file and the header dump, each named by
// a link: the link stays and the file it leads to is written; a name that
// leads nowhere is a warning with the system's reason.
TEST(SaveState, FilesAreWrittenWhereTheirNamesLead) {
    struct Case {
        const char* name;
        const char* line;  // the warning's start
        std::function<void(Machine&, const std::string& name)> write;
    };
    const Case cases[] = {
        {"game.sav", "Cartridge RAM: WARNING: ", [](Machine& m, const std::string&) { m.Shutdown(); }},
        {"game.as0", "Save state: WARNING: ", [](Machine& m, const std::string&) { m.o_slot->Save(); }},
        {"header.bin", "Header dump: WARNING: ",
         [](Machine& m, const std::string& name) {
             m.DumpHeader(name.c_str());
             m.ServeRequests();
         }},
    };
    for (const Case& c : cases) {
        for (bool loop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (loop ? " through a link loop" : " through a link"));
            GameRun r(RoundTripGame(1));
            ASSERT_TRUE(r.built);
            r.Frames(2);
            const std::string kept = r.t.dir.File(std::string("keep/") + c.name);
            fs::create_directory(r.t.dir.File("keep"));
            fs::create_symlink(loop ? c.name : kept, r.t.dir.File(c.name));
            r.t.log.text.clear();
            c.write(r.t.machine, c.name);
            EXPECT_TRUE(fs::is_symlink(r.t.dir.File(c.name)));
            if (loop) {
                EXPECT_TRUE(Contains(r.t.log.text, std::string(c.line) + "Could not write " + c.name +
                                                       ": too many levels of symbolic links.\r\n"))
                    << r.t.log.text;
            } else {
                EXPECT_GE(ReadFile(kept).size(), 16u);
                EXPECT_FALSE(Contains(r.t.log.text, "WARNING")) << r.t.log.text;
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(r.t.dir.File("keep")), fs::directory_iterator()),
                      loop ? 0 : 1);
        }
    }
}

TEST(SaveState, HeaderDumpOfAPlainAndAZippedImage) {
    TestImage image = RoundTripGame(4);
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), image.bytes);
    WriteZip(dir.File("game.zip"), {{"game.nes", image.bytes}});
    const std::vector<uint8_t> header(image.bytes.begin(), image.bytes.begin() + 16);
    for (const char* name : {"game.nes", "game.zip"}) {
        SCOPED_TRACE(name);
        TestMachine t;
        ASSERT_TRUE(t.BuildFile(dir.File(name)));
        const std::string out = t.dir.File(std::string(name) + ".header");
        t.machine.DumpHeader(out.c_str());
        EXPECT_FALSE(fs::exists(out)) << "the dump waits for the frame boundary";
        t.machine.ServeRequests();
        EXPECT_EQ(ReadFile(out), header);
    }
}

// "Select S-RAM File..." with a short file: its bytes, then the rest as it
// was, and a reset through the machine's own Reset. A file that cannot be
// read and anything but a plain file load nothing, at once (a pipe without
// a writer would hold the run), the log says why, and the reset still
// follows.
TEST(SaveState, ShortCartridgeRamFileAndTheResetAfterIt) {
    Watchdog watchdog(30);
    class CountingMachine : public Machine {
    public:
        void Reset() override {
            ++resets;
            Machine::Reset();
        }
        int resets = 0;
    };
    HeadlessHost host;
    host.Install();
    CaptureLog log;
    LogWindow* previousLog = g_logWindow;
    g_logWindow = &log;
    ScratchDir dir;
    WriteFile(dir.File("game.nes"), RoundTripGame(1).bytes);
    WriteFile(dir.File("other.sav"), std::vector<uint8_t>(4096, 0x44));
    struct Case {
        std::string path;
        std::function<std::string()> make;  // "" when made, else why not
        uint8_t first;  // cartridge RAM $0000-$0FFF afterwards; $1000 on keeps $EE
        std::string why;  // why nothing was loaded, "" when it was
    };
    const auto made = [] { return std::string(); };
    std::vector<Case> cases = {
        {dir.File("other.sav"), made, 0x44, ""},
        {dir.File("missing.sav"), made, 0xEE, "no such file or directory"},
        // The process's own memory fails to read at address 0, which is
        // never mapped.
        {"/proc/self/mem", made, 0xEE, "input/output error"},
    };
    for (NotAFile kind : kNotFiles) {
        const std::string path = dir.File(std::string(Describe(kind)) + ".sav");
        cases.push_back({path, [kind, path] { return MakeNotAFile(kind, path); }, 0xEE,
                         kind == NotAFile::Directory ? "is a directory" : "not a regular file"});
    }
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string& path = c.path;
        if (std::string why = c.make(); !why.empty()) {
            skipped += "\n" + why;
            continue;
        }
        CountingMachine m;
        g_machine = &m;
        ASSERT_TRUE(m.Build(dir.File("game.nes").c_str()));
        for (uint32_t i = 0; i < 8192; ++i) (*m.o_sram)[i] = 0xEE;
        Cpu2A03::regPc = 0x1234;
        log.text.clear();
        m.LoadSramFile(path.c_str());
        EXPECT_LT(SecondsTaken([&] { m.ServeRequests(); }), 1.0);
        // Before the reset's lines.
        EXPECT_EQ(log.text.substr(0, log.text.find("NMI Vector:")),
                  c.why.empty() ? "" : "Cartridge RAM: WARNING: Could not read " + path + ": " + c.why +
                                           "; nothing was loaded.\r\n");
        EXPECT_EQ((*m.o_sram)[0], c.first);
        EXPECT_EQ((*m.o_sram)[4095], c.first);
        EXPECT_EQ((*m.o_sram)[4096], 0xEE);
        EXPECT_EQ((*m.o_sram)[8191], 0xEE);
        EXPECT_EQ(m.resets, 1);
        EXPECT_NE(Cpu2A03::regPc, 0x1234);
        m.Shutdown();
        g_machine = nullptr;
    }
    g_logWindow = previousLog;
    if (!skipped.empty()) GTEST_SKIP() << "not made here:" << skipped;
}

// While paused, a reset and a state save or load from the menus take effect
// at once, and F5 and F6 in the output window too.
TEST(SaveState, CommandsAndHotkeysAreServedWhilePaused) {
    GameRun r(RoundTripGame(0));
    ASSERT_TRUE(r.built);
    Machine& m = r.t.machine;
    r.Frames(3);
    int polls = 0;
    uint16_t pcAfterReset = 0;
    bool savedWhilePaused = false, loadedWhilePaused = false;
    r.t.host.onPoll = [&](HeadlessHost& h) {
        ++polls;
        h.keys.fill(false);
        if (polls == 2) {
            Cpu2A03::regPc = 0x1234;
            m.Reset();
        }
        if (polls == 3) pcAfterReset = Cpu2A03::regPc;
        if (polls == 4) h.keys[static_cast<int>(HostKey::F5)] = true;
        if (polls == 5) savedWhilePaused = fs::exists(r.t.dir.File("game.as0")) && m.paused;
        if (polls == 6) {
            (*m.o_ram)[0x40] = 0x99;
            m.LoadState();
        }
        if (polls == 7) loadedWhilePaused = (*m.o_ram)[0x40] != 0x99 && m.paused;
        if (polls == 8) m.Stop();
    };
    m.paused = 1;
    m.running = 1;
    m.RunFrames();
    EXPECT_EQ(r.t.host.framesPresented, 4) << "one frame, after the pause";
    EXPECT_NE(pcAfterReset, 0x1234);
    EXPECT_TRUE(savedWhilePaused);
    EXPECT_TRUE(loadedWhilePaused);
}

// A state saved under one picture engine and loaded under the other goes on
// with the same frames: the game changes the picture between lines (in
// vertical blank, and on board 4 from its line interrupt), where the two
// engines agree, and pattern RAM is carried into the loading engine's
// layout.
TEST(SaveState, AStateCarriesTheGameAcrossEngines) {
    struct Case {
        const char* name;
        int board;
        bool patternRam, savedAccurate;
    };
    const Case cases[] = {
        {"board 0, pattern RAM, scanline to accurate", 0, true, false},
        {"board 0, pattern RAM, accurate to scanline", 0, true, true},
        {"board 0, pattern ROM, scanline to accurate", 0, false, false},
        {"board 1, accurate to scanline", 1, false, true},
        {"board 4, scanline to accurate", 4, false, false},
    };
    auto engine = [](bool accurate) {
        SettingsAccess s;
        s.Write(keys::kAccuracy, accurate);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file;
        std::vector<uint32_t> saved;
        {
            engine(c.savedAccurate);
            GameRun r(RoundTripGame(c.board, c.patternRam));
            ASSERT_TRUE(r.built);
            ASSERT_EQ(r.t.machine.o_ppu->accuracy, c.savedAccurate);
            r.Frames(30);
            ASSERT_TRUE(r.t.machine.o_slot->Save());
            file = ReadFile(r.t.dir.File("game.as0"));
            saved = r.Frames(20);
        }
        engine(!c.savedAccurate);
        GameRun r(RoundTripGame(c.board, c.patternRam));
        engine(false);
        ASSERT_TRUE(r.built);
        ASSERT_EQ(r.t.machine.o_ppu->accuracy, !c.savedAccurate);
        ASSERT_FALSE(file.empty());
        WriteFile(r.t.dir.File("game.as0"), file);
        ASSERT_TRUE(r.t.machine.o_slot->Load()) << r.t.log.text;
        EXPECT_EQ(r.Frames(20), saved);
        EXPECT_GT(std::set<uint32_t>(saved.begin(), saved.end()).size(), 15u);
    }
}
