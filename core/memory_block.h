#pragma once
#include <cstdint>

class LogSink;

// The one byte-array type of the machine. Users index data[address & mask],
// so a power-of-two block mirrors itself over any larger range.
class MemoryBlock {
public:
    MemoryBlock() = default;
    explicit MemoryBlock(uint32_t size) { Allocate(size); }
    ~MemoryBlock();
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;

    // New storage is zero-filled. A block of size 0 gets one zeroed byte and
    // mask 0, so no masked index can leave it.
    void Allocate(uint32_t size);

    uint32_t CopyFrom(const MemoryBlock& source, uint32_t sourceOffset, uint32_t destOffset,
                      uint32_t length);
    void Fill(uint32_t offset, uint8_t value, uint32_t length);
    // Up to `length` bytes of the file from `fileOffset` on into the block
    // at `destOffset`; a shorter file fills only what it holds. Logs
    // nothing. 0 when the file was read, else why nothing changed: the
    // reader's error (ENOENT for a missing file, kNotRegularFile or EISDIR
    // for what is no plain file, see platform/plain_file.h) or the read's.
    int LoadFile(const char* path, long fileOffset, uint32_t destOffset, uint32_t length);
    void Dump(LogSink* sink, const char* name, uint32_t offset, uint32_t length, int mode) const;
    void SaveFile(const char* path, const char* name, uint32_t offset, uint32_t length,
                  int mode) const;

    uint8_t& operator[](uint32_t address) { return data[address & mask]; }
    uint8_t operator[](uint32_t address) const { return data[address & mask]; }

    uint8_t* data = nullptr;
    uint32_t mask = 0;
    uint32_t size = 0;

private:
    // Keeps [offset, offset + length) inside the block; callers of this
    // machine always stay inside, this only guards against a wrong length.
    uint32_t Clip(uint32_t offset, uint32_t length) const;
};
