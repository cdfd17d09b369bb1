#pragma once
// Shared test fixtures: iNES images built in memory, a captured log, a
// scratch directory and a machine on the headless host.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cartridge/mapper.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "host/headless_host.h"

// The shared test programs, or "" when ../shared is absent.
std::string SharedPath(const std::string& relative);
#define SKIP_WITHOUT_SHARED(path)                                              \
    do {                                                                       \
        if (SharedPath(path).empty()) GTEST_SKIP() << "../shared/" << (path)   \
                                                   << " is absent; skipped";  \
    } while (0)

// A program of our own assembled into the build tree (tests/support/roms).
std::string FixtureRom(const std::string& name);

std::vector<uint8_t> ReadFile(const std::string& path);
// The names of the writers' temporaries ("NAME.XXXXXX.tmp") left anywhere
// below `dir`.
std::vector<std::string> Temporaries(const std::string& dir);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// A ZIP archive with the members in this order.
void WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members);

// Reads back an 8-bit RGB image that WritePng wrote (one IDAT chunk, no
// filters); false for anything else.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb);

// The /Video keys and the palette path that the Graphics module reads.
struct VideoSettings {
    long filter = 0, colorDepth = 0, dimensions = 0, driver = 0;
    std::string width = keys::kWidth.defaultValue, height = keys::kHeight.defaultValue;
    bool activeWhileFocusLost = true;
    std::string palette = keys::kPalettePath.defaultValue;
};
void WriteVideoSettings(const VideoSettings& settings);

// Stores a number under a key's group and name, as a hand-edited store
// might hold it: any number, a flag's too.
template <class Key>
void WriteSettingNumber(const Key& key, long value) {
    SettingsAccess s;
    s.SetPath(key.group);
    s.WriteInt(key.name, value);
}

// An iNES image: header, program pages, pattern pages.
struct TestImage {
    TestImage(int prgPages = 2, int chrPages = 1, uint8_t flags6 = 0, uint8_t flags7 = 0);
    // Places bytes in the program data at a processor address, seen with
    // the board-0 layout (one page shows at $8000 and $C000).
    void Put(uint16_t address, const std::vector<uint8_t>& bytes);
    void SetVectors(uint16_t nmi, uint16_t reset, uint16_t irq);
    uint8_t* Program(uint32_t offset) { return &bytes[16 + offset]; }
    uint8_t* Pattern(uint32_t offset) { return &bytes[16 + prgSize + offset]; }
    std::vector<uint8_t> bytes;
    uint32_t prgSize;
};

// The machine's log text, captured in order.
class CaptureLog : public LogWindow {
public:
    void Clear() override { ++clears; text.clear(); }
    void Append(const char* t, size_t n) override { text.append(t, n); }
    void AppendBatched(const char* t, size_t n) override {
        ++batched;
        text.append(t, n);
    }
    void Show(bool visible) override { shown = visible; }
    uint64_t Clears() const override { return static_cast<uint64_t>(clears); }
    std::string text;
    int clears = 0;
    int batched = 0;  // texts that came batched
    bool shown = true;
};

// A scratch directory that is also the working directory while it lives.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string File(const std::string& name) const { return path + "/" + name; }
    // Lets every user enter and read the directory (mode 0755), so that an
    // unprivileged child meets the file modes of the case and not the
    // directory's own 0700.
    void LetOthersEnter() const;
    std::string path;
private:
    std::string previous;
};

// A machine on the headless host, published in g_machine, with its log
// captured. Build powers it on for an image without running frames.
class TestMachine {
public:
    TestMachine();
    ~TestMachine();
    bool Build(const TestImage& image, const std::string& name = "test.nes");
    bool BuildFile(const std::string& path);
    // Before Build: the run logs into no window, which costs nothing (long
    // runs of undefined opcodes log every execution).
    void DiscardLog() { g_logWindow = nullptr; }
    // Runs frames until `frames` more have been presented.
    void RunFrames(int frames);
    // Puts `board` in place of the machine's board; the machine owns it
    // from now on.
    template <class Board>
    Board* InstallBoard(Board* board) {
        delete machine.o_mapper;
        machine.o_mapper = board;
        return board;
    }
    Machine machine;
    HeadlessHost host;
    CaptureLog log;
    ScratchDir dir;
private:
    LogWindow* previousLog;
    Machine* previousMachine;
    int stopAt = 0;
};

