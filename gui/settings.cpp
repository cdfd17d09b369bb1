#include "gui/settings.h"

#include <sys/stat.h>
#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/log_sink.h"
#include "core/safe_file.h"

namespace {

// Only hashed, to tell one content of a broken file from the next.
constexpr size_t kLargestFile = 1 << 24;

// What the store's parser complains about while a file is read; without it
// each access would raise the toolkit's error box anew.
class ParseComplaints : public wxLog {
public:
    std::string text;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        if (level > wxLOG_Warning) return;
        if (!text.empty()) text += " ";
        text += std::string(msg.utf8_str());
    }
};

std::string FileText(const std::string& path) {
    std::vector<uint8_t> bytes;
    ReadWholeFile(path, kLargestFile, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Why a settings file that is there cannot be read: no plain file (a pipe
// would hold every access for ever), or no permission; "" when it can be
// read or is not there at all, which the toolkit takes as an empty store.
std::string UnreadableReason(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    int error = 0;
    const int fd = OpenPlainFile(path.c_str(), &error);
    if (fd < 0) return FileReason(error);
    ::close(fd);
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
    FileSession(FileSettingsStore& s, wxFileConfig* c) : store(s), config(c) {
        // The store saves; the toolkit's own save would leave temporaries
        // and error boxes behind a file it cannot write.
        config->DisableAutoSave();
    }

    long ReadInt(const std::string& group, const char* key, long defaultValue) override {
        Select(group);
        long v = defaultValue;
        config->Read(key, &v, defaultValue);
        return v;
    }
    std::string ReadString(const std::string& group, const char* key, const char* defaultValue) override {
        Select(group);
        wxString v = config->Read(key, wxString::FromUTF8(defaultValue));
        return std::string(v.utf8_str());
    }
    void WriteInt(const std::string& group, const char* key, long value) override {
        Select(group);
        config->Write(key, value);
    }
    void WriteString(const std::string& group, const char* key, const std::string& value) override {
        Select(group);
        config->Write(key, wxString::FromUTF8(value.c_str()));
    }
    bool Save() override { return store.Save(*this); }

    wxFileConfig& Config() { return *config; }

private:
    void Select(const std::string& group) { config->SetPath(wxString::FromUTF8(group.c_str())); }

    FileSettingsStore& store;
    std::unique_ptr<wxFileConfig> config;
};

FileSettingsStore::FileSettingsStore(std::string p) : path(std::move(p)) {}

std::unique_ptr<SettingsStore::Session> FileSettingsStore::Open() {
    ParseComplaints complaints;
    // The main thread's target serves the whole GUI; other threads log to
    // a target of their own.
    wxLog* (*setTarget)(wxLog*) = wxThread::IsMain() ? wxLog::SetActiveTarget : wxLog::SetThreadActiveTarget;
    wxLog* previous = setTarget(&complaints);
    // The toolkit itself reads only a plain file, and reads nothing of one
    // that cannot be read; its own complaints about it are replaced.
    const std::string unreadable = UnreadableReason(path);
    auto* config = new wxFileConfig("Zelmo", wxEmptyString, wxString::FromUTF8(path.c_str()), wxEmptyString,
                                    wxCONFIG_USE_LOCAL_FILE);
    setTarget(previous);
    auto session = std::make_unique<FileSession>(*this, config);

    std::string complaint;
    if (!unreadable.empty())
        complaint = "Settings: WARNING: Cannot read " + path + ": " + unreadable +
                    "; every setting takes its default.\r\n";
    else if (!complaints.text.empty())
        complaint = "Settings: WARNING: " + complaints.text + " The rest of the file is used.\r\n";
    // Reported again when what stands at the name changes.
    size_t hash = 0;
    if (!unreadable.empty())
        hash = std::hash<std::string>()(complaint);
    else if (!complaint.empty())
        hash = std::hash<std::string>()(FileText(path));
    std::string report;
    {
        std::lock_guard<std::mutex> hold(reportLock);
        if (complaint.empty() || hash != parseReportedHash) parseReport.given = false;
        if (!complaint.empty() && parseReport.Due()) {
            parseReportedHash = hash;
            report = complaint;
        }
    }
    // On the emulation thread the log waits for the GUI thread, which may
    // be opening an access of its own: no lock may be held here.
    if (!report.empty()) LogLine(report);
    return session;
}

bool FileSettingsStore::Save(FileSession& session) {
    // Writes fail without the folder.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
    wxMemoryOutputStream out;
    WriteFailure failure;
    bool saved = session.Config().Save(out);
    if (saved) {
        std::string text(static_cast<size_t>(out.GetLength()), '\0');
        out.CopyTo(&text[0], text.size());
        saved = ReplaceFile(path, text.data(), text.size(), &failure);
    } else {
        failure.reason = "its text could not be made";
        failure.kept = PlainFileError(path.c_str()) == 0;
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
