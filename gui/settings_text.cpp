#include "gui/settings_text.h"

#include <wx/confbase.h>
#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// What the toolkit logs on this thread while the object lives. The main
// thread's target serves the whole GUI; other threads log to a target of
// their own.
class ToolkitMessages : public wxLog {
public:
    ToolkitMessages()
        : setTarget(wxThread::IsMain() ? wxLog::SetActiveTarget : wxLog::SetThreadActiveTarget),
          previous(setTarget(this)) {}
    ~ToolkitMessages() override { setTarget(previous); }
    std::vector<std::string> messages;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Warning) messages.push_back(std::string(msg.utf8_str()));
    }

private:
    wxLog* (*setTarget)(wxLog*);
    wxLog* previous;
};

using Text = std::wstring;

bool IsBlank(wchar_t c) { return wxIsspace(c) != 0; }

std::string Utf8(const Text& text) { return std::string(wxString(text).utf8_str()); }

// A key or group name as the reader takes it from the file: a backslash
// takes the character after it as it is; one at the end is dropped.
Text Unescape(const Text& raw) {
    Text name;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == L'\\' && ++i == raw.size()) break;
        name += raw[i];
    }
    return name;
}

// A group's path as a header names it, written back so that the reader
// takes it as the same path.
Text EscapeGroup(const Text& path) {
    Text raw;
    for (wchar_t c : path) {
        if (c == L'\\' || c == L']') raw += L'\\';
        raw += c;
    }
    return raw;
}

// What the reader would complain of in a raw value (null for nothing); the
// value it reads goes to `value`.
const char* ValueProblem(const Text& raw, Text* value) {
    if (raw.empty()) return nullptr;
    const bool quoted = raw[0] == L'"';
    for (size_t i = quoted ? 1 : 0; i < raw.size(); ++i) {
        if (raw[i] == L'\\') {
            if (++i == raw.size()) return "the value ends in a lone '\\'";
            switch (raw[i]) {
            case L'n': *value += L'\n'; break;
            case L'r': *value += L'\r'; break;
            case L't': *value += L'\t'; break;
            case L'\\': *value += L'\\'; break;
            case L'"': *value += L'"'; break;
            default: break;  // the reader drops an unknown escape
            }
        } else if (raw[i] != L'"' || !quoted) {
            *value += raw[i];
        } else if (i != raw.size() - 1) {
            return "a '\"' inside the quoted value (write it as \\\")";
        }
    }
    return nullptr;
}

// Orders names as the reader finds its groups and keys.
struct NoCaseLess {
    bool operator()(const wxString& a, const wxString& b) const { return a.CmpNoCase(b) < 0; }
};

// The lines of the decoded text, as the reader splits them: "\r\n", "\r"
// and "\n" each end one.
std::vector<Text> SplitLines(const Text& text) {
    std::vector<Text> lines;
    size_t begin = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != L'\n' && text[at] != L'\r') continue;
        lines.push_back(text.substr(begin, at - begin));
        if (text[at] == L'\r' && at + 1 < text.size() && text[at + 1] == L'\n') ++at;
        begin = at + 1;
    }
    if (begin < text.size()) lines.push_back(text.substr(begin));
    return lines;
}

// The bytes as the toolkit decodes a file: a byte-order mark's encoding,
// else UTF-8, else Latin-1. A mark given twice is one mark: what is left of
// it would begin the file again when it is written and read back.
Text Decode(const std::string& bytes) {
    if (bytes.empty()) return Text();
    wxString text(bytes.data(), wxConvAuto(), bytes.size());
    if (text.empty()) text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    Text decoded = text.ToStdWstring();
    return decoded.erase(0, decoded.find_first_not_of(L'\uFEFF'));
}

// One pass over the lines. Each section runs from a header (or the start of
// the file) to the next header; a header of a group already headed
// continues that group's section, and the text is the sections in the order
// of their first header.
class Checker {
public:
    explicit Checker(std::vector<Text> l) : lines(std::move(l)), kept(lines.size(), true) {
        sections.emplace_back();
    }

    CheckedSettings Run() {
        for (size_t i = 0; i < lines.size(); ++i) Line(i);
        CheckedSettings checked;
        for (const std::vector<size_t>& section : sections)
            for (size_t i : section)
                if (kept[i]) checked.text += Utf8(lines[i]) + "\n";
        checked.problems = std::move(problems);
        return checked;
    }

private:
    struct Headed {
        size_t section;
        size_t line;
    };

    void Problem(size_t i, const std::string& what) { problems.push_back({i + 1, what}); }
    void Drop(size_t i, const std::string& what) {
        Problem(i, what + "; the line is ignored");
        kept[i] = false;
    }
    void Keep(size_t i) { sections[current].push_back(i); }

