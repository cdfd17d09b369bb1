#pragma once
// A small 6502 assembler for test programs: raw bytes, labels, and
// branches and jumps to labels before or after them.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

class Assembler {
public:
    explicit Assembler(uint16_t origin) : origin(origin) {}

    Assembler& operator()(std::initializer_list<uint8_t> bytes) {
        code.insert(code.end(), bytes);
        return *this;
    }
    Assembler& Label(const std::string& name) {
        labels[name] = Here();
        return *this;
    }
    // A relative branch (BPL $10, BNE $D0, ...) to a label.
    Assembler& Branch(uint8_t opcode, const std::string& label) {
        code.push_back(opcode);
        fixups.push_back({code.size(), label, true});
        code.push_back(0);
        return *this;
    }
    // An absolute jump or call (JMP $4C, JSR $20) to a label.
    Assembler& Jump(uint8_t opcode, const std::string& label) {
        code.push_back(opcode);
        fixups.push_back({code.size(), label, false});
        code.push_back(0);
        code.push_back(0);
        return *this;
    }
    uint16_t Here() const { return static_cast<uint16_t>(origin + code.size()); }
    uint16_t Address(const std::string& label) const { return labels.at(label); }

    // The code with every label filled in.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = code;
        for (const Fixup& f : fixups) {
            auto it = labels.find(f.label);
            if (it == labels.end()) {
                ADD_FAILURE() << "no label " << f.label;
                continue;
            }
            if (f.relative) {
                const int offset = it->second - (origin + static_cast<int>(f.at) + 1);
                EXPECT_TRUE(offset >= -128 && offset <= 127) << "branch to " << f.label << " out of reach";
                out[f.at] = static_cast<uint8_t>(offset);
            } else {
                out[f.at] = static_cast<uint8_t>(it->second);
                out[f.at + 1] = static_cast<uint8_t>(it->second >> 8);
            }
        }
        return out;
    }

private:
    struct Fixup {
        size_t at;
        std::string label;
        bool relative;
    };
    uint16_t origin;
    std::vector<uint8_t> code;
    std::map<std::string, uint16_t> labels;
    std::vector<Fixup> fixups;
};
