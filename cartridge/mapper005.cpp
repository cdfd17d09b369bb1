#include "cartridge/mapper005.h"

#include <cstring>

#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/state_stream.h"
#include "ppu/ppu.h"

Mapper005::Mapper005() {
    LogStep("Mapper #005", "Installing");
    lineClock = kClockAtLineEnd;
    tallSpriteBackground = bgChrPages;
}

Mapper005::~Mapper005() {
    LogStep("Mapper #005", "Uninstalling");
}

// Only the program windows and the background set; every register keeps
// its value.
void Mapper005::Reset() {
    Cpu& cpu = *g_machine->o_cpu;
    // prg16kMask is used as the bank number for both windows, so $8000 and $C000 show the same 16
    // KB bank until a $5114-$5117 write.
    cpu.MapPrg(0x8000, prg16kMask, 0x4000);
    cpu.MapPrg(0xC000, prg16kMask, 0x4000);
    for (uint8_t*& page : bgChrPages) page = nullptr;
}

uint8_t Mapper005::Read(uint16_t address) {
    // Extension RAM reads back only in modes 2 and 3; address & 0x3FF wraps the area onto the 1 KB
    // block.
    if (address >= 0x5C00) return exramMode >= 2 ? exram[address & 0x3FF] : 0;
    switch (address) {
    case 0x5204: {
        const Ppu& ppu = *g_machine->o_ppu;
        uint8_t status = irqPending ? 0x80 : 0x04;
        if ((ppu.registers[1] & 0x18) && ppu.scanline > 0 && ppu.scanline < 240) status |= 0x40;
        irqPending = 0;
        Cpu2A03::SetIrqLine(0);
        return status;
    }
    // For example, 0x10 * 0x20 = 0x200 reads 0x00 here and 0x02 at $5206.
    case 0x5205: return static_cast<uint8_t>(product);
    case 0x5206: return static_cast<uint8_t>(product >> 8);
    default: return 0;
    }
}

void Mapper005::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    LogSink& log = m.logSink;
    if (address >= 0x8000) {
        log.Print("swsbs", "Writing data at: ", address, " Data: ", value, ".\r\n");
        return;
    }
    if (address >= 0x6000) {
        if (ramWriteEnable) (*m.o_sram)[address & 0x1FFF] = value;
        return;
    }
    // Modes 0 and 1 drop extension RAM writes, mode 2 stores them, and mode 3 falls through to the
    // address log at the end.
    if (address >= 0x5C00 && exramMode != 3) {
        if (exramMode == 2) exram[address & 0x3FF] = value;
        return;
    }
    switch (address) {
    case 0x5100: prgMode = value & 3; return;
    case 0x5101: chrMode = value & 3; return;
    case 0x5102:
    case 0x5103:
        // For example, writing 2 to $5102 and then 1 to $5103 enables the RAM; a later write of 3
        // to $5102 disables it.
        ramProtect[address & 1] = value & 3;
        // Every write decides: the RAM stays writable only while both hold
        // their unlock values.
        ramWriteEnable = (ramProtect[0] == 2 && ramProtect[1] == 1) ? 1 : 0;
        return;
    case 0x5104: exramMode = value & 3; return;
    case 0x5105:
        // Two bits per nametable, lowest first: 0x44 gives ntSelect {0, 1, 0, 1}.
        for (int i = 0; i < 4; ++i) ntSelect[i] = (value >> (2 * i)) & 3;
        MapNametables();
        return;
    case 0x5106: fillTable.Fill(0, value, 960); return;
    // Multiplying by 0x55 copies the two bits into all four attribute fields: 2 becomes 0xAA.
    case 0x5107: fillTable.Fill(960, static_cast<uint8_t>((value & 3) * 0x55), 64); return;
    case 0x5113: log.Print("s", "Changing RAM banks.\r\n"); return;
    case 0x5130: log.Print("sbs", "Upper bits: ", value & 3, "\r\n"); return;
    // Stored one lower, so 0 gives -1 and 255 gives 254, the range ParseState accepts.
    case 0x5203: irqTarget = static_cast<int32_t>(value) - 1; return;
    case 0x5204:
        irqEnable = value & 0x80;
        if (!irqEnable) Cpu2A03::SetIrqLine(0);
        return;
    case 0x5205:
        multiplicands[1] = value;
        product = multiplicands[0] * multiplicands[1];
        return;
    case 0x5206:
        multiplicands[0] = value;
        product = multiplicands[0] * multiplicands[1];
        return;
    default: break;
    }
    if (address >= 0x5114 && address <= 0x5117) {
        WriteProgramBank(address, value);
    } else if (address >= 0x5120 && address <= 0x5127) {
        WritePatternBank(address, value);
    } else if (address >= 0x5128 && address <= 0x512B) {
        WriteBackgroundBank(address, value);
    } else if (address <= 0x5015) {
        // The sound registers are not built; games write them every frame.
        if (!soundWriteLogged)
            log.Print("s", "Mapper #005: WARNING: Sound registers $5000-$5015 are not emulated; writes to them are ignored.\r\n");
        soundWriteLogged = true;
    } else {
        log.Print("swsbs", "Address: ", address, " Data: ", value, "\r\n");
    }
}

