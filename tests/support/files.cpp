#include "tests/support/fixtures.h"

#include "tests/support/assembler.h"

#include "core/settings.h"

#include <minizip/zip.h>
#include <zlib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

std::string SharedPath(const std::string& relative) {
    std::string p = std::string(ZELMO_SHARED_DIR) + "/" + relative;
    return fs::exists(p) ? p : std::string();
}

std::string FixtureRom(const std::string& name) { return std::string(ZELMO_FIXTURE_DIR) + "/" + name; }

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

std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    return found;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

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
        if (length > png.size() - at - 12) return false;
        const uint8_t* type = &png[at + 4];
        const uint8_t* data = &png[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13 || data[8] != 8 || data[9] != 2) return false;
            w = static_cast<int>(get32(at + 8));
            h = static_cast<int>(get32(at + 12));
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            packed.insert(packed.end(), data, data + length);
        }
        at += 12 + length;
    }
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    const size_t stride = static_cast<size_t>(w) * 3 + 1;
    std::vector<uint8_t> raw(stride * static_cast<size_t>(h));
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || size != raw.size())
        return false;
    rgb->clear();
    for (int y = 0; y < h; ++y) {
        if (raw[y * stride] != 0) return false;
        rgb->insert(rgb->end(), raw.begin() + static_cast<long>(y * stride + 1), raw.begin() + static_cast<long>((y + 1) * stride));
    }
    *width = w;
    *height = h;
    return true;
}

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
        uint32_t a = static_cast<uint32_t>(address + i) - 0x8000;
        if (prgSize == 16384) a &= 0x3FFF;
        bytes[16 + (a % prgSize)] = data[i];
    }
}

void TestImage::SetVectors(uint16_t nmi, uint16_t reset, uint16_t irq) {
    Put(0xFFFA, {static_cast<uint8_t>(nmi), static_cast<uint8_t>(nmi >> 8), static_cast<uint8_t>(reset),
                 static_cast<uint8_t>(reset >> 8), static_cast<uint8_t>(irq), static_cast<uint8_t>(irq >> 8)});
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/zelmo-scratch-XXXXXX";
    const char* d = mkdtemp(pattern);
    path = d ? d : "/tmp";
    std::error_code ec;
    previous = fs::current_path(ec).string();
    fs::current_path(path, ec);
}

void ScratchDir::LetOthersEnter() const { ::chmod(path.c_str(), 0755); }

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::current_path(previous, ec);
    fs::remove_all(path, ec);
}

TestMachine::TestMachine() : previousLog(g_logWindow), previousMachine(g_machine) {
    host.Install();
    g_logWindow = &log;
    g_machine = &machine;
    host.onPoll = [this](HeadlessHost& h) {
        h.keys[static_cast<int>(HostKey::Escape)] = h.framesPresented >= stopAt;
    };
}

TestMachine::~TestMachine() {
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
    stopAt = host.framesPresented + frames;
    machine.running = 1;
    machine.RunFrames();
}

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
    TestImage image(1, 1, static_cast<uint8_t>(flags6 | (mapper << 4)), static_cast<uint8_t>(mapper & 0xF0));
    image.Put(0x8000, {0x4C, 0x00, 0x80});  // JMP $8000
    image.SetVectors(0x8000, 0x8000, 0x8000);
    return image;
}

TestImage UndefinedWalkImage() {
    TestImage image(2, 1, 0x02);
    for (uint32_t i = 0; i < image.prgSize; ++i) *image.Program(i) = 0x02;
    image.Put(0x8000, {0xEE, 0x00, 0x60});  // INC $6000
    image.SetVectors(0x8003, 0x8000, 0x8003);
    return image;
}

