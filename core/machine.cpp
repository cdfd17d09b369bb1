#include "core/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/label_logger.h"
#include "core/memory_block.h"
#include "core/state_slot.h"
#include "core/state_stream.h"
#include "host/graphics.h"
#include "host/host.h"
#include "host/input.h"
#include "platform/plain_file.h"
#include "platform/replacing_file.h"
#include "ppu/ppu.h"

Machine* g_machine = nullptr;
UserNotifier* g_notifier = nullptr;

Machine::~Machine() { Shutdown(); }

void Machine::PowerOn(const char* path) {
    if (Build(path)) RunFrames();
}

bool Machine::Build(const char* path) {
    Shutdown();
    logSink.AttachWindow(g_logWindow);

    o_rom = new RomImage(path, logSink);
    loadError = o_rom->Open();
    if (loadError) {
        delete o_rom;
        o_rom = nullptr;
        logSink.Close();
        return false;
    }

    o_ram = new MemoryBlock(2048);
    o_sram = new MemoryBlock(8192);
    o_slot = new StateSlot;
    o_bus = new MultiHardwareController;
    o_graphics = new Graphics;
    o_input = new Input;
    o_cpu = new Cpu;
    o_ppu = new Ppu;
    o_labels = new LabelLogger;

    o_mapper = Mapper::Create(o_rom->mapperNumber);
    if (!o_mapper) {
        static const char kCaption[] = "WARNING: Unsupported o_mapper!";
        static const char kText[] =
            "\r\nZelmo will now attempt to run the selected cartridge under the default memory mapping scheme.";
        if (g_notifier) {
            g_notifier->Warning(kCaption, kText);
            // Closing the box hands the focus back to the main window, to
            // which the box belongs, and raises that over the game.
            g_host->video->BringToFront();
        } else {
            logSink.Print("ssss", kCaption, " ", kText, "\r\n");
        }
        o_mapper = new Mapper;
    }

    paused = 0;
    // Set first, then look: a Stop (which records its request before it
    // clears the word) made at any moment is either seen here or clears
    // the word after this store.
    running = 1;
    if (stopRequested) running = 0;
    g_host->video->HideMouse();
    g_host->input->ClearKeyBuffer();
    LoadSramFileAtPowerOn();
    o_slot->Reset();
    o_cpu->Reset();
    ready = true;
    return true;
}

// A .sav that is there but could not be read (no permission, a read
// error) holds what this run never had: the end of the run must not write
// over it, whatever is loaded later. A missing one, or one that is no plain
// file, is read and written as if absent.
void Machine::LoadSramFileAtPowerOn() {
    const std::string name = o_slot->SramFileName("sav");
    const int error = o_sram->LoadFile(name.c_str(), 0, 0, 8192);
    const bool absent = error == ENOENT || error == kNotRegularFile || error == EISDIR;
    sramFileUnread = absent ? 0 : error;
    if (sramFileUnread)
        logSink.Print("sssss", "Cartridge RAM: WARNING: Could not read ", name, ": ", FileReason(error),
                      "; it is kept as it is.\r\n");
}

void Machine::RunFrames() {
    if (o_ppu->accuracy)
        o_cpu->RunFramesAccurate();
    else
        o_cpu->RunFramesFast();
}

void Machine::Shutdown() {
    ShowLogAfterTracing(true);
    running = 0;
    ready = false;
    if (loadError) return;
    loadError = 1;
    sramFileName.clear();
    sramFileFailure = WriteFailure();
    if (o_rom->hasSram || o_mapper->sramFile != Mapper::kSramFileWithBattery) {
        sramFileName = o_slot->SramFileName("sav");
        if (sramFileUnread) {
            // The log said so at the load.
            sramFileFailure.reason =
                "it could not be read when the run began (" + FileReason(sramFileUnread) + "), so it is kept as it is";
            sramFileFailure.kept = true;
        } else if (!ReplaceFile(sramFileName, o_sram->data, 8192, &sramFileFailure)) {
            logSink.Print("sss", "Cartridge RAM: WARNING: ", sramFileFailure.Describe(sramFileName), "\r\n");
        }
    }
    delete o_cpu; o_cpu = nullptr;
    delete o_bus; o_bus = nullptr;
    delete o_graphics; o_graphics = nullptr;
    delete o_input; o_input = nullptr;
    delete o_mapper; o_mapper = nullptr;
    delete o_ppu; o_ppu = nullptr;
    delete o_rom; o_rom = nullptr;
    delete o_ram; o_ram = nullptr;
    delete o_sram; o_sram = nullptr;
    delete o_slot; o_slot = nullptr;
    delete o_labels; o_labels = nullptr;
    logSink.Close();
}

// A cleared run word means the run is ending: there is nothing to resume.
void Machine::Start() {}

void Machine::Reset() { Queue(kResetRequest, nullptr); }

// One atomic step: a menu command and the hotkey may toggle at once.
void Machine::TogglePause() { paused.fetch_xor(1); }

// Two lock-free stores and nothing else, so that a signal handler may stop
// a run (zelmo-headless does).
static_assert(std::atomic<int16_t>::is_always_lock_free, "Stop must not take a lock");
void Machine::Stop() {
    stopRequested = 1;
    running = 0;
}

void Machine::SaveState() { Queue(kSaveRequest, nullptr); }

void Machine::LoadState() { Queue(kLoadRequest, nullptr); }

FILE* (*Machine::openTextStream)(char** text, size_t* length) = open_memstream;