// Bit 7 (ROM or RAM) only decides the log line: RAM is never mapped at
// $8000-$DFFF.
void Mapper005::WriteProgramBank(uint16_t address, uint8_t value) {
    if (!(value & 0x80)) g_machine->logSink.Print("sws", "RAM: ", address, "\r\n");
    Cpu& cpu = *g_machine->o_cpu;
    // bank8k keeps seven bits and bank16k drops bit 0: 0x85 gives 8 KB bank 5 and 16 KB bank 2
    // before the masks.
    const uint16_t bank8k = static_cast<uint16_t>((value & 0x7F) & prg8kMask);
    const uint16_t bank16k = static_cast<uint16_t>(((value >> 1) & 0x3F) & prg16kMask);
    // Mode 0 maps one 32 KB bank from $5117, and mode 1 two 16 KB banks from $5115 and $5117. Mode
    // 2 maps a 16 KB bank from $5115 and 8 KB banks from $5116 and $5117, and mode 3 four 8 KB
    // banks from $5114-$5117.
    switch (address) {
    case 0x5114:
        if (prgMode == 3) cpu.MapPrg(0x8000, bank8k, 0x2000);
        break;
    case 0x5115:
        if (prgMode == 1 || prgMode == 2) cpu.MapPrg(0x8000, bank16k, 0x4000);
        if (prgMode == 3) cpu.MapPrg(0xA000, bank8k, 0x2000);
        break;
    case 0x5116:
        if (prgMode >= 2) cpu.MapPrg(0xC000, bank8k, 0x2000);
        break;
    case 0x5117:
        if (prgMode == 0 && g_machine->o_rom->prgPages > 1)
            cpu.MapPrg(0x8000, static_cast<uint16_t>(((value >> 2) & 0x1F) & prg32kMask), 0x8000);
        if (prgMode == 1) cpu.MapPrg(0xC000, bank16k, 0x4000);
        if (prgMode >= 2) cpu.MapPrg(0xE000, bank8k, 0x2000);
        break;
    default:
        break;
    }
}

// Mode m banks 8 KB >> m; of $5120-$5127 only the register that ends a bank
// maps it.
void Mapper005::WritePatternBank(uint16_t address, uint8_t value) {
    const int r = address - 0x5120;
    const int pages = 8 >> chrMode;
    // In mode 1 the banks are four pages long, so only $5123 and $5127 map: $5123 maps value &
    // chr4kMask over $0000-$0FFF.
    if ((r + 1) % pages) return;
    const uint16_t masks[4] = {chr8kMask, chr4kMask, chr2kMask, chr1kMask};
    g_machine->o_ppu->MapChr(static_cast<uint16_t>((r + 1 - pages) * 0x400), static_cast<uint16_t>(value & masks[chrMode]),
                             static_cast<uint32_t>(pages) * 0x400);
}

// The set holds four pages; mode 0 takes the first 4 KB of its 8 KB bank.
void Mapper005::WriteBackgroundBank(uint16_t address, uint8_t value) {
    Ppu& ppu = *g_machine->o_ppu;
    // Background bank writes are ignored unless registers[0] bit 5 (8x16 sprites) is set.
    if (!(ppu.registers[0] & 0x20)) return;
    const int r = address - 0x5128;
    // Mode 0 uses four-page banks like mode 1, so only $512B maps, and a value of 3 within the
    // mask becomes 4 KB bank 6.
    const int pages = chrMode == 0 ? 4 : 8 >> chrMode;
    if ((r + 1) % pages) return;
    uint16_t bank;
    switch (chrMode) {
    case 0: bank = static_cast<uint16_t>((value & chr8kMask) * 2); break;
    case 1: bank = static_cast<uint16_t>(value & chr4kMask); break;
    case 2: bank = static_cast<uint16_t>(value & chr2kMask); break;
    default: bank = static_cast<uint16_t>(value & chr1kMask); break;
    }
    ppu.MapChrPages(bgChrPages, static_cast<uint16_t>((r + 1 - pages) * 0x400), bank, static_cast<uint32_t>(pages) * 0x400);
}

