#include "platform/replacing_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/descriptor.h"
#include "platform/system_reason.h"

std::string WriteFailure::Describe(const std::string& name, const char* keptText) const {
    if (placed) return name + " was written, but its folder could not be synced: " + reason + ".";
    if (kept) return "Could not write " + name + ": " + reason + "; " + keptText + ".";
    return "Could not write " + name + ": " + reason + ".";
}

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

// The path of the file open at `fd`, to which the links at `path` led: as
// the kernel names it where /proc is mounted, else as the links read now.
bool ResolvedPath(int fd, const std::string& path, std::string* real) {
    char link[64], buffer[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, buffer, PATH_MAX);
    if (n > 0 && buffer[0] == '/') {
        real->assign(buffer, static_cast<size_t>(n));
        return true;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    real->assign(resolved);
    std::free(resolved);
    return true;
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

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

long NameLimit(int folder) { return ::fpathconf(folder, _PC_NAME_MAX); }

}  // namespace

std::string (*ReplacingFile::randomPart)() = RandomPart;
long (*ReplacingFile::nameLimit)(int folder) = NameLimit;

ReplacingFile::ReplacingFile(const std::string& path) : path(path) {}

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Fail(int error) { return Fail(SystemReason(error ? error : EIO)); }

bool ReplacingFile::Fail(const std::string& reason) {
    if (!failure.Failed()) {
        failure.reason = reason;
        failure.kept = previous && !inPlace;
    }
    failed = true;
    return false;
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

void ReplacingFile::CloseFolder() {
    if (folder >= 0) ::close(folder);
    folder = -1;
}

bool ReplacingFile::OpenOther(mode_t mode) {
    CloseFolder();
    if (S_ISCHR(mode) || S_ISFIFO(mode)) return OpenDirect(S_ISFIFO(mode));
    if (S_ISDIR(mode)) return Fail(EISDIR);
    if (S_ISSOCK(mode)) return Fail("is a socket");
    if (S_ISBLK(mode)) return Fail("is a block device");
    return Fail("not a regular file");
}

bool ReplacingFile::Open() {
    Discard();
    failed = false;
    failure = WriteFailure();
    previous = false;
    for (int tries = 0; tries < 100; ++tries) {
        CloseFolder();
        std::string folderPath, name;
        SplitPath(path, &folderPath, &name);
        if (!OpenFolder(folderPath)) return false;
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return Fail(errno);
            target = name;
            return OpenTemporary(nullptr);
        }
        if (S_ISLNK(st.st_mode)) {
            // What the links lead to, asked of the kernel, which follows
            // them as it would for any open of this user's (and refuses
            // those it protects); O_PATH opens nothing, so a pipe or a
            // device is not woken.
            CloseFolder();
            int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
            if (at < 0 && errno == ENOENT) {
                // A link whose target is not there yet: the kernel makes the
                // target, as any create through the link would.
                const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
                if (made < 0) return Fail(errno);
                if (::fstat(made, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
                    createdTarget = true;
                    createdDevice = st.st_dev;
                    createdInode = st.st_ino;
                }
                ::close(made);
                at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
            }
            if (at < 0) return Fail(errno);
            const bool looked = ::fstat(at, &st) == 0;
            int error = looked ? 0 : errno;
            std::string real;
            if (looked && S_ISREG(st.st_mode) && !ResolvedPath(at, path, &real)) error = errno ? errno : ENOENT;
            ::close(at);
            if (error) return Fail(error);
            if (!S_ISREG(st.st_mode)) return OpenOther(st.st_mode);
            SplitPath(real, &folderPath, &name);
            if (!OpenFolder(folderPath)) return false;
        } else if (!S_ISREG(st.st_mode)) {
            return OpenOther(st.st_mode);
        }
        target = name;
        // Opened for writing, which a write in place needs and which
        // refuses a file this user may not write, as a plain open would:
        // such a file is not replaced either, though the folder may allow
        // the rename. O_NONBLOCK: a pipe put at the name since the look
        // opens at once, and fstat tells it apart. A lease that another
        // process holds on the file (a file server's) refuses the open at
        // once too, once the permission has been granted: the file is then
        // looked at through a read-only open, which a read lease allows,
        // and only a write in place waits for the lease.
        targetFd = ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        int lookFd = targetFd;
        if (targetFd < 0 && errno == EWOULDBLOCK) {
            lookFd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            // A write lease refuses every open: wait for it, as any open would.
            if (lookFd < 0 && errno == EWOULDBLOCK) lookFd = targetFd = OpenTargetForWriting();
        }
        // Another writer may have renamed a new file over it since the look
        // (the kernel then names the old one "NAME (deleted)"): look again.
        struct stat opened;
        if (lookFd < 0) {
            if (errno == ELOOP || errno == ENOENT || errno == ENXIO) continue;
            previous = true;
            return Fail(errno);
        }
        if (::fstat(lookFd, &opened) != 0 || !S_ISREG(opened.st_mode) || !SameFile(opened, st)) {
            ::close(lookFd);
            targetFd = -1;
            continue;
        }
        previous = !(createdTarget && opened.st_dev == createdDevice && opened.st_ino == createdInode);
        targetDevice = opened.st_dev;
        targetInode = opened.st_ino;
        leased = targetFd < 0;
        const bool keepsItself = opened.st_nlink > 1 || HasAttributesOfItsOwn(lookFd);
        if (leased) ::close(lookFd);
        if (!leased && !ClearNonBlocking(targetFd)) return Fail(errno);
        if (keepsItself) return WriteTargetInPlace();
        return OpenTemporary(&opened);
    }
    return Fail("it was replaced again and again while it was opened");
}

bool ReplacingFile::OpenTemporary(const struct stat* old) {
    // NAME.XXXXXX.tmp, within the longest name this folder holds.
    const long limit = nameLimit(folder);
    const size_t room = static_cast<size_t>(std::max(1L, (limit > 0 ? limit : 255) - 11));
    const std::string stem = target.substr(0, std::min(target.size(), room));
    for (int tries = 0; fd < 0; ++tries) {
        temporary = stem + "." + randomPart() + ".tmp";
        // Made new, never followed through a link, with the mode any new
        // file gets (the umask and the folder's default ACLs).
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || tries == 100)) {
            const int error = errno;
            temporary.clear();
            // No new file here, but the old one takes the new contents.
            if (old && (error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT))
                return WriteTargetInPlace();
            Fail(error);
            Discard();
            return false;
        }
    }
    if (!old) return true;
    // The rename would otherwise give the file the temporary's owner and
    // permissions. Owner and group first: their change by an ordinary user
    // drops the set-id bits, which the mode then restores.
    struct stat made;
    int error = ::fstat(fd, &made) != 0 ? errno : 0;
    if (!error && (made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0)
        error = errno;
    if (!error && ::fchmod(fd, old->st_mode & 07777) != 0) error = errno;
    if (!error) return true;
    ::close(fd);
    fd = -1;
    ::unlinkat(folder, temporary.c_str(), 0);
    temporary.clear();
    // What this user cannot give a new file, the file keeps by being
    // written in place: EINVAL for an owner that this user namespace does
    // not map (a container's view of a host user's file).
    if (error == EPERM || error == EINVAL) return WriteTargetInPlace();
    Fail(error);
    Discard();
    return false;
}

bool ReplacingFile::WriteTargetInPlace() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temporary.empty()) ::unlinkat(folder, temporary.c_str(), 0);
    temporary.clear();
    if (targetFd < 0) {
        // Held by a lease until now: opened once its holder gives it up.
        targetFd = OpenTargetForWriting();
        struct stat opened;
        if (targetFd < 0 || !ClearNonBlocking(targetFd)) {
            Fail(errno);
            Discard();
            return false;
        }
        if (::fstat(targetFd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != targetDevice ||
            opened.st_ino != targetInode) {
            Fail("it changed while it was opened");
            Discard();
            return false;
        }
    }
    fd = targetFd;
    targetFd = -1;
    inPlace = true;
    return true;
}

