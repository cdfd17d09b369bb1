#include "core/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// strerror_r comes in two shapes (XSI and GNU); either gives the text.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* ErrorText(const char* text, const char*) { return text; }

}  // namespace

std::string SystemReason(int error) {
    if (!error) return "";
    char buffer[128] = {};
    const char* text = ErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
    std::string why = text ? text : "";
    // A leading capital starts a sentence; "EOF" and the like stay.
    if (why.size() > 1 && why[0] >= 'A' && why[0] <= 'Z' && why[1] >= 'a' && why[1] <= 'z') why[0] += 'a' - 'A';
    return why;
}

std::string WriteFailure::Describe(const std::string& name, const char* kept) const {
    if (placed) return name + " was written, but its folder could not be synced: " + reason + ".";
    if (direct) return "Could not write " + name + ": " + reason + ".";
    return "Could not write " + name + ": " + reason + "; " + kept + ".";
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

// A write on this thread that meets a pipe whose reader has gone fails
// with EPIPE and raises no SIGPIPE, which would end the process.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
        const timespec now = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

void Split(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// The real path of an open file, as the kernel knows it.
bool RealPath(int fd, std::string* real) {
    char link[64], buffer[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, buffer, PATH_MAX);
    if (n <= 0) return false;
    real->assign(buffer, static_cast<size_t>(n));
    return (*real)[0] == '/';
}

}  // namespace

std::string (*ReplacingFile::randomPart)() = RandomPart;

ReplacingFile::ReplacingFile(const std::string& path, bool keepPermissions)
    : path(path), keepPermissions(keepPermissions) {}

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Fail(int error) { return Fail(SystemReason(error ? error : EIO)); }

bool ReplacingFile::Fail(const std::string& reason) {
    if (!failure.Failed()) failure.reason = reason;
    failed = true;
    return false;
}

bool ReplacingFile::Open() {
    Discard();
    failed = false;
    failure = WriteFailure();
    // What the name leads to, asked of the kernel, which follows the links
    // as it would for any open of this user's (and refuses those it
    // protects); O_PATH opens nothing, so a pipe or a device is not woken.
    for (int tries = 0;; ++tries) {
        int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (at < 0 && errno == ENOENT) {
            struct stat link;
            if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
                // A new name: the temporary goes beside it.
                std::string folder, name;
                Split(path, &folder, &name);
                return OpenTemporary(folder, name, nullptr);
            }
            // A link whose target is not there yet: the kernel makes the
            // target, as any create through the link would.
            const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
            if (made < 0) return Fail(errno);
            struct stat st;
            if (::fstat(made, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
                createdTarget = true;
                createdDevice = st.st_dev;
                createdInode = st.st_ino;
            }
            ::close(made);
            at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        }
        if (at < 0) return Fail(errno);
        struct stat st;
        if (::fstat(at, &st) != 0) {
            const int error = errno;
            ::close(at);
            return Fail(error);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(at);
            if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return OpenDirect(S_ISFIFO(st.st_mode));
            if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
            if (S_ISSOCK(st.st_mode)) return Fail("is a socket");
            if (S_ISBLK(st.st_mode)) return Fail("is a block device");
            return Fail("not a regular file");
        }
        std::string real;
        const bool resolved = RealPath(at, &real);
        const int resolveError = errno;
        // Another writer may have renamed a new file over this one before
        // the kernel named it; it then names the old one "NAME (deleted)":
        // look again. (Renamed over after, the name is still the place.)
        static const std::string kDeleted = " (deleted)";
        struct stat now;
        const bool replaced = resolved && real.size() > kDeleted.size() &&
                              real.compare(real.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
                              ::fstat(at, &now) == 0 && now.st_nlink == 0;
        ::close(at);
        if (replaced && tries < 100) continue;
        if (!resolved) return Fail(resolveError);
        if (replaced) return Fail("it was replaced again and again while it was opened");
        // A file that this user may not write is not replaced, as a write in
        // place would not be; the rename alone asks only for the folder.
        if (::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno);
        std::string folder, name;
        Split(real, &folder, &name);
        return OpenTemporary(folder, name, &st);
    }
}

bool ReplacingFile::OpenTemporary(const std::string& folderPath, const std::string& name,
                                  const struct stat* old) {
    // The folder is opened once, so that the temporary and the rename meet
    // in it even when a path above it changes meanwhile.
    folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folderSyncs = folder >= 0;
    // A folder that may be written but not read cannot be synced either.
    if (folder < 0 && errno == EACCES) folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Fail(errno);
    target = name;
    // NAME.XXXXXX.tmp, within the longest name a folder holds.
    const std::string stem = name.substr(0, std::min<size_t>(name.size(), NAME_MAX - 11));
    for (int tries = 0; fd < 0; ++tries) {
        temporary = stem + "." + randomPart() + ".tmp";
        // Made new, never followed through a link, with the mode any new
        // file gets (the umask and the folder's default ACLs).
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || tries == 100)) {
            const int error = errno;
            temporary.clear();
            Fail(error);
            Discard();
            return false;
        }
    }
    // The rename would otherwise give the file the temporary's permissions.
    if (keepPermissions && old && ::fchmod(fd, old->st_mode & 07777) != 0) {
        Fail(errno);
        Discard();
        return false;
    }
    return true;
}

