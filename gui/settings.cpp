#include "gui/settings.h"

#include <sys/stat.h>
#include <wx/fileconf.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/log_sink.h"
#include "gui/settings_text.h"
#include "platform/plain_file.h"
#include "platform/replacing_file.h"
#include "platform/system_reason.h"

namespace {

// A settings file is a few hundred bytes; anything this large is no
// settings file.
constexpr size_t kLargestFile = 1 << 24;
// Problems listed in the log for one file; one more line counts the rest.
constexpr size_t kProblemsListed = 100;

// Reads the file whole when it is a plain file. "" when it was read or is
// not there (an empty store, as the toolkit has it), else why it cannot be.
std::string ReadSettingsFile(const std::string& path, std::string* text) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    std::vector<uint8_t> bytes;
    int error = 0;
    if (!ReadWholeFile(path, kLargestFile, &bytes, &error)) {
        if (error) return FileReason(error);
        return static_cast<uint64_t>(st.st_size) > kLargestFile ? "larger than 16 MB" : SystemReason(EIO);
    }
    text->assign(bytes.begin(), bytes.end());
    return "";
}

void LogLine(const std::string& line) {
    if (g_logWindow) g_logWindow->Report(line.c_str(), line.size());
}

// Each missing folder of `folder`, as the toolkit would make them; a
// failure shows in the write that follows.
void MakeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at)
        if (at == folder.size() || folder[at] == '/') ::mkdir(folder.substr(0, at).c_str(), 0700);
}

// The warning of a file that is there but cannot be read.
std::string UnreadableWarning(const std::string& path, const std::string& why) {
    return "Settings: WARNING: Cannot read " + path + ": " + why + "; every setting takes its default.\r\n";
}

// One warning per problem of the text, up to kProblemsListed and a line
// that counts the rest, then one per thing the toolkit said.
std::string ProblemWarnings(const std::string& path, const SettingsRead& read) {
    const std::vector<SettingsProblem>& problems = read.checked.problems;
    std::string warnings;
    const size_t listed = std::min(problems.size(), kProblemsListed);
    for (size_t i = 0; i < listed; ++i)
        warnings += "Settings: WARNING: " + path + ", line " + std::to_string(problems[i].line) + ": " +
                    problems[i].what + ".\r\n";
    if (listed < problems.size())
        warnings += "Settings: WARNING: " + path + ": " + std::to_string(problems.size() - listed) +
                    " more problems after line " + std::to_string(problems[listed - 1].line) +
                    " are not listed.\r\n";
    for (const std::string& said : read.toolkitSaid) warnings += "Settings: WARNING: " + path + ": " + said + "\r\n";
    return warnings;
}

}  // namespace

std::string SettingsFilePath() {
    // A relative XDG_CONFIG_HOME is invalid and is ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.config";
    }
    return base + "/Zelmo/Zelmo.conf";
}

// One access: the file as it was read when the access began, with this
// access's writes, saved by the store.
class FileSettingsStore::FileSession : public SettingsStore::Session {
public:
    // The config comes from ReadCheckedSettings, with no save of its own.
    FileSession(FileSettingsStore& s, wxFileConfig* c) : store(s), config(c) {}

    long ReadInt(const std::string& group, const char* key, long defaultValue) override {
        Select(group);
        long v = defaultValue;
        config->Read(Name(key), &v, defaultValue);
        return v;
    }
    std::string ReadString(const std::string& group, const char* key, const char* defaultValue) override {
        Select(group);
        wxString v = config->Read(Name(key), wxString::FromUTF8(defaultValue));
        return std::string(v.utf8_str());
    }
    void WriteInt(const std::string& group, const char* key, long value) override {
        Select(group);
        config->Write(Name(key), value);
    }
    void WriteString(const std::string& group, const char* key, const std::string& value) override {
        Select(group);
        config->Write(Name(key), wxString::FromUTF8(value.c_str()));
    }
    bool Save() override { return store.Save(*this); }

    wxFileConfig& Config() { return *config; }

private:
    void Select(const std::string& group) { config->SetPath(wxString::FromUTF8(group.c_str())); }
    // Names are UTF-8, whatever the locale.
    static wxString Name(const char* key) { return wxString::FromUTF8(key); }

    FileSettingsStore& store;
    std::unique_ptr<wxFileConfig> config;
};

FileSettingsStore::FileSettingsStore(std::string p) : path(std::move(p)) {}

std::unique_ptr<SettingsStore::Session> FileSettingsStore::Open() {
    std::string bytes;
    const std::string unreadable = ReadSettingsFile(path, &bytes);
    SettingsRead read = ReadSettingsText(bytes);
    auto session = std::make_unique<FileSession>(*this, read.config.release());
    const std::string complaint =
        unreadable.empty() ? ProblemWarnings(path, read) : UnreadableWarning(path, unreadable);
    // Reported again when what stands at the name changes.
    const size_t hash = complaint.empty() ? 0 : std::hash<std::string>()(unreadable.empty() ? bytes : complaint);
    // On the emulation thread the log waits for the GUI thread, which may
    // be opening an access of its own: no lock may be held here.
    if (ParseReportDue(!complaint.empty(), hash)) LogLine(complaint);
    return session;
}

bool FileSettingsStore::ParseReportDue(bool complaint, size_t hash) {
    std::lock_guard<std::mutex> hold(reportLock);
    if (!complaint || hash != parseReportedHash) parseReport.given = false;
    if (!complaint || !parseReport.Due()) return false;
    parseReportedHash = hash;
    return true;
}

bool FileSettingsStore::Save(FileSession& session) {
    // Writes fail without the folder.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
    WriteFailure failure;
    std::string text;
    bool saved = SettingsFileText(session.Config(), &text);
    if (saved) {
        saved = ReplaceFile(path, text.data(), text.size(), &failure);
    } else {
        failure = WriteFailure::BeforeTheWrite(path, "its text could not be made");
    }
    bool report = false;
    {
        std::lock_guard<std::mutex> hold(reportLock);
        if (saved)
            writeFailureReport.given = false;
        else
            report = writeFailureReport.Due();
    }
    if (report) LogLine("Settings: WARNING: " + failure.Describe(path, "the previous values are kept") + "\r\n");
    return saved;
}

bool FileSettingsStore::Given::Due() {
    const uint64_t now = g_logWindow ? g_logWindow->Clears() : 0;
    if (given && window == g_logWindow && clears == now) return false;
    given = true;
    window = g_logWindow;
    clears = now;
    return true;
}

FrameChecks ReadFrameChecks() {
    FrameChecks checks;
    SettingsAccess settings;
    checks.labelLogger = settings.Read(keys::kLabelHolder);
    checks.activeWhileFocusLost = settings.Read(keys::kActiveWhileFocusLost);
    checks.pal = settings.Read(keys::kMode);
    return checks;
}
