#include "gui/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/log_sink.h"

namespace {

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
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void LogLine(const std::string& line) {
    if (g_logWindow) g_logWindow->Append(line.c_str(), line.size());
}

// Each missing folder of `folder`, as the toolkit would make them; a
// failure shows in the write that follows.
void MakeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at)
        if (at == folder.size() || folder[at] == '/') ::mkdir(folder.substr(0, at).c_str(), 0700);
}

// The text goes to a temporary file beside `path`, which then takes the
// place of the old file, with its permissions; on any failure the
// temporary is removed and the old file stays as it was.
bool ReplaceStoreFile(const std::string& path, const void* data, size_t size) {
    const std::string temporary = path + ".tmp";
    struct stat old;
    const bool existed = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = !existed || ::fchmod(fd, old.st_mode & 07777) == 0;
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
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
    auto* config = new wxFileConfig("Zelmo", wxEmptyString, wxString::FromUTF8(path.c_str()), wxEmptyString,
                                    wxCONFIG_USE_LOCAL_FILE);
    setTarget(previous);
    auto session = std::make_unique<FileSession>(*this, config);

    const size_t hash = complaints.text.empty() ? 0 : std::hash<std::string>()(FileText(path));
    std::string report;
    {
        std::lock_guard<std::mutex> hold(reportLock);
        if (complaints.text.empty()) {
            parseReported = false;
        } else if (!parseReported || hash != parseReportedHash) {
            parseReported = true;
            parseReportedHash = hash;
            report = "Settings: WARNING: " + complaints.text + " The rest of the file is used.\r\n";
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
    bool saved = session.Config().Save(out);
    if (saved) {
        std::string text(static_cast<size_t>(out.GetLength()), '\0');
        out.CopyTo(&text[0], text.size());
        saved = ReplaceStoreFile(path, text.data(), text.size());
    }
    if (saved) {
        writeFailureReported = false;
    } else if (!writeFailureReported.exchange(true)) {
        LogLine("Settings: WARNING: Could not write " + path + "; the previous values are kept.\r\n");
    }
    return saved;
}

FrameChecks ReadFrameChecks() {
    FrameChecks checks;
    SettingsAccess settings;
    checks.labelLogger = settings.Read(keys::kLabelHolder);
    checks.activeWhileFocusLost = settings.Read(keys::kActiveWhileFocusLost);
    checks.pal = settings.Read(keys::kMode);
    return checks;
}
