/*
 * Shared fuzz helpers: one private temporary folder and an in-memory settings store made at
 * set-up, per-input resets of process-wide processor and colour state, input files written into
 * the folder, settings written for a run, a state round-trip check and a per-board game cache.
 * FuzzSetUp must run first: WriteInput builds its paths from the folder it picks, and it installs
 * the store as g_settings, which UseSettings then clears and refills for each input.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "core/settings.h"
#include "core/state_stream.h"
#include "host/color_table.h"
#include "tests/support/files.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;

namespace {

// Empty until FuzzSetUp runs; when no private folder can be made it holds "/tmp" itself, which is
// never removed because no exit handler is registered then.
std::string g_dir;
// The one store every target reads through g_settings; UseSettings empties it for each input.
MemorySettingsStore g_store;

void RemoveDir() {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

}  // namespace

void FuzzSetUp() {
    char pattern[] = "/tmp/zelmo-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    // mkdtemp rewrites the local pattern in place, so the name is copied into g_dir before the
    // array goes out of scope.
    g_dir = dir ? dir : "/tmp";
    g_settings = &g_store;
    if (dir) std::atexit(RemoveDir);
}

void FreshProcessState() {
    Cpu2A03::regPc = 0;
    Cpu2A03::regA = Cpu2A03::regX = Cpu2A03::regY = Cpu2A03::regSp = Cpu2A03::regP = 0;
    Cpu2A03::cycleCount = Cpu2A03::cycleTarget = 0;
    Cpu2A03::nmiPending = Cpu2A03::nmiAfterNext = Cpu2A03::irqRequest = Cpu2A03::irqLine = 0;
    Cpu2A03::deferred = Cpu2A03::stopped = 0;
    Cpu2A03::SetTracing(0);
    Cpu2A03::SetLabelHolder(0);
    std::memset(Cpu2A03::cycleTable, 0, sizeof Cpu2A03::cycleTable);
    std::memset(Cpu2A03::deferTable, 0, sizeof Cpu2A03::deferTable);
    std::memset(g_paletteRgb, 0, sizeof g_paletteRgb);
    std::memset(g_colorTable, 0, sizeof g_colorTable);
    g_frameTick = 0;
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = g_dir + "/" + name;
    // A file that cannot be opened is skipped without a report; the path comes back anyway, so the
    // failure only shows when the caller reads it.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        // An empty input still leaves an empty file at the path.
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

void UseSettings(const FuzzSettings& s) {
    // Clearing first means any key not written below reads as the readers' default, not as the
    // previous input's value.
    g_store.Clear();
    SettingsAccess settings;
    settings.Write(keys::kAccuracy, s.accurate);
    settings.Write(keys::kMode, s.pal);
    if (!s.palette.empty()) settings.Write(keys::kPalettePath, s.palette);
    // Only 16 is stored as 1; every other depth, 8 included, is stored as 0.
    settings.Write(keys::kColorDepth, s.colorDepth == 16 ? 1 : 0);
    settings.Write(keys::kFilter, s.filter);
    // A filter is paired with dimensions 2, the 512 x 448 size filters run at.
    if (s.filter) settings.Write(keys::kDimensions, 2);
    settings.Write(keys::kLabelHolder, s.labels);
}

std::string SourcePalette() { return std::string(ZELMO_SOURCE_DIR) + "/data/Corvane.pal"; }

void CheckStateRoundTrip(Machine& machine) {
    StateWriter out;
    machine.WriteState(out);
    std::string reason;
    // The bytes just written are read straight back into the same machine; success returns
    // quietly, and a refusal aborts so the fuzzer keeps the input.
    if (machine.ReadState(out.bytes.data(), out.bytes.size(), &reason)) return;
    std::fprintf(stderr, "A state the machine wrote is refused: %s\n", reason.c_str());
    std::abort();
}

const std::vector<uint8_t>& BoardGame(int board) {
    static std::map<int, std::vector<uint8_t>> games;
    std::vector<uint8_t>& game = games[board];
    // Cached per board number, so the fixture is read once; when it is missing or empty, the
    // round-trip game stands in with header byte 7 set to the number's upper four bits, e.g. board
    // 0x42 stores 0x40.
    if (game.empty()) game = ReadFile(FixtureRom("board" + std::to_string(board) + ".nes"));
    if (game.empty()) {
        game = RoundTripGame(board).bytes;
        game[7] = static_cast<uint8_t>(board & 0xF0);
    }
    return game;
}
