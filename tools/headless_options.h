#pragma once
// The command line of zelmo-headless: the options of a run, their parsing,
// the usage and the help.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tools/wav_writer.h"

struct HeadlessOptions {
    bool help = false;  // --help or -h: the help, and no run
    std::string image;
    int frames = 600;
    bool accurate = false;
    bool pal = false;
    int entry = -1;  // PC after the reset, or -1
    std::string traceFile;
    bool battery = false;
    bool untilStatus = false;
    std::vector<std::pair<int, uint8_t>> input;  // (first frame, controller buttons)
    std::vector<std::pair<int, HostKey>> keys;    // (frame, hotkey down at that frame's poll only)
    std::string dir;  // the working directory of the run; empty: a private temporary one
    std::string dumpRam, dumpSram, dumpFrame;
    // Every sample the sound stream receives, as a 16-bit mono WAV written
    // while the run goes; without it the run has no stream.
    std::string dumpAudio;
    // The most sample bytes dumpAudio takes; the blocks past it are left
    // out and the run goes on.
    uint64_t audioLimit = WavStream::kMaxDataBytes;
    long sampleRate = -1;  // the SamplingRate setting (0, 1, 2 or Hz); -1: its default
    // The palette file; empty: Corvane.pal in the working directory, else
    // the one beside the executable.
    std::string palette;
    int colorDepth = 8;  // --depth 8 or 16
    int filter = 0;      // --filter: 0 none, 1 Super2xSaI, 2 SuperEagle; a filter runs at 512 x 448
    // Where the run's log goes when not tracing; empty: stderr, where a
    // line that repeats the one before is counted instead (RepeatedLines).
    std::string logFile;
    // SIGINT, SIGTERM and SIGHUP end the run as Machine::Stop does, and the
    // next one ends the process; SIGPIPE and SIGXFSZ are ignored, so that a
    // write to a pipe whose reader has gone, or past the file size limit,
    // fails instead of ending the process. The caller's dispositions come
    // back afterwards.
    bool stopOnSignals = false;
};

// The files that the options name and that a run writes (the .sav aside):
// the trace, the log and the dumps. The step that makes the run's paths
// absolute and the check of what stdout is both go through this list, so a
// new output option needs its entry here.
inline constexpr std::string HeadlessOptions::*kOutputPaths[] = {
    &HeadlessOptions::traceFile, &HeadlessOptions::logFile,   &HeadlessOptions::dumpRam,
    &HeadlessOptions::dumpSram,  &HeadlessOptions::dumpFrame, &HeadlessOptions::dumpAudio};

// The command line's usage text, line ends included.
std::string HeadlessUsage();
// What --help prints: the usage, then a line on each flag.
std::string HeadlessHelp();

// Parses the command line; false with a message in *error on a bad option.
bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error);
// Keys of --input: A B s S U D L R, or - for none.
bool ParseButtons(const std::string& keys, uint8_t* buttons);

// The hotkeys that --keys presses, by name.
struct NamedHotkey {
    const char* name;
    HostKey key;
};
inline constexpr NamedHotkey kHotkeys[] = {
    {"F5", HostKey::F5}, {"F6", HostKey::F6}, {"F7", HostKey::F7}, {"F8", HostKey::F8}, {"F10", HostKey::F10}};

// A hotkey of --keys by its name in kHotkeys.
bool ParseHotkey(const std::string& name, HostKey* key);
