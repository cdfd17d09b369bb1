#include "core/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

ReplacingFile::ReplacingFile(const std::string& path, bool keepPermissions)
    : path(path), temporary(path + ".tmp"), keepPermissions(keepPermissions) {}

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Open() {
    Discard();
    failed = false;
    file = std::fopen(temporary.c_str(), "wb");
    if (!file) return failed = true, false;
    // The rename would otherwise give the file the temporary's permissions.
    struct stat old;
    if (keepPermissions && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fileno(file), old.st_mode & 07777) != 0)
        failed = true;
    return !failed;
}

bool ReplacingFile::Write(const void* data, size_t size) {
    if (!file || failed) return false;
    if (size && std::fwrite(data, 1, size, file) != size) failed = true;
    return !failed;
}

bool ReplacingFile::Overwrite(uint64_t offset, const void* data, size_t size) {
    if (!file || failed) return false;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return failed = true, false;
    Write(data, size);
    if (fseeko(file, 0, SEEK_END) != 0) failed = true;
    return !failed;
}

bool ReplacingFile::Commit() {
    if (!file) return false;
    bool ok = !failed;
    ok = std::fflush(file) == 0 && ok;
    // On disk before it replaces anything, so a crash leaves one or the other.
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    failed = !ok;
    return ok;
}

void ReplacingFile::Discard() {
    if (!file) return;
    std::fclose(file);
    file = nullptr;
    std::remove(temporary.c_str());
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, bool keepPermissions) {
    ReplacingFile f(path, keepPermissions);
    return f.Open() && f.Write(data, size) && f.Commit();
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
