#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/wav_writer.h"

struct HostBitmap;
class HeadlessHost;

struct HeadlessOptions {
    bool help = false;  // --help or -h: the usage, and no run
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

// The command line's usage text, line ends included.
std::string HeadlessUsage();

// Parses the command line; false with a message in *error on a bad option.
bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error);
// Keys of --input: A B s S U D L R, or - for none.
bool ParseButtons(const std::string& keys, uint8_t* buttons);
// A hotkey of --keys: F5, F6, F7, F8 or F10.
bool ParseHotkey(const std::string& name, HostKey* key);

// Runs the image on the headless host inside a private working directory,
// so that no cartridge-RAM file of an earlier run is read or left behind,
// or in options.dir (made when missing), where such files are kept. The
// caller's working directory is restored afterwards either way.
bool RunHeadless(const HeadlessOptions& options, HeadlessResult* result);

// The shown 256 x 224 part of a frame bitmap as RGB bytes.
std::vector<uint8_t> FrameToRgb(const HostBitmap& frame, const HeadlessHost& host);
// A whole 16-bit bitmap (the filter target) as RGB bytes.
std::vector<uint8_t> BitmapToRgb(const HostBitmap& bitmap);

std::string FormatSummary(const HeadlessResult& result);

// Whether a dump, the trace or the log of these options goes to the file
// open at `fd`: the same file (not a character device, which other opens
// share, like /dev/null), or a name that leads to the descriptor itself
// (/dev/stdout, /proc/self/fd/1 or a link to either, for fd 1).
bool OutputsGoTo(const HeadlessOptions& options, int fd);

// A reason of a failed write that means the pipe's reader has gone.
bool IsBrokenPipe(const std::string& reason);
