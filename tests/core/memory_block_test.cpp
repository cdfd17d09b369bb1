// MemoryBlock: storage, masking, file loads and the two dump forms.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_sink.h"
#include "core/memory_block.h"
#include "platform/plain_file.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/test_machine.h"

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A block holding 0, 1, 2, ... from offset 0.
void Count(MemoryBlock& block) {
    for (uint32_t i = 0; i < block.size; ++i) block.data[i] = static_cast<uint8_t>(i);
}

}  // namespace

TEST(MemoryBlock, NewStorageIsZeroFilled) {
    for (uint32_t size : {1u, 256u, 2048u, 8192u, 24u}) {
        SCOPED_TRACE(size);
        MemoryBlock block(size);
        EXPECT_EQ(block.size, size);
        EXPECT_EQ(block.mask, size - 1);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(block.data[i], 0) << "byte " << i;
    }
    // Reallocated storage is zero-filled as well, even where the allocator
    // hands back the bytes just freed.
    for (uint32_t size : {32u, 2048u, 8192u}) {
        SCOPED_TRACE(size);
        MemoryBlock block(size);
        block.Fill(0, 0xAA, size);
        block.Allocate(size);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(block.data[i], 0) << "byte " << i;
    }
}

TEST(MemoryBlock, SizeZeroHasOneZeroedByteThatEveryIndexReaches) {
    MemoryBlock block(0);
    EXPECT_EQ(block.size, 0u);
    EXPECT_EQ(block.mask, 0u);
    ASSERT_NE(block.data, nullptr);
    EXPECT_EQ(block[0x0000], 0);
    EXPECT_EQ(block[0xFFFF], 0);
    block[0x1234] = 0x5A;  // lands in the one byte, not past it
    EXPECT_EQ(block[0], 0x5A);
    EXPECT_EQ(block[0x7FFFFFFF], 0x5A);

    MemoryBlock later;
    later.Allocate(0);
    EXPECT_EQ(later[0x4000], 0);
}

TEST(MemoryBlock, DefaultBlockHasNoStorageAndIsDestroyedCleanly) {
    MemoryBlock block;
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.size, 0u);
}

TEST(MemoryBlock, IndexesAreMaskedIntoTheBlock) {
    struct Case { uint32_t size, index, byte; };
    const Case cases[] = {
        {2048, 0x1FFF, 0x7FF},  // work RAM seen at its last mirror
        {2048, 0x0800, 0x000},
        {2048, 0x1000, 0x000},
        {2048, 0x07FF, 0x7FF},
        {8192, 0x7FFF, 0x1FFF},  // cartridge RAM at $6000-$7FFF
        {8192, 0x6000, 0x0000},
        {256, 0x1FF, 0xFF},
        // Not a power of two: mask = size - 1 keeps the index inside, the
        // block just does not mirror evenly.
        {24, 0x1F, 0x17},
        {49152, 0xFFFF, 0xBFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " index $" << std::hex << c.index);
        MemoryBlock block(c.size);
        block.data[c.byte] = 0xC3;
        EXPECT_EQ(block[c.index], 0xC3);
        block[c.index] = 0x3C;
        EXPECT_EQ(block.data[c.byte], 0x3C);
    }
}

TEST(MemoryBlock, CopyFromAndFill) {
    MemoryBlock source(2048);
    Count(source);
    MemoryBlock dest(256);
    dest.Fill(0, 0xEE, 256);
    EXPECT_EQ(dest.CopyFrom(source, 0x200, 0x10, 0x20), 0x20u);
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t expected = (i >= 0x10 && i < 0x30) ? static_cast<uint8_t>(0x200 + i - 0x10) : 0xEE;
        ASSERT_EQ(dest.data[i], expected) << "byte " << i;
    }
    dest.Fill(0x80, 0x11, 4);
    EXPECT_EQ(dest.data[0x7F], 0xEE);
    EXPECT_EQ(dest.data[0x80], 0x11);
    EXPECT_EQ(dest.data[0x83], 0x11);
    EXPECT_EQ(dest.data[0x84], 0xEE);
}

