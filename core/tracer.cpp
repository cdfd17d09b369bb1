// The instruction tracer: one line per instruction, before it is charged.
#include "core/bus.h"
#include "core/cpu2a03.h"
#include "core/log_sink.h"
#include "core/machine.h"

// Writes one trace line for the instruction at pc: registers, flags, a cycle figure, the mnemonic
// and the operand. Each piece goes through LogSink::Print, whose format string has one letter per
// argument.
void Cpu2A03::TraceInstruction(uint16_t pc) {
    LogSink& log = g_machine->logSink;
    MultiHardwareController& b = *g_machine->o_bus;
    log.Print("ws", pc, " ");
    log.Print("sbsbsbsb", "A=", regA, " X=", regX, " Y=", regY, " SP=", regSp);
    log.Print("s", " F= ");
    static const struct { uint8_t bit; const char* set; } kFlags[] = {
        {0x80, "N "}, {0x40, "V "}, {0x10, "B "}, {0x08, "D "}, {0x04, "I "}, {0x02, "Z "}, {0x01, "C "}};
    // Each flag prints its letter or two spaces, so the columns keep the same width from line to
    // line.
    for (const auto& f : kFlags) log.Print("s", (regP & f.bit) ? f.set : "  ");
    log.Print("sds", " Cycle:", cycleTarget - cycleCount, " ");
    log.Print("ss", mnemonics[b.Read(pc)], " ");

    // The opcode byte at pc picks both the mnemonic printed above and the addressing mode here.
    const uint8_t mode = addressingModes[b.Read(pc)];
    auto byte1 = [&] { return b.Read(static_cast<uint16_t>(pc + 1)); };
    auto word = [&] {
        uint8_t lo = b.Read(static_cast<uint16_t>(pc + 1));
        uint8_t hi = b.Read(static_cast<uint16_t>(pc + 2));
        // Operands are little-endian: lo 0x34 and hi 0x12 give 0x1234.
        return static_cast<uint16_t>(lo | hi << 8);
    };
    switch (mode) {
    case kImmediate: log.Print("sb", "#", byte1()); break;
    case kZeroPage: log.Print("b", byte1()); break;
    case kZeroPageX: log.Print("bs", byte1(), ", x_offset"); break;
    case kZeroPageY: log.Print("bs", byte1(), ", y"); break;
    case kAbsolute:
    case kAbsoluteJump: log.Print("w", word()); break;
    case kAbsoluteX: log.Print("ws", word(), ", x_offset"); break;
    case kAbsoluteY: log.Print("ws", word(), ", y"); break;
    case kIndirect: log.Print("sws", "(", word(), ")"); break;
    case kIndexedIndirect: log.Print("sbs", "(", byte1(), ", x_offset)"); break;
    case kIndirectIndexed: log.Print("sbs", "(", byte1(), "), y"); break;
    case kRelative:
        // A branch prints its target. The signed offset counts from the byte after the two-byte
        // instruction, so at pc 0x8000 an offset byte 0xFE (-2) prints 0x8000.
        log.Print("w", static_cast<uint16_t>(pc + 2 + static_cast<int8_t>(byte1())));
        break;
    default: break;
    }
    log.Print("s", "\r\n");
}
