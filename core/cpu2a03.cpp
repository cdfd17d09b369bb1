/*
 * Emulates the 2A03 processor as a set of static registers, a cycle counter in 1/48-cycle units,
 * and interrupt flags. The opcode tables are built at compile time, and Reset scales them by 48
 * into cycleTable and deferTable. Execute runs instructions until cycleCount reaches cycleTarget.
 * It charges each instruction's base cost before the instruction takes effect, takes NMI and IRQ
 * between instructions, and can hold certain memory-access instructions over to the next call.
 * Attach, which Reset calls, has to run before Execute, because Execute and the interrupt entries
 * use the cached bus and RAM pointers. Register state is saved, parsed and loaded in one fixed
 * field order.
 */
#include "core/cpu2a03.h"

#include <array>

#include "core/bus.h"
#include "core/label_logger.h"
#include "core/log_sink.h"
#include "core/machine.h"
#include "core/memory_block.h"
#include "core/state_stream.h"

uint16_t Cpu2A03::regPc;
uint8_t Cpu2A03::regA, Cpu2A03::regX, Cpu2A03::regY, Cpu2A03::regSp, Cpu2A03::regP;
int32_t Cpu2A03::cycleCount, Cpu2A03::cycleTarget;
uint16_t Cpu2A03::nmiPending, Cpu2A03::nmiAfterNext, Cpu2A03::irqRequest, Cpu2A03::irqLine,
    Cpu2A03::deferred, Cpu2A03::stopped;
// Atomic because toggles can come from other threads while Execute reads these flags.
std::atomic<uint16_t> Cpu2A03::tracing{0};
std::atomic<uint16_t> Cpu2A03::labelHolder{0};
// Reset fills both tables. Until it does, they are zero, and Execute would charge no time for any
// opcode.
int32_t Cpu2A03::cycleTable[256], Cpu2A03::deferTable[256];