// The lines of a run's log that tell its life: the image reader's "ROM:"
// lines and every module's install and uninstall line, without line ends.
std::vector<std::string> LifecycleLines(const std::string& log);
// Those lines for a board-0 image that loads, runs and shuts down.
std::vector<std::string> ExpectedLifecycle(const std::string& imagePath);
// A board-0 image that loops at $8000 forever with rendering off; flags 6
// bit 1 marks the battery.
TestImage LoopImage(uint8_t flags6 = 0, uint8_t mapper = 0);
// A battery board-0 image that counts its power-ons in cartridge RAM $6000
// and then walks undefined opcodes, which take no time, through its whole
// program; the BRK that the reset vector's low byte makes at $FFFC brings
// it back to the walk, so that one frame lasts hours.
TestImage UndefinedWalkImage();
// A game on board 0, 1 or 4 whose every frame differs: each vertical blank
// it scrolls, animates a palette entry and a square tone's pitch and moves
// sprites by DMA; board 1
// loads a pattern bank one serial bit per frame; board 4 switches program
// (keeping a byte of the bank at $13) and pattern banks and splits the
// screen with its free-running line interrupt. Each press of A changes the
// backdrop; $10 counts frames. With patternRam the image has no pattern ROM
// and the game fills pattern RAM. The picture depends on the boards' state
// across frames, so a state that misses any of it shows.
TestImage RoundTripGame(int board, bool patternRam = false);

// Reads a named pipe on a thread of its own: it is open for reading as soon
// as the object exists, so a writer that opens it without waiting finds a
// reader. Text returns what came once the writers are done.
class PipeCollector {
public:
    explicit PipeCollector(const std::string& path);
    ~PipeCollector();
    // Call after the last writer has closed the pipe.
    std::string Text();
private:
    struct State;
    State* state;
};

// Runs `body` in a forked child once `prepare` has made the child what the
// case needs. What body returns is the child's verdict, "" for a pass; its
// exit status says which, and the text comes along for the message. `ran`
// is false, with the reason in `failure`, when prepare could not: it
// returns "" when done, else names the step that was refused, and the
// caller then skips.
struct ChildRun {
    bool ran = false;
    std::string failure;
};
ChildRun RunInChild(const std::function<std::string()>& prepare, const std::function<std::string()>& body);
// As a user without privileges: as root the child drops to user and group
// 65534 with no supplementary groups first, so that file modes hold for it.
ChildRun RunUnprivileged(const std::function<std::string()>& body);
// In a mount namespace of the child's own, whose mounts reach no other
// process: as root the child unshares the mount namespace alone, as any
// other user a user namespace with it (keeping its ids); every mount is
// made private, then `mounts` makes the case's mounts ("" when done, else
// the step that was refused).
ChildRun RunWithOwnMounts(const std::function<std::string()>& mounts, const std::function<std::string()>& body);
// In a user namespace of the child's own that maps its user and group
// alone, as a container does: a file of any other user belongs there to
// the overflow user, whom no file can be given.
ChildRun RunWithOwnUsers(const std::function<std::string()>& body);

// Ends the test process with a message when the case it guards outlives its
// time, so that a hang (a join that never returns) fails instead of
// blocking the run.
class Watchdog {
public:
    explicit Watchdog(int seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
private:
    struct State;
    State* state;
};

// What may stand at a name in place of a plain file, for the readers' tests.
enum class NotAFile { Pipe, Device, Socket, Directory };
inline constexpr NotAFile kNotFiles[] = {NotAFile::Pipe, NotAFile::Device, NotAFile::Socket, NotAFile::Directory};
const char* Describe(NotAFile kind);
// Makes one at `path`: a named pipe without a writer, a character device
// (the numbers of /dev/zero, so that a reader that reads it gets bytes), a
// bound AF_UNIX socket, or a directory. "" when made, else why it cannot
// be made here: some containers refuse a device even to root.
std::string MakeNotAFile(NotAFile kind, const std::string& path);

// Seconds that `read` takes; a reader must answer within one whatever
// stands at its name. A reader that waits for ever is caught by the case's
// Watchdog.
double SecondsTaken(const std::function<void()>& read);

// Whether `signal` waits in the shared pending set of process `pid`: sent,
// not yet delivered. A second one sent meanwhile would merge with it.
bool Pending(int pid, int signal);

// The processors this process may run on (taskset narrows them).
int UsableProcessors();
