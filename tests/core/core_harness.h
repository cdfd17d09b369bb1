#pragma once
// A powered-on machine with a hand-placed program, driven one slice of the
// processor at a time, with the recording board in place of its board.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/mapper.h"
#include "core/bus.h"
#include "core/cpu2a03.h"
#include "core/label_logger.h"
#include "core/memory_block.h"
#include "tests/support/images.h"
#include "tests/support/recording_board.h"
#include "tests/support/test_machine.h"

class CoreTest : public testing::Test {
protected:
    static constexpr uint16_t kStart = 0x8000;
    static constexpr uint16_t kNmi = 0x9000;
    static constexpr uint16_t kIrq = 0xA000;
    static constexpr int32_t kCycle = 48;

    CoreTest() {
        image.SetVectors(kNmi, kStart, kIrq);
        // Each handler is a loop on itself, so a run never strays.
        image.Put(kNmi, {0x4C, 0x00, 0x90});
        image.Put(kIrq, {0x4C, 0x00, 0xA0});
    }
    ~CoreTest() override {
        Cpu2A03::SetTracing(0);
        Cpu2A03::SetLabelHolder(0);
    }

    void Put(uint16_t address, const std::vector<uint8_t>& bytes) { image.Put(address, bytes); }

    // Powers the machine on with the image and forgets the install lines.
    bool Boot() {
        if (!t.Build(image)) return false;
        t.log.text.clear();
        return true;
    }

    // Puts a recording board in place of the image's board.
    RecordingBoard& InstallBoard() {
        board = t.InstallBoard(new RecordingBoard);
        t.log.text.clear();
        return *board;
    }

    // One call of Execute with the target `subcycles` past the count.
    static void Run(int32_t subcycles) {
        Cpu2A03::SetCycleTarget(Cpu2A03::cycleCount + subcycles);
        Cpu2A03::Execute();
    }

    MultiHardwareController& Bus() { return *t.machine.o_bus; }
    uint8_t& Ram(uint16_t address) { return (*t.machine.o_ram)[address]; }
    uint8_t& Sram(uint16_t address) { return (*t.machine.o_sram)[address]; }
    // The byte pushed `depth` pushes ago (1 = the last push).
    uint8_t Pushed(int depth) { return Ram(static_cast<uint16_t>(0x100 + ((Cpu2A03::regSp + depth) & 0xFF))); }

    // The log split into lines, each with its "\r\n".
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string& s = t.log.text;
        size_t at = 0;
        while (at < s.size()) {
            size_t end = s.find("\r\n", at);
            end = end == std::string::npos ? s.size() : end + 2;
            lines.push_back(s.substr(at, end - at));
            at = end;
        }
        return lines;
    }

    TestImage image;
    TestMachine t;
    RecordingBoard* board = nullptr;
};
