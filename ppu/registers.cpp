// Registers $2000-$2007 as the processor reads and writes them.
#include "cartridge/mapper.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "host/color_table.h"
#include "ppu/ppu.h"

// Only the low three bits of the address choose the register, so every address that is equal mod 8
// acts alike (for example $3456 & 7 = 6 reaches the address register); writes to register 2 are
// ignored.
void Ppu::WriteRegister(uint16_t address, uint8_t value) {
    switch (address & 7) {
    case 0:
        // Bits 0-1 of the value replace bits 10-11 of tempAddress and leave the rest as it was;
        // for example, value 3 sets 0x0C00.
        tempAddress = static_cast<uint16_t>((tempAddress & 0xF3FF) | ((value & 3) << 10));
        // An NMI is signalled only when the enable bit goes from 0 to 1 while bit 7 of
        // registers[2] is already set. The test needs the old registers[0], so the store must come
        // after it.
        if (!(registers[0] & 0x80) && (value & 0x80) && (registers[2] & 0x80)) Cpu2A03::SignalNmiAfterNext();
        registers[0] = value;
        // Each pattern base is either 0 or 0x1000: 0x10 << 8 and 0x08 << 9 are both 0x1000.
        bgPatternBase = (value & 0x10) << 8;
        spritePatternBase = (value & 0x08) << 9;
        break;
    case 1:
        registers[1] = value;
        // A greyMask of 0xF0 clears the low four bits of each colour index looked up through
        // colorTable.
        greyMask = (value & 1) ? 0xF0 : 0xFF;
        // The top three bits pick one of eight 64-entry blocks of g_colorTable; for example, value
        // 0xA0 gives 5 * 64 = 320.
        emphasisOffset = (value >> 5) * 64;
        colorTable = g_colorTable + emphasisOffset;
        BackgroundColoursChanged();
        break;
    case 2:
        break;
    case 3:
        oamAddress = value;
        break;
    case 4:
        // During rendering a $2004 write is logged and dropped, and oamAddress is left unchanged.
        if (Rendering()) {
            g_machine->logSink.Print("sb", "\r\nPPU: WARNING: Invalid write at $2004 Data: ", value);
            break;
        }
        WriteOam(value);
        break;
    case 5:
        // The first write sets fineX and coarse X (bits 0-4). The second write keeps bits 0-4 and
        // 10-11 (mask 0x8C1F) and sets bits 12-14 and 5-9; for example, 0x5E gives 0x6000 | 0x160.
        if (!writeToggle) {
            fineX = value & 7;
            tempAddress = static_cast<uint16_t>((tempAddress & 0xFFE0) | (value >> 3));
        } else {
            tempAddress = static_cast<uint16_t>((tempAddress & 0x8C1F) | ((value & 7) << 12) | ((value & 0xF8) << 2));
        }
        // writeToggle is shared by $2005 and $2006 and is cleared by a $2002 read.
        writeToggle ^= 1;
        break;
    case 6:
        if (!writeToggle) {
            // The first $2006 write takes six bits into bits 8-13 and clears bits 14-15.
            tempAddress = static_cast<uint16_t>((tempAddress & 0x00FF) | ((value & 0x3F) << 8));
        } else {
            tempAddress = static_cast<uint16_t>((tempAddress & 0xFF00) | value);
            Mapper* board = g_machine->o_mapper;
            // The board is told only when bit 12 rises. The test reads the old vramAddress, so the
            // assignment below must come after it.
            if (board && board->watchesAddressLine && (tempAddress & 0x1000) && !(vramAddress & 0x1000))
                board->NotifyPpuAddress(nullptr);
            vramAddress = tempAddress;
        }
        writeToggle ^= 1;
        break;
    case 7: {
        // During rendering the write is logged and ignored, and vramAddress does not advance.
        if (Rendering()) {
            g_machine->logSink.Print("sbs", "PPU: WARNING: Ignoring invalid write at $2007 Data: ", value, ".\r\n");
            break;
        }
        // Addresses $3000-$3EFF are folded onto $2000-$2EFF by subtracting 0x1000.
        uint16_t a = vramAddress & 0x3FFF;
        if (a < 0x2000) {
            WritePattern(a, value);
        } else if (a < 0x3000) {
            WriteNametable(a, value);
        } else if (a < 0x3F00) {
            WriteNametable(static_cast<uint16_t>(a - 0x1000), value);
        } else {
            value &= 0x3F;
            BackgroundColoursChanged();
            // Entries whose low four bits are 0 write the shared backdrop into both palettes. Any
            // other entry indexes bgPalette by its low five bits, so $3F14 goes to bgPalette[20].
            if ((a & 0x0F) == 0) {
                bgPalette[0] = value;
                spritePalette[0] = value;
            } else {
                bgPalette[a & 0x1F] = value;
            }
        }
        // When bit 2 of the control register is set the address steps by 32, otherwise by 1.
        vramAddress = static_cast<uint16_t>(vramAddress + ((registers[0] & 4) ? 32 : 1));
        break;
    }
    }
}

// Registers 0, 1, 3, 5 and 6 read back as 0x40.
uint8_t Ppu::ReadRegister(uint16_t address) {
    switch (address & 7) {
    case 2: {
        // Status bit 6 is set lazily, once Cpu2A03::Cycles() reaches the spriteZeroTime stored by
        // RecordHit.
        if (spriteZeroPending && Cpu2A03::Cycles() >= spriteZeroTime) {
            spriteZeroPending = 0;
            registers[2] |= 0x40;
        }
        // The value is taken before bit 7 is cleared, so a read returns the set bit once; the read
        // also resets writeToggle.
        uint8_t result = registers[2];
        writeToggle = 0;
        registers[2] &= 0x7F;
        return result;
    }
    case 4: {
        uint8_t v = oam.data[oamAddress];
        // oamAddress advances on a read only while rendering.
        if (Rendering()) ++oamAddress;
        return v;
    }
    case 7: {
        if (Rendering()) {
            if (Cpu2A03::IsTracing()) g_machine->logSink.Print("s", "PPU: WARNING: Invalid read at $2007.\r\n");
            return 0x40;
        }
        uint16_t a = vramAddress & 0x3FFF;
        // A read returns the byte buffered by the previous read and refills the buffer from the
        // current address. Palette reads instead return the entry at once and leave readBuffer
        // unchanged.
        uint8_t result = readBuffer;
        if (a < 0x2000)
            readBuffer = ReadPattern(a);
        else if (a < 0x3000)
            readBuffer = ReadNametable(a);
        else if (a < 0x3F00)
            readBuffer = ReadNametable(static_cast<uint16_t>(a - 0x1000));
        else
            result = bgPalette[a & 0x1F];
        vramAddress = static_cast<uint16_t>(vramAddress + ((registers[0] & 4) ? 32 : 1));
        return result;
    }
    default:
        return 0x40;
    }
}
