#include "tools/headless_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/ending_signals.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/safe_file.h"
#include "core/settings.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/headless_host.h"
#include "tools/png_writer.h"
#include "tools/repeated_lines.h"
#include "tools/wav_writer.h"

namespace fs = std::filesystem;

namespace {

int ErrnoOrEio() { return errno ? errno : EIO; }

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
            Failed(ErrnoOrEio());
        }
    }
    void Show(bool) override {}
    // At the end of the run: what the repeats still hold back, and the
    // file closed unless it is stderr.
    void Finish() {
        if (lines && writable && !lines->Finish()) Failed(lines->Error());
        if (file != stderr && std::fclose(file) != 0 && !error) Failed(ErrnoOrEio());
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

// SIGINT, SIGTERM and SIGHUP stop the run they are installed for. The
// handler only stores: the run's stop words (lock-free atomics), the signal
// number and its time. A second request ends the process at once; a signal
// within kSameSignalRequestNs of the first is the same request.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
// Ignored while the run lives: a write to a pipe whose reader has gone
// fails with EPIPE, one past the file size limit with EFBIG, and the run
// ends as it chooses, its .sav written.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr int kIgnoredSignalCount = sizeof kIgnoredSignals / sizeof kIgnoredSignals[0];
std::atomic<Machine*> g_signalledRun{nullptr};
volatile std::sig_atomic_t g_stopSignal = 0;
std::atomic<int64_t> g_stopSignalAt{0};
volatile std::sig_atomic_t g_handled[kStopSignalCount] = {};
static_assert(std::atomic<Machine*>::is_always_lock_free, "the handler reads the run without a lock");
static_assert(std::atomic<int64_t>::is_always_lock_free, "the handler keeps the time without a lock");

void StopAtSignal(int signal) {
    const int64_t now = MonotonicNs();
    if (!g_stopSignal) {
        g_stopSignal = signal;
        g_stopSignalAt = now;
        if (Machine* machine = g_signalledRun.load()) machine->Stop();
        return;
    }
    if (now - g_stopSignalAt.load() < kSameSignalRequestNs) return;
    RaiseByDefault(signal);
}

class SignalStop {
public:
    explicit SignalStop(Machine* machine) {
        g_stopSignal = 0;
        g_signalledRun = machine;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = StopAtSignal;
        // The other signals wait until the handler is done.
        sigemptyset(&action.sa_mask);
        for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
        action.sa_flags = SA_RESTART;  // a write under way goes on
        for (int i = 0; i < kStopSignalCount; ++i) {
            sigaction(kStopSignals[i], nullptr, &previous[i]);
            // A signal that the caller ignores (SIGINT in a background job
            // of a script, SIGHUP under nohup) stays ignored.
            if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_IGN) continue;
            g_handled[i] = 1;
            sigaction(kStopSignals[i], &action, nullptr);
        }
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int i = 0; i < kIgnoredSignalCount; ++i) sigaction(kIgnoredSignals[i], &ignore, &ignored[i]);
    }
    ~SignalStop() {
        // Held while the caller's dispositions come back; a signal that
        // came by then goes to them.
        sigset_t held, old;
        sigemptyset(&held);
        for (int s : kStopSignals) sigaddset(&held, s);
        for (int s : kIgnoredSignals) sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &old);
        for (int i = 0; i < kStopSignalCount; ++i) {
            if (g_handled[i]) sigaction(kStopSignals[i], &previous[i], nullptr);
            g_handled[i] = 0;
        }
        for (int i = 0; i < kIgnoredSignalCount; ++i) sigaction(kIgnoredSignals[i], &ignored[i], nullptr);
        g_signalledRun = nullptr;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

private:
    struct sigaction previous[kStopSignalCount];
    struct sigaction ignored[kIgnoredSignalCount];
};

}  // namespace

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

bool IsBrokenPipe(const std::string& reason) { return reason == SystemReason(EPIPE); }

namespace {

// A reason for a write that failed, or that only its folder's sync did.
std::string FailureReason(const WriteFailure& failure) {
    const std::string reason = failure.Failed() ? failure.reason : SystemReason(EIO);
    return failure.placed ? "its folder could not be synced after it was written (" + reason + ")" : reason;
}

}  // namespace

