#include "core/safe_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool ReplaceFile(const std::string& path, const void* data, size_t size) {
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    ok = std::fflush(f) == 0 && ok;
    // On disk before it replaces anything, so a crash leaves one or the other.
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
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
