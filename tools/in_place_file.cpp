#include "tools/in_place_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"
#include "platform/system_reason.h"

int OpenInPlace(const std::string& path, std::string* reason) {
    // O_NONBLOCK: a pipe that nobody reads fails at once (ENXIO) instead of
    // waiting for a reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // ENXIO is also what a socket gives, which no open can write.
        const int error = errno;
        struct stat st;
        const bool looked = error == ENXIO && ::stat(path.c_str(), &st) == 0;
        *reason = looked && S_ISFIFO(st.st_mode)   ? kNoReaderReason
                  : looked && S_ISSOCK(st.st_mode) ? kSocketReason
                                                   : SystemReason(error);
        return -1;
    }
    // Writes wait as a plain open's do.
    if (!ClearNonBlocking(fd)) {
        *reason = SystemReason(ErrorOrEio(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string WriteInPlace(const std::string& path, const void* data, size_t size) {
    std::string why;
    const int fd = OpenInPlace(path, &why);
    if (fd < 0) return why;
    if (const int error = WriteAll(fd, data, size)) why = SystemReason(error);
    if (::close(fd) != 0 && why.empty() && errno != EINTR) why = SystemReason(ErrorOrEio(errno));
    return why;
}
