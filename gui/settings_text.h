#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class wxFileConfig;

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

// The toolkit's store over checked text, as each access builds it (with no
// save of its own: the settings store saves), and the text that a write of
// that store puts into the file.
std::unique_ptr<wxFileConfig> ReadCheckedSettings(const std::string& text);
// False when the toolkit could not make it.
bool SettingsFileText(wxFileConfig& config, std::string* text);

// A settings file's bytes as an access reads them: checked, the toolkit's
// store over the checked text, and what the toolkit said while it read
// them (caught here: it would be an error box at each access).
struct SettingsRead {
    CheckedSettings checked;
    std::unique_ptr<wxFileConfig> config;
    std::vector<std::string> toolkitSaid;
};
SettingsRead ReadSettingsText(const std::string& bytes);
