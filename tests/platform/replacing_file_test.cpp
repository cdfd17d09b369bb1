#include "platform/replacing_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/file_kinds.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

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

// The extended attributes at a name but its security labels, which a new
// file gets of its own: name and value.
std::map<std::string, std::string> Attributes(const std::string& path) {
    std::map<std::string, std::string> found;
    char names[4096];
    const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (const char* name = names; n > 0 && name < names + n; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "security.", 9) == 0) continue;
        char value[4096];
        const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
        found[name] = size >= 0 ? std::string(value, static_cast<size_t>(size)) : "?";
    }
    return found;
}

// An access ACL in the kernel's form: the owner, user 65534 and the mask
// may read and write, the group and others read.
std::string AccessAcl() {
    struct Entry { uint16_t tag, perm; uint32_t id; };
    const uint32_t none = 0xFFFFFFFFu;
    const Entry entries[] = {{0x01, 6, none}, {0x02, 6, 65534}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
    const uint32_t version = 2;
    std::string acl(reinterpret_cast<const char*>(&version), 4);
    for (const Entry& e : entries) {
        acl.append(reinterpret_cast<const char*>(&e.tag), 2);
        acl.append(reinterpret_cast<const char*>(&e.perm), 2);
        acl.append(reinterpret_cast<const char*>(&e.id), 4);
    }
    return acl;
}

std::string SetAttribute(const std::string& path, const char* name, const std::string& value) {
    if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return "";
    return std::string("setxattr of ") + name + " is refused here: " + std::strerror(errno);
}

// Makes what a case needs below the folder; "" when made, else why it
// cannot be made here.
using Make = std::function<std::string(const std::string& dir)>;

}  // namespace

