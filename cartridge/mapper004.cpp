/*
 * Emulates board 4. Write stores bankSelect and the bank numbers in prgBanks and chrBanks, and
 * UpdateProgramBanks and UpdatePatternBanks then rebuild whole window sets from them.
 * ClockScanline runs the interrupt counter on each line clock, and also through NotifyPpuAddress,
 * which sets a12Rise first so a line with rendering off can still count. The state section is read
 * into parsed, checked there, and copied by LoadState.
 */
#include "cartridge/mapper004.h"

#include <algorithm>

#include "cartridge/rom_image.h"
#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/state_stream.h"
#include "ppu/ppu.h"

Mapper004::Mapper004() {
    LogStep("Mapper #004", "Installing");
    watchesAddressLine = true;
}

Mapper004::~Mapper004() {
    LogStep("Mapper #004", "Uninstalling");
}

void Mapper004::Reset() {
    reserved = 0;
    a12Rise = 0;
    irqReload = 0;
    reservedWords[0] = reservedWords[1] = 0;
    irqEnable = 0;
    irqLatch = 0;
    irqCounter = 0;
    bankSelect = 0;
    prgBanks[0] = 0;
    prgBanks[1] = 1;
    UpdateProgramBanks();
    // The 2 KB registers 0 and 1 are each kept twice, so 0, 0 and 2, 2 are their starting banks,
    // and 4-7 belong to registers 2-5.
    static const uint16_t kPowerOn[8] = {0, 0, 2, 2, 4, 5, 6, 7};
    for (int i = 0; i < 8; ++i) chrBanks[i] = kPowerOn[i];
    // The pattern pages change at the next $8000 or $8001 write.
}

void Mapper004::UpdateProgramBanks() {
    Cpu& cpu = *g_machine->o_cpu;
    const uint16_t last = prg8kMask;
    // With prg8kMask 15, last is 15 and secondLast is 14; with a mask of 0 both are 0.
    const uint16_t secondLast = static_cast<uint16_t>((last - 1) & last);
    // With bankSelect bit 6 clear, register 6 sits at $8000 and the fixed bank at $C000; with it
    // set the two swap. $A000 and $E000 never move.
    if (!(bankSelect & 0x40)) {
        cpu.MapPrg(0x8000, static_cast<uint16_t>(prgBanks[0] & last), 0x2000);
        cpu.MapPrg(0xC000, secondLast, 0x2000);
    } else {
        cpu.MapPrg(0x8000, secondLast, 0x2000);
        cpu.MapPrg(0xC000, static_cast<uint16_t>(prgBanks[0] & last), 0x2000);
    }
    cpu.MapPrg(0xA000, static_cast<uint16_t>(prgBanks[1] & last), 0x2000);
    cpu.MapPrg(0xE000, last, 0x2000);
}

void Mapper004::UpdatePatternBanks() {
    const uint16_t r0 = chrBanks[0], r1 = chrBanks[2];
    // Registers 0 and 1 hold 2 KB banks in 1 KB units, so each fills two pages, r and r + 1.
    const uint16_t pages[8] = {r0, static_cast<uint16_t>(r0 + 1), r1, static_cast<uint16_t>(r1 + 1),
                               chrBanks[4], chrBanks[5], chrBanks[6], chrBanks[7]};
    // Bit 7 swaps the two halves.
    const int swap = (bankSelect & 0x80) ? 4 : 0;
    Ppu& ppu = *g_machine->o_ppu;
    for (int i = 0; i < 8; ++i)
        ppu.MapChr(static_cast<uint16_t>(i * 0x400), static_cast<uint16_t>(pages[(i + swap) & 7] & chr1kMask), 0x400);
}

void Mapper004::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    if (address < 0x8000) {
        // Cartridge RAM is $6000-$7FFF only, battery or not.
        if (address >= 0x6000) (*m.o_sram)[address & 0x1FFF] = value;
        return;
    }
    // Only these exact addresses act; $8002 or $A003 falls to default and is dropped.
    switch (address) {
    case 0x8000:
        bankSelect = value;
        UpdateProgramBanks();
        UpdatePatternBanks();
        break;
    case 0x8001:
        switch (bankSelect & 7) {
        // The 2 KB registers drop bit 0 and fill both slots, which keeps the pair rule that
        // ParseState checks.
        case 0: chrBanks[0] = chrBanks[1] = value & 0xFE; UpdatePatternBanks(); break;
        case 1: chrBanks[2] = chrBanks[3] = value & 0xFE; UpdatePatternBanks(); break;
        case 6: prgBanks[0] = value; UpdateProgramBanks(); break;
        case 7: prgBanks[1] = value; UpdateProgramBanks(); break;
        default: chrBanks[(bankSelect & 7) + 2] = value; UpdatePatternBanks(); break;
        }
        break;
    case 0xA000:
        // Unless the image's mirroring value is 3, a set bit 0 picks SetMirroring(0) and a clear
        // one picks 1.
        if (m.o_rom->mirroring != 3) m.o_ppu->SetMirroring((value & 1) ? 0 : 1);
        break;
    case 0xA001:
        m.logSink.Print("bs", value, " BOO\r\n");
        break;
    case 0xC000:
        irqLatch = value;
        break;
    case 0xC001:
        irqReload = 1;
        break;
    case 0xE000:
        irqEnable = 0;
        Cpu2A03::SetIrqLine(0);
        break;
    case 0xE001:
        irqEnable = 1;
        break;
    default:
        break;
    }
}

