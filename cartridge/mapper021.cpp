#include "cartridge/mapper021.h"

#include <cstring>

#include "core/cpu.h"
#include "core/cpu2a03.h"
#include "core/machine.h"
#include "ppu/ppu.h"

Mapper021::Mapper021() {
    LogStep("Mapper #021", "Installing");
}

Mapper021::~Mapper021() {
    LogStep("Mapper #021", "Uninstalling");
}

// The latch keeps its value and the pattern pages stay mapped.
void Mapper021::Reset() {
    irqEnable = 0;
    irqCounter = 0;
    prgSwap = 0;
    std::memset(chrLowWritten, 0, sizeof chrLowWritten);
    std::memset(chrHighWritten, 0, sizeof chrHighWritten);
    std::memset(chrBankBytes, 0, sizeof chrBankBytes);
    MapFirstAndLastPrg();
}

// A page changes once both of its halves have been written since its last
// change, in either order.
void Mapper021::WriteChrNibble(int page, bool high, uint8_t nibble) {
    if (high) {
        chrHighWritten[page] = 1;
        chrBankBytes[page] = static_cast<uint8_t>((chrBankBytes[page] & 0x0F) | nibble << 4);
    } else {
        chrLowWritten[page] = 1;
        chrBankBytes[page] = static_cast<uint8_t>((chrBankBytes[page] & 0xF0) | nibble);
    }
    if (!chrLowWritten[page] || !chrHighWritten[page]) return;
    chrLowWritten[page] = chrHighWritten[page] = 0;
    g_machine->o_ppu->MapChr(static_cast<uint16_t>(page * 0x400), static_cast<uint16_t>(chrBankBytes[page] & chr1kMask), 0x400);
}

// The board has no cartridge RAM write.
void Mapper021::Write(uint16_t address, uint8_t value) {
    Machine& m = *g_machine;
    if (address >= 0xB000 && address <= 0xEFFF) {
        // Two pages per 4 KB: the even page at offsets 0 and 2, the odd one
        // at 1 and 3 or 4 and 6; 2 and 3, 6 the high nibbles.
        const int low = address & 0x0FFF;
        int odd, high;
        switch (low) {
        case 0: odd = 0; high = 0; break;
        case 2: odd = 0; high = 1; break;
        case 1: case 4: odd = 1; high = 0; break;
        case 3: case 6: odd = 1; high = 1; break;
        default: return;
        }
        WriteChrNibble(((address - 0xB000) >> 12) * 2 + odd, high != 0, value & 0x0F);
        return;
    }
    switch (address) {
    case 0x8000:
        m.o_cpu->MapPrg(prgSwap ? 0xC000 : 0x8000, static_cast<uint16_t>(value & prg8kMask), 0x2000);
        break;
    case 0x9000: {
        static const int kCodes[4] = {1, 0, 4, 2};  // vertical, horizontal, one-screen $2400, $2000
        m.o_ppu->SetMirroring(kCodes[value & 3]);
        break;
    }
    case 0x9002:
        prgSwap = value & 2;
        break;
    case 0xA000:
        m.o_cpu->MapPrg(0xA000, static_cast<uint16_t>(value & prg8kMask), 0x2000);
        break;
    case 0xF000:
    case 0xF001:
        irqCounter = irqLatch = value;
        break;
    case 0xF002:
        if ((value & 3) == 0) irqEnable = 0;
        if ((value & 3) >= 2) irqEnable = 1;
        Cpu2A03::SetIrqLine(0);
        break;
    case 0xF003:
        irqCounter = 0;
        Cpu2A03::SetIrqLine(0);
        break;
    default:
        break;
    }
}

void Mapper021::ClockScanline() {
    ++irqCounter;
    if ((irqCounter == irqLatch || irqCounter == 0) && irqEnable) Cpu2A03::SetIrqLine(1);
}