TestImage RoundTripGame(int board, bool patternRam) {
    const int prgPages = board == 0 ? 2 : 8;
    const int chrPages = patternRam ? 0 : board == 0 ? 1 : 4;
    TestImage image(prgPages, chrPages, static_cast<uint8_t>(board << 4 | 0x01));
    // Every 8 KB program bank starts with its number; the pattern ROM holds
    // pseudo-random tiles.
    for (int bank = 0; bank < prgPages * 2; ++bank) *image.Program(static_cast<uint32_t>(bank) * 8192) = static_cast<uint8_t>(bank);
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < static_cast<uint32_t>(chrPages) * 8192; ++i) {
        seed = seed * 1103515245u + 12345u;
        *image.Pattern(i) = static_cast<uint8_t>(seed >> 16);
    }
    auto lo = [](uint16_t a) { return static_cast<uint8_t>(a); };
    auto hi = [](uint16_t a) { return static_cast<uint8_t>(a >> 8); };
    Assembler a(0xE010);
    // Board 1's five serial writes of A to `address`.
    auto serial = [&](uint16_t address) {
        for (int bit = 0; bit < 5; ++bit) a({0x8D, lo(address), hi(address), 0x4A});  // STA; LSR A
    };
    a.Label("reset")({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI; CLD; LDX #$FF; TXS
    a({0xA9, 0x00, 0x8D, 0x00, 0x20, 0x8D, 0x01, 0x20});  // rendering and NMI off
    // A square tone, no frame interrupt.
    a({0xA9, 0x40, 0x8D, 0x17, 0x40, 0xA9, 0x01, 0x8D, 0x15, 0x40, 0xA9, 0xBF, 0x8D, 0x00, 0x40});
    a({0xA9, 0xFD, 0x8D, 0x02, 0x40, 0xA9, 0x08, 0x8D, 0x03, 0x40});
    if (board == 1) {
        a({0xA9, 0x80, 0x8D, 0x00, 0x80});  // reset the serial register
        a({0xA9, 0x1E});                    // vertical, 16 KB at $8000, 4 KB pattern banks
        serial(0x8000);
    } else if (board == 4) {
        a({0xA9, 0x00, 0x8D, 0x00, 0xA0});  // vertical
        a({0xA9, 100, 0x8D, 0x00, 0xC0, 0x8D, 0x01, 0xC0, 0x8D, 0x01, 0xE0});  // latch 100, reload, enable
    }
    a.Label("wait1")({0x2C, 0x02, 0x20}).Branch(0x10, "wait1");  // BIT $2002; BPL
    a.Label("wait2")({0x2C, 0x02, 0x20}).Branch(0x10, "wait2");
    a({0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA2, 0x00});  // palette
    a.Label("palette")({0x8E, 0x07, 0x20, 0xE8, 0xE0, 0x20}).Branch(0xD0, "palette");  // STX $2007; INX; CPX #$20
    if (patternRam) {
        a({0xA9, 0x00, 0x8D, 0x06, 0x20, 0x8D, 0x06, 0x20, 0xA0, 0x20, 0xA2, 0x00});  // $0000, 32 pages
        a({0x84, 0x13});  // the page count in $13
        a.Label("tiles")({0x8A, 0x0A, 0x45, 0x13, 0x8D, 0x07, 0x20, 0xE8}).Branch(0xD0, "tiles");  // X * 2 ^ page
        a({0xC6, 0x13, 0x88}).Branch(0xD0, "tiles");
    }
    a({0xA9, 0x20, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA0, 0x04, 0xA2, 0x00});  // nametables
    a.Label("names")({0x8E, 0x07, 0x20, 0xE8}).Branch(0xD0, "names")({0x88}).Branch(0xD0, "names");
    a.Label("sprites")({0x8A, 0x9D, 0x00, 0x02, 0xE8}).Branch(0xD0, "sprites");  // TXA; STA $0200,X; INX
    a({0xA9, 0x88, 0x85, 0x11, 0x8D, 0x00, 0x20});  // NMI on, sprites from $1000; shadow in $11
    a({0xA9, 0x1E, 0x8D, 0x01, 0x20, 0x58});        // rendering on; CLI
    a.Label("main")({0xE6, 0x12}).Jump(0x4C, "main");  // INC $12; JMP main

    a.Label("nmi")({0x48, 0x8A, 0x48, 0x98, 0x48, 0xE6, 0x10});  // save A X Y; INC $10
    a({0xA9, 0x02, 0x8D, 0x14, 0x40, 0xEE, 0x03, 0x02, 0xEE, 0x07, 0x02});  // DMA; move two sprites
    // A pressed since the last frame: the next backdrop.
    a({0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xAD, 0x16, 0x40, 0x29, 0x01, 0xAA});
    a.Branch(0xF0, "store")({0xA5, 0x15}).Branch(0xD0, "store")({0xE6, 0x14});
    a.Label("store")({0x86, 0x15});
    a({0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA5, 0x14, 0x29, 0x03, 0xAA});
    a.Jump(0xBD, "colours")({0x8D, 0x07, 0x20});                       // LDA colours,X; STA $2007
    a({0xA5, 0x10, 0x29, 0x3F, 0x8D, 0x07, 0x20});                      // $3F01 animates
    a({0xA5, 0x10, 0x8D, 0x02, 0x40});                                  // and the tone
    if (board == 1) {
        // One bit of the pattern bank per frame: the serial register holds
        // a load across frames, and every fifth frame switches the bank.
        a({0xA5, 0x10, 0x4A, 0x4A, 0x29, 0x01, 0x8D, 0x00, 0xA0});
    } else if (board == 4) {
        a({0xA9, 0x02, 0x8D, 0x00, 0x80, 0xA5, 0x10, 0x29, 0x1F, 0x8D, 0x01, 0x80});  // sprite page
        a({0xA9, 0x06, 0x8D, 0x00, 0x80, 0xA5, 0x10, 0x29, 0x07, 0x8D, 0x01, 0x80});  // program bank
        a({0xAD, 0x00, 0x80, 0x85, 0x13});
        a({0xA9, 0x00, 0x8D, 0x00, 0x80, 0xA5, 0x10, 0x29, 0x06, 0x8D, 0x01, 0x80});  // background 2 KB
    }
    a({0xA5, 0x11, 0x8D, 0x00, 0x20, 0xA5, 0x10, 0x8D, 0x05, 0x20, 0xA9, 0x00, 0x8D, 0x05, 0x20});  // scroll
    a({0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40});  // restore; RTI

    // Board 4's line interrupt moves the rest of the screen the other way.
    // Its counter runs free (242 counted lines a frame, 101 a period), so
    // where the split falls depends on the counter a frame starts with.
    a.Label("irq");
    if (board == 4)
        a({0x48, 0x8D, 0x00, 0xE0, 0x8D, 0x01, 0xE0, 0xA5, 0x10, 0x49, 0xFF, 0x8D, 0x05, 0x20, 0xA9, 0x00, 0x8D,
           0x05, 0x20, 0x68});
    a({0x40});
    a.Label("colours")({0x0F, 0x16, 0x2A, 0x21});

    const std::vector<uint8_t> code = a.Bytes();
    const uint32_t last = image.prgSize - 0x2000;  // $E000-$FFFF shows the last 8 KB on all three boards
    std::copy(code.begin(), code.end(), image.Program(last + 0x10));
    const uint16_t vectors[3] = {a.Address("nmi"), a.Address("reset"), a.Address("irq")};
    for (int v = 0; v < 3; ++v) {
        *image.Program(last + 0x1FFA + 2 * v) = lo(vectors[v]);
        *image.Program(last + 0x1FFB + 2 * v) = hi(vectors[v]);
    }
    return image;
}

struct Watchdog::State {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};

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

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> hold(state->lock);
        state->done = true;
    }
    state->changed.notify_all();
    state->thread.join();
    delete state;
}