namespace {

// The documented opcodes: mnemonic, mode and base cycles.
struct OpInfo {
    const char* name;
    // One of the k* addressing-mode constants.
    uint8_t mode;
    // The cost without the extra cycles that Execute adds for page crossings and taken branches.
    int32_t cycles;
};

struct OpTable {
    std::array<OpInfo, 256> op;
    constexpr OpTable() : op() {
        // Every slot starts as an undefined opcode with 0 cycles. Opcodes left out of the list
        // therefore cost nothing when Execute charges them and fall to its default case.
        for (auto& o : op) o = {"(undef)", kUndefined, 0};
        struct Def { uint8_t code; const char* name; uint8_t mode; int32_t cycles; };
        const Def defs[] = {
            {0x69, "adc", kImmediate, 2}, {0x65, "adc", kZeroPage, 3}, {0x75, "adc", kZeroPageX, 4},
            {0x6D, "adc", kAbsolute, 4}, {0x7D, "adc", kAbsoluteX, 4}, {0x79, "adc", kAbsoluteY, 4},
            {0x61, "adc", kIndexedIndirect, 6}, {0x71, "adc", kIndirectIndexed, 5},
            {0x29, "and", kImmediate, 2}, {0x25, "and", kZeroPage, 3}, {0x35, "and", kZeroPageX, 4},
            {0x2D, "and", kAbsolute, 4}, {0x3D, "and", kAbsoluteX, 4}, {0x39, "and", kAbsoluteY, 4},
            {0x21, "and", kIndexedIndirect, 6}, {0x31, "and", kIndirectIndexed, 5},
            {0x0A, "asl a", kImplied, 2}, {0x06, "asl", kZeroPage, 5}, {0x16, "asl", kZeroPageX, 6},
            {0x0E, "asl", kAbsolute, 6}, {0x1E, "asl", kAbsoluteX, 7},
            {0x90, "bcc", kRelative, 2}, {0xB0, "bcs", kRelative, 2}, {0xF0, "beq", kRelative, 2},
            {0x24, "bit", kZeroPage, 3}, {0x2C, "bit", kAbsolute, 4},
            {0x30, "bmi", kRelative, 2}, {0xD0, "bne", kRelative, 2}, {0x10, "bpl", kRelative, 2},
            {0x00, "brk", kImplied, 7}, {0x50, "bvc", kRelative, 2}, {0x70, "bvs", kRelative, 2},
            {0x18, "clc", kImplied, 2}, {0xD8, "cld", kImplied, 2}, {0x58, "cli", kImplied, 2},
            {0xB8, "clv", kImplied, 2},
            {0xC9, "cmp", kImmediate, 2}, {0xC5, "cmp", kZeroPage, 3}, {0xD5, "cmp", kZeroPageX, 4},
            {0xCD, "cmp", kAbsolute, 4}, {0xDD, "cmp", kAbsoluteX, 4}, {0xD9, "cmp", kAbsoluteY, 4},
            {0xC1, "cmp", kIndexedIndirect, 6}, {0xD1, "cmp", kIndirectIndexed, 5},
            {0xE0, "cpx", kImmediate, 2}, {0xE4, "cpx", kZeroPage, 3}, {0xEC, "cpx", kAbsolute, 4},
            {0xC0, "cpy", kImmediate, 2}, {0xC4, "cpy", kZeroPage, 3}, {0xCC, "cpy", kAbsolute, 4},
            {0xC6, "dec", kZeroPage, 5}, {0xD6, "dec", kZeroPageX, 6}, {0xCE, "dec", kAbsolute, 6},
            {0xDE, "dec", kAbsoluteX, 7}, {0xCA, "dex", kImplied, 2}, {0x88, "dey", kImplied, 2},
            {0x49, "eor", kImmediate, 2}, {0x45, "eor", kZeroPage, 3}, {0x55, "eor", kZeroPageX, 4},
            {0x4D, "eor", kAbsolute, 4}, {0x5D, "eor", kAbsoluteX, 4}, {0x59, "eor", kAbsoluteY, 4},
            {0x41, "eor", kIndexedIndirect, 6}, {0x51, "eor", kIndirectIndexed, 5},
            {0xE6, "inc", kZeroPage, 5}, {0xF6, "inc", kZeroPageX, 6}, {0xEE, "inc", kAbsolute, 6},
            {0xFE, "inc", kAbsoluteX, 7}, {0xE8, "inx", kImplied, 2}, {0xC8, "iny", kImplied, 2},
            {0x4C, "jmp", kAbsoluteJump, 3}, {0x6C, "jmp", kIndirect, 5},
            {0x20, "jsr", kAbsoluteJump, 6},
            {0xA9, "lda", kImmediate, 2}, {0xA5, "lda", kZeroPage, 3}, {0xB5, "lda", kZeroPageX, 4},
            {0xAD, "lda", kAbsolute, 4}, {0xBD, "lda", kAbsoluteX, 4}, {0xB9, "lda", kAbsoluteY, 4},
            {0xA1, "lda", kIndexedIndirect, 6}, {0xB1, "lda", kIndirectIndexed, 5},
            {0xA2, "ldx", kImmediate, 2}, {0xA6, "ldx", kZeroPage, 3}, {0xB6, "ldx", kZeroPageY, 4},
            {0xAE, "ldx", kAbsolute, 4}, {0xBE, "ldx", kAbsoluteY, 4},
            {0xA0, "ldy", kImmediate, 2}, {0xA4, "ldy", kZeroPage, 3}, {0xB4, "ldy", kZeroPageX, 4},
            {0xAC, "ldy", kAbsolute, 4}, {0xBC, "ldy", kAbsoluteX, 4},
            {0x4A, "lsr a", kImplied, 2}, {0x46, "lsr", kZeroPage, 5}, {0x56, "lsr", kZeroPageX, 6},
            {0x4E, "lsr", kAbsolute, 6}, {0x5E, "lsr", kAbsoluteX, 7},
            {0xEA, "nop", kImplied, 2},
            {0x09, "ora", kImmediate, 2}, {0x05, "ora", kZeroPage, 3}, {0x15, "ora", kZeroPageX, 4},
            {0x0D, "ora", kAbsolute, 4}, {0x1D, "ora", kAbsoluteX, 4}, {0x19, "ora", kAbsoluteY, 4},
            {0x01, "ora", kIndexedIndirect, 6}, {0x11, "ora", kIndirectIndexed, 5},
            {0x48, "pha", kImplied, 3}, {0x08, "php", kImplied, 3}, {0x68, "pla", kImplied, 4},
            {0x28, "plp", kImplied, 4},
            {0x2A, "rol a", kImplied, 2}, {0x26, "rol", kZeroPage, 5}, {0x36, "rol", kZeroPageX, 6},
            {0x2E, "rol", kAbsolute, 6}, {0x3E, "rol", kAbsoluteX, 7},
            {0x6A, "ror a", kImplied, 2}, {0x66, "ror", kZeroPage, 5}, {0x76, "ror", kZeroPageX, 6},
            {0x6E, "ror", kAbsolute, 6}, {0x7E, "ror", kAbsoluteX, 7},
            {0x40, "rti", kImplied, 6}, {0x60, "rts", kImplied, 6},
            {0xE9, "sbc", kImmediate, 2}, {0xE5, "sbc", kZeroPage, 3}, {0xF5, "sbc", kZeroPageX, 4},
            {0xED, "sbc", kAbsolute, 4}, {0xFD, "sbc", kAbsoluteX, 4}, {0xF9, "sbc", kAbsoluteY, 4},
            {0xE1, "sbc", kIndexedIndirect, 6}, {0xF1, "sbc", kIndirectIndexed, 5},
            {0x38, "sec", kImplied, 2}, {0xF8, "sed", kImplied, 2}, {0x78, "sei", kImplied, 2},
            {0x85, "sta", kZeroPage, 3}, {0x95, "sta", kZeroPageX, 4}, {0x8D, "sta", kAbsolute, 4},
            {0x9D, "sta", kAbsoluteX, 5}, {0x99, "sta", kAbsoluteY, 5},
            {0x81, "sta", kIndexedIndirect, 6}, {0x91, "sta", kIndirectIndexed, 6},
            {0x86, "stx", kZeroPage, 3}, {0x96, "stx", kZeroPageY, 4}, {0x8E, "stx", kAbsolute, 4},
            {0x84, "sty", kZeroPage, 3}, {0x94, "sty", kZeroPageX, 4}, {0x8C, "sty", kAbsolute, 4},
            {0xAA, "tax", kImplied, 2}, {0xA8, "tay", kImplied, 2}, {0xBA, "tsx", kImplied, 2},
            {0x8A, "txa", kImplied, 2}, {0x9A, "txs", kImplied, 2}, {0x98, "tya", kImplied, 2},
        };
        // Each code in the list appears once, so no entry overwrites another.
        for (const Def& d : defs) op[d.code] = {d.name, d.mode, d.cycles};
    }
};
constexpr OpTable kOps;

// Copies one field of each of the 256 entries into its own array, evaluated at compile time.
template <class T, class F>
constexpr std::array<T, 256> Column(F f) {
    std::array<T, 256> a{};
    for (int i = 0; i < 256; ++i) a[i] = f(kOps.op[i]);
    return a;
}
constexpr auto kBaseCycles = Column<int32_t>([](const OpInfo& o) { return o.cycles; });
constexpr auto kModes = Column<uint8_t>([](const OpInfo& o) { return o.mode; });
constexpr auto kNames = Column<const char*>([](const OpInfo& o) { return o.name; });

// The memory the core reaches: the bus, and work RAM for zero page and stack.
MultiHardwareController* bus;
// Zero page and the stack are read and written here directly, bypassing the bus. Zero-page indices
// are 8-bit and stack addresses stay in $0100-$01FF, so these accesses stay inside the first 512
// bytes.
uint8_t* ram;

}  // namespace

