#include "tools/headless_run.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/settings.h"
#include "host/graphics.h"
#include "host/headless_host.h"
#include "host/host.h"
#include "platform/ending_signals.h"
#include "platform/plain_file.h"
#include "platform/replacing_file.h"
#include "platform/system_reason.h"
#include "tools/headless_picture.h"
#include "tools/in_place_file.h"
#include "tools/png_writer.h"
#include "tools/repeated_lines.h"
#include "tools/run_environment.h"
#include "tools/scripted_input.h"
#include "tools/status_protocol.h"
#include "tools/wav_writer.h"

namespace fs = std::filesystem;

namespace {

// The log of a headless run goes to a file; to stderr, a line that repeats
// the one before is counted instead. After a write has failed nothing more
// is tried, and a pipe whose reader has gone stops the run.
class FileLog : public LogWindow {
public:
    FileLog(FILE* f, bool countRepeats) : file(f) {
        if (countRepeats) lines.emplace(f);
    }
    void Clear() override {}
    void Append(const char* text, size_t length) override {
        if (!writable) return;
        if (lines) {
            if (!lines->Add(text, length)) Failed(lines->Error());
        } else if (std::fwrite(text, 1, length, file) != length) {
            Failed(ErrorOrEio(errno));
        }
    }
    void Show(bool) override {}
    // At the end of the run: what the repeats still hold back, and the
    // file closed unless it is stderr.
    void Finish() {
        if (lines && writable && !lines->Finish()) Failed(lines->Error());
        if (file != stderr && std::fclose(file) != 0 && !error) Failed(ErrorOrEio(errno));
        writable = false;
    }
    void Failed(int e) {
        error = e;
        writable = false;
        if (e == EPIPE && onBrokenPipe) onBrokenPipe();
    }
    FILE* file;
    std::optional<RepeatedLines> lines;
    std::function<void()> onBrokenPipe;
    bool writable = true;
    int error = 0;  // of the first write that failed
};

std::string Absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p.string();
}

// The first of SIGINT, SIGTERM and SIGHUP stops the run it is installed
// for. The action only stores: the run's stop words (lock-free atomics) and
// the signal number.
std::atomic<Machine*> g_signalledRun{nullptr};
volatile std::sig_atomic_t g_stopSignal = 0;
static_assert(std::atomic<Machine*>::is_always_lock_free, "the action reads the run without a lock");

void StopAtSignal(int signal) {
    g_stopSignal = signal;
    if (Machine* machine = g_signalledRun.load()) machine->Stop();
}

// The stop handlers while the run lives, and SIGPIPE and SIGXFSZ ignored:
// a write that meets a reader that has gone or the file size limit fails,
// and the run ends as it chooses, its .sav written. Each run's handlers
// start a request of their own, so that a second run in the process takes
// its first signal for a first.
class SignalStop {
public:
    explicit SignalStop(Machine* machine) {
        g_stopSignal = 0;
        g_signalledRun = machine;
        handlers.emplace(StopAtSignal, /*ignoreWriteSignals=*/true);
    }
    ~SignalStop() {
        handlers.reset();
        g_signalledRun = nullptr;
    }
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

private:
    std::optional<EndingHandlers> handlers;
};

}  // namespace

bool IsBrokenPipe(const std::string& reason) { return reason == SystemReason(EPIPE); }

namespace {

// The palette of a headless run: the one asked for, else the default file
// in the working directory, else the one that the build puts beside the
// executable. Only a plain file counts as there.
std::string FindPalette(const std::string& asked) {
    if (!asked.empty()) return Absolute(asked);
    const std::string name = keys::kPalettePath.defaultValue;
    if (PlainFileError(name.c_str()) == 0) return Absolute(name);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = exe.parent_path() / name;
        if (PlainFileError(beside.c_str()) == 0) return beside.string();
    }
    return name;
}

// The run works in a folder of its own: every path is taken from where the
// caller is first.
HeadlessOptions WithAbsolutePaths(HeadlessOptions o) {
    o.palette = FindPalette(o.palette);
    for (std::string* path : {&o.image, &o.dir}) *path = Absolute(*path);
    for (std::string HeadlessOptions::*output : kOutputPaths) o.*output = Absolute(o.*output);
    return o;
}

// The run's options as its settings.
void WriteRunSettings(const HeadlessOptions& o) {
    SettingsAccess settings;
    settings.Write(keys::kMode, o.pal);
    settings.Write(keys::kAccuracy, o.accurate);
    settings.Write(keys::kPalettePath, o.palette);
    settings.Write(keys::kColorDepth, o.colorDepth == 16 ? 1 : 0);
    settings.Write(keys::kFilter, o.filter);
    // At 256 x 224 the picture is copied unscaled: a filter needs the
    // doubled size.
    if (o.filter) settings.Write(keys::kDimensions, 2);
    if (o.sampleRate >= 0) settings.Write(keys::kSamplingRate, o.sampleRate);
}

