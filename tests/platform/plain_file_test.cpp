#include "platform/plain_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/platform/file_kinds.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

// What is put at a name between the reader's look at it and its open is
// looked at again through the open file: only a plain file is read.
TEST(OpenPlainFile, WhatTakesTheNameBetweenTheLooksIsNotRead) {
    Watchdog watchdog(30);
    struct Case { NotAFile kind; int error; };
    const Case cases[] = {
        {NotAFile::Pipe, kNotRegularFile},
        {NotAFile::Device, kNotRegularFile},
        {NotAFile::Directory, EISDIR},
    };
    static NotAFile swapIn;
    static std::string made;
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.kind));
        ScratchDir dir;
        Put(dir.File("b.sav"), "old");
        swapIn = c.kind;
        made.clear();
        g_betweenPlainFileLooks = [](const char* path) {
            ::unlink(path);
            made = MakeNotAFile(swapIn, path);
        };
        int error = 0;
        const int fd = OpenPlainFile(dir.File("b.sav").c_str(), &error);
        g_betweenPlainFileLooks = nullptr;
        if (fd >= 0) ::close(fd);
        if (!made.empty()) {
            skipped += std::string(" ") + Describe(c.kind) + " (" + made + ")";
            continue;
        }
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(error, c.error);
        EXPECT_NE(Kind(dir.File("b.sav")).rfind("file", 0), 0u);  // the swap took place
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

// Another process's lease on a file (a file server's): a read lease lets the
// read open at once and is not asked back; a write lease refuses every
// open, and the read waits until its holder gives it up, as a plain open
// would, and then reads the file.
TEST(OpenPlainFile, AWriteLeaseIsWaitedFor) {
    Watchdog watchdog(60);
    struct Case {
        const char* what;
        int lease;
        bool asked;
    };
    const Case cases[] = {
        {"a read lease", F_RDLCK, false},
        {"a write lease", F_WRLCK, true},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Put(dir.File("b.sav"), "old");
        // A read lease is never asked back by a reader: given up after 1 s.
        LeaseHolder holder(dir.File("b.sav"), c.lease, 300, nullptr, c.asked ? 30000 : 1000);
        if (!holder.refused.empty()) {
            skipped += std::string(" ") + c.what + " (" + holder.refused + ")";
            continue;
        }
        std::vector<uint8_t> bytes;
        int error = 0;
        EXPECT_TRUE(ReadWholeFile(dir.File("b.sav"), 100, &bytes, &error)) << FileReason(error);
        EXPECT_EQ(Text(bytes), "old");
        EXPECT_EQ(holder.Asked(), c.asked);
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}