// Each entry is minus the base cost of its opcode: $2C (bit abs, 4 cycles) holds -4, and $9D (sta
// abs,x, 5 cycles) holds -5. Execute only tests whether an entry is nonzero.
constexpr std::array<int32_t, 256> kDeferCycles = [] {
    // Minus the longest count of the loads, stores and bit tests whose memory
    // access may be held over to the next slice.
    std::array<int32_t, 256> a{};
    a[0x2C] = -4; a[0x81] = -6; a[0x8C] = -4; a[0x8D] = -4; a[0x8E] = -4; a[0x91] = -6;
    a[0x95] = -4; a[0x96] = -4; a[0x99] = -5; a[0x9D] = -5; a[0xAC] = -4; a[0xAD] = -4;
    a[0xAE] = -4; a[0xB9] = -5; a[0xBC] = -5; a[0xBD] = -5; a[0xBE] = -5;
    return a;
}();

const std::array<int32_t, 256> Cpu2A03::baseCycles = kBaseCycles;
const std::array<int32_t, 256> Cpu2A03::deferCycles = kDeferCycles;
const std::array<const char*, 256> Cpu2A03::mnemonics = kNames;
const std::array<uint8_t, 256> Cpu2A03::addressingModes = kModes;

// Caches the pointers that Push, Pull, the interrupt entries and Execute dereference; calling any
// of them before this would use null pointers.
void Cpu2A03::Attach() {
    bus = g_machine->o_bus;
    ram = g_machine->o_ram->data;
}

// One atomic step each: the GUI thread and the hotkeys may toggle at once.
uint16_t Cpu2A03::ToggleTracing() { return tracing.fetch_xor(1, std::memory_order_relaxed) ^ 1; }

// fetch_xor returns the old value, so the extra ^1 returns the new one: an old 0 gives 1.
uint16_t Cpu2A03::ToggleLabelHolder() { return labelHolder.fetch_xor(1, std::memory_order_relaxed) ^ 1; }

// Puts the registers into their start-up state, reads the vectors through ReadWord, which has no
// side effects, and logs them. It also scales the cycle tables: lda immediate, with a base of 2,
// becomes 96 units.
void Cpu2A03::Reset() {
    Attach();
    regA = regX = regY = 0;
    regSp = 0xFD;
    regP = 0x30;
    // 336 units are 7 cycles, the same charge TakeNmi and TakeIrq add for entering an interrupt.
    cycleCount = 336;
    cycleTarget = 0;
    SetTracing(0);
    irqRequest = nmiPending = irqLine = deferred = stopped = 0;
    // An NMI asked for in one run must not fire in the next.
    nmiAfterNext = 0;
    LogSink& log = g_machine->logSink;
    log.Print("sws", "NMI Vector: ", bus->ReadWord(0xFFFA), "\r\n");
    regPc = bus->ReadWord(0xFFFC);
    log.Print("sws", "Reset Vector: ", regPc, "\r\n");
    log.Print("sws", "IRQ Vector: ", bus->ReadWord(0xFFFE), "\r\n");
    for (int i = 0; i < 256; ++i) {
        cycleTable[i] = baseCycles[i] * 48;
        deferTable[i] = deferCycles[i] * 48;
    }
}

namespace {

// The stack pointer is 8-bit, so pushing at $00 writes $0100 and wraps to $FF. Pull increments
// before it reads, which mirrors this.
inline void Push(uint8_t v) {
    ram[0x100 + Cpu2A03::regSp] = v;
    --Cpu2A03::regSp;
}
inline uint8_t Pull() {
    ++Cpu2A03::regSp;
    return ram[0x100 + Cpu2A03::regSp];
}

}  // namespace

