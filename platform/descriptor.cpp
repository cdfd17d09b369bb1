#include "platform/descriptor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A write on this thread that meets a pipe whose reader has gone fails
// with EPIPE; the SIGPIPE it raises is held and taken back, unless one was
// pending already.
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
        if (n < 0) return errno ? errno : EIO;
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}
