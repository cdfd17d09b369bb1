/*
 * Appends written bytes to a growing vector and reads them back from a borrowed buffer, marking
 * the reader short instead of reading past its end.
 */
#include "core/state_stream.h"

#include <cstring>

void StateWriter::Bytes(const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
}

uint8_t StateReader::Byte() {
    if (position >= size) {
        isShort = true;
        return 0;
    }
    return data[position++];
}

void StateReader::Bytes(void* out, size_t count) {
    // Example: 4 bytes asked with 1 left copies 1, zeroes 3 and marks the reader short.
    size_t n = count <= Remaining() ? count : Remaining();
    if (n) std::memcpy(out, data + position, n);
    if (n < count) {
        std::memset(static_cast<uint8_t*>(out) + n, 0, count - n);
        isShort = true;
    }
    position += n;
}
