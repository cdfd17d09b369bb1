/*
 * Helpers for tests that touch the file system: they locate shared and fixture files, read and
 * write whole files, build zip archives, decode a narrow kind of PNG, make scratch folders and
 * special nodes that are not regular files, gather what writers push through a named pipe, and
 * time a call. ScratchDir creates a fresh folder and makes it the working directory until it is
 * destroyed. PipeCollector reads its pipe on a thread of its own into a State shared with that
 * thread, and Text ends that thread and hands back the gathered text. Most helpers report trouble
 * through an empty result, false or an error string rather than by throwing.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

// An absent file gives an empty string, so a caller can skip a test whose shared data is not
// installed.
std::string SharedPath(const std::string& relative) {
    std::string p = std::string(ZELMO_SHARED_DIR) + "/" + relative;
    return fs::exists(p) ? p : std::string();
}

std::string FixtureRom(const std::string& name) { return std::string(ZELMO_FIXTURE_DIR) + "/" + name; }

// A file that cannot be opened reads as empty, the same as a zero-length file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// Collects bare file names, not paths, ending in ".tmp" anywhere below dir. A name that is only
// ".tmp" is not counted. The error_code form means a missing folder ends the walk quietly.
std::vector<std::string> Temporaries(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    return found;
}

// Creates or truncates the file. An empty vector leaves a zero-length file, and a failed open
// writes nothing and reports nothing.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return;
    for (const auto& m : members) {
        zipOpenNewFileInZip(zip, m.first.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(zip, m.second.data(), static_cast<unsigned>(m.second.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

// Accepts only 8-bit RGB (IHDR depth 8, colour type 2) whose rows all use filter type 0. The data
// of every IDAT chunk is joined before a single zlib uncompress.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
    const std::vector<uint8_t> png = ReadFile(path);
    auto get32 = [&](size_t at) {
        return static_cast<uint32_t>(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
    };
    if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8) != 0) return false;
    std::vector<uint8_t> packed;
    int w = 0, h = 0;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = get32(at);
        // Twelve bytes of length, type and CRC surround each chunk's data. With a 33-byte file and
        // at = 8, a length above 13 is refused.
        if (length > png.size() - at - 12) return false;
        const uint8_t* type = &png[at + 4];
        const uint8_t* data = &png[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13 || data[8] != 8 || data[9] != 2) return false;
            w = static_cast<int>(get32(at + 8));
            h = static_cast<int>(get32(at + 12));
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            packed.insert(packed.end(), data, data + length);
        }
        // Steps past length, type, data and CRC; the CRC itself is not checked.
        at += 12 + length;
    }
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    // Each row is one filter byte plus three bytes per pixel, so a 256-wide image has rows of 769
    // bytes.
    const size_t stride = static_cast<size_t>(w) * 3 + 1;
    std::vector<uint8_t> raw(stride * static_cast<size_t>(h));
    uLongf size = static_cast<uLongf>(raw.size());
    // The inflated size must equal the expected size exactly, so a short stream fails.
    if (uncompress(raw.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || size != raw.size())
        return false;
    rgb->clear();
    for (int y = 0; y < h; ++y) {
        // The filter byte is dropped and only the row's RGB bytes are appended.
        if (raw[y * stride] != 0) return false;
        rgb->insert(rgb->end(), raw.begin() + static_cast<long>(y * stride + 1), raw.begin() + static_cast<long>((y + 1) * stride));
    }
    *width = w;
    *height = h;
    return true;
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/zelmo-scratch-XXXXXX";
    const char* d = mkdtemp(pattern);
    path = d ? d : "/tmp";
    std::error_code ec;
    // The old working directory is kept so the destructor can return to it. Until then, relative
    // paths resolve inside the scratch folder.
    previous = fs::current_path(ec).string();
    fs::current_path(path, ec);
}

// mkdtemp makes the folder 0700; 0755 lets another user, such as an unprivileged child, reach what
// is inside.
void ScratchDir::LetOthersEnter() const { ::chmod(path.c_str(), 0755); }

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::current_path(previous, ec);
    fs::remove_all(path, ec);
}

struct PipeCollector::State {
    int fd = -1;
    std::atomic<bool> writersDone{false};
    std::string text;
    std::thread thread;
};

PipeCollector::PipeCollector(const std::string& path) : state(new State) {
    // With O_NONBLOCK, opening a FIFO for reading succeeds before any writer has opened it.
    state->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (state->fd < 0) ADD_FAILURE() << "cannot read the pipe " << path << ": " << std::strerror(errno);
    state->thread = std::thread([s = state] {
        char buffer[65536];
        while (s->fd >= 0) {
            pollfd p = {s->fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            // Before the first writer and after the last one a read finds
            // no data; only the second is the end.
            const bool done = s->writersDone.load();
            const ssize_t n = ::read(s->fd, buffer, sizeof buffer);
            if (n > 0) {
                s->text.append(buffer, static_cast<size_t>(n));
            } else if (done && (n == 0 || errno != EINTR)) {
                break;
            } else if (n == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
}

std::string PipeCollector::Text() {
    // The flag must be set before the join, or the reader never leaves its loop. A second call
    // skips the join.
    state->writersDone = true;
    if (state->thread.joinable()) state->thread.join();
    return state->text;
}

// The reader is joined before the descriptor is closed and State deleted, so the thread never
// touches either afterwards.
PipeCollector::~PipeCollector() {
    Text();
    if (state->fd >= 0) ::close(state->fd);
    delete state;
}

const char* Describe(NotAFile kind) {
    switch (kind) {
    case NotAFile::Pipe: return "a named pipe";
    case NotAFile::Device: return "a character device";
    case NotAFile::Socket: return "a socket";
    case NotAFile::Directory: return "a directory";
    }
    return "?";
}

std::string MakeNotAFile(NotAFile kind, const std::string& path) {
    switch (kind) {
    case NotAFile::Pipe:
        if (::mkfifo(path.c_str(), 0644) != 0) return std::string("mkfifo: ") + std::strerror(errno);
        return "";
    case NotAFile::Device:
        if (::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
            return std::string("mknod of a character device is refused here: ") + std::strerror(errno);
        return "";
    case NotAFile::Socket: {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // sun_path must hold the path plus its terminating NUL.
        if (path.size() >= sizeof address.sun_path) return "the socket's path is too long";
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (s < 0) return std::string("socket: ") + std::strerror(errno);
        // The name stays after the close: a socket nobody listens on.
        const int bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // errno is saved because close may overwrite it.
        const int why = errno;
        ::close(s);
        if (bound != 0) return std::string("bind: ") + std::strerror(why);
        return "";
    }
    case NotAFile::Directory:
        if (::mkdir(path.c_str(), 0755) != 0) return std::string("mkdir: ") + std::strerror(errno);
        return "";
    }
    return "unknown kind";
}

// The steady clock is unaffected by changes to the system time.
double SecondsTaken(const std::function<void()>& read) {
    const auto start = std::chrono::steady_clock::now();
    read();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
