#include "platform/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/descriptor.h"
#include "platform/system_reason.h"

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

void (*g_betweenPlainFileLooks)(const char* path) = nullptr;

namespace {

// The open of a name that the look found to be a plain file. O_NONBLOCK: a
// pipe put at the name since the look opens at once, and fstat then tells
// it apart. Another process's write lease (a file server's) refuses it
// with EWOULDBLOCK, which has asked the holder to give the lease up; the
// system breaks it after /proc/sys/fs/lease-break-time. That is waited
// for, as a plain open waits, while the name is still a plain file: only a
// lease refuses the open of one.
int OpenLooked(const char* path, int* error) {
    for (;;) {
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) return fd;
        *error = errno;
        if (*error != EWOULDBLOCK) return -1;
        const timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        *error = PlainFileError(path);
        if (*error) return -1;
    }
}

}  // namespace

int OpenPlainFile(const char* path, int* error) {
    // A look first: opening a device may already act on it.
    *error = PlainFileError(path);
    if (*error) return -1;
    if (g_betweenPlainFileLooks) g_betweenPlainFileLooks(path);
    const int fd = OpenLooked(path, error);
    if (fd < 0) return -1;
    struct stat st;
    *error = ::fstat(fd, &st) != 0 ? errno : KindError(st.st_mode);
    // Reads of a plain file never wait.
    if (!*error && !ClearNonBlocking(fd)) *error = errno;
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
