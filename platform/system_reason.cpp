#include "platform/system_reason.h"

#include <cerrno>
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

int ErrorOrEio(int error) { return error ? error : EIO; }

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}
