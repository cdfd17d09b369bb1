/*
 * Support routines for the tests: finding the shared and fixture programs, reading and writing
 * whole files, writing ZIP archives and reading back simple PNGs, building iNES images in memory,
 * a scratch working directory, and the globals a TestMachine installs. TestMachine swaps the
 * global machine and log window for its own and restores the saved ones in its destructor, so
 * instances have to nest rather than overlap. RunFrames and the host's poll callback share stopAt:
 * RunFrames sets it, and the callback holds Escape from that frame on. Watchdog runs a thread that
 * ends the whole process when a test outlives its allowance.
 */
#include "tests/support/fixtures.h"

#include "gui/settings.h"

#include <minizip/zip.h>
#include <zlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// Returns an empty string rather than a path when the file is absent, which is what
// SKIP_WITHOUT_SHARED tests for.
std::string SharedPath(const std::string& relative) {
    std::string p = std::string(ZELMO_SHARED_DIR) + "/" + relative;
    return fs::exists(p) ? p : std::string();
}

std::string FixtureRom(const std::string& name) { return std::string(ZELMO_FIXTURE_DIR) + "/" + name; }

// Reads in 64 KB chunks until fread yields 0; a file that cannot be opened gives an empty vector,
// the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// A failure to open is silent, so a test only sees it when a later read finds nothing; the empty
// check keeps fwrite away from the data pointer of an empty vector.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// APPEND_STATUS_CREATE makes a new archive; each member is deflated at the default level, in the
// order given.
void WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return;
    for (const auto& m : members) {
        zipOpenNewFileInZip(zip, m.first.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(zip, m.second.data(), static_cast<unsigned>(m.second.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

// Walks the chunks after the eight-byte signature, each being length (4), type (4), data (length)
// and CRC (4), hence the 12 in the bounds; CRCs are not checked, and the data of every IDAT chunk
// is joined and inflated in one call.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
    const std::vector<uint8_t> png = ReadFile(path);
    auto get32 = [&](size_t at) {
        return static_cast<uint32_t>(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
    };
    if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8) != 0) return false;
    std::vector<uint8_t> packed;
    int w = 0, h = 0;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = get32(at);
        // Rejects a chunk whose declared length runs past the file; the loop condition keeps size
        // - at - 12 from wrapping, and the subtraction keeps a huge length from overflowing.
        if (length > png.size() - at - 12) return false;
        const uint8_t* type = &png[at + 4];
        const uint8_t* data = &png[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            // IHDR bytes 8 and 9 are the bit depth and the colour type: only depth 8 with colour
            // type 2 (RGB) is accepted.
            if (length != 13 || data[8] != 8 || data[9] != 2) return false;
            w = static_cast<int>(get32(at + 8));
            h = static_cast<int>(get32(at + 12));
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            packed.insert(packed.end(), data, data + length);
        }
        at += 12 + length;
    }
    // Also fails when no IHDR came, since w and h stay 0; the 4096 limit bounds the buffer
    // allocated next.
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    // Each row is one filter byte followed by 3 bytes a pixel: a 2×1 image has a stride of 7 and
    // must inflate to exactly 7 bytes, so data that is short or long is refused.
    const size_t stride = static_cast<size_t>(w) * 3 + 1;
    std::vector<uint8_t> raw(stride * static_cast<size_t>(h));
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || size != raw.size())
        return false;
    rgb->clear();
    for (int y = 0; y < h; ++y) {
        // Only filter type 0 (none) is accepted; any other type fails the read instead of
        // returning wrong pixels.
        if (raw[y * stride] != 0) return false;
        rgb->insert(rgb->end(), raw.begin() + static_cast<long>(y * stride + 1), raw.begin() + static_cast<long>((y + 1) * stride));
    }
    *width = w;
    *height = h;
    return true;
}

// The header is the iNES magic, the two page counts and the two flag bytes, with bytes 8-15 left
// zero; TestImage(2, 1) comes to 16 + 32768 + 8192 = 40976 bytes.
TestImage::TestImage(int prgPages, int chrPages, uint8_t flags6, uint8_t flags7)
    : bytes(16 + static_cast<size_t>(prgPages) * 16384 + static_cast<size_t>(chrPages) * 8192, 0),
      prgSize(static_cast<uint32_t>(prgPages) * 16384) {
    std::memcpy(bytes.data(), "NES\x1A", 4);
    bytes[4] = static_cast<uint8_t>(prgPages);
    bytes[5] = static_cast<uint8_t>(chrPages);
    bytes[6] = flags6;
    bytes[7] = flags7;
}

void TestImage::Put(uint16_t address, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        // With a single 16 KB page, $C000-$FFFF mirrors $8000, so $FFFC gives 0x7FFC & 0x3FFF =
        // 0x3FFC; with two pages it stays 0x7FFC, and the modulo wraps anything past prgSize.
        uint32_t a = static_cast<uint32_t>(address + i) - 0x8000;
        if (prgSize == 16384) a &= 0x3FFF;
        bytes[16 + (a % prgSize)] = data[i];
    }
}