// A reason for a write that failed, or that only its folder's sync did.
std::string FailureReason(const WriteFailure& failure) {
    const std::string reason = failure.Failed() ? failure.reason : SystemReason(EIO);
    return failure.placed ? "its folder could not be synced after it was written (" + reason + ")" : reason;
}

// The status protocol's status and text as the cartridge RAM holds them at
// the end.
void ReadStatus(HeadlessResult* result) {
    const std::vector<uint8_t>& s = result->sram;
    if (!HasStatusSignature(s.data())) return;
    result->hasStatus = true;
    result->status = s[0];
    for (size_t i = 4; i < s.size() && s[i]; ++i) result->statusText += static_cast<char>(s[i]);
}

// The stream's blocks go to a WAV file as they come, its unsigned samples
// (0x8000 being silence) as signed ones.
class SoundDump {
public:
    SoundDump(const std::string& path, uint64_t limit, std::function<void()> onBrokenPipe)
        : wav(path, limit), path(path), onBrokenPipe(std::move(onBrokenPipe)) {}
    void Take(const uint16_t* samples, size_t count);

    WavStream wav;

private:
    const std::string path;
    std::function<void()> onBrokenPipe;
    std::vector<int16_t> block;
    bool failed = false;
};

void SoundDump::Take(const uint16_t* samples, size_t count) {
    block.resize(count);
    for (size_t i = 0; i < count; ++i) block[i] = static_cast<int16_t>(samples[i] ^ 0x8000);
    const bool wasFull = wav.IsFull();
    const WavStream::Outcome outcome = wav.Write(block.data(), count);
    if (outcome == WavStream::Outcome::Full && !wasFull)
        std::fprintf(stderr,
                     "zelmo-headless: %s is full at %llu samples, as many as a WAV file can describe; "
                     "the run goes on without its sound\n",
                     path.c_str(), static_cast<unsigned long long>(wav.SampleCount()));
    if (outcome == WavStream::Outcome::Failed && !failed) {
        failed = true;
        if (IsBrokenPipe(wav.Failure().reason)) onBrokenPipe();
    }
}

// One call of RunHeadless, in the order of its steps. What it changes in
// the process comes back when it is destroyed (RunEnvironment).
class HeadlessRun {
public:
    HeadlessRun(const HeadlessOptions& options, HeadlessResult* result)
        : o(options), result(*result), logName(o.traceFile.empty() ? o.logFile : o.traceFile) {}
    bool Run();

private:
    bool OpenLogFile();
    void Prepare();
    void WireSound();
    bool Load();
    void RunFrames();
    void Collect();
    void TakePicture();
    void WriteFiles();
    void WriteDumps();
    void Dumped(const std::string& path, const std::string& reason);
    void Finish();
    // A write that meets a pipe whose reader has gone ends the run as a
    // stop does.
    void BrokenPipe();

    // Destroyed from the last to the first, hence their order: the signal
    // handlers go while the machine they stop still lives; the environment
    // deletes the machine and puts g_logWindow back before the log and the
    // sound dump, which the machine and the host write to, are gone.
    const HeadlessOptions o;
    HeadlessResult& result;
    const std::string logName;
    FILE* logFile = stderr;
    std::optional<FileLog> log;
    std::unique_ptr<SoundDump> sound;
    RunEnvironment environment;
    Machine* machine = nullptr;
    std::optional<ScriptedInput> input;
    std::optional<SignalStop> signalStop;
};

bool HeadlessRun::Run() {
    if (!OpenLogFile()) return false;
    if (!environment.EnterFolder(o.dir, &result.error)) {
        if (logFile != stderr) std::fclose(logFile);
        return false;
    }
    Prepare();
    result.loaded = Load();
    if (result.loaded) {
        RunFrames();
        Collect();
    }
    WriteFiles();
    Finish();
    return result.loaded;
}

// The log's file first: one that cannot be made is refused before anything
// runs, never replaced by stderr. A pipe that nobody reads is refused at
// once.
bool HeadlessRun::OpenLogFile() {
    if (logName.empty()) return true;
    std::string why;
    const int fd = OpenInPlace(logName, &why);
    logFile = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (logFile) return true;
    if (fd >= 0) {
        why = SystemReason(ErrorOrEio(errno));
        ::close(fd);
    }
    result.error = "cannot create " + logName + ": " + why;
    result.refused = true;
    return false;
}

// Settings, log, sound, the machine, the signals and the scripted keys.
void HeadlessRun::Prepare() {
    environment.UseMemorySettings();
    WriteRunSettings(o);
    log.emplace(logFile, logFile == stderr);
    environment.UseLog(&*log);
    log->onBrokenPipe = [this] { BrokenPipe(); };
    WireSound();
    machine = &environment.MakeMachine();
    // Until the .sav and the dumps are written.
    if (o.stopOnSignals) signalStop.emplace(machine);
    input.emplace(o, *machine);
    environment.Host().onPoll = [this](HeadlessHost& host) { input->Poll(host); };
}