    void Line(size_t i) {
        const Text& line = lines[i];
        for (wchar_t c : line) {
            if (c == 0) return Drop(i, "a NUL character");
            // Neither can be written as UTF-8.
            if ((c >= 0xD800 && c <= 0xDFFF) || static_cast<uint32_t>(c) > 0x10FFFF)
                return Drop(i, "a character outside Unicode");
        }
        size_t start = 0;
        while (start < line.size() && IsBlank(line[start])) ++start;
        if (start == line.size() || line[start] == L';' || line[start] == L'#') return Keep(i);
        if (line[start] == L'[') return Header(i, start);
        Key(i, start);
    }

    void Header(size_t i, size_t start) {
        Text& line = lines[i];
        const size_t end = HeaderEnd(line, start);
        if (end == Text::npos) return Drop(i, "a group header without its ']'");
        const std::string written = Utf8(line.substr(start, end - start + 1));
        DropTextAfterHeader(i, end);
        bool climbs = false;
        const Text path = GroupPath(line.substr(start + 1, end - start - 1), &climbs);
        if (climbs) {
            line = line.substr(0, start) + L"[" + EscapeGroup(path.empty() ? path : path.substr(1)) + L"]";
            Problem(i, "a '..' above the top level, read as " + Utf8(line.substr(start)));
        }
        EnterSection(i, path, written);
    }

    // Where the header that begins at `start` ends: at its ']', or npos
    // when the line has none.
    static size_t HeaderEnd(const Text& line, size_t start) {
        for (size_t end = start + 1; end < line.size(); ++end) {
            if (line[end] == L']') return end;
            if (line[end] == L'\\' && ++end >= line.size()) break;
        }
        return Text::npos;
    }

    // Blanks may follow the header's ']' at `end`, then a comment; the
    // line loses anything else.
    void DropTextAfterHeader(size_t i, size_t end) {
        Text& line = lines[i];
        for (size_t j = end + 1; j < line.size(); ++j) {
            if (line[j] == L'#' || line[j] == L';') break;
            if (line[j] == L' ' || line[j] == L'\t') continue;
            Problem(i, "text after the group header, which is ignored");
            line.erase(end + 1);
            break;
        }
    }

    // The absolute path of the group a header names, as the reader makes
    // it ("" for the top level); *climbs tells a ".." above the top level.
    static Text GroupPath(const Text& written, bool* climbs) {
        wxArrayString parts;
        {
            ToolkitMessages said;  // a ".." above the top level
            wxSplitPath(parts, wxString(L"/" + Unescape(written)));
            *climbs = !said.messages.empty();
        }
        Text path;
        for (const wxString& part : parts) path += L"/" + part.ToStdWstring();
        return path;
    }

    // The header's group becomes the current one: a new section, or the
    // section of the header that named the group first.
    void EnterSection(size_t i, const Text& path, const std::string& written) {
        if (path.empty()) {
            // The top level has no header of its own to repeat.
            sections.emplace_back();
            current = sections.size() - 1;
            group = wxString();
            return Keep(i);
        }
        group = path;
        auto first = headed.find(group);
        if (first != headed.end()) {
            Problem(i, written + " names the group of line " +
                           std::to_string(first->second.line + 1) + " again; its keys are read as part of it");
            kept[i] = false;
            current = first->second.section;
            return;
        }
        sections.emplace_back();
        current = sections.size() - 1;
        headed[group] = {current, i};
        Keep(i);
    }

    // Where the key that begins at `start` ends: at its '=', or at the end
    // of a line that has none.
    static size_t KeyEnd(const Text& line, size_t start) {
        size_t end = start;
        while (end < line.size() && line[end] != L'=') {
            if (line[end] == L'\\' && ++end >= line.size()) break;
            ++end;
        }
        return end;
    }

    void Key(size_t i, size_t start) {
        Text& line = lines[i];
        size_t end = KeyEnd(line, start);
        if (end >= line.size()) return Drop(i, "no '=' after the key");
        wxString raw(line.substr(start, end - start));
        raw.Trim(true);
        Text name = Unescape(raw.ToStdWstring());
        if (name.size() > 1 && name[0] == L'!') {
            // The reader takes a leading '!' for a key that no write may
            // change; here it is an ordinary key, written back without it.
            if (name[1] == L'!') return Drop(i, "a key name that begins with '!!'");
            DropWriteMark(i, start);
            name.erase(0, 1);
            end = KeyEnd(line, start);
        } else if (name.size() == 1 && name[0] == L'!') {
            name.clear();
        }
        if (name.empty()) return Drop(i, "a key without a name");
        if (const char* why = ReadValueProblem(line, end)) return Drop(i, why);
        // A key that begins the line with a byte-order mark's character would
        // lose it once the line begins the file.
        if (line[0] == L'\uFEFF') line.insert(0, 1, L'\\');
        KeepKey(i, name);
    }