void TestImage::SetVectors(uint16_t nmi, uint16_t reset, uint16_t irq) {
    // The vectors are stored little-endian at $FFFA (NMI), $FFFC (reset) and $FFFE (IRQ).
    Put(0xFFFA, {static_cast<uint8_t>(nmi), static_cast<uint8_t>(nmi >> 8), static_cast<uint8_t>(reset),
                 static_cast<uint8_t>(reset >> 8), static_cast<uint8_t>(irq), static_cast<uint8_t>(irq >> 8)});
}

// The previous working directory is saved so that the destructor can go back to it before removing
// the tree; errors from the filesystem calls go into ec and are ignored.
ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/zelmo-scratch-XXXXXX";
    const char* d = mkdtemp(pattern);
    path = d ? d : "/tmp";
    std::error_code ec;
    previous = fs::current_path(ec).string();
    fs::current_path(path, ec);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::current_path(previous, ec);
    fs::remove_all(path, ec);
}

// Saves the current globals before replacing them; the poll callback holds Escape down from the
// frame stopAt onward.
TestMachine::TestMachine() : previousLog(g_logWindow), previousMachine(g_machine) {
    host.Install();
    g_logWindow = &log;
    g_machine = &machine;
    host.onPoll = [this](HeadlessHost& h) {
        h.keys[static_cast<int>(HostKey::Escape)] = h.framesPresented >= stopAt;
    };
}

TestMachine::~TestMachine() {
    // Shuts the machine down while it is still the global one, then restores the saved pointers.
    machine.Shutdown();
    g_machine = previousMachine;
    g_logWindow = previousLog;
}

bool TestMachine::Build(const TestImage& image, const std::string& name) {
    std::string path = dir.File(name);
    WriteFile(path, image.bytes);
    return machine.Build(path.c_str());
}

bool TestMachine::BuildFile(const std::string& path) { return machine.Build(path.c_str()); }

void TestMachine::RunFrames(int frames) {
    // The stop frame counts from the frames already presented, so each call runs `frames` more.
    stopAt = host.framesPresented + frames;
    machine.running = 1;
    machine.RunFrames();
}

// Splits on LF, drops a trailing CR and keeps lines that start with "ROM:" or carry the installing
// or uninstalling markers, which is the form ExpectedLifecycle lists.
std::vector<std::string> LifecycleLines(const std::string& log) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("ROM:", 0) == 0 || line.find(": Installing...") != std::string::npos ||
            line.find(": Uninstalling...") != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ExpectedLifecycle(const std::string& imagePath) {
    return {"ROM: Loaded " + imagePath,
            "ROM: iNES format identified.",
            "ROM: Cartridge information:",
            "Multi-Hardware Controller: Installing... OK.",
            "Graphics: Installing... OK.",
            "Input: Installing... OK.",
            "CPU: Installing... OK.",
            "PPU: Installing... OK.",
            "Mapper: Installing... OK.",
            "CPU: Uninstalling... OK.",
            "Multi-Hardware Controller: Uninstalling... OK.",
            "Graphics: Uninstalling... OK.",
            "Input: Uninstalling... OK.",
            "Mapper: Uninstalling... OK.",
            "PPU: Uninstalling... OK.",
            "ROM: Uninstalled."};
}

TestImage LoopImage(uint8_t flags6, uint8_t mapper) {
    // The mapper's low nibble goes into bits 4-7 of flags 6 and its high nibble into bits 4-7 of
    // flags 7: mapper 0x12 ORs 0x20 into flags 6 and sets flags 7 to 0x10.
    TestImage image(1, 1, static_cast<uint8_t>(flags6 | (mapper << 4)), static_cast<uint8_t>(mapper & 0xF0));
    image.Put(0x8000, {0x4C, 0x00, 0x80});  // JMP $8000
    image.SetVectors(0x8000, 0x8000, 0x8000);
    return image;
}

struct Watchdog::State {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};

// The thread waits on the condition for `seconds`; if done has not been set by then, it prints the
// test's name and ends the process with _Exit(3), which runs no destructors and skips gtest's own
// report.
Watchdog::Watchdog(int seconds) : state(new State) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
    state->thread = std::thread([s = state, seconds, name] {
        std::unique_lock<std::mutex> hold(s->lock);
        if (!s->changed.wait_for(hold, std::chrono::seconds(seconds), [s] { return s->done; })) {
            std::fprintf(stderr, "\n%s did not finish within %d s\n", name.c_str(), seconds);
            std::fflush(stderr);
            std::_Exit(3);
        }
    });
}

// Setting done under the lock means the waiting predicate cannot miss it; join has to come before
// delete because the thread uses the same State.
Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->done = true;
    }
    state->changed.notify_all();
    state->thread.join();
    delete state;
}

// VSync is written as false whatever v holds; everything else comes from v, under /Video except
// the palette path, which goes under /Emulation.
void WriteVideoSettings(const VideoSettings& v) {
    SettingsAccess s;
    s.SetPath("/Video");
    s.WriteInt("Filter", v.filter);
    s.WriteInt("ColorDepth", v.colorDepth);
    s.WriteInt("Dimensions", v.dimensions);
    s.WriteString("Width", v.width);
    s.WriteString("Height", v.height);
    s.WriteInt("Driver", v.driver);
    s.WriteBool("VSync", false);
    s.WriteBool("ActiveWhileFocusLost", v.activeWhileFocusLost);
    s.SetPath("/Emulation");
    s.WriteString("PalettePath", v.palette);
}
