#include "tests/loops/doubles.h"

#include "apu/apu.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "ppu/ppu.h"

std::vector<LoopEvent> g_loopEvents;
std::vector<int> g_apuWriteTimes;

void RecordLoopEvent(const char* name) {
    Machine& m = *g_machine;
    int line = m.o_ppu ? m.o_ppu->scanline : -1;
    g_loopEvents.push_back({name, line, m.o_cpu->frameTime / m.o_cpu->SubcyclesPerDot()});
}

// The picture unit: registers are plain storage, rendering is recorded.
Ppu::Ppu() {}
Ppu::~Ppu() {}
uint8_t Ppu::ReadRegister(uint16_t address) {
    uint8_t v = registers[address & 7];
    if ((address & 7) == 2) registers[2] &= 0x7F;
    return v;
}
void Ppu::WriteRegister(uint16_t address, uint8_t value) { registers[address & 7] = value; }
void Ppu::MapChr(uint16_t, uint16_t, uint32_t) {}
void Ppu::MapChrPages(uint8_t**, uint16_t, uint16_t, uint32_t) {}
void Ppu::Deinterleave(uint8_t*, uint32_t) {}
void Ppu::SetMirroring(int code) { mirroring = static_cast<uint8_t>(code); }
void Ppu::SaveState(StateWriter&, int) const {}
bool Ppu::ParseState(StateReader&, int, PpuState*, std::string*) const { return true; }
void Ppu::LoadState(const PpuState&) {}
void Ppu::FillBackdrop(int, int) { RecordLoopEvent("backdrop"); }
void Ppu::RenderScanline() { RecordLoopEvent("render"); }
void Ppu::IncrementY() { RecordLoopEvent("incrementY"); }
void Ppu::RunScanlineAccurate() {
    // The engine's contract with its loop: the line's 341 dots, the board
    // hook 260 dots in.
    RecordLoopEvent("accurateLine");
    Cpu& cpu = *g_machine->o_cpu;
    cpu.RunDots(260);
    g_machine->o_mapper->ClockScanline();
    cpu.RunDots(81);
}

// The sound unit: its interrupt time is set by the tests. The channels and
// the sample buffer are the real ones, but nothing runs them.
Apu::Apu() : channels{&square1, &square2, &triangle, &noise, &dmc} {}
void Apu::SetOutput(SampleBuffer*) {}
void Apu::Reset(bool, int) {}
void Apu::SetRegion(bool) {}
void Apu::UpdateIrq() {}
void Apu::WriteRegister(int, int, int) {
    RecordLoopEvent("apuWrite");
    g_apuWriteTimes.push_back(Cpu2A03::cycleCount);
    earliestIrqTime = NoIrq;
}
int Apu::ReadStatus(int) { return 0; }
void Apu::RunUntil(int) { RecordLoopEvent("apuSync"); }
void Apu::EndFrame(int) { RecordLoopEvent("apuEndFrame"); }
void Apu::SaveState(FILE*) {}
bool Apu::ParseState(const std::string&, ApuState*, std::string*) const { return true; }
void Apu::ApplyState(const ApuState&) {}
