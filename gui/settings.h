#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/settings.h"

class LogWindow;

// $XDG_CONFIG_HOME/Zelmo/Zelmo.conf, with ~/.config when the variable is
// unset or not absolute.
std::string SettingsFilePath();

// The program's store: the toolkit's configuration over the file at
// `path`, read anew and checked (CheckSettingsText) by every access, so
// that a run's next read sees what the GUI wrote. The problems of a file
// are reported once per change of its content, one WARNING line each with
// its line number, in the log window; the readers get every other setting
// and their defaults for the rest. A file that is there but cannot be read
// (no plain file, no permission, or larger than 16 MB) is reported the same
// way, and every reader gets its default. A write that cannot be kept leaves
// the file as it was, with no temporary beside it, and is reported once
// until a write succeeds again. Either is reported anew once the log window
// has been cleared (each run clears it), as long as the fault lasts.
class FileSettingsStore : public SettingsStore {
public:
    explicit FileSettingsStore(std::string path = SettingsFilePath());
    std::unique_ptr<Session> Open() override;
    const std::string& Path() const { return path; }

private:
    class FileSession;
    bool Save(FileSession& session);
    // Whether the parse warnings of this access are to be given now: there
    // are some, and they were not given for this content in this log yet.
    bool ParseReportDue(bool complaint, size_t hash);

    // A warning that stands in a log: given to which window, before which of
    // its clears.
    struct Given {
        bool given = false;
        const LogWindow* window = nullptr;
        uint64_t clears = 0;
        // True when the warning is to be given now (not given, or its log
        // cleared since); it then counts as given.
        bool Due();
    };

    const std::string path;
    std::mutex reportLock;  // guards the three below; never held while the log is written
    Given parseReport;
    size_t parseReportedHash = 0;
    Given writeFailureReport;
};

// The three settings that the main frame shows as check marks, read with
// the main frame's defaults in one access.
struct FrameChecks {
    bool labelLogger = keys::kLabelHolder.defaultValue;
    bool activeWhileFocusLost = keys::kActiveWhileFocusLost.defaultValue;
    bool pal = keys::kMode.defaultValue;
};
FrameChecks ReadFrameChecks();