void Cpu2A03::TakeNmi() {
    Push(static_cast<uint8_t>(regPc >> 8));
    Push(static_cast<uint8_t>(regPc));
    Push(regP & ~0x10);
    regPc = bus->ReadWord(0xFFFA);
    cycleCount += 336;
}

void Cpu2A03::TakeIrq() {
    if (regP & 0x04) return;
    regP &= ~0x10;
    Push(static_cast<uint8_t>(regPc >> 8));
    Push(static_cast<uint8_t>(regPc));
    Push(regP);
    regP |= 0x04;
    regPc = bus->ReadWord(0xFFFE);
    cycleCount += 336;
}

// ParseRegisters reads the fields back in exactly this order, so the two must change together.
void Cpu2A03::SaveRegisters(StateWriter& out) {
    out.Long(static_cast<uint32_t>(cycleCount));
    out.Long(static_cast<uint32_t>(cycleTarget));
    out.Word(regPc);
    out.Byte(regA);
    out.Byte(regP);
    out.Byte(regX);
    out.Byte(regY);
    out.Byte(regSp);
    out.Byte(static_cast<uint8_t>(deferred));
    out.Byte(static_cast<uint8_t>(irqLine));
    out.Byte(static_cast<uint8_t>(irqRequest));
    out.Byte(static_cast<uint8_t>(nmiPending));
    out.Byte(static_cast<uint8_t>(nmiAfterNext));
}

// Reads the whole block before checking anything, so a single Short() test covers a file cut off
// anywhere inside it. The PC, A, X, Y, P and SP are accepted as they are, since any byte or word
// is a valid value. Nothing is applied here; the result is only in *r. Each refusal sets *reason
// and returns false through the comma operator.
bool Cpu2A03::ParseRegisters(StateReader& in, int32_t maxCycleCount, Registers* r, std::string* reason) {
    r->cycleCount = static_cast<int32_t>(in.Long());
    // The target is set anew before every slice, so any value is harmless.
    r->cycleTarget = static_cast<int32_t>(in.Long());
    r->pc = in.Word();
    r->a = in.Byte();
    r->p = in.Byte();
    r->x = in.Byte();
    r->y = in.Byte();
    r->sp = in.Byte();
    r->deferred = in.Byte();
    r->irqLine = in.Byte();
    r->irqRequest = in.Byte();
    r->nmiPending = in.Byte();
    r->nmiAfterNext = in.Byte();
    // Checked first, because the fields read after the end of the file are not meaningful.
    if (in.Short()) return *reason = "the file ends inside the processor registers", false;
    if (r->cycleCount < 0 || r->cycleCount > maxCycleCount)
        return *reason = "the processor's cycle count is out of range", false;
    for (uint8_t flag : {r->deferred, r->irqLine, r->irqRequest, r->nmiPending, r->nmiAfterNext})
        if (flag > 1) return *reason = "a processor interrupt flag is neither 0 nor 1", false;
    return true;
}

// Copies without checking, so *r should be one that ParseRegisters accepted.
void Cpu2A03::LoadRegisters(const Registers& r) {
    cycleCount = r.cycleCount;
    cycleTarget = r.cycleTarget;
    regPc = r.pc;
    regA = r.a;
    regP = r.p;
    regX = r.x;
    regY = r.y;
    regSp = r.sp;
    deferred = r.deferred;
    irqLine = r.irqLine;
    irqRequest = r.irqRequest;
    nmiPending = r.nmiPending;
    nmiAfterNext = r.nmiAfterNext;
}

