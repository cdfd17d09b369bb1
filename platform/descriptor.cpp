/*
 * Helpers for this layer's open descriptors. WriteAll repeats writes until every byte is out,
 * using pwrite when given an offset, WriteWithoutSigpipe for pipes, and a plain write otherwise;
 * the write helper blocks SIGPIPE around the write and takes its own signal back.
 */
#include "platform/descriptor.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/system_reason.h"

namespace {

// A write on this thread that meets a pipe whose reader has gone fails
// with EPIPE; the SIGPIPE it raises is held and taken back, unless one was
// pending already.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    // SIGPIPE is blocked first, so one raised by the write stays pending instead of ending the
    // process; one already pending belongs to another cause and is left alone.
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
        const timespec now = {0, 0};
        // A zero timeout takes the pending SIGPIPE without waiting.
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // sigtimedwait may overwrite errno, so the write's error is restored.
    errno = error;
    return n;
}

}  // namespace

bool ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int WriteAll(int fd, const void* data, size_t size, int64_t offset, bool pipe) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = offset >= 0 ? ::pwrite(fd, p, size, static_cast<off_t>(offset))
                          : pipe      ? WriteWithoutSigpipe(fd, p, size)
                                      : ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrorOrEio(errno);
        // A write that takes nothing would loop forever, so it is reported as ENOSPC.
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}

bool ResolvedPath(int fd, const std::string& path, std::string* real) {
    char link[64], buffer[PATH_MAX + 1];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, buffer, PATH_MAX);
    // A target that is not an absolute path, such as a pipe's, falls back to resolving `path`.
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