void Mapper004::ClockScanline() {
    const Ppu& ppu = *g_machine->o_ppu;
    // Lines 0-240 and the pre-render line count; the other blank lines not.
    if (ppu.scanline != g_machine->o_cpu->lastScanline && ppu.scanline > 240) {
        a12Rise = 0;
        return;
    }
    if (irqReload) {
        irqCounter = irqLatch;
        irqReload = 0;
    } else if (irqCounter != 0) {
        const bool patterns =
            (ppu.bgPatternBase == 0 && ppu.spritePatternBase != 0) || (ppu.registers[0] & 0x20);
        const bool active = (ppu.registers[1] & 0x18) || a12Rise;
        if (patterns && active) --irqCounter;
    }
    // Reaching zero, by reload or by decrement, rearms the reload and raises an interrupt when
    // enabled. A latch of 3 gives 3, 2, 1, 0, with the interrupt on the fourth clock; a latch of 0
    // interrupts on every clock.
    if (irqCounter == 0) {
        irqReload = 1;
        if (irqEnable) Cpu2A03::RequestIrq();
    }
    a12Rise = 0;
}

void Mapper004::NotifyPpuAddress(uint16_t*) {
    a12Rise = 1;
    ClockScanline();
}

void Mapper004::SaveState(StateWriter& out) {
    // ParseState reads back in this order: two bytes, the counter and latch as words, three flag
    // bytes, then four program and eight pattern words.
    out.Byte(reserved);
    out.Byte(bankSelect);
    out.Word(irqCounter);
    out.Word(irqLatch);
    out.Byte(static_cast<uint8_t>(irqEnable));
    out.Byte(static_cast<uint8_t>(reservedWords[0]));
    out.Byte(static_cast<uint8_t>(irqReload));
    for (uint16_t bank : prgBanks) out.Word(bank);
    for (uint16_t bank : chrBanks) out.Word(bank);
}

bool Mapper004::ParseState(StateReader& in, std::string* reason) {
    SavedRegisters& r = parsed;
    r.reserved = in.Byte();
    r.bankSelect = in.Byte();  // unchecked: every value is a $8000 write
    r.irqCounter = in.Word();
    r.irqLatch = in.Word();
    r.irqEnable = in.Byte();
    r.reservedWord = in.Byte();
    r.irqReload = in.Byte();
    for (uint16_t& bank : r.prgBanks) bank = in.Word();
    for (uint16_t& bank : r.chrBanks) bank = in.Word();
    if (in.Short()) return *reason = "the file ends inside the board section", false;
    // Registers take one byte each; reset and $8001 keep the pairs equal
    // and even.
    if (r.reserved || r.reservedWord) return *reason = "an unused board byte is not 0", false;
    if (r.irqCounter > 0xFF || r.irqLatch > 0xFF)
        return *reason = "the board's line counter holds more than a byte", false;
    if (r.irqEnable > 1 || r.irqReload > 1) return *reason = "a board flag is neither 0 nor 1", false;
    const uint16_t* prg = r.prgBanks;
    if (prg[0] > 0xFF || prg[1] > 0xFF || prg[2] || prg[3])
        return *reason = "a board program bank is out of range", false;
    const uint16_t* chr = r.chrBanks;
    if (chr[0] != chr[1] || chr[2] != chr[3] || (chr[0] & 1) || (chr[2] & 1))
        return *reason = "a board 2 KB pattern bank is odd or differs from its copy", false;
    for (uint16_t bank : r.chrBanks)
        if (bank > 0xFF) return *reason = "a board pattern bank is out of range", false;
    return true;
}

void Mapper004::LoadState() {
    const SavedRegisters& r = parsed;
    reserved = r.reserved;
    bankSelect = r.bankSelect;
    irqCounter = r.irqCounter;
    irqLatch = r.irqLatch;
    irqEnable = r.irqEnable;
    reservedWords[0] = r.reservedWord;
    irqReload = r.irqReload;
    std::copy(r.prgBanks, r.prgBanks + 4, prgBanks);
    std::copy(r.chrBanks, r.chrBanks + 8, chrBanks);
}
