#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat
#include <cstring>
#include <vector>

#include "platform/descriptor.h"
#include "platform/system_reason.h"

namespace {

std::string RandomPart() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Not random, but distinct enough for a retried exclusive create.
        static std::atomic<unsigned> counter{0};
        const unsigned long mix = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                                  static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                  counter.fetch_add(1) * 40503u;
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix >> (i * 5));
    }
    std::string part;
    for (unsigned char b : bytes) part += kLetters[b % (sizeof kLetters - 1)];
    return part;
}

// An access ACL or a user attribute, which a new file would not get. The
// security labels that every new file gets of its own do not count.
bool HasAttributesOfItsOwn(int fd) {
    std::vector<char> names;
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0) return false;
        names.resize(static_cast<size_t>(size));
        const ssize_t n = ::flistxattr(fd, names.data(), names.size());
        if (n < 0 && errno == ERANGE) continue;  // one was added meanwhile
        if (n < 0) return false;
        for (const char* name = names.data(); name < names.data() + n; name += std::strlen(name) + 1)
            if (std::strcmp(name, "system.posix_acl_access") == 0 || std::strncmp(name, "user.", 5) == 0) return true;
        return false;
    }
    return false;
}

long NameLimit(int folder) { return ::fpathconf(folder, _PC_NAME_MAX); }

void CloseQuietly(int* descriptor) {
    if (*descriptor >= 0) ::close(*descriptor);
    *descriptor = -1;
}

// The steps of a replacement at which an existing file may turn out to be
// written in place instead.
enum class Step { kLook, kCreate, kOwn };

// The rule for writing an existing file in place instead of replacing it,
// asked at each step. At the look (the file open at `fd`, `links` names),
// where a new file could not keep what the file has: other hard links, an
// access ACL or user attributes. Then where what this user cannot change
// refuses the replacement, `error` saying how: the folder refuses the
// temporary (no permission, no free inode or quota), or the temporary
// cannot be given the file's owner, group and mode (EPERM, or EINVAL for
// an owner that this user namespace does not map: a container's view of a
// host user's file).
bool WritesInPlace(Step step, int error, int fd = -1, nlink_t links = 1) {
    switch (step) {
    case Step::kLook: return links > 1 || HasAttributesOfItsOwn(fd);
    case Step::kCreate: return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
    case Step::kOwn: return error == EPERM || error == EINVAL;
    }
    return false;
}

// The open of the file that is to be replaced: for writing, never through
// a link, and at once whatever it has become (a pipe, a lease).
constexpr int kTargetWriteFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// How often a step is tried again that another process's change to the
// folder undid: a look at a name replaced meanwhile, a temporary's name.
constexpr int kTries = 100;

}  // namespace

std::string (*ReplacingFile::randomPart)() = RandomPart;
long (*ReplacingFile::nameLimit)(int folder) = NameLimit;
int (*ReplacingFile::syncFolder)(int folder) = ::fsync;

ReplacingFile::ReplacingFile(const std::string& path) : path(path) {}

ReplacingFile::~ReplacingFile() { Discard(); }

ReplacingFile::FileId ReplacingFile::IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool ReplacingFile::IsFile(int descriptor, const FileId& id, struct stat* st) {
    return ::fstat(descriptor, st) == 0 && S_ISREG(st->st_mode) && IdOf(*st) == id;
}

bool ReplacingFile::Fail(int error) { return Fail(SystemReason(ErrorOrEio(error))); }

bool ReplacingFile::Fail(const std::string& reason) {
    if (!failure.Failed()) {
        failure.reason = reason;
        failure.kept = previous && mode != Mode::kInPlace;
    }
    return false;
}

bool ReplacingFile::Open() {
    Discard();
    failure = WriteFailure();
    previous = false;
    for (int tries = 0; tries < kTries; ++tries) {
        struct stat st;
        const Name name = ResolveName(&st);
        if (name == Name::kNew) return OpenTemporary(nullptr);
        if (name == Name::kOther) return OpenOther(st.st_mode);
        if (name == Name::kFailed) return false;
        int lookFd = -1;
        struct stat opened;
        const Opened open = OpenExisting(st, &lookFd, &opened);
        if (open == Opened::kOpen) return ReplaceOrWriteInPlace(lookFd, opened);
        if (open == Opened::kFailed) return false;
    }
    return Fail("it was replaced again and again while it was opened");
}

