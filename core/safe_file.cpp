#include "core/safe_file.h"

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

std::string WriteFailure::Describe(const std::string& name, const char* kept) const {
    if (placed) return name + " was written, but its folder could not be synced: " + reason + ".";
    if (direct) return "Could not write " + name + ": " + reason + ".";
    return "Could not write " + name + ": " + reason + "; " + kept + ".";
}

ReplacingFile::ReplacingFile(const std::string& path, bool keepPermissions)
    : path(path), temporary(path + ".tmp"), keepPermissions(keepPermissions) {}

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Open() {
    Discard();
    failed = false;
    failure = WriteFailure();
    file = std::fopen(temporary.c_str(), "wb");
    if (!file) return Fail(errno);
    // The rename would otherwise give the file the temporary's permissions.
    struct stat old;
    if (keepPermissions && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fileno(file), old.st_mode & 07777) != 0)
        return Fail(errno);
    return true;
}

bool ReplacingFile::Fail(int error) { return Fail(SystemReason(error ? error : EIO).c_str()); }

bool ReplacingFile::Fail(const char* reason) {
    if (!failure.Failed()) failure.reason = reason;
    failed = true;
    return false;
}

bool ReplacingFile::CanSeek() const { return true; }

bool ReplacingFile::Write(const void* data, size_t size) {
    if (!file || failed) return false;
    if (size && std::fwrite(data, 1, size, file) != size) return Fail(errno);
    return !failed;
}

bool ReplacingFile::Overwrite(uint64_t offset, const void* data, size_t size) {
    if (!file || failed) return false;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return Fail(errno);
    Write(data, size);
    if (fseeko(file, 0, SEEK_END) != 0) return Fail(errno);
    return !failed;
}

bool ReplacingFile::Commit() {
    if (!file) return false;
    bool ok = !failed;
    if (std::fflush(file) != 0) ok = Fail(errno);
    // On disk before it replaces anything, so a crash leaves one or the other.
    if (fsync(fileno(file)) != 0) ok = Fail(errno);
    if (std::fclose(file) != 0) ok = Fail(errno);
    file = nullptr;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = Fail(errno);
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

void ReplacingFile::Discard() {
    if (!file) return;
    std::fclose(file);
    file = nullptr;
    std::remove(temporary.c_str());
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, bool keepPermissions,
                 WriteFailure* failure) {
    ReplacingFile f(path, keepPermissions);
    const bool ok = f.Open() && f.Write(data, size) && f.Commit();
    if (failure) *failure = f.Failure();
    return ok;
}

bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, int* openError) {
    bytes->clear();
    if (openError) *openError = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (openError) *openError = errno;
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