// What every kind of name is left as, what its target holds, and the
// reason of a refusal. The write is "new" to b.sav in a folder where it
// may hold "old".
TEST(ReplacingFile, WritesWhereTheNameLeads) {
    struct Case {
        const char* what;
        Make make;
        bool reader;  // a reader is on the pipe
        bool ok;
        const char* reason;  // of a failure, where no previous file is there to keep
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
        {"nothing there", nullptr, false, true, "", {{"b.sav", "file:new"}}},
        {"a plain file", file("b.sav", "old"), false, true, "", {{"b.sav", "file:new"}}},
        {"a link", all({folder("keep"), file("keep/b.sav", "old"), link("b.sav", "keep/b.sav")}), false, true, "",
         {{"b.sav", "link:keep/b.sav"}, {"keep/b.sav", "file:new"}}},
        {"a chain of links",
         all({folder("keep"), file("keep/b.sav", "old"), link("b.sav", "middle"), link("middle", "keep/b.sav")}),
         false, true, "", {{"b.sav", "link:middle"}, {"middle", "link:keep/b.sav"}, {"keep/b.sav", "file:new"}}},
        {"a link to a file not there yet", all({folder("keep"), link("b.sav", "keep/b.sav")}), false, true, "",
         {{"b.sav", "link:keep/b.sav"}, {"keep/b.sav", "file:new"}}},
        {"a link into a folder not there", link("b.sav", "gone/b.sav"), false, false, "no such file or directory",
         {{"b.sav", "link:gone/b.sav"}, {"gone", "none"}}},
        {"a link loop", all({link("b.sav", "loop"), link("loop", "b.sav")}), false, false,
         "too many levels of symbolic links", {{"b.sav", "link:loop"}, {"loop", "link:b.sav"}}},
        {"a directory", notAFile(NotAFile::Directory, "b.sav"), false, false, "is a directory", {{"b.sav", "dir"}}},
        {"a socket", notAFile(NotAFile::Socket, "b.sav"), false, false, "is a socket", {{"b.sav", "sock"}}},
        {"a pipe without a reader", notAFile(NotAFile::Pipe, "b.sav"), false, false, "no reader", {{"b.sav", "fifo"}}},
        {"a pipe with a reader", notAFile(NotAFile::Pipe, "b.sav"), true, true, "", {{"b.sav", "fifo"}}},
        {"a character device", notAFile(NotAFile::Device, "b.sav"), false, true, "", {{"b.sav", "chr"}}},
        {"a block device", blockDevice, false, false, "is a block device", {{"b.sav", "blk"}}},
        {"a link to a character device",
         all({folder("dev"), notAFile(NotAFile::Device, "dev/zero"), link("b.sav", "dev/zero")}), false, true, "",
         {{"b.sav", "link:dev/zero"}, {"dev/zero", "chr"}}},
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
        EXPECT_TRUE(AnswersWithinASecond([&] { ok = ReplaceFile(dir.File("b.sav"), "new", 3, &failure); },
                                         dir.File("b.sav")));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(failure.reason, c.reason);
        if (!c.ok) {
            EXPECT_EQ(failure.Describe("b.sav"), "Could not write b.sav: " + std::string(c.reason) + ".");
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
        {{"no space left on device", false, true}, "Could not write b.sav: no space left on device; KEPT."},
        {{"no reader", false, false}, "Could not write b.sav: no reader."},
        {{"input/output error", true, false},
         "b.sav was written, but its folder could not be synced: input/output error."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.failure.Describe("b.sav", "KEPT"), c.text);
}

// A replacement lasts only once its folder is on disk: the folder is
// synced once the new file has its name, and a sync that fails is a
// failure whose line says the file was written.
TEST(ReplacingFile, TheFolderIsSyncedAfterTheRename) {
    struct Case {
        const char* what;
        const char* old;  // at the name before the write; null: nothing
        int error;        // of the folder's sync
        const char* text;  // of the failure, "" for a write
    };
    const Case cases[] = {
        {"a new file", nullptr, 0, ""},
        {"a file replaced", "old", 0, ""},
        {"a file replaced in a folder whose sync fails", "old", EIO,
         "b.sav was written, but its folder could not be synced: input/output error."},
    };
    // What the name held, as the synced folder has it, at each sync.
    static std::vector<std::string> seen;
    static int error;
    int (*syncFolder)(int) = ReplacingFile::syncFolder;
    ReplacingFile::syncFolder = [](int folder) {
        std::string held = "nothing";
        const int fd = ::openat(folder, "b.sav", O_RDONLY | O_CLOEXEC);
        char buffer[16];
        const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (n >= 0) held = std::string(buffer, static_cast<size_t>(n));
        if (fd >= 0) ::close(fd);
        seen.push_back(held);
        if (error) {
            errno = error;
            return -1;
        }
        return ::fsync(folder);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.old) Put(dir.File("b.sav"), c.old);
        seen.clear();
        error = c.error;
        WriteFailure failure;
        const bool ok = ReplaceFile(dir.File("b.sav"), "new", 3, &failure);
        EXPECT_EQ(ok ? "" : failure.Describe("b.sav"), c.text);
        EXPECT_EQ(failure.placed, c.error != 0);
        EXPECT_EQ(seen, std::vector<std::string>{"new"}) << "one sync, once the name holds the new file";
        EXPECT_EQ(Kind(dir.File("b.sav")), "file:new");
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
    ReplacingFile::syncFolder = syncFolder;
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
    const bool ok = ReplaceFile(dir.File("b.sav"), "new", 3, &failure);
    ReplacingFile::randomPart = random;
    EXPECT_TRUE(ok) << failure.reason;
    EXPECT_EQ(Kind(dir.File("other")), "file:precious");
    EXPECT_EQ(Kind(dir.File("b.sav")), "file:new");
    EXPECT_EQ(Kind(dir.File("b.sav.AAAAAA.tmp")), "link:other");
    EXPECT_EQ(Kind(dir.File("b.sav.BBBBBB.tmp")), "none");
}

// As a user without the right to write, through a link: a folder that
// refuses new files has the file written in place, as a plain open would;
// a file that may not be written (which a rename could replace all the
// same) is a failed write with its reason, and keeps what it held.
TEST(ReplacingFile, WhatTheUserMayNotWrite) {
    Watchdog watchdog(60);  // a child that hangs
    struct Case {
        const char* what;
        mode_t folderMode, fileMode;
        const char* text;  // of the failure, "" for a write
        const char* after;
    };
    const Case cases[] = {
        {"a folder that cannot be written", 0555, 0666, "", "file:new"},
        {"a file that cannot be written", 0777, 0444,
         "Could not write b.sav: permission denied; the previous file is kept.", "file:old"},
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
        struct stat before, after;
        ASSERT_EQ(::stat(dir.File("keep/b.sav").c_str(), &before), 0);
        const std::string name = dir.File("b.sav");
        const ChildRun run = RunUnprivileged([&] {
            WriteFailure failure;
            const bool written = ReplaceFile(name, "new", 3, &failure);
            const std::string text = written ? "" : failure.Describe("b.sav");
            return text == c.text ? std::string() : "the write ended with \"" + text + "\"";
        });
        if (!run.ran) GTEST_SKIP() << run.failure;
        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(Kind(dir.File("keep/b.sav")), c.after);
        EXPECT_EQ(Kind(dir.File("b.sav")), "link:keep/b.sav");
        ASSERT_EQ(::stat(dir.File("keep/b.sav").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
}

// Two processes that write one file over and over both succeed every time,
// and a reader never sees it empty or mixed: each state is one whole text.
// Through a link too, whose file the other writer keeps replacing while
// one looks at where the link leads.
TEST(ReplacingFile, TwoWritersOfOneFile) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "a plain name");
        ScratchDir dir;
        const std::string path = dir.File("Zelmo.conf");
        const std::string file = throughLink ? dir.File("real/Zelmo.conf") : path;
        if (throughLink) {
            fs::create_directory(dir.File("real"));
            fs::create_symlink("real/Zelmo.conf", path);
        }
        // Long enough to be written in more than one piece.
        const std::string texts[2] = {std::string(20000, 'a') + "\n", std::string(30000, 'b') + "\n"};
        Put(file, texts[0]);
        constexpr int kWrites = 1000;
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ForkChild([&] {
                int failed = 0;
                for (int i = 0; i < kWrites; ++i)
                    if (!ReplaceFile(path, texts[w].data(), texts[w].size())) ++failed;
                return failed > 250 ? 250 : failed;
            });
            ASSERT_GE(writers[w], 0);
        }
        int foreign = 0;
        std::string seen;
        while (!Ended(writers[0]) || !Ended(writers[1])) {
            const std::string now = Text(ReadFile(path));
            if (now != texts[0] && now != texts[1]) {
                ++foreign;
                seen = now.substr(0, 40);
            }
        }
        int failedWrites = 0;
        for (pid_t writer : writers) {
            const Ending ending = WaitForChild(writer, 60);
            failedWrites += ending.kind == Ending::Exited ? ending.value : 1000;
        }
        EXPECT_EQ(failedWrites, 0);
        EXPECT_EQ(foreign, 0) << "for example \"" << seen << "\" (" << seen.size() << " bytes)";
        const std::string last = Text(ReadFile(path));
        EXPECT_TRUE(last == texts[0] || last == texts[1]);
        EXPECT_EQ(Kind(path), throughLink ? "link:real/Zelmo.conf" : "file:" + last);
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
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
    EXPECT_EQ(file.Failure().Describe("out.wav"), "Could not write out.wav: broken pipe.");
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(Kind(path), "fifo");
}

// A lease that another process holds on the file (a file server's) does
// not hold up a file that is replaced; a write in place, and a write lease,
// which every open must wait for, wait until the holder gives it up, as a
// plain open for writing would. A write in place that waited writes only
// the file it looked at: another one put at the name meanwhile is left
// alone, and so is the file that was there.
TEST(ReplacingFile, ALeaseOfAnotherProcess) {
    Watchdog watchdog(60);
    struct Case {
        const char* what;
        int lease;
        bool hardLink;
        bool swapped;  // the holder renames a file holding "theirs" over the name before it gives the lease up
        bool waits;
        bool replaced;  // another file is at the name afterwards
        const char* text;  // of the failure, "" for a write
        std::map<std::string, std::string> after;
    };
    const Case cases[] = {
        {"a read lease", F_RDLCK, false, false, false, true, "", {{"b.sav", "file:new"}}},
        {"a read lease on a file with a second hard link", F_RDLCK, true, false, true, false, "",
         {{"b.sav", "file:new"}, {"other.sav", "file:new"}}},
        {"a read lease on a file with a second hard link, another file put at the name during the wait", F_RDLCK,
         true, true, true, true, "Could not write b.sav: it changed while it was opened; the previous file is kept.",
         {{"b.sav", "file:theirs"}, {"other.sav", "file:old"}}},
        {"a write lease", F_WRLCK, false, false, true, true, "", {{"b.sav", "file:new"}}},
    };
    constexpr int kReleaseMs = 500;
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Put(dir.File("b.sav"), "old");
        if (c.hardLink) {
            ASSERT_EQ(::link(dir.File("b.sav").c_str(), dir.File("other.sav").c_str()), 0);
        }
        struct stat before, after;
        ASSERT_EQ(::stat(dir.File("b.sav").c_str(), &before), 0);
        const std::string name = dir.File("b.sav"), theirs = dir.File("theirs");
        LeaseHolder holder(name, c.lease, kReleaseMs, [&] {
            if (!c.swapped) return;
            Put(theirs, "theirs");
            ::rename(theirs.c_str(), name.c_str());
        });
        if (!holder.refused.empty()) {
            skipped += std::string(" ") + c.what + " (" + holder.refused + ")";
            continue;
        }
        bool ok = false;
        WriteFailure failure;
        const double seconds = SecondsTaken([&] { ok = ReplaceFile(dir.File("b.sav"), "new", 3, &failure); });
        EXPECT_EQ(ok ? "" : failure.Describe("b.sav"), c.text);
        if (c.waits) {
            EXPECT_GE(seconds, kReleaseMs * 0.9 / 1000);
            EXPECT_TRUE(holder.Asked());
        } else {
            EXPECT_LT(seconds, kReleaseMs * 0.9 / 1000);
        }
        for (const auto& [n, kind] : c.after) EXPECT_EQ(Kind(dir.File(n)), kind) << n;
        ASSERT_EQ(::stat(dir.File("b.sav").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

// A file keeps what it is: its owner, group, permission bits, other hard
// links and attributes. A replacement gives them to the new file; where it
// cannot be made, or could not give them, the file is written in place.
// The new contents are written as a stream whose head is written last,
// over an old file that is longer.
TEST(ReplacingFile, KeepsWhatTheFileIs) {
    Watchdog watchdog(60);  // a child that hangs
    enum class Where { Here, AsNobody, OwnMounts, OwnUsers };
    struct Case {
        const char* what;
        Where where;
        Make make;  // in the child for OwnMounts, else here
        bool inPlace;
        std::vector<const char*> alsoNew;  // other names that show the new contents
        Make undo = nullptr;               // what the folder's removal needs first
    };
    const std::string old(300000, 'o');
    const std::string body(200000, 'n');
    const std::string expected = "HEAD" + body;
    auto plain = [old](mode_t mode) {
        return [=](const std::string& dir) {
            Put(dir + "/b.sav", old);
            return ::chmod((dir + "/b.sav").c_str(), mode) == 0 ? "" : std::string("chmod: ") + std::strerror(errno);
        };
    };
    auto owned = [](const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
        if (::chown(path.c_str(), uid, gid) != 0) return std::string("chown is refused here: ") + std::strerror(errno);
        return ::chmod(path.c_str(), mode) == 0 ? "" : std::string("chmod: ") + std::strerror(errno);
    };
    // An immutable folder takes no new name, even from root.
    auto immutable = [](bool on) {
        return [on](const std::string& dir) {
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            const int error = errno;
            if (fd >= 0) ::close(fd);
            return set ? "" : std::string("the immutable flag is refused here: ") + std::strerror(error);
        };
    };
    const Case cases[] = {
        {"a file of mode 0600", Where::Here, plain(0600), false, {}},
        {"a file in an immutable folder", Where::Here,
         [&](const std::string& dir) {
             Put(dir + "/b.sav", old);
             return immutable(true)(dir);
         },
         true, {}, immutable(false)},
        {"a user's file written by root", Where::Here,
         [&](const std::string& dir) {
             if (::geteuid() != 0) return std::string("the test does not run as root");
             Put(dir + "/b.sav", old);
             return owned(dir + "/b.sav", 65534, 65534, 0640);
         },
         false, {}},
        // The owner's change drops the set-id bits, which the mode restores.
        {"a user's file with its set-uid, set-gid and sticky bits, written by root", Where::Here,
         [&](const std::string& dir) {
             if (::geteuid() != 0) return std::string("the test does not run as root");
             Put(dir + "/b.sav", old);
             return owned(dir + "/b.sav", 65534, 65534, 07664);
         },
         false, {}},
        {"a group's file in a shared folder, written by another member", Where::AsNobody,
         [&](const std::string& dir) {
             Put(dir + "/b.sav", old);
             const std::string why = owned(dir, 65533, 65534, 02775);
             return why.empty() ? owned(dir + "/b.sav", 65533, 65534, 0664) : why;
         },
         true, {}},
        {"another user's file in a container that does not map that user", Where::OwnUsers,
         [&](const std::string& dir) {
             if (::geteuid() != 0) return std::string("the test does not run as root");
             Put(dir + "/b.sav", old);
             return owned(dir + "/b.sav", 65533, 65533, 0666);
         },
         true, {}},
        {"a file with a second hard link", Where::Here,
         [&](const std::string& dir) {
             Put(dir + "/b.sav", old);
             return ::link((dir + "/b.sav").c_str(), (dir + "/other.sav").c_str()) == 0
                        ? "" : std::string("link: ") + std::strerror(errno);
         },
         true, {"other.sav"}},
        {"a file with an access ACL", Where::Here,
         [&](const std::string& dir) {
             Put(dir + "/b.sav", old);
             return SetAttribute(dir + "/b.sav", "system.posix_acl_access", AccessAcl());
         },
         true, {}},
        {"a file with a user attribute", Where::Here,
         [&](const std::string& dir) {
             Put(dir + "/b.sav", old);
             return SetAttribute(dir + "/b.sav", "user.zelmo", "kept");
         },
         true, {}},
        {"a file with a security label only", Where::Here,
         [&](const std::string& dir) {
             Put(dir + "/b.sav", old);
             return SetAttribute(dir + "/b.sav", "security.zelmo", "label");
         },
         false, {}},
        {"a file bind-mounted over its name", Where::OwnMounts,
         [&](const std::string& dir) {
             Put(dir + "/b.sav", old);
             Put(dir + "/source", old);
             return ::mount((dir + "/source").c_str(), (dir + "/b.sav").c_str(), nullptr, MS_BIND, nullptr) == 0
                        ? "" : std::string("bind mount: ") + std::strerror(errno);
         },
         true, {"source"}},
        {"a folder with no free inode", Where::OwnMounts,
         [&](const std::string& dir) {
             if (::mount("zelmo", dir.c_str(), "tmpfs", 0, "nr_inodes=16,size=4m") != 0)
                 return std::string("mount of a tmpfs: ") + std::strerror(errno);
             Put(dir + "/b.sav", old);
             for (int i = 0;; ++i) {
                 const std::string fill = dir + "/fill" + std::to_string(i);
                 const int fd = ::open(fill.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                 if (fd < 0) return errno == ENOSPC ? "" : std::string("filling the inodes: ") + std::strerror(errno);
                 ::close(fd);
             }
         },
         true, {}},
    };
    struct Look {
        std::string error;
        struct stat st = {};
        std::map<std::string, std::string> attributes;
    };
    auto look = [](const std::string& path) {
        Look l;
        if (::stat(path.c_str(), &l.st) != 0) l.error = std::strerror(errno);
        l.attributes = Attributes(path);
        return l;
    };
    // The write, and what differs from what the case expects; "" when all holds.
    auto writeAndCheck = [&](const std::string& dir, const Case& c) {
        const std::string name = dir + "/b.sav";
        const Look before = look(name);
        if (!before.error.empty()) return "no file before the write: " + before.error;
        ReplacingFile file(name);
        const bool written = file.Open() && file.Write("....", 4) && file.Write(body.data(), body.size()) &&
                             file.Overwrite(0, "HEAD", 4) && file.Commit();
        if (!written) return "the write failed: " + file.Failure().Describe(name);
        const Look after = look(name);
        std::string wrong;
        auto differs = [&](const char* what, unsigned long was, unsigned long is) {
            if (was != is)
                wrong += std::string(" ") + what + " " + std::to_string(was) + " became " + std::to_string(is) + ";";
        };
        differs("owner", before.st.st_uid, after.st.st_uid);
        differs("group", before.st.st_gid, after.st.st_gid);
        differs("mode", before.st.st_mode, after.st.st_mode);
        differs("links", before.st.st_nlink, after.st.st_nlink);
        if ((after.st.st_ino == before.st.st_ino) != c.inPlace)
            wrong += c.inPlace ? " it was replaced;" : " it was not replaced;";
        if (after.attributes != before.attributes) wrong += " its attributes changed;";
        std::vector<const char*> names = c.alsoNew;
        names.push_back("b.sav");
        for (const char* n : names) {
            const std::string now = Text(ReadFile(dir + "/" + n));
            if (now != expected)
                wrong += std::string(" ") + n + " holds " + std::to_string(now.size()) + " bytes, not the new ones;";
        }
        if (!Temporaries(dir).empty()) wrong += " a temporary is left;";
        return wrong;
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.LetOthersEnter();
        auto write = [&] { return writeAndCheck(dir.path, c); };
        ChildRun run;
        if (c.where == Where::OwnMounts) {
            run = RunWithOwnMounts([&] { return c.make(dir.path); }, write);
        } else if (const std::string why = c.make(dir.path); !why.empty()) {
            run.failure = why;
        } else if (c.where == Where::AsNobody) {
            run = RunUnprivileged(write);
        } else if (c.where == Where::OwnUsers) {
            run = RunWithOwnUsers(write);
        } else {
            run.ran = true;
            run.failure = write();
        }
        if (c.undo) c.undo(dir.path);
        const std::string refused = run.ran ? "" : run.failure;
        const std::string verdict = run.ran ? run.failure : "";
        if (!refused.empty()) {
            skipped += std::string(" ") + c.what + " (" + refused + ")";
            continue;
        }
        EXPECT_EQ(verdict, "");
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

// A name that is no link is written in its own folder as given, with
// neither /proc nor the folders above it; only a link is resolved, through
// /proc where it is mounted, else as the links read. Each case writes twice:
// a first write makes the file, the second replaces it.
TEST(ReplacingFile, NeedsNeitherProcNorTheFoldersAbove) {
    Watchdog watchdog(60);  // a child that hangs
    struct Case {
        const char* what;
        bool hideProc;  // else as a user who may not search the working folder's parent
        Make make;      // below the working folder
        const char* name;
        std::map<std::string, std::string> after;
    };
    auto linked = [](const std::string& dir) {
        fs::create_directory(dir + "/keep");
        Put(dir + "/keep/b.sav", "old");
        fs::create_symlink("keep/b.sav", dir + "/b.sav");
        return std::string();
    };
    auto subfolder = [](mode_t mode) -> Make {
        return [mode](const std::string& dir) {
            fs::create_directory(dir + "/sub");
            return ::chmod((dir + "/sub").c_str(), mode) == 0 ? "" : std::string("chmod: ") + std::strerror(errno);
        };
    };
    const Case cases[] = {
        {"a name, /proc hidden", true, nullptr, "b.sav", {{"b.sav", "file:second"}}},
        {"a link, /proc hidden", true, linked, "b.sav", {{"b.sav", "link:keep/b.sav"}, {"keep/b.sav", "file:second"}}},
        {"a relative name, the working folder's parent hidden", false, nullptr, "b.sav", {{"b.sav", "file:second"}}},
        {"a relative name in a subfolder, the working folder's parent hidden", false, subfolder(0777), "sub/b.sav",
         {{"sub/b.sav", "file:second"}}},
        // Opened for the look, the temporary and the rename, though it
        // cannot be read (nor synced).
        {"a name in a subfolder that may be written and searched but not read", false, subfolder(0333),
         "sub/b.sav", {{"sub/b.sav", "file:second"}}},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;  // mode 0700, which user 65534 may not search
        const std::string work = c.hideProc ? dir.path : dir.File("work");
        if (!c.hideProc) {
            fs::create_directory(work);
            ::chmod(work.c_str(), 0777);
        }
        if (c.make) {
            if (const std::string why = c.make(work); !why.empty()) {
                skipped += std::string(" ") + c.what + " (" + why + ")";
                continue;
            }
        }
        auto writeTwice = [&] {
            std::string wrong;
            for (const char* text : {"first", "second"}) {
                WriteFailure failure;
                if (!ReplaceFile(c.name, text, std::strlen(text), &failure))
                    wrong += std::string(" the ") + text + " write: " + failure.Describe(c.name) + ";";
            }
            for (const auto& [name, kind] : c.after)
                if (Kind(name) != kind) wrong += " " + name + " is " + Kind(name) + ";";
            return wrong;
        };
        fs::current_path(work);
        const ChildRun run = c.hideProc ? RunWithOwnMounts(
                                              [] {
                                                  if (::mount("zelmo", "/proc", "tmpfs", 0, "size=16k") != 0)
                                                      return std::string("mount of a tmpfs over /proc: ") +
                                                             std::strerror(errno);
                                                  return ::access("/proc/self", F_OK) == 0
                                                             ? std::string("/proc/self is still there")
                                                             : std::string();
                                              },
                                              writeTwice)
                                        : RunUnprivileged(writeTwice);
        fs::current_path(dir.path);
        if (!run.ran) {
            skipped += std::string(" ") + c.what + " (" + run.failure + ")";
            continue;
        }
        EXPECT_EQ(run.failure, "");
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

// The temporary's name is the file's name cut to fit the folder: with six
// random characters and ".tmp" it is as long as the folder's names may be.
TEST(ReplacingFile, ALongNameIsCutToItsFolder) {
    struct Case {
        const char* what;
        long (*limit)(int folder);  // null: the folder's own
        size_t length;              // of the file's name
        size_t temporaryLength;     // 0: the folder's own limit
    };
    const Case cases[] = {
        {"a 251-character name", nullptr, 251, 0},
        {"a name within 11 characters of a lower limit", [](int) { return 143L; }, 140, 143},
        {"a folder that names no limit", [](int) { return -1L; }, 251, 255},
        {"a short name", nullptr, 5, 16},
    };
    long (*nameLimit)(int) = ReplacingFile::nameLimit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string name = std::string(c.length - 4, 'g') + ".sav";
        if (c.limit) ReplacingFile::nameLimit = c.limit;
        ReplacingFile file(dir.File(name));
        const bool opened = file.Open();
        const std::vector<std::string> temporaries = Temporaries(dir.path);
        const bool written = opened && file.Write("new", 3) && file.Commit();
        ReplacingFile::nameLimit = nameLimit;
        EXPECT_TRUE(opened) << file.Failure().reason;
        EXPECT_TRUE(written) << file.Failure().reason;
        const size_t expected =
            c.temporaryLength ? c.temporaryLength : static_cast<size_t>(::pathconf(dir.path.c_str(), _PC_NAME_MAX));
        ASSERT_EQ(temporaries.size(), 1u);
        EXPECT_EQ(temporaries[0].size(), expected);
        EXPECT_EQ(temporaries[0].rfind(name.substr(0, std::min(name.size(), expected - 11)) + ".", 0), 0u);
        EXPECT_EQ(Kind(dir.File(name)), "file:new");
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
}

// A write that fails (the file-size limit) leaves at the name what was
// there: no file where there was none, not even through a link; the
// previous file where it was to be replaced, which the line says; a file
// written in place partly new, which the line does not call kept.
TEST(ReplacingFile, AFailedWriteLeavesWhatWasThere) {
    Watchdog watchdog(60);  // a child that hangs
    struct Case {
        const char* what;
        Make make;
        const char* text;
        std::map<std::string, std::string> after;
    };
    const Case cases[] = {
        {"nothing there", nullptr, "Could not write b.sav: file too large.", {{"b.sav", "none"}}},
        {"a link to a file not there yet",
         [](const std::string& dir) {
             fs::create_directory(dir + "/keep");
             fs::create_symlink("keep/b.sav", dir + "/b.sav");
             return std::string();
         },
         "Could not write b.sav: file too large.", {{"b.sav", "link:keep/b.sav"}, {"keep/b.sav", "none"}}},
        {"a plain file", [](const std::string& dir) { return Put(dir + "/b.sav", "old"), std::string(); },
         "Could not write b.sav: file too large; the previous file is kept.", {{"b.sav", "file:old"}}},
        {"a file written in place",
         [](const std::string& dir) {
             Put(dir + "/b.sav", "old");
             const bool linked = ::link((dir + "/b.sav").c_str(), (dir + "/other.sav").c_str()) == 0;
             return linked ? "" : std::string("link: ") + std::strerror(errno);
         },
         "Could not write b.sav: file too large.", {{"b.sav", "file:ned"}, {"other.sav", "file:ned"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.make) {
            const std::string why = c.make(dir.path);
            ASSERT_EQ(why, "");
        }
        const ChildRun run = RunInChild(
            [] {
                // Two bytes of the three.
                const rlimit limit = {2, 2};
                ::signal(SIGXFSZ, SIG_IGN);
                return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : std::string("setrlimit: ") + std::strerror(errno);
            },
            [&] {
                WriteFailure failure;
                if (ReplaceFile(dir.File("b.sav"), "new", 3, &failure)) return std::string("the write succeeded");
                const std::string text = failure.Describe("b.sav");
                return text == c.text ? std::string() : "the line was \"" + text + "\"";
            });
        ASSERT_TRUE(run.ran) << run.failure;
        EXPECT_EQ(run.failure, "");
        for (const auto& [name, kind] : c.after) EXPECT_EQ(Kind(dir.File(name)), kind) << name;
        EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>());
    }
}

// A pipe whose reader is slower than the writer (4 KB every 2 ms) gets the
// whole stream: the writes wait for the reader.
TEST(ReplacingFile, ASlowReaderOfAPipeGetsEveryByte) {
    Watchdog watchdog(60);
    ScratchDir dir;
    const std::string path = dir.File("out.wav");
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ReplacingFile file(path);
    ASSERT_TRUE(file.Open()) << file.Failure().reason;
    ASSERT_EQ(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
    std::string got;
    std::thread slow([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) got.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Five frames of samples at a time, as the sound dump writes them.
    std::string sent;
    std::vector<char> block(7350);
    bool written = true;
    for (int b = 0; b < 60 && written; ++b) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(b * 31 + i);
        written = file.Write(block.data(), block.size());
        if (written) sent.append(block.data(), block.size());
    }
    const bool committed = file.Commit();
    slow.join();
    ::close(reader);
    EXPECT_TRUE(written) << file.Failure().reason;
    EXPECT_TRUE(committed) << file.Failure().reason;
    EXPECT_EQ(got.size(), 441000u);
    EXPECT_TRUE(got == sent);
}