bool Machine::WriteState(StateWriter& out) {
    out.Bytes(o_sram->data, 8192);
    out.Bytes(o_ram->data, 2048);
    o_cpu->SaveState(out);
    o_ppu->SaveState(out, 0);
    o_mapper->SaveState(out);
    o_ppu->SaveState(out, 1);
    // The sound unit writes its text to a stream; this one fills memory. A
    // state without it would load as one whose sound is left as it was.
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = openTextStream(&text, &length);
    if (!stream) return false;
    apu.SaveState(stream);
    const bool failed = std::ferror(stream) != 0;
    const bool written = std::fclose(stream) == 0 && !failed;
    if (written) out.Bytes(text, length);
    std::free(text);
    return written;
}

namespace {
// A state file read in full before anything is applied.
struct LoadedState {
    uint8_t sram[8192];
    uint8_t ram[2048];
    CpuState cpu;
    PpuState ppu;
    ApuState apu;
};
}  // namespace

bool Machine::ReadState(const uint8_t* data, size_t size, std::string* reason) {
    StateReader in(data, size);
    auto s = std::make_unique<LoadedState>();
    in.Bytes(s->sram, sizeof s->sram);
    in.Bytes(s->ram, sizeof s->ram);
    if (in.Short()) return *reason = "the file ends inside the RAM sections", false;
    if (!o_cpu->ParseState(in, &s->cpu, reason)) return false;
    if (!o_ppu->ParseState(in, 0, &s->ppu, reason)) return false;
    if (!o_mapper->ParseState(in, reason)) return false;
    if (!o_ppu->ParseState(in, 1, &s->ppu, reason)) return false;
    // The rest of the file is the sound unit's text; an absent or empty
    // text loads nothing.
    const std::string text(reinterpret_cast<const char*>(in.Rest()), in.Remaining());
    if (!apu.ParseState(text, &s->apu, reason)) return false;

    std::memcpy(o_sram->data, s->sram, sizeof s->sram);
    std::memcpy(o_ram->data, s->ram, sizeof s->ram);
    o_cpu->LoadState(s->cpu);
    o_mapper->LoadState();
    // After the board: the nametables follow its loaded selectors.
    o_ppu->LoadState(s->ppu);
    // Last, so that the interrupt times it recomputes reach the loaded
    // processor.
    apu.ApplyState(s->apu);
    return true;
}

void Machine::SelectSlot(int slot) {
    if (!ready) return;
    o_slot->slot = slot & 7;
}

void Machine::LoadSramFile(const char* path) { Queue(kSramRequest, path); }

void Machine::DumpHeader(const char* path) { Queue(kHeaderRequest, path); }

void Machine::ReloadSettings() { Queue(kReloadRequest, nullptr); }

void Machine::EnableTracer() {
    std::lock_guard<std::mutex> hold(tracerLogLock);
    const uint16_t on = Cpu2A03::ToggleTracing();
    if (g_logWindow) g_logWindow->Show(!on);
    logHiddenByTracer = on != 0;
}

void Machine::ShowLogAfterTracing(bool runEnds) {
    if (!logHiddenByTracer) return;
    // Under the lock, so that a show never overtakes a hide that the
    // command has just queued for tracing turned on again.
    std::lock_guard<std::mutex> hold(tracerLogLock);
    if (!logHiddenByTracer || (!runEnds && Cpu2A03::IsTracing())) return;
    logHiddenByTracer = false;
    if (g_logWindow) g_logWindow->Show(true);
}

void Machine::EnableLabelLogger() { Cpu2A03::ToggleLabelHolder(); }

void Machine::Queue(Request request, const char* path) {
    if (!ready) return;
    if (path) {
        std::lock_guard<std::mutex> hold(requestLock);
        (request == kSramRequest ? sramPath : headerPath) = path;
    }
    requests.fetch_or(request);
}

void Machine::ServeRequests() {
    ShowLogAfterTracing(false);
    uint32_t pending = requests.exchange(0);
    if (!pending || !ready) return;
    if (pending & kReloadRequest) {
        o_cpu->reloadSettings = 1;
        o_graphics->reloadRequested = 1;
    }
    std::string sram, header;
    {
        std::lock_guard<std::mutex> hold(requestLock);
        sram = sramPath;
        header = headerPath;
    }
    if (pending & kHeaderRequest) DumpHeaderNow(header);
    if (pending & kSramRequest) {
        if (const int error = o_sram->LoadFile(sram.c_str(), 0, 0, 8192))
            logSink.Print("sssss", "Cartridge RAM: WARNING: Could not read ", sram, ": ", FileReason(error),
                          "; nothing was loaded.\r\n");
        Reset();  // through the virtual slot; its request is served just below
        pending |= requests.fetch_and(~static_cast<uint32_t>(kResetRequest)) & kResetRequest;
    }
    if (pending & kResetRequest) ResetNow();
    if (pending & kSaveRequest) o_slot->Save();
    if (pending & kLoadRequest) o_slot->Load();
}

void Machine::ResetNow() { o_cpu->Reset(); }

void Machine::DumpHeaderNow(const std::string& path) {
    uint8_t bytes[16];
    if (o_rom->isZip) {
        for (int i = 0; i < 16; ++i) bytes[i] = o_rom->header[i];
    } else {
        for (int i = 0; i < 16; ++i) bytes[i] = 0;
        o_rom->Read(bytes, 0, 16);
    }
    WriteFailure failure;
    if (!ReplaceFile(path, bytes, sizeof bytes, &failure))
        logSink.Print("sss", "Header dump: WARNING: ", failure.Describe(path), "\r\n");
}
