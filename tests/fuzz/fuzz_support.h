#pragma once
// What the fuzz targets share: the process set-up, fresh process-wide state
// before each input, the input written to a file, and the settings of a run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Once per process: a settings store in memory and a private folder for
// the inputs' files, removed at exit. The working directory stays: the
// machines of the targets make their own.
void FuzzSetUp();

// Before each input: the processor's registers, clock and switches, the
// palette and the colour table as a new process has them, so that a fault
// reproduces from its input alone.
void FreshProcessState();

// Writes the input into the private directory; returns its absolute path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);

// From now on every settings access reads these values (and the readers'
// defaults for the rest).
struct FuzzSettings {
    bool accurate = false;
    bool pal = false;
    int colorDepth = 8;
    int filter = 0;  // a filter runs at 512 x 448
    bool labels = false;  // the label logger
    std::string palette;  // empty: the readers' default
};
void UseSettings(const FuzzSettings& settings);

// The palette of the source tree.
std::string SourcePalette();

// A running game for a board number: the test program of its board family
// where one is built, else the round-trip game with the number in its
// header (a number without a board runs on the base board).
const std::vector<uint8_t>& BoardGame(int board);

class Machine;
// A state the machine writes must load back: a refusal ends the process
// with the reason, as a fault of the loader's checks.
void CheckStateRoundTrip(Machine& machine);
