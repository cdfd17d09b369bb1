#pragma once
#include <cstdint>

struct LabelNode {
    uint8_t bank = 0;
    uint8_t type = 0;  // 0 code, 1 data
    uint16_t address = 0;
    LabelNode* next = nullptr;
};

// Collects the code and data addresses the program touches while the label
// holder is on; writes "Addresses.log" when deleted.
class LabelLogger {
public:
    LabelLogger() = default;
    ~LabelLogger() { WriteLog(); }
    LabelLogger(const LabelLogger&) = delete;
    LabelLogger& operator=(const LabelLogger&) = delete;

    void Add(uint16_t address, uint8_t type);
    void WriteLog();

    LabelNode* head = nullptr;

private:
    LabelNode* tail = nullptr;
};