void WriteVideoSettings(const VideoSettings& v) {
    SettingsAccess s;
    s.Write(keys::kFilter, v.filter);
    s.Write(keys::kColorDepth, v.colorDepth);
    s.Write(keys::kDimensions, v.dimensions);
    s.Write(keys::kWidth, v.width);
    s.Write(keys::kHeight, v.height);
    s.Write(keys::kDriver, v.driver);
    s.Write(keys::kVSync, false);
    s.Write(keys::kActiveWhileFocusLost, v.activeWhileFocusLost);
    s.Write(keys::kPalettePath, v.palette);
}

ChildRun RunInChild(const std::function<std::string()>& prepare, const std::function<std::string()>& body) {
    ChildRun result;
    int channel[2];
    if (::pipe(channel) != 0) {
        result.failure = "no pipe to the child: " + std::string(std::strerror(errno));
        return result;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        result.failure = "no child: " + std::string(std::strerror(errno));
        return result;
    }
    if (child == 0) {
        ::close(channel[0]);
        // 'D': a step was refused; 'R': body ran, its verdict follows.
        const std::string refused = prepare();
        const std::string verdict = refused.empty() ? "R" + body() : "D" + refused;
        size_t done = 0;
        while (done < verdict.size()) {
            const ssize_t n = ::write(channel[1], verdict.data() + done, verdict.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(verdict.size() == 1 || verdict[0] == 'D' ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!text.empty() && text[0] == 'D') {
        result.failure = text.substr(1);
        return result;
    }
    result.ran = true;
    if (!WIFEXITED(status) || text.empty())
        result.failure = "the child ended without a verdict";
    else if (WEXITSTATUS(status) != 0)
        result.failure = text.size() > 1 ? text.substr(1) : "the child failed";
    return result;
}

ChildRun RunUnprivileged(const std::function<std::string()>& body) {
    return RunInChild(
        [] {
            const uid_t nobody = 65534;
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                 ::setresuid(nobody, nobody, nobody) != 0))
                return std::string("cannot drop to user 65534: ") + std::strerror(errno);
            return std::string();
        },
        body);
}

namespace {

std::string WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::string("open ") + path + ": " + std::strerror(errno);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    return written ? std::string() : std::string("write ") + path + ": " + std::strerror(error);
}

// Enters a user namespace of its own in which the caller keeps its ids.
std::string UnshareUsers() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) return std::string("unshare(CLONE_NEWUSER): ") + std::strerror(errno);
    for (const std::string& why :
         {WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"),
          WriteProcFile("/proc/self/setgroups", "deny"),
          WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")})
        if (!why.empty()) return why;
    return std::string();
}

}  // namespace

