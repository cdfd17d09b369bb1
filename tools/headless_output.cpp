// What zelmo-headless prints and where: the summary line, and whether a
// descriptor is one of the run's own files.
#include "tools/headless_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system_reason.h"
#include "tools/headless_run.h"

std::string FormatSummary(const HeadlessResult& r) {
    char line[128];
    double fps = r.seconds > 0 ? r.frames / r.seconds : 0;
    std::snprintf(line, sizeof line, "frames=%d seconds=%.3f fps=%.1f frame_crc32=%08x", r.frames, r.seconds,
                  fps, r.frameCrc);
    std::string out = line;
    if (r.hasStatus) {
        std::snprintf(line, sizeof line, " status=$%02x text=\"", r.status);
        out += line;
        for (char c : r.statusText) {
            if (c == '\n')
                out += "\\n";
            else if (c == '"' || c == '\\')
                out += std::string("\\") + c;
            else if (static_cast<unsigned char>(c) < 0x20)
                continue;
            else
                out += c;
        }
        out += "\"";
    }
    return out;
}

namespace {

// Whether `path` leads, through its links, to descriptor `fd` of this
// process by name (/proc/PID/fd/FD, which /dev/stdout and /dev/fd/1 lead
// to). Only the links are followed; nothing is opened.
bool NameLeadsToDescriptor(std::string path, int fd) {
    const std::string process = "/proc/" + std::to_string(::getpid());
    const std::string number = std::to_string(fd);
    for (int hops = 0; hops < 40 && !path.empty(); ++hops) {
        std::string folder, name;
        SplitPath(path, &folder, &name);
        char* resolved = ::realpath(folder.c_str(), nullptr);
        if (!resolved) return false;
        const std::string real = resolved;
        std::free(resolved);
        if (name == number) {
            // The process's descriptors, or those of one of its threads.
            if (real == process + "/fd") return true;
            const std::string tasks = process + "/task/";
            if (real.compare(0, tasks.size(), tasks) == 0 && real.size() > tasks.size() + 3 &&
                real.compare(real.size() - 3, 3, "/fd") == 0 &&
                real.find('/', tasks.size()) == real.size() - 3)
                return true;
        }
        const std::string at = (real == "/" ? "" : real) + "/" + name;
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        path.assign(target, static_cast<size_t>(n));
        if (path[0] != '/') path = (real == "/" ? "" : real) + "/" + path;
    }
    return false;
}

}  // namespace

bool OutputsGoTo(const HeadlessOptions& o, int fd) {
    struct stat open;
    if (::fstat(fd, &open) != 0) return false;
    for (std::string HeadlessOptions::*output : kOutputPaths) {
        const std::string& path = o.*output;
        if (path.empty()) continue;
        if (NameLeadsToDescriptor(path, fd)) return true;
        struct stat st;
        if (!S_ISCHR(open.st_mode) && ::stat(path.c_str(), &st) == 0 && st.st_dev == open.st_dev &&
            st.st_ino == open.st_ino)
            return true;
    }
    return false;
}