// Returns at once when the count has reached the target. In particular, an instruction held over
// stays pending until the caller sets a target beyond the count.
void Cpu2A03::Execute() {
    if (cycleCount == cycleTarget) return;
    // With tracing on, flags an entry more than 21 units past the target, such as after a sprite
    // DMA added 24576.
    if (IsTracing() && cycleCount > cycleTarget + 21)
        g_machine->logSink.Print("s", "---------------------------------- MURDERING DMA CYCLES ------------------------------------\r\n");
    if (cycleCount >= cycleTarget) return;
    if (stopped) {
        // A stopped core spends the slice without running anything; EndFrame in cpu.cpp clears
        // stopped.
        cycleCount = cycleTarget;
        return;
    }

    MultiHardwareController& b = *bus;
    uint8_t* const zp = ram;

    // Flag helpers.
    auto setNZ = [](uint8_t v) { regP = static_cast<uint8_t>((regP & 0x7D) | (v & 0x80) | (v ? 0 : 0x02)); };
    // Reads operand bytes through the bus, with the PC offset wrapping at 16 bits.
    auto fetch = [&](int k) { return b.Read(static_cast<uint16_t>(regPc + k)); };
    auto label = [](uint16_t address, uint8_t type) {
        // Records an address only while the label holder is on, the address is at $8000 or above,
        // and a label logger exists. This file records jump targets as type 0 and indexed read
        // bases as type 1.
        if (labelHolder.load(std::memory_order_relaxed) && address >= 0x8000 && g_machine->o_labels)
            g_machine->o_labels->Add(address, type);
    };
    // Address routines.
    auto zpg = [&]() -> uint8_t { return fetch(1); };
    // The sum wraps inside zero page: $FF plus X=2 gives $01.
    auto zpgIdx = [&](uint8_t index) -> uint8_t { return static_cast<uint8_t>(fetch(1) + index); };
    // Uses ReadWord, so an operand read has no side effects.
    auto abs = [&]() -> uint16_t { return b.ReadWord(static_cast<uint16_t>(regPc + 1)); };
    // Charges no page-crossing cycle. The stores and read-modify-write forms that use it already
    // include that cycle in their base cost.
    auto absIdx = [&](uint8_t index) -> uint16_t {
        return static_cast<uint16_t>(b.ReadWord(static_cast<uint16_t>(regPc + 1)) + index);
    };
    auto absIdxRead = [&](uint8_t index) -> uint16_t {
        // Two reads in this order: operands of | are not sequenced.
        const uint8_t lo = fetch(1);
        const uint8_t hi = fetch(2);
        uint16_t base = static_cast<uint16_t>(lo | hi << 8);
        uint32_t sum = static_cast<uint32_t>(base) + index;
        uint16_t a = static_cast<uint16_t>(sum);
        // One extra cycle when the index carries into the high byte: $12F0 plus X=$20 gives $1310,
        // so 48 units are added.
        if ((a >> 8) != (base >> 8)) cycleCount += 48;
        // The base is recorded only when base plus index does not wrap past $FFFF.
        if (sum <= 0xFFFF) label(base, 1);
        return a;
    };
    // Both pointer bytes come from zero page and wrap there: an index of $FF reads $FF and then
    // $00.
    auto indX = [&]() -> uint16_t {
        uint8_t z = static_cast<uint8_t>(fetch(1) + regX);
        return static_cast<uint16_t>(zp[z] | zp[static_cast<uint8_t>(z + 1)] << 8);
    };
    // The pointer is read through the bus, high byte first. The casts keep both reads inside zero
    // page, so z=$FF takes its high byte from $00.
    auto indYPointer = [&]() -> uint16_t {
        uint8_t z = fetch(1);
        uint8_t hi = b.Read(static_cast<uint8_t>(z + 1));
        uint8_t lo = b.Read(z);
        return static_cast<uint16_t>(lo | hi << 8);
    };
    auto indY = [&]() -> uint16_t { return static_cast<uint16_t>(indYPointer() + regY); };
    // The read form adds one cycle when adding Y crosses a page. The store form, indY, charges
    // none.
    auto indYRead = [&]() -> uint16_t {
        uint16_t p = indYPointer();
        uint16_t a = static_cast<uint16_t>(p + regY);
        if ((a >> 8) != (p >> 8)) cycleCount += 48;
        return a;
    };
    // Operations.
    auto adc = [&](uint8_t v) {
        unsigned s = regA + v + (regP & 1);
        uint8_t r = static_cast<uint8_t>(s);
        regP = static_cast<uint8_t>((regP & 0xBE) | (s >> 8) | (((regA ^ r) & ~(regA ^ v) & 0x80) >> 1));
        regA = r;
        setNZ(r);
    };
    // C means no borrow, that is s >= 0. For example, A=$10, v=$20, C=1 gives s=-16, so the result
    // is $F0 with C clear and N set. V is set when A and v differ in sign and the result's sign
    // differs from A's.
    auto sbc = [&](uint8_t v) {
        int s = regA - v - (1 - (regP & 1));
        uint8_t r = static_cast<uint8_t>(s);
        regP = static_cast<uint8_t>((regP & 0xBE) | (s >= 0 ? 1 : 0) | (((regA ^ r) & (regA ^ v) & 0x80) >> 1));
        regA = r;
        setNZ(r);
    };
    // C is an unsigned >= test; N and Z come from the wrapped difference; V is left alone.
    auto cmp = [&](uint8_t reg, uint8_t v) {
        regP = static_cast<uint8_t>((regP & 0xFE) | (reg >= v ? 1 : 0));
        setNZ(static_cast<uint8_t>(reg - v));
    };
    // The mask $3D clears N, V and Z. N and V are copied from bits 7 and 6 of the operand, and Z
    // is set from A & v.
    auto bit = [&](uint8_t v) {
        regP = static_cast<uint8_t>((regP & 0x3D) | (v & 0xC0) | ((regA & v) ? 0 : 0x02));
    };
    auto asl = [&](uint8_t v) -> uint8_t {
        regP = static_cast<uint8_t>((regP & 0xFE) | (v >> 7));
        uint8_t r = static_cast<uint8_t>(v << 1);
        setNZ(r);
        return r;
    };
    auto lsr = [&](uint8_t v) -> uint8_t {
        regP = static_cast<uint8_t>((regP & 0xFE) | (v & 1));
        uint8_t r = static_cast<uint8_t>(v >> 1);
        setNZ(r);
        return r;
    };
    // The result is built before the carry is updated, so the old carry enters bit 0 and bit 7
    // leaves into C. ror below does the same in the other direction.
    auto rol = [&](uint8_t v) -> uint8_t {
        uint8_t r = static_cast<uint8_t>((v << 1) | (regP & 1));
        regP = static_cast<uint8_t>((regP & 0xFE) | (v >> 7));
        setNZ(r);
        return r;
    };
    auto ror = [&](uint8_t v) -> uint8_t {
        uint8_t r = static_cast<uint8_t>((v >> 1) | ((regP & 1) << 7));
        regP = static_cast<uint8_t>((regP & 0xFE) | (v & 1));
        setNZ(r);
        return r;
    };
    auto inc = [&](uint8_t v) -> uint8_t { uint8_t r = static_cast<uint8_t>(v + 1); setNZ(r); return r; };
    auto dec = [&](uint8_t v) -> uint8_t { uint8_t r = static_cast<uint8_t>(v - 1); setNZ(r); return r; };
    // A branch not taken costs only its base 2 cycles. A taken branch adds one cycle, or two if
    // the target lies on a different page than the next instruction. From $80F0 with offset +$20,
    // next is $80F2 and the target is $8112, so 96 units are added.
    auto branch = [&](bool taken) {
        if (!taken) {
            regPc = static_cast<uint16_t>(regPc + 2);
            return;
        }
        uint16_t next = static_cast<uint16_t>(regPc + 2);
        uint16_t target = static_cast<uint16_t>(next + static_cast<int8_t>(fetch(1)));
        cycleCount += ((target >> 8) != (next >> 8)) ? 96 : 48;
        regPc = target;
    };

// Read-modify-write on a zero-page or bus address.
#define RMW_ZP(addr, op) do { uint8_t a_ = (addr); zp[a_] = op(zp[a_]); } while (0)
// Reads the bus address once and writes the result back once.
#define RMW_BUS(addr, op) do { uint16_t a_ = (addr); b.Write(a_, op(b.Read(a_))); } while (0)

    // Each pass either enters one interrupt or runs one instruction.
    while (cycleCount < cycleTarget) {
        // Interrupts are not considered while an instruction is held over. NMI wins. An NMI queued
        // in nmiAfterNext becomes pending here, so it is taken on the next pass through this
        // check.
        if (!deferred && (nmiPending | nmiAfterNext | irqRequest | irqLine)) {
            if (nmiPending) {
                TakeNmi();
                nmiPending = 0;
                continue;
            }
            if (nmiAfterNext) {
                nmiPending = 1;
                nmiAfterNext = 0;
            }
            if (irqRequest || (irqLine && !(regP & 0x04))) {
                TakeIrq();
                irqRequest = 0;
                continue;
            }
        }
        // The opcode is read again when a held instruction resumes. Its cost was already charged
        // in the earlier slice, so it is neither charged nor traced a second time.
        const uint8_t op = b.Read(regPc);
        if (!deferred) {
            if (IsTracing()) TraceInstruction(regPc);
            cycleCount += cycleTable[op];
        }
        // If the charge carries the count past the target and the opcode is deferrable, the core
        // returns with the PC unchanged. For example, with target 1000 and count 900, lda abs adds
        // 192 to reach 1092, so its memory access waits for the next call.
        if (cycleCount > cycleTarget && deferTable[op]) {
            deferred = 1;
            return;
        }
        deferred = 0;

        switch (op) {
        // Loads.
        case 0xA9: regA = fetch(1); setNZ(regA); regPc += 2; break;
        // Zero-page forms index the RAM array directly, bypassing the bus.
        case 0xA5: regA = zp[zpg()]; setNZ(regA); regPc += 2; break;
        case 0xB5: regA = zp[zpgIdx(regX)]; setNZ(regA); regPc += 2; break;
        case 0xAD: regA = b.Read(abs()); setNZ(regA); regPc += 3; break;
        case 0xBD: regA = b.Read(absIdxRead(regX)); setNZ(regA); regPc += 3; break;
        case 0xB9: regA = b.Read(absIdxRead(regY)); setNZ(regA); regPc += 3; break;
        case 0xA1: regA = b.Read(indX()); setNZ(regA); regPc += 2; break;
        case 0xB1: regA = b.Read(indYRead()); setNZ(regA); regPc += 2; break;
        case 0xA2: regX = fetch(1); setNZ(regX); regPc += 2; break;
        case 0xA6: regX = zp[zpg()]; setNZ(regX); regPc += 2; break;
        case 0xB6: regX = zp[zpgIdx(regY)]; setNZ(regX); regPc += 2; break;
        case 0xAE: regX = b.Read(abs()); setNZ(regX); regPc += 3; break;
        case 0xBE: regX = b.Read(absIdxRead(regY)); setNZ(regX); regPc += 3; break;
        case 0xA0: regY = fetch(1); setNZ(regY); regPc += 2; break;
        case 0xA4: regY = zp[zpg()]; setNZ(regY); regPc += 2; break;
        case 0xB4: regY = zp[zpgIdx(regX)]; setNZ(regY); regPc += 2; break;
        case 0xAC: regY = b.Read(abs()); setNZ(regY); regPc += 3; break;
        case 0xBC: regY = b.Read(absIdxRead(regX)); setNZ(regY); regPc += 3; break;
        // Stores.
        case 0x85: zp[zpg()] = regA; regPc += 2; break;
        case 0x95: zp[zpgIdx(regX)] = regA; regPc += 2; break;
        case 0x8D: b.Write(abs(), regA); regPc += 3; break;
        case 0x9D: b.Write(absIdx(regX), regA); regPc += 3; break;
        case 0x99: b.Write(absIdx(regY), regA); regPc += 3; break;
        case 0x81: b.Write(indX(), regA); regPc += 2; break;
        case 0x91: b.Write(indY(), regA); regPc += 2; break;
        case 0x86: zp[zpg()] = regX; regPc += 2; break;
        case 0x96: zp[zpgIdx(regY)] = regX; regPc += 2; break;
        case 0x8E: b.Write(abs(), regX); regPc += 3; break;
        case 0x84: zp[zpg()] = regY; regPc += 2; break;
        case 0x94: zp[zpgIdx(regX)] = regY; regPc += 2; break;
        case 0x8C: b.Write(abs(), regY); regPc += 3; break;
        // Transfers.
        case 0xAA: regX = regA; setNZ(regX); regPc += 1; break;
        case 0xA8: regY = regA; setNZ(regY); regPc += 1; break;
        case 0x8A: regA = regX; setNZ(regA); regPc += 1; break;
        case 0x98: regA = regY; setNZ(regA); regPc += 1; break;
        case 0xBA: regX = regSp; setNZ(regX); regPc += 1; break;
        // TXS is the only transfer that leaves the flags unchanged.
        case 0x9A: regSp = regX; regPc += 1; break;
        // Logic and arithmetic.
#define ALU(base, imm, zpOp, zpx, ab, abx, aby, inx, iny, fn) \
        case imm: fn(fetch(1)); regPc += 2; break; \
        case zpOp: fn(zp[zpg()]); regPc += 2; break; \
        case zpx: fn(zp[zpgIdx(regX)]); regPc += 2; break; \
        case ab: fn(b.Read(abs())); regPc += 3; break; \
        case abx: fn(b.Read(absIdxRead(regX))); regPc += 3; break; \
        case aby: fn(b.Read(absIdxRead(regY))); regPc += 3; break; \
        case inx: fn(b.Read(indX())); regPc += 2; break; \
        case iny: fn(b.Read(indYRead())); regPc += 2; break;
        // Each line expands into the eight cases of one operation: immediate, zero page, zero page
        // X, absolute, absolute X and Y with page penalties, (zp,X), and (zp),Y with its penalty.
        ALU(ora, 0x09, 0x05, 0x15, 0x0D, 0x1D, 0x19, 0x01, 0x11, [&](uint8_t v) { regA |= v; setNZ(regA); })
        ALU(and, 0x29, 0x25, 0x35, 0x2D, 0x3D, 0x39, 0x21, 0x31, [&](uint8_t v) { regA &= v; setNZ(regA); })
        ALU(eor, 0x49, 0x45, 0x55, 0x4D, 0x5D, 0x59, 0x41, 0x51, [&](uint8_t v) { regA ^= v; setNZ(regA); })
        ALU(adc, 0x69, 0x65, 0x75, 0x6D, 0x7D, 0x79, 0x61, 0x71, adc)
        ALU(sbc, 0xE9, 0xE5, 0xF5, 0xED, 0xFD, 0xF9, 0xE1, 0xF1, sbc)
        ALU(cmp, 0xC9, 0xC5, 0xD5, 0xCD, 0xDD, 0xD9, 0xC1, 0xD1, [&](uint8_t v) { cmp(regA, v); })
#undef ALU
        case 0xE0: cmp(regX, fetch(1)); regPc += 2; break;
        case 0xE4: cmp(regX, zp[zpg()]); regPc += 2; break;
        case 0xEC: cmp(regX, b.Read(abs())); regPc += 3; break;
        case 0xC0: cmp(regY, fetch(1)); regPc += 2; break;
        case 0xC4: cmp(regY, zp[zpg()]); regPc += 2; break;
        case 0xCC: cmp(regY, b.Read(abs())); regPc += 3; break;
        case 0x24: bit(zp[zpg()]); regPc += 2; break;
        case 0x2C: bit(b.Read(abs())); regPc += 3; break;
        // Read-modify-write.
#define SHIFT(zpOp, zpx, ab, abx, fn) \
        case zpOp: RMW_ZP(zpg(), fn); regPc += 2; break; \
        case zpx: RMW_ZP(zpgIdx(regX), fn); regPc += 2; break; \
        case ab: RMW_BUS(abs(), fn); regPc += 3; break; \
        case abx: RMW_BUS(absIdx(regX), fn); regPc += 3; break;
        // Each line expands into four cases. The zero-page forms change RAM in place; the absolute
        // forms read and then write through the bus. The X-indexed form charges no page penalty
        // because its base of 7 already includes it.
        SHIFT(0x06, 0x16, 0x0E, 0x1E, asl)
        SHIFT(0x46, 0x56, 0x4E, 0x5E, lsr)
        SHIFT(0x26, 0x36, 0x2E, 0x3E, rol)
        SHIFT(0x66, 0x76, 0x6E, 0x7E, ror)
        SHIFT(0xE6, 0xF6, 0xEE, 0xFE, inc)
        SHIFT(0xC6, 0xD6, 0xCE, 0xDE, dec)
#undef SHIFT
        case 0x0A: regA = asl(regA); regPc += 1; break;
        case 0x4A: regA = lsr(regA); regPc += 1; break;
        case 0x2A: regA = rol(regA); regPc += 1; break;
        case 0x6A: regA = ror(regA); regPc += 1; break;
        case 0xE8: regX = inc(regX); regPc += 1; break;
        case 0xC8: regY = inc(regY); regPc += 1; break;
        case 0xCA: regX = dec(regX); regPc += 1; break;
        case 0x88: regY = dec(regY); regPc += 1; break;
        // Stack.
        case 0x48: Push(regA); regPc += 1; break;
        // Sets bit 4 in P itself, not only in the pushed copy.
        case 0x08: regP |= 0x10; Push(regP); regPc += 1; break;
        case 0x68: regA = Pull(); setNZ(regA); regPc += 1; break;
        // PLP drops bit 4 from the pulled byte and forces bit 5 on.
        case 0x28: regP = static_cast<uint8_t>((Pull() & ~0x10) | 0x20); regPc += 1; break;
        // Jumps and calls.
        case 0x4C: regPc = abs(); label(regPc, 0); break;
        // The high byte is read from the same page as the low byte: a pointer at $10FF reads $10FF
        // and then $1000.
        case 0x6C: {
            uint16_t p = abs();
            uint8_t lo = b.Read(p);
            uint8_t hi = b.Read(static_cast<uint16_t>((p & 0xFF00) | ((p + 1) & 0xFF)));
            regPc = static_cast<uint16_t>(lo | hi << 8);
            label(regPc, 0);
            break;
        }
        case 0x20: {
            uint16_t target = abs();
            // JSR pushes the address of its own last byte, and RTS adds 1 back: a JSR at $8000
            // pushes $8002, and RTS then resumes at $8003.
            uint16_t ret = static_cast<uint16_t>(regPc + 2);
            Push(static_cast<uint8_t>(ret >> 8));
            Push(static_cast<uint8_t>(ret));
            regPc = target;
            label(regPc, 0);
            break;
        }
        case 0x60: {
            uint8_t lo = Pull();
            uint8_t hi = Pull();
            regPc = static_cast<uint16_t>((lo | hi << 8) + 1);
            break;
        }
        case 0x40: {
            // RTI forces bit 5 on in the pulled P, and unlike RTS it adds nothing to the pulled
            // PC.
            regP = Pull() | 0x20;
            uint8_t lo = Pull();
            uint8_t hi = Pull();
            regPc = static_cast<uint16_t>(lo | hi << 8);
            break;
        }
        case 0x00: {
            regP |= 0x14;
            uint16_t ret = static_cast<uint16_t>(regPc + 2);
            Push(static_cast<uint8_t>(ret >> 8));
            Push(static_cast<uint8_t>(ret));
            Push(regP);
            uint8_t hi = b.Read(0xFFFF);
            uint8_t lo = b.Read(0xFFFE);
            regPc = static_cast<uint16_t>(lo | hi << 8);
            break;
        }
        // Branches.
        case 0x10: branch(!(regP & 0x80)); break;
        case 0x30: branch(regP & 0x80); break;
        case 0x50: branch(!(regP & 0x40)); break;
        case 0x70: branch(regP & 0x40); break;
        case 0x90: branch(!(regP & 0x01)); break;
        case 0xB0: branch(regP & 0x01); break;
        case 0xD0: branch(!(regP & 0x02)); break;
        case 0xF0: branch(regP & 0x02); break;
        // Flags.
        case 0x18: regP &= ~0x01; regPc += 1; break;
        case 0x38: regP |= 0x01; regPc += 1; break;
        case 0x58:
            regPc += 1;
            if (regP & 0x04) {
                // Let the caller take a waiting interrupt before the next
                // instruction.
                regP &= ~0x04;
                return;
            }
            break;
        case 0x78: regP |= 0x04; regPc += 1; break;
        case 0xB8: regP &= ~0x40; regPc += 1; break;
        case 0xD8: regP &= ~0x08; regPc += 1; break;
        case 0xF8:
            // D is stored and pushed, but adc and sbc never read it.
            regP |= 0x08;
            g_machine->logSink.PrintBatched("s", "2A03: WARNING - This processor does not support decimal mode operations.\r\n");
            regPc += 1;
            break;
        case 0xEA: regPc += 1; break;
        default:
            // Undefined opcodes cost 0 cycles, so each one only logs its byte, read again before
            // the PC moves, and steps one byte forward.
            g_machine->logSink.PrintBatched("sbs", "2A03: Invalid Instruction: ", b.Read(regPc), "\r\n");
            regPc += 1;
            // The one place that can hold a frame for ever, and so the one
            // place that looks at the run word inside a frame.
            if (!g_machine->running.load(std::memory_order_relaxed)) {
                // From here until EndFrame clears stopped, each call to Execute sets the count to
                // the target at once.
                stopped = 1;
                cycleCount = cycleTarget;
                return;
            }
            break;
        }
    }
#undef RMW_ZP
#undef RMW_BUS
}