ChildRun RunWithOwnUsers(const std::function<std::string()>& body) { return RunInChild(UnshareUsers, body); }

ChildRun RunWithOwnMounts(const std::function<std::string()>& mounts, const std::function<std::string()>& body) {
    return RunInChild(
        [&] {
            // Any other user needs a user namespace for the mounts.
            if (::geteuid() != 0) {
                if (const std::string why = UnshareUsers(); !why.empty()) return why;
            }
            if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("making every mount private: ") + std::strerror(errno);
            return mounts();
        },
        body);
}

struct PipeCollector::State {
    int fd = -1;
    std::atomic<bool> writersDone{false};
    std::string text;
    std::thread thread;
};

PipeCollector::PipeCollector(const std::string& path) : state(new State) {
    state->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (state->fd < 0) ADD_FAILURE() << "cannot read the pipe " << path << ": " << std::strerror(errno);
    state->thread = std::thread([s = state] {
        char buffer[65536];
        while (s->fd >= 0) {
            pollfd p = {s->fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            // Before the first writer and after the last one a read finds
            // no data; only the second is the end.
            const bool done = s->writersDone.load();
            const ssize_t n = ::read(s->fd, buffer, sizeof buffer);
            if (n > 0) {
                s->text.append(buffer, static_cast<size_t>(n));
            } else if (done && (n == 0 || errno != EINTR)) {
                break;
            } else if (n == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
}

std::string PipeCollector::Text() {
    state->writersDone = true;
    if (state->thread.joinable()) state->thread.join();
    return state->text;
}

PipeCollector::~PipeCollector() {
    Text();
    if (state->fd >= 0) ::close(state->fd);
    delete state;
}

const char* Describe(NotAFile kind) {
    switch (kind) {
    case NotAFile::Pipe: return "a named pipe";
    case NotAFile::Device: return "a character device";
    case NotAFile::Socket: return "a socket";
    case NotAFile::Directory: return "a directory";
    }
    return "?";
}

std::string MakeNotAFile(NotAFile kind, const std::string& path) {
    switch (kind) {
    case NotAFile::Pipe:
        if (::mkfifo(path.c_str(), 0644) != 0) return std::string("mkfifo: ") + std::strerror(errno);
        return "";
    case NotAFile::Device:
        if (::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
            return std::string("mknod of a character device is refused here: ") + std::strerror(errno);
        return "";
    case NotAFile::Socket: {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return "the socket's path is too long";
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (s < 0) return std::string("socket: ") + std::strerror(errno);
        // The name stays after the close: a socket nobody listens on.
        const int bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int why = errno;
        ::close(s);
        if (bound != 0) return std::string("bind: ") + std::strerror(why);
        return "";
    }
    case NotAFile::Directory:
        if (::mkdir(path.c_str(), 0755) != 0) return std::string("mkdir: ") + std::strerror(errno);
        return "";
    }
    return "unknown kind";
}

double SecondsTaken(const std::function<void()>& read) {
    const auto start = std::chrono::steady_clock::now();
    read();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Pending(int pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

int UsableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}
