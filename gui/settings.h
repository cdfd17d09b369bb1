#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"

class LogWindow;
class wxFileConfig;

// $XDG_CONFIG_HOME/Zelmo/Zelmo.conf, with ~/.config when the variable is
// unset or not absolute.
std::string SettingsFilePath();

// A line of a settings file that the toolkit's reader would refuse, would
// take otherwise than it reads, or would raise an assertion on; and what
// is made of it instead.
struct SettingsProblem {
    size_t line;       // from 1
    std::string what;  // "a key without a name; the line is ignored"
};

// A settings file's bytes made fit for the toolkit's reader. The text is
// decoded as the toolkit decodes a file; a line with a problem is left out
// (a key without a name or an '=', a header without its ']', a value the
// reader would complain of, a NUL or a character outside Unicode), a key
// given twice in a group keeps only its last line, a header that names a
// group headed before (compared as the reader does: without regard to case,
// as a normalised absolute path) has its keys moved under the first one,
// and a key marked with the reader's leading '!' (a key no write may change)
// becomes an ordinary key. Text after a header is dropped; a header whose
// ".." climbs above the top level is written as the group it reaches.
// Comments, blank lines and the order of what is kept stay.
struct CheckedSettings {
    std::string text;  // UTF-8, each line ended by '\n'
    std::vector<SettingsProblem> problems;
};
CheckedSettings CheckSettingsText(const std::string& bytes);

// The toolkit's store over checked text, as each access builds it, and the
// text that a write of that store puts into the file.
std::unique_ptr<wxFileConfig> ReadCheckedSettings(const std::string& text);
// False when the toolkit could not make it.
bool SettingsFileText(wxFileConfig& config, std::string* text);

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