void Mapper005::MapNametables() {
    Ppu& ppu = *g_machine->o_ppu;
    for (int i = 0; i < 4; ++i) {
        switch (ntSelect[i]) {
        case 0: ppu.nametables[i] = ppu.vram.data + 0x2000; break;
        case 1: ppu.nametables[i] = ppu.vram.data + 0x2400; break;
        // Source 2 reads extension RAM only in modes 0 and 1. A later $5104 write does not
        // re-point it until a $5105 write or RestoreNametables runs MapNametables again.
        case 2: ppu.nametables[i] = exramMode <= 1 ? exram.data : ppu.vram.data + 0x2400; break;
        default: ppu.nametables[i] = fillTable.data; break;
        }
    }
    ppu.readOnlyNametables = 0;
    ppu.tileCacheInvalid = 1;
}

// Called at the end of lines 0-239 and after dot 260 of the others.
void Mapper005::ClockScanline() {
    const Ppu& ppu = *g_machine->o_ppu;
    if (ppu.scanline > 240) return;
    // The compare sets irqPending even when disabled, but it raises the line only when enabled and
    // while background or sprites are shown.
    if (ppu.scanline == 0) Cpu2A03::SetIrqLine(0);
    if (irqTarget == ppu.scanline) {
        if (irqEnable && (ppu.registers[1] & 0x18)) Cpu2A03::SetIrqLine(1);
        irqPending = 1;
    }
}

void Mapper005::SaveState(StateWriter& out) {
    // ParseState reads back in this order: both 1 KB blocks, three flag bytes, four longs, then
    // the mode and protect bytes.
    out.Bytes(exram.data, 1024);
    out.Bytes(fillTable.data, 1024);
    out.Byte(static_cast<uint8_t>(irqEnable));
    out.Byte(static_cast<uint8_t>(irqPending));
    out.Byte(static_cast<uint8_t>(ramWriteEnable));
    out.Long(static_cast<uint32_t>(irqTarget));
    out.Long(multiplicands[0]);
    out.Long(multiplicands[1]);
    out.Long(product);
    out.Byte(prgMode);
    out.Byte(chrMode);
    out.Bytes(ramProtect, 2);
    out.Byte(exramMode);
}

bool Mapper005::ParseState(StateReader& in, std::string* reason) {
    SavedRegisters& r = parsed;
    in.Bytes(r.exram, sizeof r.exram);
    in.Bytes(r.fillTable, sizeof r.fillTable);
    r.irqEnable = in.Byte();
    r.irqPending = in.Byte();
    r.ramWriteEnable = in.Byte();
    r.irqTarget = static_cast<int32_t>(in.Long());
    r.multiplicands[0] = in.Long();
    r.multiplicands[1] = in.Long();
    r.product = in.Long();
    r.prgMode = in.Byte();
    r.chrMode = in.Byte();
    r.ramProtect[0] = in.Byte();
    r.ramProtect[1] = in.Byte();
    r.exramMode = in.Byte();
    if (in.Short()) return *reason = "the file ends inside the board section", false;
    // The checks match what Write can store: irqEnable is value & 0x80, irqTarget is a byte minus
    // 1, the multiplicands are bytes, and ramWriteEnable follows the $5102/$5103 rule.
    if (r.irqEnable != 0 && r.irqEnable != 0x80)
        return *reason = "the board's interrupt enable is neither 0 nor $80", false;
    if (r.irqPending > 1) return *reason = "a board flag is neither 0 nor 1", false;
    if (r.irqTarget < -1 || r.irqTarget > 254) return *reason = "the board's compare line is out of range", false;
    const uint32_t m0 = r.multiplicands[0], m1 = r.multiplicands[1];
    if (m0 > 0xFF || m1 > 0xFF) return *reason = "a board multiplicand holds more than a byte", false;
    if (r.product != m0 * m1) return *reason = "the board's product is not that of its multiplicands", false;
    const uint8_t protect0 = r.ramProtect[0], protect1 = r.ramProtect[1];
    if (r.prgMode > 3 || r.chrMode > 3 || r.exramMode > 3 || protect0 > 3 || protect1 > 3)
        return *reason = "a board mode or protect register is above 3", false;
    if (r.ramWriteEnable != ((protect0 == 2 && protect1 == 1) ? 1 : 0))
        return *reason = "the board's RAM write enable differs from its protect registers", false;
    return true;
}

void Mapper005::LoadState() {
    const SavedRegisters& r = parsed;
    std::memcpy(exram.data, r.exram, sizeof r.exram);
    std::memcpy(fillTable.data, r.fillTable, sizeof r.fillTable);
    irqEnable = r.irqEnable;
    irqPending = r.irqPending;
    ramWriteEnable = r.ramWriteEnable;
    irqTarget = r.irqTarget;
    multiplicands[0] = r.multiplicands[0];
    multiplicands[1] = r.multiplicands[1];
    product = r.product;
    prgMode = r.prgMode;
    chrMode = r.chrMode;
    ramProtect[0] = r.ramProtect[0];
    ramProtect[1] = r.ramProtect[1];
    exramMode = r.exramMode;
}