int ReplacingFile::OpenTargetForWriting() {
    for (;;) {
        const int opened =
            ::openat(folder, target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (opened >= 0 || errno != EWOULDBLOCK) return opened;
        // The first refused open has asked the holder to give the lease up;
        // the system breaks it after /proc/sys/fs/lease-break-time.
        const timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

bool ReplacingFile::OpenDirect(bool isPipe) {
    direct = true;
    pipe = isPipe;
    // Opened as given (/dev/stdout leads to no path of its own). Not
    // blocking: a pipe without a reader fails at once.
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fail(isPipe && errno == ENXIO ? std::string("no reader") : SystemReason(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        ::close(fd);
        fd = -1;
        return Fail("it changed while it was opened");
    }
    return ClearNonBlocking(fd) || Fail(errno);
}

bool ReplacingFile::CanSeek() const { return !direct; }

bool ReplacingFile::WriteAll(const void* data, size_t size, int64_t offset) {
    const int error = ::WriteAll(fd, data, size, offset, pipe);
    return !error || Fail(error);
}

bool ReplacingFile::Write(const void* data, size_t size) {
    if (fd < 0 || failed) return false;
    return WriteAll(data, size, -1);
}

bool ReplacingFile::Overwrite(uint64_t offset, const void* data, size_t size) {
    if (fd < 0 || failed) return false;
    if (direct) return Fail(ESPIPE);
    return WriteAll(data, size, static_cast<int64_t>(offset));
}

bool ReplacingFile::Commit() {
    if (fd < 0) {
        Discard();
        return false;
    }
    if (direct) {
        const bool closed = ::close(fd) == 0;
        fd = -1;
        if (!closed && !failed) Fail(errno);
        return !failed;
    }
    if (inPlace) return FinishInPlace();
    bool ok = !failed;
    // On disk before it replaces anything, so a crash leaves one or the other.
    if (ok && ::fsync(fd) != 0) ok = Fail(errno);
    if (::close(fd) != 0 && ok) ok = Fail(errno);
    fd = -1;
    if (ok && ::renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) {
        // A mount point cannot be renamed over; the file there can be
        // written, and the temporary has all it needs.
        if (errno == EBUSY && (targetFd >= 0 || leased)) return CopyTemporaryIntoTarget();
        ok = Fail(errno);
    }
    if (!ok) {
        Discard();
        return false;
    }
    temporary.clear();
    createdTarget = false;
    // The rename itself lasts only once the folder is on disk.
    if (folderSyncs && ::fsync(folder) != 0) {
        failure.placed = true;
        Fail(errno);
    }
    Discard();
    return !failed;
}

bool ReplacingFile::CopyTemporaryIntoTarget() {
    const int from = ::openat(folder, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) {
        Fail(errno);
        Discard();
        return false;
    }
    // The temporary's name goes; `from` keeps its contents.
    if (!WriteTargetInPlace()) {
        ::close(from);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(errno);
        if (n <= 0 || !WriteAll(buffer, static_cast<size_t>(n), -1)) break;
    }
    ::close(from);
    return FinishInPlace();
}

bool ReplacingFile::FinishInPlace() {
    // Cut to what was written: the old contents may have been longer.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (!failed && (end < 0 || ::ftruncate(fd, end) != 0)) Fail(errno);
    if (!failed && ::fsync(fd) != 0) Fail(errno);
    if (::close(fd) != 0 && !failed) Fail(errno);
    fd = -1;
    if (!failed) createdTarget = false;
    Discard();
    return !failed;
}

void ReplacingFile::RemoveCreatedTarget() {
    struct stat st;
    if (createdTarget && folder >= 0 && ::fstatat(folder, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_size == 0 && st.st_dev == createdDevice && st.st_ino == createdInode)
        ::unlinkat(folder, target.c_str(), 0);
    createdTarget = false;
}

void ReplacingFile::Discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (targetFd >= 0) ::close(targetFd);
    targetFd = -1;
    if (folder >= 0 && !temporary.empty()) ::unlinkat(folder, temporary.c_str(), 0);
    temporary.clear();
    RemoveCreatedTarget();
    CloseFolder();
    direct = pipe = inPlace = leased = false;
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, WriteFailure* failure) {
    ReplacingFile f(path);
    const bool ok = f.Open() && f.Write(data, size) && f.Commit();
    if (failure) *failure = f.Failure();
    return ok;
}
