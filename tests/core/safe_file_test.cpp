#include "core/safe_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What stands at a name, without following a link: "file:CONTENTS",
// "link:TARGET", "fifo", "chr", "blk", "sock", "dir" or "none".
std::string Kind(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "none";
    if (S_ISLNK(st.st_mode)) return "link:" + fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) return "file:" + Text(ReadFile(path));
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISCHR(st.st_mode)) return "chr";
    if (S_ISBLK(st.st_mode)) return "blk";
    if (S_ISSOCK(st.st_mode)) return "sock";
    if (S_ISDIR(st.st_mode)) return "dir";
    return "other";
}

void Put(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Runs a write on a thread and waits at most a second for it. A write that
// still waits is released by opening the pipe at `release` for reading, so
// that the test fails instead of hanging.
bool AnswersWithinASecond(const std::function<void()>& write, const std::string& release) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread t([&] {
        write();
        done.set_value();
    });
    const bool inTime = finished.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!inTime) {
        const int fd = ::open(release.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        finished.wait();
        if (fd >= 0) ::close(fd);
    }
    t.join();
    return inTime;
}

}  // namespace

// What every kind of name is left as, what its target holds, and the
// reason of a refusal. The write is "new" to b.sav in a folder where it
// may hold "old".
TEST(ReplacingFile, WritesWhereTheNameLeads) {
    // Makes what a case needs below the folder; "" when made, else why it
    // cannot be made here.
    using Make = std::function<std::string(const std::string& dir)>;
    struct Case {
        const char* what;
        Make make;
        bool reader;  // a reader is on the pipe
        bool ok;
        const char* reason;  // of a failure
        bool direct;         // written straight, with no temporary
        std::map<std::string, std::string> after;  // name below the folder: its kind
    };
    auto file = [](const char* name, const char* text) -> Make {
        return [=](const std::string& dir) { return Put(dir + "/" + name, text), std::string(); };
    };
    auto link = [](const char* name, const char* target) -> Make {
        return [=](const std::string& dir) { return fs::create_symlink(target, dir + "/" + name), std::string(); };
    };
    auto folder = [](const char* name) -> Make {
        return [=](const std::string& dir) { return fs::create_directory(dir + "/" + name), std::string(); };
    };
    auto notAFile = [](NotAFile kind, const char* name) -> Make {
        return [=](const std::string& dir) { return MakeNotAFile(kind, dir + "/" + name); };
    };
    auto blockDevice = [](const std::string& dir) {
        return ::mknod((dir + "/b.sav").c_str(), S_IFBLK | 0666, makedev(7, 200)) == 0
                   ? std::string()
                   : std::string("mknod of a block device is refused here: ") + std::strerror(errno);
    };
    auto all = [](std::vector<Make> steps) -> Make {
        return [=](const std::string& dir) {
            for (const Make& step : steps)
                if (std::string why = step(dir); !why.empty()) return why;
            return std::string();
        };
    };
    const Case cases[] = {
        {"nothing there", nullptr, false, true, "", false, {{"b.sav", "file:new"}}},
        {"a plain file", file("b.sav", "old"), false, true, "", false, {{"b.sav", "file:new"}}},
        {"a link", all({folder("keep"), file("keep/b.sav", "old"), link("b.sav", "keep/b.sav")}), false, true, "",
         false, {{"b.sav", "link:keep/b.sav"}, {"keep/b.sav", "file:new"}}},
        {"a chain of links",
         all({folder("keep"), file("keep/b.sav", "old"), link("b.sav", "middle"), link("middle", "keep/b.sav")}),
         false, true, "", false,
         {{"b.sav", "link:middle"}, {"middle", "link:keep/b.sav"}, {"keep/b.sav", "file:new"}}},
        {"a link to a file not there yet", all({folder("keep"), link("b.sav", "keep/b.sav")}), false, true, "",
         false, {{"b.sav", "link:keep/b.sav"}, {"keep/b.sav", "file:new"}}},
        {"a link into a folder not there", link("b.sav", "gone/b.sav"), false, false, "no such file or directory",
         false, {{"b.sav", "link:gone/b.sav"}, {"gone", "none"}}},
        {"a link loop", all({link("b.sav", "loop"), link("loop", "b.sav")}), false, false,
         "too many levels of symbolic links", false, {{"b.sav", "link:loop"}, {"loop", "link:b.sav"}}},
        {"a directory", notAFile(NotAFile::Directory, "b.sav"), false, false, "is a directory", false,
         {{"b.sav", "dir"}}},
        {"a socket", notAFile(NotAFile::Socket, "b.sav"), false, false, "is a socket", false, {{"b.sav", "sock"}}},
        {"a pipe without a reader", notAFile(NotAFile::Pipe, "b.sav"), false, false, "no reader", true,
         {{"b.sav", "fifo"}}},
        {"a pipe with a reader", notAFile(NotAFile::Pipe, "b.sav"), true, true, "", true, {{"b.sav", "fifo"}}},
        {"a character device", notAFile(NotAFile::Device, "b.sav"), false, true, "", true, {{"b.sav", "chr"}}},
        {"a block device", blockDevice, false, false, "is a block device", false, {{"b.sav", "blk"}}},
        {"a link to a character device",
         all({folder("dev"), notAFile(NotAFile::Device, "dev/zero"), link("b.sav", "dev/zero")}), false, true, "",
         true, {{"b.sav", "link:dev/zero"}, {"dev/zero", "chr"}}},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.make) {
            if (const std::string why = c.make(dir.path); !why.empty()) {
                skipped += std::string(" ") + c.what + " (" + why + ")";
                continue;
            }
        }
        std::unique_ptr<PipeCollector> reader;
        if (c.reader) reader = std::make_unique<PipeCollector>(dir.File("b.sav"));
        bool ok = false;
        WriteFailure failure;
        EXPECT_TRUE(AnswersWithinASecond([&] { ok = ReplaceFile(dir.File("b.sav"), "new", 3, false, &failure); },
                                         dir.File("b.sav")));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(failure.reason, c.reason);
        if (!c.ok) {
            EXPECT_EQ(failure.direct, c.direct);
        }
        EXPECT_FALSE(failure.placed);
        if (reader) {
            EXPECT_EQ(reader->Text(), "new");
        }
        for (const auto& [name, kind] : c.after) EXPECT_EQ(Kind(dir.File(name)), kind) << name;
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

// The lines that callers print of a failure, by how the write ended.
TEST(ReplacingFile, FailureTexts) {
    struct Case { WriteFailure failure; const char* text; };
    const Case cases[] = {
        {{"no space left on device", false, false}, "Could not write b.sav: no space left on device; KEPT."},
        {{"no reader", false, true}, "Could not write b.sav: no reader."},
        {{"input/output error", true, false}, "b.sav was written, but its folder could not be synced: input/output error."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.failure.Describe("b.sav", "KEPT"), c.text);
}

// A link planted where the temporary goes is never followed: the file it
// leads to keeps its contents, and the write still succeeds.
TEST(ReplacingFile, APlantedLinkAtTheTemporaryIsNotFollowed) {
    ScratchDir dir;
    Put(dir.File("other"), "precious");
    std::vector<std::string> names = {"AAAAAA", "AAAAAA", "BBBBBB"};
    std::string (*random)() = ReplacingFile::randomPart;
    static std::vector<std::string>* next;
    next = &names;
    ReplacingFile::randomPart = [] {
        std::string part = next->front();
        next->erase(next->begin());
        return part;
    };
    // The old fixed name, and the first name the writer will draw.
    fs::create_symlink("other", dir.File("b.sav.tmp"));
    fs::create_symlink("other", dir.File("b.sav.AAAAAA.tmp"));
    WriteFailure failure;
    const bool ok = ReplaceFile(dir.File("b.sav"), "new", 3, false, &failure);
    ReplacingFile::randomPart = random;
    EXPECT_TRUE(ok) << failure.reason;
    EXPECT_EQ(Kind(dir.File("other")), "file:precious");
    EXPECT_EQ(Kind(dir.File("b.sav")), "file:new");
    EXPECT_EQ(Kind(dir.File("b.sav.AAAAAA.tmp")), "link:other");
    EXPECT_EQ(Kind(dir.File("b.sav.BBBBBB.tmp")), "none");
}

// As a user without the right to write: a folder the link leads to that
// may not be written, or a file that may not be (which a rename could
// replace all the same), is a failed write with its reason, and the file
// keeps what it held.
TEST(ReplacingFile, WhatTheUserMayNotWrite) {
    struct Case {
        const char* what;
        mode_t folderMode, fileMode;
    };
    const Case cases[] = {
        {"a folder that cannot be written", 0555, 0666},
        {"a file that cannot be written", 0777, 0444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.LetOthersEnter();
        fs::create_directory(dir.File("keep"));
        Put(dir.File("keep/b.sav"), "old");
        fs::create_symlink("keep/b.sav", dir.File("b.sav"));
        ::chmod(dir.File("keep/b.sav").c_str(), c.fileMode);
        ::chmod(dir.File("keep").c_str(), c.folderMode);
        const std::string name = dir.File("b.sav");
        const Unprivileged run = RunUnprivileged([&] {
            WriteFailure failure;
            if (ReplaceFile(name, "new", 3, false, &failure)) return std::string("the write succeeded");
            if (failure.reason != "permission denied") return "the reason was \"" + failure.reason + "\"";
            return std::string();
        });
        if (!run.ran) GTEST_SKIP() << run.failure;
        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(Kind(dir.File("keep/b.sav")), "file:old");
        EXPECT_EQ(Kind(dir.File("b.sav")), "link:keep/b.sav");
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
}

// Two processes that write one file over and over both succeed every time,
// and a reader never sees it empty or mixed: each state is one whole text.
TEST(ReplacingFile, TwoWritersOfOneFile) {
    ScratchDir dir;
    const std::string path = dir.File("Zelmo.conf");
    // Long enough to be written in more than one piece.
    const std::string texts[2] = {std::string(20000, 'a') + "\n", std::string(30000, 'b') + "\n"};
    Put(path, texts[0]);
    constexpr int kWrites = 1000;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        std::fflush(nullptr);
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            int failed = 0;
            for (int i = 0; i < kWrites; ++i)
                if (!ReplaceFile(path, texts[w].data(), texts[w].size())) ++failed;
            ::_exit(failed > 250 ? 250 : failed);
        }
    }
    int foreign = 0;
    std::string seen;
    int statuses[2] = {0, 0};
    bool ended[2] = {false, false};
    while (!ended[0] || !ended[1]) {
        for (int w = 0; w < 2; ++w)
            if (!ended[w] && ::waitpid(writers[w], &statuses[w], WNOHANG) == writers[w]) ended[w] = true;
        const std::string now = Text(ReadFile(path));
        if (now != texts[0] && now != texts[1]) {
            ++foreign;
            seen = now.substr(0, 40);
        }
    }
    int failedWrites = 0;
    for (int status : statuses) failedWrites += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(foreign, 0) << "for example \"" << seen << "\" (" << seen.size() << " bytes)";
    const std::string last = Text(ReadFile(path));
    EXPECT_TRUE(last == texts[0] || last == texts[1]);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Zelmo.conf"});
}

// A reader that goes away mid-stream fails the write; the process, whose
// cartridge RAM is still to be saved, goes on.
TEST(ReplacingFile, APipeWhoseReaderLeaves) {
    ScratchDir dir;
    const std::string path = dir.File("out.wav");
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ReplacingFile file(path);
    ASSERT_TRUE(file.Open()) << file.Failure().reason;
    EXPECT_FALSE(file.CanSeek());
    ASSERT_TRUE(file.Write("RIFF", 4));
    ::close(reader);
    EXPECT_FALSE(file.Write("more", 4));
    EXPECT_EQ(file.Failure().reason, "broken pipe");
    EXPECT_TRUE(file.Failure().direct);
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(Kind(path), "fifo");
}
