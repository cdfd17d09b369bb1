#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include <string>

class MultiHardwareController;
class StateReader;
class StateWriter;

// Addressing modes as the tracer numbers them.
enum AddressingMode : uint8_t {
    kImmediate = 0, kZeroPage, kZeroPageX, kZeroPageY, kAbsolute, kAbsoluteX, kAbsoluteY,
    kIndirect, kIndexedIndirect, kIndirectIndexed, kImplied, kRelative, kAbsoluteJump,
    kUndefined
};

// The 2A03 processor: a 6502 without decimal arithmetic. It has no object;
// its registers, clock and switches are process-wide and outlive a run.
// Times are signed subcycles (48 per processor cycle) from the frame start.
class Cpu2A03 {
public:
    static uint16_t regPc;
    static uint8_t regA, regX, regY, regSp, regP;
    static int32_t cycleCount, cycleTarget;
    static uint16_t nmiPending, nmiAfterNext, irqRequest, irqLine, deferred;
    // Raised when an undefined opcode finds the run stopped: skipped bytes
    // take no time, so a program walking through them could hold its frame
    // for hours. While it is up Execute only moves the clock to its target,
    // so the frame's remaining lines run without instructions. Lowered at
    // the frame's end and at reset.
    static uint16_t stopped;
    static std::atomic<uint16_t> tracing;      // flipped by the GUI thread too
    static std::atomic<uint16_t> labelHolder;  // likewise

    static const std::array<int32_t, 256> baseCycles;
    static const std::array<int32_t, 256> deferCycles;
    static const std::array<const char*, 256> mnemonics;
    static const std::array<uint8_t, 256> addressingModes;
    static int32_t cycleTable[256], deferTable[256];

    static void Reset();
    static void Execute();
    static void RunUntil(int32_t target) { SetCycleTarget(target); Execute(); }

    static int32_t Cycles() { return cycleCount; }
    static void SetCycles(int32_t n) { cycleCount = n; }
    static void AddCycles(int32_t n) { cycleCount += n; }
    static int32_t CycleTarget() { return cycleTarget; }
    static void SetCycleTarget(int32_t n) { cycleTarget = n >= cycleCount ? n : cycleCount; }
    static int32_t CyclesLeft() { return cycleTarget - cycleCount; }
    static int HasCyclesLeft() { return cycleTarget >= cycleCount ? 1 : 0; }

    static void SignalNmi() { nmiPending = 1; }
    static void SignalNmiAfterNext() { nmiAfterNext = 1; }
    static void RequestIrq() { irqRequest = 1; }
    static void SetIrqLine(uint16_t level) { irqLine = level; }
    static uint16_t IrqLine() { return irqLine; }
    static int InterruptsMasked() { return regP & 0x04; }

    static uint16_t ToggleTracing();
    static void SetTracing(uint16_t value) { tracing.store(value, std::memory_order_relaxed); }
    static uint16_t IsTracing() { return tracing.load(std::memory_order_relaxed); }
    static uint16_t ToggleLabelHolder();
    static void SetLabelHolder(uint16_t value) { labelHolder.store(value, std::memory_order_relaxed); }

    // The registers section of a state file (20 bytes).
    struct Registers {
        int32_t cycleCount = 0, cycleTarget = 0;
        uint16_t pc = 0;
        uint8_t a = 0, p = 0, x = 0, y = 0, sp = 0;
        uint8_t deferred = 0, irqLine = 0, irqRequest = 0, nmiPending = 0, nmiAfterNext = 0;
    };
    static void SaveRegisters(StateWriter& out);
    // Reads the section and checks it: the cycle count from 0 to
    // maxCycleCount and every flag 0 or 1. False with the reason otherwise.
    static bool ParseRegisters(StateReader& in, int32_t maxCycleCount, Registers* regs, std::string* reason);
    static void LoadRegisters(const Registers& regs);

    // The memory the core reaches directly; bound by Reset from g_machine.
    static void Attach();

private:
    static void TakeNmi();
    static void TakeIrq();
    static void TraceInstruction(uint16_t pc);
};