// Without --dump-audio the host has no sound device, and the run no stream.
void HeadlessRun::WireSound() {
    if (o.dumpAudio.empty()) return;
    sound = std::make_unique<SoundDump>(o.dumpAudio, o.audioLimit, [this] { BrokenPipe(); });
    environment.Host().SetSoundOutput(
        [this](const uint16_t* samples, size_t count) { sound->Take(samples, count); });
}

bool HeadlessRun::Load() {
    if (!machine->Build(o.image.c_str())) return false;
    // The stream's rate is the one the run took from its settings. A file
    // that cannot be made is reported with the other dumps (and a broken
    // pipe stops the run at the first block).
    if (sound) sound->wav.Open(machine->o_cpu->samplingRate);
    if (o.battery) machine->o_rom->hasSram = 1;
    if (o.entry >= 0) {
        Cpu2A03::regPc = static_cast<uint16_t>(o.entry);
        Cpu2A03::regP = 0x24;
    }
    if (!o.traceFile.empty()) Cpu2A03::SetTracing(1);
    return true;
}

void HeadlessRun::RunFrames() {
    auto start = std::chrono::steady_clock::now();
    if (o.frames > 0) machine->RunFrames();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.frames = environment.Host().framesPresented;
    // The frame loop hands the sound on five frames at a time: the last
    // frames' samples are still in the buffer.
    if (sound) {
        const std::vector<uint16_t> held = machine->o_cpu->TakeHeldSamples();
        if (!held.empty()) environment.Host().Output()(held.data(), held.size());
        result.audioRate = machine->o_cpu->samplingRate;
    }
}

void HeadlessRun::Collect() {
    result.ram.assign(machine->o_ram->data, machine->o_ram->data + 2048);
    result.sram.assign(machine->o_sram->data, machine->o_sram->data + 8192);
    TakePicture();
    ReadStatus(&result);
    result.ramWriteDropped = machine->o_mapper->ramWriteDropped;
}

// The shown part of the last frame, or the filter's whole target.
void HeadlessRun::TakePicture() {
    const Graphics& graphics = *machine->o_graphics;
    if (o.filter && graphics.filterTarget && graphics.filterTarget->depth == 16) {
        result.frameRgb = BitmapToRgb(*graphics.filterTarget);
        result.frameWidth = graphics.filterTarget->width;
        result.frameHeight = graphics.filterTarget->height;
    } else {
        result.frameRgb = FrameToRgb(*graphics.frame, environment.Host());
    }
    result.frameCrc =
        static_cast<uint32_t>(crc32(0, result.frameRgb.data(), static_cast<uInt>(result.frameRgb.size())));
}

// The .sav first: a dump that takes long (a pipe read slowly) or never
// ends cannot keep it from the disk.
void HeadlessRun::WriteFiles() {
    machine->Shutdown();
    if (machine->sramFileFailure.Failed())
        result.unwritten.push_back({Absolute(machine->sramFileName), FailureReason(machine->sramFileFailure)});
    if (result.loaded) WriteDumps();
}

// The dumps are copies in the result.
void HeadlessRun::WriteDumps() {
    if (!o.dumpRam.empty()) Dumped(o.dumpRam, WriteInPlace(o.dumpRam, result.ram.data(), result.ram.size()));
    if (!o.dumpSram.empty()) Dumped(o.dumpSram, WriteInPlace(o.dumpSram, result.sram.data(), result.sram.size()));
    if (!o.dumpFrame.empty()) {
        std::string reason;
        if (!WritePng(o.dumpFrame, result.frameWidth, result.frameHeight, result.frameRgb, &reason))
            Dumped(o.dumpFrame, reason);
    }
    if (sound) {
        result.audioSamples = sound->wav.SampleCount();
        result.audioFull = sound->wav.IsFull();
        if (!sound->wav.Finish()) Dumped(o.dumpAudio, FailureReason(sound->wav.Failure()));
    }
}

void HeadlessRun::Dumped(const std::string& path, const std::string& reason) {
    if (reason.empty()) return;
    result.unwritten.push_back({path, reason});
    if (IsBrokenPipe(reason)) BrokenPipe();
}

// The trace is closed last, while a reader that has gone is still a failed
// write; then the caller's signal handlers come back.
void HeadlessRun::Finish() {
    log->Finish();
    if (logFile != stderr && log->error) result.unwritten.push_back({logName, SystemReason(log->error)});
    signalStop.reset();
    result.stopSignal = o.stopOnSignals ? static_cast<int>(g_stopSignal) : 0;
    log->onBrokenPipe = nullptr;
}

void HeadlessRun::BrokenPipe() {
    result.brokenPipe = true;
    if (machine) machine->Stop();
}

}  // namespace

bool RunHeadless(const HeadlessOptions& options, HeadlessResult* result) {
    *result = HeadlessResult();
    HeadlessRun run(WithAbsolutePaths(options), result);
    return run.Run();
}
