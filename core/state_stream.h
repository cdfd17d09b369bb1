#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The byte sections of a save-state file: raw bytes and little-endian 16-
// and 32-bit values, written into memory and read back from memory.
class StateWriter {
public:
    void Byte(uint8_t v) { bytes.push_back(v); }
    void Word(uint16_t v) {
        Byte(static_cast<uint8_t>(v));
        Byte(static_cast<uint8_t>(v >> 8));
    }
    void Long(uint32_t v) {
        Word(static_cast<uint16_t>(v));
        Word(static_cast<uint16_t>(v >> 16));
    }
    void Bytes(const void* data, size_t count);

    std::vector<uint8_t> bytes;
};

// Reads values from a buffer it does not own. A read past the end gives 0
// and marks the reader short, so a section is read whole and checked once.
class StateReader {
public:
    StateReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    uint8_t Byte();
    uint16_t Word() {
        uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    uint32_t Long() {
        uint32_t low = Word();
        return low | static_cast<uint32_t>(Word()) << 16;
    }
    // Copies count bytes; past the end the rest of `out` is zeroed.
    void Bytes(void* out, size_t count);

    bool Short() const { return isShort; }
    size_t Position() const { return position; }
    size_t Remaining() const { return size - position; }
    const uint8_t* Rest() const { return data + position; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool isShort = false;
};