// Opens the folder of the file that the name leads to and names the file
// in it (`target`); `st` is what stands there, links followed.
ReplacingFile::Name ReplacingFile::ResolveName(struct stat* st) {
    CloseFolder();
    std::string folderPath;
    SplitPath(path, &folderPath, &target);
    if (!OpenFolder(folderPath)) return Name::kFailed;
    if (::fstatat(folder, target.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Name::kNew;
        Fail(errno);
        return Name::kFailed;
    }
    if (S_ISLNK(st->st_mode)) return FollowLink(st);
    return S_ISREG(st->st_mode) ? Name::kFile : Name::kOther;
}

bool ReplacingFile::OpenFolder(const std::string& folderPath) {
    // The folder is opened once, so that the look, the temporary and the
    // rename meet in it even when a path above it changes meanwhile.
    folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folderSyncs = folder >= 0;
    // A folder that may be written but not read cannot be synced either.
    if (folder < 0 && errno == EACCES) folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder >= 0 || Fail(errno);
}

void ReplacingFile::CloseFolder() { CloseQuietly(&folder); }

// What the links lead to, asked of the kernel, which follows them as it
// would for any open of this user's (and refuses those it protects);
// O_PATH opens nothing, so a pipe or a device is not woken.
ReplacingFile::Name ReplacingFile::FollowLink(struct stat* st) {
    CloseFolder();
    int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0 && errno == ENOENT) at = CreateThroughLink();
    int error = at < 0 || ::fstat(at, st) != 0 ? errno : 0;
    std::string real;
    if (!error && S_ISREG(st->st_mode) && !ResolvedPath(at, path, &real)) error = errno ? errno : ENOENT;
    CloseQuietly(&at);
    if (error) {
        Fail(error);
        return Name::kFailed;
    }
    if (!S_ISREG(st->st_mode)) return Name::kOther;
    std::string folderPath;
    SplitPath(real, &folderPath, &target);
    return OpenFolder(folderPath) ? Name::kFile : Name::kFailed;
}

