/*
 * Implements the base board, which other boards build on. At construction it derives bank masks
 * from the installed ROM's page counts, so the ROM must be in place first. Reset maps the first
 * and last 16K PRG pages and the first 8K of CHR. Writes only reach $6000-$7FFF cartridge RAM, and
 * most of the remaining hooks do nothing or return zero or the current bank.
 */
#include "cartridge/mapper.h"

#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/label_logger.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "ppu/ppu.h"

Mapper::Mapper(SramFileRule sramFileRule) : sramFile(sramFileRule) {
    LogSink& log = g_machine->logSink;
    log.Print("ss", "Mapper", ": Installing...");
    const RomImage& rom = *g_machine->o_rom;
    // The masks assume power-of-two page counts: two CHR pages give a 1K mask of 15, and zero
    // pages wrap to 0xFFFF.
    chr1kMask = static_cast<uint16_t>(rom.chrPages * 8 - 1);
    chr2kMask = static_cast<uint16_t>(rom.chrPages * 4 - 1);
    chr4kMask = static_cast<uint16_t>(rom.chrPages * 2 - 1);
    chr8kMask = static_cast<uint16_t>(rom.chrPages - 1);
    prg8kMask = static_cast<uint16_t>(rom.prgPages * 2 - 1);
    prg16kMask = static_cast<uint16_t>(rom.prgPages - 1);
    // With a single PRG page, 1 / 2 - 1 is -1, so this mask becomes 0xFFFF.
    prg32kMask = static_cast<uint16_t>(rom.prgPages / 2 - 1);
    currentBank = 0;
    log.Print("s", " OK.\r\n");
}

Mapper::~Mapper() { LogStep("Mapper", "Uninstalling"); }

void Mapper::LogStep(const char* name, const char* step) {
    g_machine->logSink.Print("sssss", name, ": ", step, "...", " OK.\r\n");
}

void Mapper::MapFirstAndLastPrg() {
    Cpu& cpu = *g_machine->o_cpu;
    cpu.MapPrg(0x8000, 0, 0x4000);
    // With one PRG page, both windows show page 0.
    cpu.MapPrg(0xC000, static_cast<uint16_t>(g_machine->o_rom->prgPages - 1), 0x4000);
}

void Mapper::Reset() {
    MapFirstAndLastPrg();
    // CHR is only mapped when a PPU exists.
    if (g_machine->o_ppu) g_machine->o_ppu->MapChr(0, 0, 0x2000);
}

void Mapper::Write(uint16_t address, uint8_t value) {
    // Only $6000-$7FFF is cartridge RAM; $5000-$5FFF must not alias into it.
    if (address < 0x6000 || address >= 0x8000) return;
    // Without cartridge RAM the write is dropped and only recorded in a flag.
    if (g_machine->o_rom->hasSram)
        (*g_machine->o_sram)[address & 0x1FFF] = value;
    else
        ramWriteDropped = true;
}

uint8_t Mapper::Read(uint16_t) { return 0; }
void Mapper::NotifyPpuAddress(uint16_t*) {}
void Mapper::ClockScanline() {}

LabelNode* Mapper::FillNode(LabelNode* node, uint8_t bank, uint16_t address, uint8_t type) {
    node->bank = bank;
    node->type = type;
    node->address = address;
    return node;
}

uint8_t Mapper::SwitchedOrLastBank(uint16_t address) const {
    // Addresses below $C000 report the switched bank; from $C000 up, the last PRG page that Reset
    // maps there.
    if (address < 0xC000) return currentBank;
    return static_cast<uint8_t>(g_machine->o_rom->prgPages - 1);
}

LabelNode* Mapper::FillLabel(LabelNode* node, uint16_t address, uint8_t type) {
    return FillNode(node, currentBank, address, type);
}

uint8_t Mapper::GetBank(uint16_t) { return 0; }
void Mapper::SaveState(StateWriter&) {}
bool Mapper::ParseState(StateReader&, std::string*) { return true; }
void Mapper::LoadState() {}

void Mapper::RestoreNametables() {
    Ppu& ppu = *g_machine->o_ppu;
    // Setting the PPU's current mirroring again rebuilds its nametable mapping.
    ppu.SetMirroring(ppu.mirroring);
}