bool RunHeadless(const HeadlessOptions& options, HeadlessResult* result) {
    HeadlessOptions o = options;
    o.palette = FindPalette(o.palette);
    o.image = Absolute(o.image);
    o.traceFile = Absolute(o.traceFile);
    o.logFile = Absolute(o.logFile);
    o.dumpRam = Absolute(o.dumpRam);
    o.dumpSram = Absolute(o.dumpSram);
    o.dumpFrame = Absolute(o.dumpFrame);
    o.dumpAudio = Absolute(o.dumpAudio);
    o.dir = Absolute(o.dir);

    *result = HeadlessResult();
    // The log's file first: one that cannot be made is refused before
    // anything runs, never replaced by stderr. A pipe that nobody reads is
    // refused at once.
    FILE* logFile = stderr;
    const std::string& logName = o.traceFile.empty() ? o.logFile : o.traceFile;
    if (!logName.empty()) {
        std::string why;
        const int fd = OpenInPlace(logName, &why);
        logFile = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!logFile) {
            if (fd >= 0) {
                why = SystemReason(ErrnoOrEio());
                ::close(fd);
            }
            result->error = "cannot create " + logName + ": " + why;
            result->refused = true;
            return false;
        }
    }

    std::error_code ec;
    fs::path oldDir = fs::current_path(ec);
    const char* workDir = nullptr;  // the private directory, removed at the end
    char pattern[] = "/tmp/zelmo-headless-XXXXXX";
    if (o.dir.empty()) {
        workDir = mkdtemp(pattern);
        if (workDir) fs::current_path(workDir, ec);
    } else {
        // The reason is the first step's that failed: the folder's making,
        // else the change into it.
        std::error_code failed;
        fs::create_directories(o.dir, failed);
        if (!failed) fs::current_path(o.dir, failed);
        if (failed) {
            result->error = "cannot work in " + o.dir + ": " + SystemReason(failed.value());
            if (logFile != stderr) std::fclose(logFile);
            return false;
        }
    }

    // The run reads its options and the readers' defaults, never a file.
    MemorySettingsStore store;
    SettingsStore* oldSettings = g_settings;
    g_settings = &store;
    {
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

    FileLog log(logFile, logFile == stderr);
    LogWindow* oldLog = g_logWindow;
    g_logWindow = &log;

    Machine* machine = nullptr;
    // A write that meets a pipe whose reader has gone ends the run as a stop
    // does.
    auto brokenPipe = [&] {
        result->brokenPipe = true;
        if (machine) machine->Stop();
    };
    log.onBrokenPipe = brokenPipe;

    HeadlessHost host;
    // The stream's blocks go to the file as they come, its unsigned samples
    // (0x8000 being silence) as signed ones.
    std::unique_ptr<WavStream> wav;
    std::vector<int16_t> block;
    bool wavFailed = false;
    if (!o.dumpAudio.empty()) {
        wav = std::make_unique<WavStream>(o.dumpAudio, o.audioLimit);
        host.SetSoundOutput([&](const uint16_t* samples, size_t count) {
            block.resize(count);
            for (size_t i = 0; i < count; ++i) block[i] = static_cast<int16_t>(samples[i] ^ 0x8000);
            const bool wasFull = wav->IsFull();
            const WavStream::Outcome outcome = wav->Write(block.data(), count);
            if (outcome == WavStream::Outcome::Full && !wasFull)
                std::fprintf(stderr,
                             "zelmo-headless: %s is full at %llu samples, as many as a WAV file can describe; "
                             "the run goes on without its sound\n",
                             o.dumpAudio.c_str(), static_cast<unsigned long long>(wav->SampleCount()));
            if (outcome == WavStream::Outcome::Failed && !wavFailed) {
                wavFailed = true;
                if (IsBrokenPipe(wav->Failure().reason)) brokenPipe();
            }
        });
    }
    host.Install();
    machine = new Machine;
    g_machine = machine;
    // Until the .sav and the dumps are written.
    std::optional<SignalStop> signalStop;
    if (o.stopOnSignals) signalStop.emplace(machine);

    // Scripted keys, frame limit and the $6000 status protocol, seen at
    // the poll after each frame.
    const int resetDelay = o.pal ? 5 : 6;  // about 100 ms
    int resetAt = -1;
    bool resetArmed = true;
    // A hotkey is down at the first poll once its frame has been presented
    // and up again at the next poll.
    std::vector<bool> keyDone(o.keys.size(), false);
    host.onPoll = [&](HeadlessHost& h) {
        int f = h.framesPresented;
        uint8_t buttons = 0;
        for (const auto& in : o.input)
            if (in.first <= f) buttons = in.second;
        h.keys[static_cast<int>(HostKey::S)] = buttons & 0x01;
        h.keys[static_cast<int>(HostKey::A)] = buttons & 0x02;
        h.keys[static_cast<int>(HostKey::Space)] = buttons & 0x04;
        h.keys[static_cast<int>(HostKey::Enter)] = buttons & 0x08;
        h.keys[static_cast<int>(HostKey::Up)] = buttons & 0x10;
        h.keys[static_cast<int>(HostKey::Down)] = buttons & 0x20;
        h.keys[static_cast<int>(HostKey::Left)] = buttons & 0x40;
        h.keys[static_cast<int>(HostKey::Right)] = buttons & 0x80;
        for (HostKey k : {HostKey::F5, HostKey::F6, HostKey::F7, HostKey::F8, HostKey::F10})
            h.keys[static_cast<int>(k)] = false;
        for (size_t i = 0; i < o.keys.size(); ++i) {
            if (keyDone[i] || o.keys[i].first > f) continue;
            h.keys[static_cast<int>(o.keys[i].second)] = true;
            keyDone[i] = true;
        }
        bool done = f >= o.frames;
        if (o.untilStatus && machine->o_sram) {
            const uint8_t* s = machine->o_sram->data;
            if (s[1] == 0xDE && s[2] == 0xB0 && s[3] == 0x61) {
                if (s[0] < 0x80) done = true;
                if (s[0] == 0x81 && resetArmed) {
                    resetAt = f + resetDelay;
                    resetArmed = false;
                }
                if (s[0] != 0x81) resetArmed = true;
            }
            if (resetAt >= 0 && f >= resetAt) {
                h.keys[static_cast<int>(HostKey::F10)] = true;
                resetAt = -1;
            }
        }
        h.keys[static_cast<int>(HostKey::Escape)] = done;
    };

    result->loaded = machine->Build(o.image.c_str());
    // The stream's rate is the one the run took from its settings. A file
    // that cannot be made is reported with the other dumps (and a broken
    // pipe stops the run at the first block).
    if (result->loaded && wav) wav->Open(machine->o_cpu->samplingRate);
    if (result->loaded) {
        if (o.battery) machine->o_rom->hasSram = 1;
        if (o.entry >= 0) {
            Cpu2A03::regPc = static_cast<uint16_t>(o.entry);
            Cpu2A03::regP = 0x24;
        }
        if (!o.traceFile.empty()) Cpu2A03::SetTracing(1);
        auto start = std::chrono::steady_clock::now();
        if (o.frames > 0) machine->RunFrames();
        result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result->frames = host.framesPresented;
        // The frame loop hands the sound on five frames at a time: the last
        // frames' samples are still in the buffer.
        if (wav) {
            const std::vector<uint16_t> held = machine->o_cpu->TakeHeldSamples();
            if (!held.empty()) host.Output()(held.data(), held.size());
            result->audioRate = machine->o_cpu->samplingRate;
        }

        result->ram.assign(machine->o_ram->data, machine->o_ram->data + 2048);
        result->sram.assign(machine->o_sram->data, machine->o_sram->data + 8192);
        const Graphics& graphics = *machine->o_graphics;
        if (o.filter && graphics.filterTarget && graphics.filterTarget->depth == 16) {
            result->frameRgb = BitmapToRgb(*graphics.filterTarget);
            result->frameWidth = graphics.filterTarget->width;
            result->frameHeight = graphics.filterTarget->height;
        } else {
            result->frameRgb = FrameToRgb(*graphics.frame, host);
        }
        result->frameCrc = static_cast<uint32_t>(
            crc32(0, result->frameRgb.data(), static_cast<uInt>(result->frameRgb.size())));
        const std::vector<uint8_t>& s = result->sram;
        if (s[1] == 0xDE && s[2] == 0xB0 && s[3] == 0x61) {
            result->hasStatus = true;
            result->status = s[0];
            for (size_t i = 4; i < s.size() && s[i]; ++i) result->statusText += static_cast<char>(s[i]);
        }
        result->ramWriteDropped = machine->o_mapper->ramWriteDropped;
    }
    // The .sav first: a dump that takes long (a pipe read slowly) or never
    // ends cannot keep it from the disk.
    machine->Shutdown();
    if (machine->sramFileFailure.Failed())
        result->unwritten.push_back({Absolute(machine->sramFileName), FailureReason(machine->sramFileFailure)});
    if (result->loaded) {
        // The dumps are copies in the result.
        auto dumped = [&](const std::string& path, const std::string& reason) {
            if (reason.empty()) return;
            result->unwritten.push_back({path, reason});
            if (IsBrokenPipe(reason)) brokenPipe();
        };
        if (!o.dumpRam.empty()) dumped(o.dumpRam, WriteInPlace(o.dumpRam, result->ram.data(), result->ram.size()));
        if (!o.dumpSram.empty()) dumped(o.dumpSram, WriteInPlace(o.dumpSram, result->sram.data(), result->sram.size()));
        if (!o.dumpFrame.empty()) {
            std::string reason;
            if (!WritePng(o.dumpFrame, result->frameWidth, result->frameHeight, result->frameRgb, &reason))
                dumped(o.dumpFrame, reason);
        }
        if (wav) {
            result->audioSamples = wav->SampleCount();
            result->audioFull = wav->IsFull();
            if (!wav->Finish()) dumped(o.dumpAudio, FailureReason(wav->Failure()));
        }
    }
    // The trace too is closed while a reader that has gone is a failed write.
    log.Finish();
    if (logFile != stderr && log.error) result->unwritten.push_back({logName, SystemReason(log.error)});
    signalStop.reset();
    result->stopSignal = o.stopOnSignals ? static_cast<int>(g_stopSignal) : 0;
    log.onBrokenPipe = nullptr;
    g_machine = nullptr;
    delete machine;

    g_logWindow = oldLog;
    g_settings = oldSettings;
    // In-process callers go on resolving relative paths from where they were.
    if (!oldDir.empty()) fs::current_path(oldDir, ec);
    if (workDir) fs::remove_all(workDir, ec);
    return result->loaded;
}

