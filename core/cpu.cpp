#include "core/cpu.h"

#include <string>

#include "apu/apu.h"
#include "cartridge/mapper.h"
#include "cartridge/rom_image.h"
#include "core/bus.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/settings.h"
#include "core/state_stream.h"
#include "host/graphics.h"
#include "host/host.h"

std::atomic<int16_t> g_frameTick{0};

Cpu::Cpu() {
    Machine& m = *g_machine;
    m.logSink.Print("ss", "CPU", ": Installing...");
    uint32_t size = static_cast<uint32_t>(m.o_rom->prgPages) * 16384;
    prg.Allocate(size);
    m.o_rom->Read(prg.data, 16, size);
    // Until the board maps its banks the windows show the first 32 KB.
    for (int k = 0; k < 8; ++k) SetWindow(k, static_cast<uint32_t>(k));
    if (m.o_bus) m.o_bus->AttachProgramWindows(prgWindows);
    // What the settings have to say comes after the install line.
    std::string warnings;
    ApplySettings(&warnings);
    m.logSink.Print("ss", " OK.\r\n", warnings);
}

Cpu::~Cpu() {
    Machine& m = *g_machine;
    m.logSink.Print("ss", "CPU", ": Uninstalling...");
    delete stream;
    stream = nullptr;
    streamCreated = 0;
    m.logSink.Print("s", " OK.\r\n");
}

void Cpu::SetWindow(int window, uint32_t page) {
    prgPages[window] = static_cast<uint16_t>(page);
    prgWindows[window] = prg.data + ((static_cast<uint32_t>(static_cast<uint16_t>(page)) * 4096) & prg.mask);
}

void Cpu::Reset() {
    Machine& m = *g_machine;
    frameTime = 0;
    oddFrame = 0;
    m.o_mapper->Reset();
    Cpu2A03::Reset();
    // A buffer without storage takes no steps: the run ends before its
    // next frame.
    m.apu.SetOutput(m.sampleBuffer.HasStorage() ? &m.sampleBuffer : nullptr);
    m.apu.irqNotifier = OnApuIrqChanged;
    m.apu.irqNotifierData = nullptr;
    m.apu.dmc.reader = ReadDmcByte;
    m.apu.dmc.readerData = nullptr;
    m.apu.Reset(pal != 0, 0);
    m.sampleBuffer.Clear();
}

void Cpu::LoadSettings() {
    std::string warnings;
    ApplySettings(&warnings);
    if (!warnings.empty()) g_machine->logSink.Print("s", warnings);
}

void Cpu::ApplySettings(std::string* warnings) {
    Machine& m = *g_machine;
    reloadSettings = 0;
    SettingsAccess settings;
    apuIrqEnabled = settings.Read(keys::kApuIrqs) ? 0 : 1;
    pal = settings.Read(keys::kMode) ? 1 : 0;
    // A run switched to the other region goes on with its sound unit; the
    // unit itself ignores its own region.
    m.apu.SetRegion(pal != 0);
    long rate = settings.Read(keys::kSamplingRate);
    switch (rate) {
    case 0: samplingRate = 22050; break;
    case 1: samplingRate = 44100; break;
    case 2: samplingRate = 88200; break;
    default:
        // A rate no sound device takes, or one that would make the chunk
        // size meaningless, falls back to the usual rate.
        samplingRate = (rate >= kLowestRate && rate <= kHighestRate) ? static_cast<int32_t>(rate) : 44100;
        break;
    }
    long bits = settings.Read(keys::kBitsPerSample);
    bitsPerSample = bits == 0 ? 16 : static_cast<int32_t>(bits);
    if (bits != 0 && bits != 16)
        *warnings += "CPU: WARNING: BitsPerSample " + std::to_string(bits) +
                     " is not supported; the sound stream plays 16-bit samples.\r\n";
    Cpu2A03::SetLabelHolder(settings.Read(keys::kLabelHolder) ? 1 : 0);
    soundEnabled = 1;
    m.sampleBuffer.SetClockRate(pal ? PalClockRate : NtscClockRate);
    if (!m.sampleBuffer.SetSampleRate(samplingRate, 0)) {
        m.apu.SetOutput(nullptr);
        *warnings += "CPU: WARNING: No memory for the sample buffer; the run ends.\r\n";
    }
    framesPerSecond = pal ? 50 : 60;
    lastScanline = pal ? 311 : 261;
    if (stream) {
        stream->VoiceStop();
        delete stream;
        stream = nullptr;
        streamCreated = 0;
    }
    // A host without a sound device has no sound by design; only a device
    // that gives no stream is worth a warning.
    if (soundEnabled && g_host && g_host->sound) {
        stream = g_host->sound->CreateStream(ChunkSamples(), bitsPerSample, false, samplingRate, 255, 127);
        if (stream) {
            streamCreated = 1;
            stream->VoiceStart();
        } else {
            *warnings += "CPU: WARNING: No sound stream could be made; the run is silent and paced by the frame timer.\r\n";
        }
    }
}

namespace {

// The run target clamped to the sound unit's next interrupt while I is
// clear. In 64 bits: a far interrupt time never wraps into a past one, and
// Apu::NoIrq lies beyond every target. The time is never negative.
int32_t ClampToApuIrq(int32_t target) {
    if (!Cpu2A03::InterruptsMasked()) {
        const int64_t at = static_cast<int64_t>(g_machine->apu.earliestIrqTime) * 48;
        if (at < target) target = static_cast<int32_t>(at);
    }
    return target;
}

}  // namespace

