/*
 * Block storage and bounds for the machine's memories: Allocate zero-fills, and Clip trims each
 * range that CopyFrom, Fill, LoadFile and Dump touch to fit the block. LoadFile reads into a side
 * buffer before copying in, and SaveFile sends Dump's output through a file-mode LogSink.
 */
#include "core/memory_block.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log_sink.h"
#include "platform/plain_file.h"
#include "platform/system_reason.h"

MemoryBlock::~MemoryBlock() { delete[] data; }

void MemoryBlock::Allocate(uint32_t newSize) {
    delete[] data;
    size = newSize;
    // Masking mirrors only power-of-two sizes: 2048 gives mask 0x7FF, so address 0x0800 reads byte
    // 0.
    mask = newSize ? newSize - 1 : 0;
    data = new uint8_t[newSize ? newSize : 1]();
}

uint32_t MemoryBlock::Clip(uint32_t offset, uint32_t length) const {
    if (offset >= size) return 0;
    // Example: size 2048, offset 2040, length 16 gives 8; an offset at or past the end gives 0.
    return length > size - offset ? size - offset : length;
}

uint32_t MemoryBlock::CopyFrom(const MemoryBlock& source, uint32_t sourceOffset,
                               uint32_t destOffset, uint32_t length) {
    // Clipped against both blocks, so n bytes fit in the source and in the destination.
    uint32_t n = Clip(destOffset, source.Clip(sourceOffset, length));
    if (n) std::memmove(data + destOffset, source.data + sourceOffset, n);
    return length;
}

void MemoryBlock::Fill(uint32_t offset, uint8_t value, uint32_t length) {
    uint32_t n = Clip(offset, length);
    if (n) std::memset(data + offset, value, n);
}

int MemoryBlock::LoadFile(const char* path, long fileOffset, uint32_t destOffset, uint32_t length) {
    // Anything but a plain file loads nothing, as a missing one: a pipe
    // would hold the emulation thread.
    int error = 0;
    FILE* f = OpenPlainFileStream(path, &error);
    if (!f) return error;
    // Read aside first, so that a read that fails half-way changes nothing.
    std::vector<uint8_t> read(Clip(destOffset, length));
    size_t n = 0;
    if (std::fseek(f, fileOffset, SEEK_SET) != 0) {
        error = errno;
    } else if (!read.empty()) {
        n = std::fread(read.data(), 1, read.size(), f);
        if (std::ferror(f)) error = ErrorOrEio(errno);
    }
    std::fclose(f);
    // Only the n bytes actually read are copied; with a short file, the rest of the range keeps
    // its old contents.
    if (!error && n) std::memcpy(data + destOffset, read.data(), n);
    return error;
}

void MemoryBlock::Dump(LogSink* sink, const char* name, uint32_t offset, uint32_t length,
                       int mode) const {
    uint32_t n = Clip(offset, length);
    // Mode 0 writes raw bytes, mode 1 writes ".byte" lines of 16 values each, and any other mode
    // writes nothing.
    if (mode == 0) {
        sink->Write(data + offset, n);
    } else if (mode == 1) {
        sink->Print("ss", name, ":\r\n\r\n");
        for (uint32_t i = 0; i < n; ++i) {
            if (i % 16 == 0) {
                if (i) sink->Print("s", "\r\n");
                sink->Print("sb", "\t.byte ", data[offset + i]);
            } else {
                sink->Print("sb", ",", data[offset + i]);
            }
        }
    }
}

void MemoryBlock::SaveFile(const char* path, const char* name, uint32_t offset, uint32_t length,
                           int mode) const {
    // Open type 0 is "wb", which replaces any existing file.
    LogSink sink(path, 0);
    Dump(&sink, name, offset, length, mode);
    sink.Close();
}
