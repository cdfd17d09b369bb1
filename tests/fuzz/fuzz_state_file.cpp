// Bytes as a save-state file, loaded from its slot into a running game. The
// first byte is the board number of the game (BoardGame), bit 0 of the second
// picks the accurate engine and bit 1 PAL; the rest is the file. An
// accepted load runs a few frames on, and the state it leads to must load
// back.
#include "core/state_slot.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/files.h"
#include "tests/support/test_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FreshProcessState();
    FuzzSettings settings;
    settings.accurate = data[1] & 1;
    settings.pal = data[1] & 2;
    UseSettings(settings);
    const std::vector<uint8_t>& game = BoardGame(data[0]);
    const std::string image = WriteInput("game.nes", game.data(), game.size());
    TestMachine t;
    t.DiscardLog();
    if (!t.BuildFile(image)) return 0;
    t.RunFrames(2);
    WriteFile(t.machine.o_slot->StateFileName(), std::vector<uint8_t>(data + 2, data + size));
    if (!t.machine.o_slot->Load()) return 0;
    t.RunFrames(3);
    CheckStateRoundTrip(t.machine);
    return 0;
}