TEST(MemoryBlock, LoadFileFillsOnlyWhatTheFileHolds) {
    ScratchDir dir;
    std::vector<uint8_t> file(100);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(0x80 + i);
    WriteFile(dir.File("short.bin"), file);

    MemoryBlock block(8192);
    block.Fill(0, 0xEE, 8192);
    EXPECT_EQ(block.LoadFile(dir.File("short.bin").c_str(), 0, 0, 8192), 0);
    for (uint32_t i = 0; i < 8192; ++i) {
        uint8_t expected = i < 100 ? static_cast<uint8_t>(0x80 + i) : 0xEE;
        ASSERT_EQ(block.data[i], expected) << "byte " << i;
    }

    // A region of the file into a place in the block.
    block.Fill(0, 0xEE, 8192);
    EXPECT_EQ(block.LoadFile(dir.File("short.bin").c_str(), 10, 5, 20), 0);
    EXPECT_EQ(block.data[4], 0xEE);
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(block.data[5 + i], 0x80 + 10 + i) << "byte " << i;
    EXPECT_EQ(block.data[25], 0xEE);

    // A missing file changes nothing, and neither does a file whose read
    // fails half-way (the process's own memory, read from a page that is
    // mapped into one that is not) or anything but a plain file, at once: a
    // pipe without a writer is not waited for. Each says why.
    Watchdog watchdog(10);
    block.Fill(0, 0x77, 8192);
    EXPECT_EQ(block.LoadFile(dir.File("missing.bin").c_str(), 0, 0, 8192), ENOENT);
    for (uint32_t i = 0; i < 8192; ++i) ASSERT_EQ(block.data[i], 0x77) << "byte " << i;
    const long page = ::sysconf(_SC_PAGESIZE);
    void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    std::memset(pages, 0x5A, page);
    ASSERT_EQ(::munmap(static_cast<char*>(pages) + page, page), 0);
    // The last 4096 bytes of the mapped page, then the unmapped one.
    EXPECT_EQ(block.LoadFile("/proc/self/mem", reinterpret_cast<long>(pages) + page - 4096, 0, 8192), EIO);
    ::munmap(pages, page);
    for (uint32_t i = 0; i < 8192; ++i) ASSERT_EQ(block.data[i], 0x77) << "byte " << i;
    std::string skipped;
    for (NotAFile kind : kNotFiles) {
        SCOPED_TRACE(Describe(kind));
        const std::string path = dir.File(std::string(Describe(kind)) + ".sav");
        if (std::string why = MakeNotAFile(kind, path); !why.empty()) {
            skipped += "\n" + why;
            continue;
        }
        int error = 0;
        EXPECT_LT(SecondsTaken([&] { error = block.LoadFile(path.c_str(), 0, 0, 8192); }), 1.0);
        EXPECT_EQ(error, kind == NotAFile::Directory ? EISDIR : kNotRegularFile);
        for (uint32_t i = 0; i < 8192; ++i) ASSERT_EQ(block.data[i], 0x77) << "byte " << i;
    }
    if (!skipped.empty()) GTEST_SKIP() << "not made here:" << skipped;
}

TEST(MemoryBlock, RawDumpWritesExactlyTheBytes) {
    ScratchDir dir;
    MemoryBlock block(8192);
    Count(block);
    block.SaveFile(dir.File("all.bin").c_str(), "", 0, 8192, 0);
    std::vector<uint8_t> all = ReadFile(dir.File("all.bin"));
    ASSERT_EQ(all.size(), 8192u);
    for (uint32_t i = 0; i < 8192; ++i) ASSERT_EQ(all[i], static_cast<uint8_t>(i)) << "byte " << i;

    block.SaveFile(dir.File("part.bin").c_str(), "", 0x104, 3, 0);
    EXPECT_EQ(ReadFile(dir.File("part.bin")), (std::vector<uint8_t>{0x04, 0x05, 0x06}));

    // Other modes write nothing; the file is still created empty.
    block.SaveFile(dir.File("none.bin").c_str(), "name", 0, 16, 2);
    EXPECT_TRUE(ReadFile(dir.File("none.bin")).empty());
}

TEST(MemoryBlock, ListingDumpOfSixteenAndTwentyBytes) {
    ScratchDir dir;
    MemoryBlock block(256);
    Count(block);
    block.data[0x0A] = 0xAB;  // hex digits are lower case

    block.SaveFile(dir.File("sixteen.txt").c_str(), "table", 0, 16, 1);
    EXPECT_EQ(AsText(ReadFile(dir.File("sixteen.txt"))),
              "table:\r\n\r\n"
              "\t.byte $00,$01,$02,$03,$04,$05,$06,$07,$08,$09,$ab,$0b,$0c,$0d,$0e,$0f");

    block.SaveFile(dir.File("twenty.txt").c_str(), "table", 0, 20, 1);
    EXPECT_EQ(AsText(ReadFile(dir.File("twenty.txt"))),
              "table:\r\n\r\n"
              "\t.byte $00,$01,$02,$03,$04,$05,$06,$07,$08,$09,$ab,$0b,$0c,$0d,$0e,$0f\r\n"
              "\t.byte $10,$11,$12,$13");

    // From an offset, into the machine's window sink.
    CaptureLog window;
    LogSink sink;
    sink.AttachWindow(&window);
    block.Dump(&sink, "hi", 0xF0, 2, 1);
    EXPECT_EQ(window.text, "hi:\r\n\r\n\t.byte $f0,$f1");
}

TEST(MemoryBlock, RawDumpToAWindowSinkWritesNothing) {
    CaptureLog window;
    LogSink sink;
    sink.AttachWindow(&window);
    MemoryBlock block(16);
    Count(block);
    block.Dump(&sink, "", 0, 16, 0);
    EXPECT_EQ(window.text, "");
}
