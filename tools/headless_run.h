#pragma once
// One run of zelmo-headless in this process, and what it leaves.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/headless_options.h"

// A file of the run that could not be written, and the system's reason.
struct WriteError {
    std::string path, reason;
    bool operator==(const WriteError& other) const { return path == other.path && reason == other.reason; }
};

struct HeadlessResult {
    bool loaded = false;
    std::string error;  // why the run could not start, when it could not
    bool refused = false;  // it did not start because a file that an option names cannot be made
    int stopSignal = 0;    // with stopOnSignals: the signal that stopped the run, or 0
    int frames = 0;
    double seconds = 0;
    uint32_t frameCrc = 0;
    bool hasStatus = false;
    uint8_t status = 0;
    std::string statusText;
    std::vector<uint8_t> ram, sram;
    // The picture of the last frame as RGB bytes: the shown 256 x 224 part
    // of the frame, or the filter's 512 x 448 target when a filter is on.
    // frameCrc is its CRC-32.
    std::vector<uint8_t> frameRgb;
    int frameWidth = 256, frameHeight = 224;
    int audioRate = 0;           // with dumpAudio: the stream's rate,
    uint64_t audioSamples = 0;   // the samples written
    bool audioFull = false;      // and whether the limit left some out
    // The files that could not be written: the cartridge-RAM file, the
    // dumps and the trace.
    std::vector<WriteError> unwritten;
    // A write of the run met a pipe whose reader had gone; it ended the run
    // as a stop does.
    bool brokenPipe = false;
    // The program wrote to $6000-$7FFF, where this image has no cartridge
    // RAM without the battery flag (--battery).
    bool ramWriteDropped = false;
};

// Runs the image on the headless host inside a private working directory,
// so that no cartridge-RAM file of an earlier run is read or left behind,
// or in options.dir (made when missing), where such files are kept. The
// caller's working directory is restored afterwards either way.
bool RunHeadless(const HeadlessOptions& options, HeadlessResult* result);

// A reason of a failed write that means the pipe's reader has gone.
bool IsBrokenPipe(const std::string& reason);
