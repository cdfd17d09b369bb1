// LogSink: the one-letter-code printer and the file and window modes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/log_sink.h"
#include "tests/support/files.h"
#include "tests/support/test_machine.h"

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A window-mode sink whose text is captured.
struct WindowSink {
    // Attaching in the constructor gives every case its own freshly cleared window (the window
    // test sees exactly one clear), so no case sees text from another.
    WindowSink() { sink.AttachWindow(&window); }
    CaptureLog window;
    LogSink sink;
};

}  // namespace

// Each case checks three views of one call: the window's captured text, the sink's own
// zero-terminated text and its length. Codes seen here: s string, b "$" and two lower-case hex
// digits of the low 8 bits, w "$" and four of the low 16 bits, n four hex digits without "$", d
// decimal at least three wide counting the sign, f one character from the low 8 bits; for example
// -1 under b keeps 0xff and prints "$ff", and -5 under d prints "-05".
TEST(LogSinkPrint, CodesConvertTheirArguments) {
    // A typed null pointer, so Print receives a null const char*, which must add nothing rather
    // than fail.
    const char* const none = nullptr;
    struct Case {
        const char* what;
        std::function<void(LogSink&)> print;
        std::string text;
    };
    // Letters that are not codes consume no argument: in "bxwq" the 1 goes to b and the 2 to w,
    // giving "$01$0002".
    const Case cases[] = {
        {"sbs", [](LogSink& s) { s.Print("sbs", "PRG-ROM pages: ", 2, "\r\n"); }, "PRG-ROM pages: $02\r\n"},
        {"b low 8 bits", [](LogSink& s) { s.Print("b", 0x1AB); }, "$ab"},
        {"b of -1", [](LogSink& s) { s.Print("b", -1); }, "$ff"},
        {"w", [](LogSink& s) { s.Print("w", 0xC000); }, "$c000"},
        {"w low 16 bits", [](LogSink& s) { s.Print("w", 0x12345); }, "$2345"},
        {"w small", [](LogSink& s) { s.Print("w", 0x12); }, "$0012"},
        {"n", [](LogSink& s) { s.Print("n", 0xABCD); }, "abcd"},
        {"n small", [](LogSink& s) { s.Print("n", 1); }, "0001"},
        {"d banner", [](LogSink& s) { s.Print("sds", "#", 7, " "); }, "#007 "},
        {"d zero", [](LogSink& s) { s.Print("d", 0); }, "000"},
        {"d 1234", [](LogSink& s) { s.Print("d", 1234); }, "1234"},
        {"d -5", [](LogSink& s) { s.Print("d", -5); }, "-05"},
        {"d -123", [](LogSink& s) { s.Print("d", -123); }, "-123"},
        {"f", [](LogSink& s) { s.Print("f", 'Z'); }, "Z"},
        {"f low 8 bits", [](LogSink& s) { s.Print("f", 0x141); }, "A"},
        {"label line", [](LogSink& s) { s.Print("nsnss", 1, ",", 0xC000, ",CODE", ",GLOBAL,\r\n"); },
         "0001,c000,CODE,GLOBAL,\r\n"},
        {"unknown letter takes no argument", [](LogSink& s) { s.Print("xs", "text"); }, "text"},
        {"unknown letters between codes", [](LogSink& s) { s.Print("bxwq", 1, 2); }, "$01$0002"},
        {"std::string", [](LogSink& s) { s.Print("ss", std::string("ab"), "cd"); }, "abcd"},
        {"null string", [none](LogSink& s) { s.Print("s", none); }, ""},
        {"null string among others", [none](LogSink& s) { s.Print("sss", "a", none, "b"); }, "ab"},
        {"no codes", [](LogSink& s) { s.Print(""); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSink w;
        c.print(w.sink);
        EXPECT_EQ(w.window.text, c.text);
        EXPECT_EQ(std::string(w.sink.text), c.text);
        EXPECT_EQ(w.sink.length, static_cast<int>(c.text.size()));
    }
}

// The window keeps everything printed, while the sink's text holds only the most recent call.
TEST(LogSinkPrint, EveryCallStartsANewText) {
    WindowSink w;
    w.sink.Print("s", "abcdef");
    w.sink.Print("s", "xy");
    EXPECT_EQ(w.window.text, "abcdefxy");
    EXPECT_STREQ(w.sink.text, "xy");
}

// The cap of 1023 characters applies to the whole call, not to each argument.
TEST(LogSinkPrint, TextIsCutAt1023Characters) {
    WindowSink w;
    w.sink.Print("s", std::string(2000, 'a'));
    EXPECT_EQ(w.window.text, std::string(1023, 'a'));
    EXPECT_EQ(w.sink.length, 1023);

    // Cut across arguments; codes after the cut add nothing.
    WindowSink v;
    // The 1000 a's leave room for 23 of the 100 b's; b and w come after the cut and print nothing.
    v.sink.Print("ssbw", std::string(1000, 'a'), std::string(100, 'b'), 1, 2);
    EXPECT_EQ(v.window.text, std::string(1000, 'a') + std::string(23, 'b'));

    // A conversion that does not fit whole is cut too.
    WindowSink u;
    // 1021 characters leave two places, so "$beef" is cut to "$b".
    u.sink.Print("sw", std::string(1021, 'a'), 0xBEEF);
    EXPECT_EQ(u.window.text, std::string(1021, 'a') + "$b");

    // The sink is still usable afterwards.
    u.sink.Print("s", "ok");
    EXPECT_STREQ(u.sink.text, "ok");
}

TEST(LogSinkPrint, FileModeWritesTheTextWithoutItsZero) {
    ScratchDir dir;
    {
        // The inner block destroys the sink before the file is read, so all its output is in the
        // file; each Print writes its text without the terminating zero, and the 1500 z's are cut
        // to 1023 as in window mode.
        LogSink sink(dir.File("out.txt").c_str(), 0);
        sink.Print("sbs", "v=", 0x2A, "\r\n");
        sink.Print("s", std::string(1500, 'z'));
    }
    EXPECT_EQ(AsText(ReadFile(dir.File("out.txt"))), "v=$2a\r\n" + std::string(1023, 'z'));
}

// Open types: 0 creates or replaces, 1 appends, 2 reads.
TEST(LogSinkFile, OpenTypes) {
    ScratchDir dir;
    const std::string path = dir.File("data.bin");

    // 0: create or replace.
    WriteFile(path, {'o', 'l', 'd', '!', '!'});
    {
        LogSink sink;
        // Open returns 0 here; in these tests only a missing file opened for reading returns 1, so
        // HasFile is what tells whether a stream is open.
        EXPECT_EQ(sink.Open(path.c_str(), 0), 0);
        EXPECT_EQ(sink.Write("new", 3), 3u);
    }
    EXPECT_EQ(AsText(ReadFile(path)), "new");

    // 1: append.
    {
        LogSink sink(path.c_str(), 1);
        EXPECT_EQ(sink.Write("er", 2), 2u);
    }
    EXPECT_EQ(AsText(ReadFile(path)), "newer");

    // 2: read; a read-only stream takes no writes.
    {
        LogSink sink;
        EXPECT_EQ(sink.Open(path.c_str(), 2), 0);
        char buffer[8] = "-------";
        EXPECT_EQ(sink.Read(buffer, 3), 3u);
        EXPECT_EQ(std::string(buffer), "new----");
        // Read returns the bytes actually read: 8 are asked for but only the 2 after the first 3
        // remain.
        EXPECT_EQ(sink.Read(buffer, 8), 2u);  // only what is left
        EXPECT_EQ(std::string(buffer, 2), "er");
        // A read-only stream reports 0 bytes written and leaves the file as it was.
        EXPECT_EQ(sink.Write("xx", 2), 0u);
    }
    EXPECT_EQ(AsText(ReadFile(path)), "newer");
}

TEST(LogSinkFile, MissingFileToReadReturnsOneAndReadsNothing) {
    ScratchDir dir;
    LogSink sink;
    // A missing file to read gives 1 and no stream, and Read leaves the caller's buffer untouched.
    EXPECT_EQ(sink.Open(dir.File("missing.bin").c_str(), 2), 1);
    EXPECT_FALSE(sink.HasFile());
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(sink.Read(buffer, 4), 0u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(LogSinkFile, FailedCreateAndUnknownTypeLeaveNoFile) {
    ScratchDir dir;
    LogSink bad;
    // Creating in a missing directory fails yet Open still returns 0; the sink then has no file,
    // and both Write and Print do nothing.
    EXPECT_EQ(bad.Open(dir.File("no/such/dir/file.bin").c_str(), 0), 0);
    EXPECT_FALSE(bad.HasFile());
    EXPECT_EQ(bad.Write("abc", 3), 0u);
    bad.Print("s", "dropped");  // must not crash

    LogSink unknown;
    // An unknown type opens nothing and creates no file on disk.
    EXPECT_EQ(unknown.Open(dir.File("three.bin").c_str(), 3), 0);
    EXPECT_FALSE(unknown.HasFile());
    EXPECT_FALSE(std::ifstream(dir.File("three.bin")).good());

    LogSink never;
    char buffer[2] = {'x', 'y'};
    EXPECT_EQ(never.Read(buffer, 2), 0u);
    EXPECT_EQ(never.Write(buffer, 2), 0u);
}

TEST(LogSinkFile, ReopenClosesTheFirstFile) {
    ScratchDir dir;
    LogSink sink(dir.File("first.bin").c_str(), 0);
    // The written bytes may still sit in the stream's buffer, so the check that follows relies on
    // the reopen having closed, and so flushed, the first file.
    ASSERT_EQ(sink.Write("first", 5), 5u);  // still in the stream's buffer
    sink.Open(dir.File("second.bin").c_str(), 0);
    // Closing flushed it: the first file holds its bytes while the sink lives.
    EXPECT_EQ(AsText(ReadFile(dir.File("first.bin"))), "first");
    sink.Write("second", 6);
    sink.Close();
    EXPECT_FALSE(sink.HasFile());
    EXPECT_EQ(AsText(ReadFile(dir.File("second.bin"))), "second");
    // After Close, writes report 0 bytes.
    EXPECT_EQ(sink.Write("late", 4), 0u);
}

// In window mode, Read and Write move no bytes and return 0; only Print reaches the window.
TEST(LogSinkWindow, ReadAndWriteMoveNothing) {
    WindowSink w;
    EXPECT_EQ(w.window.clears, 1);  // attaching clears the control
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(w.sink.Read(buffer, 4), 0u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(w.sink.Write(buffer, 4), 0u);
    EXPECT_EQ(w.window.text, "");

    // Close keeps the sink attached.
    w.sink.Close();
    w.sink.Print("s", "still here");
    EXPECT_EQ(w.window.text, "still here");
}