// A link whose target is not there yet: the kernel makes the target, as
// any create through the link would. The link opened with O_PATH, or -1.
int ReplacingFile::CreateThroughLink() {
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (made < 0) return -1;
    struct stat st;
    if (::fstat(made, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) created = IdOf(st);
    ::close(made);
    return ::open(path.c_str(), O_PATH | O_CLOEXEC);
}

// The file that the look found, opened for writing, which a write in place
// needs and which refuses a file this user may not write, as a plain open
// would: such a file is not replaced either, though the folder may allow
// the rename. A pipe put at the name since the look opens at once, and
// fstat tells it apart. A lease that another process holds on the file (a
// file server's) refuses the open at once too, once the permission has
// been granted: the file is then looked at through a read-only open, which
// a read lease allows, and only a write in place waits for the lease.
// `*lookFd` is the open file that was looked at.
ReplacingFile::Opened ReplacingFile::OpenExisting(const struct stat& st, int* lookFd, struct stat* opened) {
    targetFd = ::openat(folder, target.c_str(), kTargetWriteFlags);
    *lookFd = targetFd;
    if (targetFd < 0 && errno == EWOULDBLOCK) {
        *lookFd = ::openat(folder, target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // A write lease refuses every open: wait for it, as any open would.
        if (*lookFd < 0 && errno == EWOULDBLOCK) *lookFd = targetFd = OpenTargetForWriting();
    }
    // Another writer may have renamed a new file over it since the look
    // (the kernel then names the old one "NAME (deleted)"): look again.
    if (*lookFd < 0) {
        if (errno == ELOOP || errno == ENOENT || errno == ENXIO) return Opened::kChanged;
        previous = true;
        Fail(errno);
        return Opened::kFailed;
    }
    if (!IsFile(*lookFd, IdOf(st), opened)) {
        CloseQuietly(lookFd);
        targetFd = -1;
        return Opened::kChanged;
    }
    // Open for writing, or only looked at where a lease refused that.
    hold = targetFd >= 0 ? Hold::kOpen : Hold::kLeased;
    looked = IdOf(*opened);
    previous = !(created && *created == looked);
    return Opened::kOpen;
}

int ReplacingFile::OpenTargetForWriting() {
    for (;;) {
        const int opened = ::openat(folder, target.c_str(), kTargetWriteFlags);
        if (opened >= 0 || errno != EWOULDBLOCK) return opened;
        // The first refused open has asked the holder to give the lease up;
        // the system breaks it after /proc/sys/fs/lease-break-time.
        const timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

bool ReplacingFile::ReplaceOrWriteInPlace(int lookFd, const struct stat& opened) {
    const bool inPlace = WritesInPlace(Step::kLook, 0, lookFd, opened.st_nlink);
    // The read-only look at a file that a lease keeps from being written.
    if (hold == Hold::kLeased) ::close(lookFd);
    if (hold == Hold::kOpen && !ClearNonBlocking(targetFd)) return Fail(errno);
    return inPlace ? WriteTargetInPlace() : OpenTemporary(&opened);
}

// Into a temporary beside the file, which takes its place at Commit; an
// existing file (`old`) that the replacement cannot be made for is written
// in place.
bool ReplacingFile::OpenTemporary(const struct stat* old) {
    mode = Mode::kReplace;
    int error = CreateTemporary();
    if (!error && old) error = TakeOwnerAndMode(*old);
    if (!error) return true;
    const Step step = fd < 0 ? Step::kCreate : Step::kOwn;
    if (old && WritesInPlace(step, error)) return WriteTargetInPlace();
    Fail(error);
    Discard();
    return false;
}

// NAME.XXXXXX.tmp, within the longest name this folder holds: made new,
// never followed through a link, with the mode any new file gets (the
// umask and the folder's default ACLs), and readable, so that a copy can
// read it back. 0, or the errno.
int ReplacingFile::CreateTemporary() {
    const long limit = nameLimit(folder);
    const size_t room = static_cast<size_t>(std::max(1L, (limit > 0 ? limit : 255) - 11));
    const std::string stem = target.substr(0, std::min(target.size(), room));
    for (int tries = 0;; ++tries) {
        temporary = stem + "." + randomPart() + ".tmp";
        fd = ::openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return 0;
        if (errno != EEXIST || tries == kTries) {
            const int error = errno;
            temporary.clear();
            return error;
        }
    }
}

// The rename would otherwise give the file the temporary's owner and
// permissions. Owner and group first: their change by an ordinary user
// drops the set-id bits, which the mode then restores. 0, or the errno.
int ReplacingFile::TakeOwnerAndMode(const struct stat& old) {
    struct stat made;
    if (::fstat(fd, &made) != 0) return errno;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return errno;
    return ::fchmod(fd, old.st_mode & 07777) != 0 ? errno : 0;
}

// The writes go to the file itself from here on; the temporary goes.
bool ReplacingFile::WriteTargetInPlace() {
    RemoveTemporary();
    if (TakeTarget()) return true;
    Discard();
    return false;
}

// Through the descriptor that Open kept; a file held by a lease until now
// is opened once its holder gives it up, and must still be the file that
// was looked at.
bool ReplacingFile::TakeTarget() {
    if (hold == Hold::kLeased) {
        targetFd = OpenTargetForWriting();
        if (targetFd < 0 || !ClearNonBlocking(targetFd)) return Fail(errno);
        struct stat opened;
        if (!IsFile(targetFd, looked, &opened)) return Fail("it changed while it was opened");
    }
    fd = targetFd;
    targetFd = -1;
    hold = Hold::kNone;
    mode = Mode::kInPlace;
    return true;
}

bool ReplacingFile::OpenOther(mode_t kind) {
    CloseFolder();
    if (S_ISCHR(kind) || S_ISFIFO(kind)) return OpenStraight(S_ISFIFO(kind));
    if (S_ISDIR(kind)) return Fail(EISDIR);
    if (S_ISSOCK(kind)) return Fail(kSocketReason);
    if (S_ISBLK(kind)) return Fail("is a block device");
    return Fail("not a regular file");
}

bool ReplacingFile::OpenStraight(bool isPipe) {
    mode = isPipe ? Mode::kPipe : Mode::kDevice;
    // Opened as given (/dev/stdout leads to no path of its own). Not
    // blocking: a pipe without a reader fails at once.
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return isPipe && errno == ENXIO ? Fail(kNoReaderReason) : Fail(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        CloseQuietly(&fd);
        return Fail("it changed while it was opened");
    }
    return ClearNonBlocking(fd) || Fail(errno);
}

bool ReplacingFile::CanSeek() const { return mode != Mode::kDevice && mode != Mode::kPipe; }

bool ReplacingFile::WriteAt(const void* data, size_t size, int64_t offset) {
    const int error = WriteAll(fd, data, size, offset, mode == Mode::kPipe);
    return !error || Fail(error);
}

bool ReplacingFile::Write(const void* data, size_t size) {
    if (fd < 0 || failure.Failed()) return false;
    return WriteAt(data, size, -1);
}

bool ReplacingFile::Overwrite(uint64_t offset, const void* data, size_t size) {
    if (fd < 0 || failure.Failed()) return false;
    if (!CanSeek()) return Fail(ESPIPE);
    return WriteAt(data, size, static_cast<int64_t>(offset));
}

bool ReplacingFile::Commit() {
    if (fd < 0) {
        Discard();
        return false;
    }
    if (mode == Mode::kInPlace) return FinishInPlace();
    if (mode == Mode::kReplace) return FinishReplacement();
    CloseChecked(&fd);
    return !failure.Failed();
}

// The temporary, on disk, takes the file's place.
bool ReplacingFile::FinishReplacement() {
    // On disk before it replaces anything, so a crash leaves one or the other.
    if (!failure.Failed() && ::fsync(fd) != 0) Fail(errno);
    // A file that was found may be a mount point, which refuses the rename;
    // the temporary is then read back through a second descriptor, as the
    // close of `fd`, which may fail the write, comes before the rename.
    int readBack = -1, readBackError = 0;
    if (!failure.Failed() && hold != Hold::kNone && (readBack = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0)
        readBackError = errno;
    CloseChecked(&fd);
    if (!failure.Failed() && ::renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) {
        if (errno == EBUSY && hold != Hold::kNone) return CopyIntoMountPoint(readBack, readBackError);
        Fail(errno);
    }
    CloseQuietly(&readBack);
    if (failure.Failed()) {
        Discard();
        return false;
    }
    temporary.clear();
    created.reset();
    // The rename itself lasts only once the folder is on disk.
    if (folderSyncs && syncFolder(folder) != 0) {
        failure.placed = true;
        Fail(errno);
    }
    Discard();
    return !failure.Failed();
}

// A mount point cannot be renamed over; the file there can be written, and
// the temporary, open at `from` (or -1 and `fromError`), has all it needs:
// it is copied into the file as a write in place, and finished as one.
bool ReplacingFile::CopyIntoMountPoint(int from, int fromError) {
    if (from < 0) Fail(fromError);
    // The temporary's name goes; `from` keeps its contents.
    RemoveTemporary();
    if (from < 0 || !TakeTarget()) {
        CloseQuietly(&from);
        Discard();
        return false;
    }
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(errno);
        if (n <= 0 || !WriteAt(buffer, static_cast<size_t>(n), -1)) break;
        at += n;
    }
    ::close(from);
    return FinishInPlace();
}

bool ReplacingFile::FinishInPlace() {
    // Cut to what was written: the old contents may have been longer.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (!failure.Failed() && (end < 0 || ::ftruncate(fd, end) != 0)) Fail(errno);
    if (!failure.Failed() && ::fsync(fd) != 0) Fail(errno);
    CloseChecked(&fd);
    if (!failure.Failed()) created.reset();
    Discard();
    return !failure.Failed();
}

void ReplacingFile::CloseChecked(int* descriptor) {
    if (::close(*descriptor) != 0) Fail(errno);
    *descriptor = -1;
}

void ReplacingFile::RemoveTemporary() {
    if (mode == Mode::kReplace) CloseQuietly(&fd);
    if (folder >= 0 && !temporary.empty()) ::unlinkat(folder, temporary.c_str(), 0);
    temporary.clear();
}

void ReplacingFile::RemoveCreatedTarget() {
    struct stat st;
    if (created && folder >= 0 && ::fstatat(folder, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_size == 0 && IdOf(st) == *created)
        ::unlinkat(folder, target.c_str(), 0);
    created.reset();
}

void ReplacingFile::Discard() {
    CloseQuietly(&fd);
    CloseQuietly(&targetFd);
    hold = Hold::kNone;
    RemoveTemporary();
    RemoveCreatedTarget();
    CloseFolder();
    mode = Mode::kClosed;
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, WriteFailure* failure) {
    ReplacingFile f(path);
    const bool ok = f.Open() && f.Write(data, size) && f.Commit();
    if (failure) *failure = f.Failure();
    return ok;
}
