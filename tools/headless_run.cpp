#include "tools/headless_run.h"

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
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/settings.h"
#include "host/color_table.h"
#include "host/graphics.h"
#include "host/headless_host.h"
#include "platform/ending_signals.h"
#include "platform/plain_file.h"
#include "platform/replacing_file.h"
#include "platform/system_reason.h"
#include "tools/in_place_file.h"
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

bool ParseInt(const char* text, int base, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, base);
    if (!*text || *end || v < 0 || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// SIGINT, SIGTERM and SIGHUP stop the run they are installed for. The
// handler only stores: the run's stop words (lock-free atomics), the signal
// number and the time of the request. A second request ends the process at
// once.
std::atomic<Machine*> g_signalledRun{nullptr};
volatile std::sig_atomic_t g_stopSignal = 0;
std::atomic<int64_t> g_stopSignalAt{0};
static_assert(std::atomic<Machine*>::is_always_lock_free, "the handler reads the run without a lock");

void StopAtSignal(int signal) {
    switch (ClaimEndingRequest(&g_stopSignalAt, MonotonicNs())) {
    case EndingClaim::kFirst:
        g_stopSignal = signal;
        if (Machine* machine = g_signalledRun.load()) machine->Stop();
        break;
    case EndingClaim::kSameRequest: break;
    case EndingClaim::kSecond: RaiseByDefault(signal); break;
    }
}

// The stop handlers while the run lives, and SIGPIPE and SIGXFSZ ignored:
// a write that meets a reader that has gone or the file size limit fails,
// and the run ends as it chooses, its .sav written.
class SignalStop {
public:
    explicit SignalStop(Machine* machine) {
        g_stopSignal = 0;
        g_stopSignalAt = 0;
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

bool ParseButtons(const std::string& keys, uint8_t* buttons) {
    *buttons = 0;
    if (keys == "-") return true;
    if (keys.empty()) return false;
    for (char c : keys) {
        const char* order = "ABsSUDLR";
        const char* at = std::strchr(order, c);
        if (!at || !c) return false;
        *buttons |= static_cast<uint8_t>(1 << (at - order));
    }
    return true;
}

bool ParseHotkey(const std::string& name, HostKey* key) {
    static const std::pair<const char*, HostKey> kKeys[] = {
        {"F5", HostKey::F5}, {"F6", HostKey::F6}, {"F7", HostKey::F7}, {"F8", HostKey::F8}, {"F10", HostKey::F10}};
    for (const auto& k : kKeys)
        if (name == k.first) return *key = k.second, true;
    return false;
}

namespace {

// FRAME:VALUE items separated by commas; `item` parses one value.
template <class Value, class Parse>
bool ParseFrameList(const std::string& list, const char* option, Parse item,
                    std::vector<std::pair<int, Value>>* out, std::string* error) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t colon = entry.find(':');
        int frame;
        Value value;
        if (colon == std::string::npos || !ParseInt(entry.substr(0, colon).c_str(), 10, &frame) ||
            !item(entry.substr(colon + 1), &value)) {
            *error = std::string("bad ") + option + " item \"" + entry + "\"";
            return false;
        }
        out->emplace_back(frame, value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            o->help = true;
            return true;
        } else if (a == "--frames") {
            if (!value(&v)) return false;
            if (!ParseInt(v, 10, &o->frames)) return *error = "bad --frames value", false;
        } else if (a == "--accurate") {
            o->accurate = true;
        } else if (a == "--pal") {
            o->pal = true;
        } else if (a == "--entry") {
            if (!value(&v)) return false;
            if (!ParseInt(v, 16, &o->entry) || o->entry > 0xFFFF) return *error = "bad --entry address", false;
        } else if (a == "--trace") {
            if (!value(&v)) return false;
            o->traceFile = v;
        } else if (a == "--battery") {
            o->battery = true;
        } else if (a == "--until-status") {
            o->untilStatus = true;
        } else if (a == "--input") {
            if (!value(&v)) return false;
            if (!ParseFrameList<uint8_t>(v, "--input", ParseButtons, &o->input, error)) return false;
        } else if (a == "--keys") {
            if (!value(&v)) return false;
            if (!ParseFrameList<HostKey>(v, "--keys", ParseHotkey, &o->keys, error)) return false;
        } else if (a == "--dir") {
            if (!value(&v)) return false;
            o->dir = v;
        } else if (a == "--dump-ram") {
            if (!value(&v)) return false;
            o->dumpRam = v;
        } else if (a == "--dump-sram") {
            if (!value(&v)) return false;
            o->dumpSram = v;
        } else if (a == "--depth") {
            if (!value(&v)) return false;
            if (std::strcmp(v, "8") != 0 && std::strcmp(v, "16") != 0) return *error = "--depth takes 8 or 16", false;
            o->colorDepth = std::atoi(v);
        } else if (a == "--filter") {
            if (!value(&v)) return false;
            if (!ParseInt(v, 10, &o->filter) || o->filter > 2) return *error = "--filter takes 0, 1 or 2", false;
        } else if (a == "--dump-frame") {
            if (!value(&v)) return false;
            o->dumpFrame = v;
        } else if (a == "--dump-audio") {
            if (!value(&v)) return false;
            o->dumpAudio = v;
        } else if (a == "--sample-rate") {
            if (!value(&v)) return false;
            int rate;
            if (!ParseInt(v, 10, &rate) || (rate > 2 && (rate < Cpu::kLowestRate || rate > Cpu::kHighestRate)))
                return *error = "--sample-rate takes 0, 1, 2 or a rate of " + std::to_string(Cpu::kLowestRate) +
                                " to " + std::to_string(Cpu::kHighestRate) + " Hz",
                       false;
            o->sampleRate = rate;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (o->image.empty()) {
            o->image = a;
        } else {
            *error = "only one image may be given";
            return false;
        }
    }
    if (o->image.empty()) {
        *error = "no image given";
        return false;
    }
    return true;
}

std::string HeadlessUsage() {
    return "usage: zelmo-headless IMAGE [--frames N] [--accurate] [--pal] [--entry HEX]\n"
           "       [--trace FILE] [--battery] [--until-status] [--input FRAME:KEYS[,...]]\n"
           "       [--keys FRAME:KEY[,...]] [--dir DIR] [--depth 8|16] [--filter 0|1|2]\n"
           "       [--dump-ram FILE] [--dump-sram FILE] [--dump-frame FILE.png]\n"
           "       [--dump-audio FILE.wav] [--sample-rate 0|1|2|" +
           std::to_string(Cpu::kLowestRate) + "-" + std::to_string(Cpu::kHighestRate) +
           "]\n"
           "       zelmo-headless --help\n";
}

namespace {

// Rows top..top+height-1, columns 0..width-1 of a bitmap as RGB bytes: an
// 8-bit pixel through the host's palette, else Rgb565.
std::vector<uint8_t> RegionToRgb(const HostBitmap& bitmap, int top, int width, int height,
                                 const HeadlessHost* host) {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    for (int y = top; y < top + height; ++y) {
        const uint8_t* row = bitmap.pixels + y * bitmap.pitch;
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            if (bitmap.depth == 8)
                host->PaletteColor(row[x], &r, &g, &b);
            else
                Rgb565(reinterpret_cast<const uint16_t*>(row)[x], &r, &g, &b);
            rgb.push_back(static_cast<uint8_t>(r));
            rgb.push_back(static_cast<uint8_t>(g));
            rgb.push_back(static_cast<uint8_t>(b));
        }
    }
    return rgb;
}

}  // namespace

std::vector<uint8_t> FrameToRgb(const HostBitmap& frame, const HeadlessHost& host) {
    return RegionToRgb(frame, 8, 256, 224, &host);
}

std::vector<uint8_t> BitmapToRgb(const HostBitmap& bitmap) {
    if (bitmap.depth != 16) return {};
    return RegionToRgb(bitmap, 0, bitmap.width, bitmap.height, nullptr);
}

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

std::string FormatSummary(const HeadlessResult& r) {
    char line[128];
    double fps = r.seconds > 0 ? r.frames / r.seconds : 0;
    std::snprintf(line, sizeof line, "frames=%d seconds=%.3f fps=%.1f frame_crc32=%08x", r.frames, r.seconds,
                  fps, r.frameCrc);
    std::string out = line;
    if (r.hasStatus) {
        std::snprintf(line, sizeof line, " status=$%02x text=\"", r.status);
        out += line;
        for (char c : r.statusText) {
            if (c == '\n')
                out += "\\n";
            else if (c == '"' || c == '\\')
                out += std::string("\\") + c;
            else if (static_cast<unsigned char>(c) < 0x20)
                continue;
            else
                out += c;
        }
        out += "\"";
    }
    return out;
}

namespace {

// Whether `path` leads, through its links, to descriptor `fd` of this
// process by name (/proc/PID/fd/FD, which /dev/stdout and /dev/fd/1 lead
// to). Only the links are followed; nothing is opened.
bool NameLeadsToDescriptor(std::string path, int fd) {
    const std::string process = "/proc/" + std::to_string(::getpid());
    const std::string number = std::to_string(fd);
    for (int hops = 0; hops < 40 && !path.empty(); ++hops) {
        std::string folder, name;
        SplitPath(path, &folder, &name);
        char* resolved = ::realpath(folder.c_str(), nullptr);
        if (!resolved) return false;
        const std::string real = resolved;
        std::free(resolved);
        if (name == number) {
            // The process's descriptors, or those of one of its threads.
            if (real == process + "/fd") return true;
            const std::string tasks = process + "/task/";
            if (real.compare(0, tasks.size(), tasks) == 0 && real.size() > tasks.size() + 3 &&
                real.compare(real.size() - 3, 3, "/fd") == 0 &&
                real.find('/', tasks.size()) == real.size() - 3)
                return true;
        }
        const std::string at = (real == "/" ? "" : real) + "/" + name;
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        path.assign(target, static_cast<size_t>(n));
        if (path[0] != '/') path = (real == "/" ? "" : real) + "/" + path;
    }
    return false;
}

}  // namespace

bool OutputsGoTo(const HeadlessOptions& o, int fd) {
    struct stat open;
    if (::fstat(fd, &open) != 0) return false;
    for (const std::string* path : {&o.traceFile, &o.logFile, &o.dumpRam, &o.dumpSram, &o.dumpFrame, &o.dumpAudio}) {
        if (path->empty()) continue;
        if (NameLeadsToDescriptor(*path, fd)) return true;
        struct stat st;
        if (!S_ISCHR(open.st_mode) && ::stat(path->c_str(), &st) == 0 && st.st_dev == open.st_dev &&
            st.st_ino == open.st_ino)
            return true;
    }
    return false;
}