    // The key that begins at `start` without the '!' before its name.
    void DropWriteMark(size_t i, size_t start) {
        Text& line = lines[i];
        Text rest = line.substr(start + (line[start] == L'\\' ? 2 : 1));
        // Escaped, a first character that would start a comment or a
        // header, or be skipped as a blank, stays part of the name.
        const bool escape = IsBlank(rest[0]) || rest[0] == L'[' || rest[0] == L';' || rest[0] == L'#';
        line = line.substr(0, start) + (escape ? L"\\" : L"") + rest;
    }

    // What the reader would complain of in the value after the key's '='
    // at `end`, its variables expanded as a read expands them; null for
    // nothing.
    static const char* ReadValueProblem(const Text& line, size_t end) {
        size_t from = end + 1;
        while (from < line.size() && IsBlank(line[from])) ++from;
        Text value;
        if (const char* why = ValueProblem(line.substr(from), &value)) return why;
        if (value.find(L'$') != Text::npos) {
            ToolkitMessages said;  // read values have their variables expanded
            wxExpandEnvVars(wxString(value));
            if (!said.messages.empty()) return "a '${' or '$(' without its closing bracket";
        }
        return nullptr;
    }

    // A key given before in the group keeps only this line, its last.
    void KeepKey(size_t i, const Text& name) {
        auto& names = keys[group];
        auto before = names.find(name);
        if (before != names.end()) {
            Problem(i, "'" + Utf8(name) + "' was given before, at line " + std::to_string(before->second + 1) +
                           "; this line's value is used");
            kept[before->second] = false;
            before->second = i;
        } else {
            names[name] = i;
        }
        Keep(i);
    }

    std::vector<Text> lines;
    std::vector<bool> kept;
    std::vector<std::vector<size_t>> sections;  // line indexes
    size_t current = 0;
    wxString group;  // of the current section; empty at the top level
    std::map<wxString, Headed, NoCaseLess> headed;
    std::map<wxString, std::map<wxString, size_t, NoCaseLess>, NoCaseLess> keys;  // group -> name -> line
    std::vector<SettingsProblem> problems;
};

// `text` with each of its lines, the '\n' that ends it aside, appended as
// `line` makes it.
template <typename Line>
std::string MapLines(const std::string& text, Line line) {
    std::string made;
    made.reserve(text.size());
    size_t begin = 0;
    for (size_t end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        line(std::string_view(text).substr(begin, end - begin), &made);
        if (end < text.size()) made += '\n';
    }
    return made;
}

bool Blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// The toolkit's reader from a stream drops empty lines, and its file-name
// reader, which keeps them, looks up the home folder in a buffer shared
// between threads. A line of spaces it keeps as it keeps a comment, and it
// makes no such line of its own: so every line of nothing but spaces (none
// included) goes to it with one space more, which its text loses again.
std::string WithBlankLinesMarked(const std::string& text) {
    return MapLines(text, [](std::string_view line, std::string* out) {
        out->append(line);
        if (Blank(line)) *out += ' ';
    });
}

void DropBlankLineMarks(std::string* text) {
    std::string plain = MapLines(*text, [](std::string_view line, std::string* out) {
        const bool marked = !line.empty() && Blank(line);
        out->append(line.substr(0, line.size() - (marked ? 1 : 0)));
    });
    text->swap(plain);
}

}  // namespace

CheckedSettings CheckSettingsText(const std::string& bytes) { return Checker(SplitLines(Decode(bytes))).Run(); }

std::unique_ptr<wxFileConfig> ReadCheckedSettings(const std::string& checkedText) {
    const std::string text = WithBlankLinesMarked(checkedText);
    wxMemoryInputStream in(text.data(), text.size());
    auto config = std::make_unique<wxFileConfig>(in, wxConvUTF8);
    // The store saves, through SettingsFileText: the toolkit's own save
    // would go to no file at all, and would leave temporaries and error
    // boxes behind a file it cannot write.
    config->DisableAutoSave();
    return config;
}

bool SettingsFileText(wxFileConfig& config, std::string* text) {
    wxMemoryOutputStream out;
    if (!config.Save(out, wxConvUTF8)) return false;
    text->assign(static_cast<size_t>(out.GetLength()), '\0');
    if (!text->empty()) out.CopyTo(&(*text)[0], text->size());
    DropBlankLineMarks(text);
    return true;
}

SettingsRead ReadSettingsText(const std::string& bytes) {
    SettingsRead read;
    ToolkitMessages said;
    read.checked = CheckSettingsText(bytes);
    read.config = ReadCheckedSettings(read.checked.text);
    read.toolkitSaid = std::move(said.messages);
    return read;
}