bool ReplacingFile::OpenDirect(bool isPipe) {
    direct = true;
    pipe = isPipe;
    failure.direct = true;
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
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(errno);
    return true;
}

bool ReplacingFile::CanSeek() const { return !direct; }

bool ReplacingFile::WriteAll(const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = offset >= 0 ? ::pwrite(fd, p, size, static_cast<off_t>(offset))
                          : pipe      ? WriteWithoutSigpipe(fd, p, size)
                                      : ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
        p += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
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
    bool ok = !failed;
    // On disk before it replaces anything, so a crash leaves one or the other.
    if (ok && ::fsync(fd) != 0) ok = Fail(errno);
    if (::close(fd) != 0 && ok) ok = Fail(errno);
    fd = -1;
    if (ok && ::renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) ok = Fail(errno);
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
    ::close(folder);
    folder = -1;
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
    if (folder >= 0 && !temporary.empty()) ::unlinkat(folder, temporary.c_str(), 0);
    temporary.clear();
    RemoveCreatedTarget();
    if (folder >= 0) ::close(folder);
    folder = -1;
    direct = pipe = false;
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, bool keepPermissions,
                 WriteFailure* failure) {
    ReplacingFile f(path, keepPermissions);
    const bool ok = f.Open() && f.Write(data, size) && f.Commit();
    if (failure) *failure = f.Failure();
    return ok;
}

int OpenInPlace(const std::string& path, std::string* reason) {
    // O_NONBLOCK: a pipe that nobody reads fails at once (ENXIO) instead of
    // waiting for a reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        *reason = error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) ? "no reader"
                                                                                            : SystemReason(error);
        return -1;
    }
    // Writes wait as a plain open's do: the flag was for the open alone.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *reason = SystemReason(errno ? errno : EIO);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string WriteInPlace(const std::string& path, const void* data, size_t size) {
    std::string why;
    const int fd = OpenInPlace(path, &why);
    if (fd < 0) return why;
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = SystemReason(n < 0 && errno ? errno : ENOSPC);
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && why.empty() && errno != EINTR) why = SystemReason(errno ? errno : EIO);
    return why;
}

bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, int* openError) {
    bytes->clear();
    if (openError) *openError = 0;
    int error = 0;
    FILE* f = OpenPlainFileStream(path.c_str(), &error);
    if (!f) {
        if (openError) *openError = error;
        return false;
    }
    uint8_t buffer[4096];
    bool ok = true;
    for (;;) {
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n == 0) break;
        if (bytes->size() + n > limit) {
            ok = false;
            break;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    if (!ok) bytes->clear();
    return ok;
}

namespace {

int KindError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : kNotRegularFile;
}

}  // namespace

std::string FileReason(int error) { return error == kNotRegularFile ? "not a regular file" : SystemReason(error); }

int PlainFileError(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return errno;
    return KindError(st.st_mode);
}

int OpenPlainFile(const char* path, int* error) {
    // A look first: opening a device may already act on it.
    *error = PlainFileError(path);
    if (*error) return -1;
    // O_NONBLOCK: a pipe put at the name since the look opens at once, and
    // fstat then tells it apart.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st;
    *error = ::fstat(fd, &st) != 0 ? errno : KindError(st.st_mode);
    // Reads of a plain file never wait; the flag was for the open alone.
    if (!*error) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) *error = errno;
    }
    if (*error) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::FILE* OpenPlainFileStream(const char* path, int* error) {
    const int fd = OpenPlainFile(path, error);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        *error = errno;
        ::close(fd);
    }
    return f;
}