void Cpu::RunDots(int dots) {
    frameTime += dots * SubcyclesPerDot();
    RunToSchedule();
}

void Cpu::RunToSchedule() {
    while (Cpu2A03::cycleCount < frameTime) {
        Cpu2A03::SetCycleTarget(ClampToApuIrq(frameTime));
        if (Cpu2A03::cycleTarget <= Cpu2A03::cycleCount) {
            if (apuIrqEnabled) Cpu2A03::RequestIrq();
            Cpu2A03::SetCycleTarget(frameTime);
        }
        Cpu2A03::Execute();
    }
}

void Cpu::OnApuIrqChanged(void*) { Cpu2A03::SetCycleTarget(ClampToApuIrq(Cpu2A03::cycleTarget)); }

// The sample fetch stalls the processor before the byte is read.
int Cpu::ReadDmcByte(void*, int address) {
    Cpu& cpu = *g_machine->o_cpu;
    Cpu2A03::AddCycles(cpu.pal ? 180 : 192);
    return cpu.prgWindows[(address >> 12) & 7][address & 0xFFF];
}

void Cpu::OnFrameTimer() { g_frameTick = 1; }

void Cpu::EndFrame(int32_t frameLength) {
    // The sound unit ends its frame at the time actually reached.
    const int32_t cycles = Cpu2A03::cycleCount / 48;
    g_machine->apu.EndFrame(cycles);
    SampleBuffer& buffer = g_machine->sampleBuffer;
    buffer.offset += static_cast<uint32_t>(cycles) * buffer.factor;
    Cpu2A03::SetCycles(Cpu2A03::cycleCount - frameLength);
    frameTime -= frameLength;
    Cpu2A03::stopped = 0;
}

void Cpu::FinishFrame() {
    Machine& m = *g_machine;
    Graphics& graphics = *m.o_graphics;
    FrameTimer& timer = *g_host->timer;
    bool delivered = false;
    if (m.sampleBuffer.FinishedSamples() >= ChunkSamples()) {
        DeliverSamples();
        delivered = true;
    }
    if (stream && soundEnabled && stream->GetBuffer()) delivered = true;
    if (!graphics.vsyncEnabled && soundEnabled) {
        if (!g_frameTick) {
            // Bounded: half a second, or until the run is stopped.
            for (int waited = 0; waited < 50 && m.running; ++waited) {
                if (stream && stream->GetBuffer()) break;
                timer.Rest(10);
                if (g_frameTick) break;
            }
        }
        g_frameTick = 0;
    }
    if (!delivered && graphics.vsyncEnabled) g_host->video->VSync();
    graphics.PresentFrame();
}

// One chunk of five frames to the stream, waiting for a free buffer (the
// wait ends when the run is stopped); dropped when there is no stream.
void Cpu::DeliverSamples() {
    Machine& m = *g_machine;
    SampleBuffer& buffer = m.sampleBuffer;
    const int chunk = ChunkSamples();
    void* out = nullptr;
    if (stream && soundEnabled) {
        out = stream->GetBuffer();
        while (!out && m.running) {
            g_host->timer->Rest(10);
            out = stream->GetBuffer();
        }
    }
    if (out) {
        buffer.ReadSamples(static_cast<uint16_t*>(out), chunk, false);
        stream->FreeBuffer();
    } else {
        buffer.RemoveSamples(chunk);
    }
}

std::vector<uint16_t> Cpu::TakeHeldSamples() {
    SampleBuffer& buffer = g_machine->sampleBuffer;
    std::vector<uint16_t> held(static_cast<size_t>(buffer.HasStorage() ? buffer.FinishedSamples() : 0));
    if (!held.empty())
        held.resize(static_cast<size_t>(buffer.ReadSamples(held.data(), static_cast<int>(held.size()), false)));
    return held;
}

void Cpu::MapPrg(uint16_t address, uint16_t bank, uint32_t size) {
    int w = (address >> 12) & 7;
    int count = static_cast<int>(size / 4096);
    uint32_t first = static_cast<uint32_t>(bank) * static_cast<uint32_t>(count);
    if (size == 0x8000) w = 0;
    for (int k = 0; k < count && w + k < 8; ++k) SetWindow(w + k, first + static_cast<uint32_t>(k));
}

void Cpu::SaveState(StateWriter& out) const {
    for (uint16_t page : prgPages) out.Word(page);
    out.Byte(oddFrame);
    Cpu2A03::SaveRegisters(out);
}

bool Cpu::ParseState(StateReader& in, CpuState* state, std::string* reason) const {
    // Any page number is safe: windows mask it into the program memory.
    for (uint16_t& page : state->prgPages) page = in.Word();
    state->oddFrame = in.Byte();
    if (in.Short()) return *reason = "the file ends inside the CPU section", false;
    if (state->oddFrame > 1) return *reason = "the odd-frame toggle is neither 0 nor 1", false;
    // States are taken between frames, where the count holds no more than
    // the last instruction's overshoot and a sprite DMA.
    const int32_t frame = (lastScanline + 1) * 341 * SubcyclesPerDot();
    return Cpu2A03::ParseRegisters(in, frame + 24576, &state->registers, reason);
}

void Cpu::LoadState(const CpuState& state) {
    for (int k = 0; k < 8; ++k) SetWindow(k, state.prgPages[k]);
    oddFrame = state.oddFrame;
    Cpu2A03::LoadRegisters(state.registers);
}
