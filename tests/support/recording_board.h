#pragma once
// The board double of the tests: records what the bus, the picture unit and
// the frame loops hand to the board. Reads of $4020-$5FFF come from `space`,
// so code and data can be placed there. The hooks it asks for are the base
// board's fields, which a test sets as a board's constructor would.
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "cartridge/mapper.h"

class RecordingBoard : public Mapper {
public:
    struct Access {
        char kind;  // 'r' or 'w'
        uint16_t address;
        uint8_t value;
        bool operator==(const Access& o) const {
            return kind == o.kind && address == o.address && value == o.value;
        }
    };

    void Write(uint16_t address, uint8_t value) override { accesses.push_back({'w', address, value}); }
    uint8_t Read(uint16_t address) override {
        uint8_t v = space[address & 0x1FFF];
        accesses.push_back({'r', address, v});
        return v;
    }
    // Each address handed over, -1 for the null of the address line.
    void NotifyPpuAddress(uint16_t* address) override {
        notified.push_back(address ? *address : -1);
        if (onNotify) onNotify(address);
    }
    void ClockScanline() override {
        ++clocks;
        if (onClock) onClock();
    }
    void RestoreNametables() override {
        ++restores;
        Mapper::RestoreNametables();
    }
    uint8_t GetBank(uint16_t) override { return bank; }
    LabelNode* FillLabel(LabelNode* node, uint16_t address, uint8_t type) override {
        currentBank = bank;
        return Mapper::FillLabel(node, address, type);
    }

    std::vector<Access> accesses;
    std::vector<int> notified;
    int clocks = 0;
    int restores = 0;
    std::function<void(uint16_t*)> onNotify;
    std::function<void()> onClock;
    uint8_t space[0x2000] = {};
    uint8_t bank = 0;
};

inline std::ostream& operator<<(std::ostream& os, const RecordingBoard::Access& a) {
    return os << a.kind << " $" << std::hex << a.address << " $" << static_cast<int>(a.value) << std::dec;
}
