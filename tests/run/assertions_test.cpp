// The toolkit's assertions in the window program: written to stderr and to
// the log window, from any thread, and the program goes on.
#include <gtest/gtest.h>
#include <regex.h>
#include <wx/debug.h>
#include <wx/fileconf.h>
#include <wx/mstream.h>

#include <string>
#include <thread>

#include "core/log_sink.h"
#include "gui/assertions.h"
#include "tests/support/test_machine.h"

namespace {

// What the toolkit's reader makes of a text handed to it unchecked: the
// value of Filter, which it reads after asserting.
long FilterAfter(const std::string& text) {
    wxMemoryInputStream in(text.data(), text.size());
    wxFileConfig config(in, wxConvUTF8);
    long filter = -1;
    config.Read("/Video/Filter", &filter);
    return filter;
}

// "PLACE(LINE): WORDS" and the line end, nothing more: one line of the
// toolkit's check. (POSIX's matcher: libstdc++'s regex draws false
// warnings from the sanitizer build.)
bool IsOneCheckLine(const std::string& text) {
    regex_t line;
    if (regcomp(&line, "^[^[:space:]]+\\([0-9]+\\): [^\n]+\n$", REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool matches = regexec(&line, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&line);
    return matches;
}

}  // namespace

TEST(ToolkitAssertions, GoToStderrAndTheLogAndTheProgramGoesOn) {
    struct Case {
        const char* text;
        const char* said;  // the toolkit's words after the place of the check
    };
    const Case cases[] = {
        {"[Video]\n=1\nFilter=2\n", "assert \"!strName.empty()\" failed in wxFileConfigEntry()."},
        {"[Video]\n[video]\nFilter=2\n", "failed in SetLine(): changing line for a non-root group?"},
    };
    CaptureLog log;
    // Put back however the test ends.
    struct Restore {
        LogWindow* log = g_logWindow;
        wxAssertHandler_t handler = wxSetAssertHandler(nullptr);
        ~Restore() {
            wxSetAssertHandler(handler);
            g_logWindow = log;
        }
    } restore;
    g_logWindow = &log;
    LogToolkitAssertions();
    for (const Case& c : cases) {
        for (bool otherThread : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (otherThread ? " on another thread" : ""));
            log.text.clear();
            testing::internal::CaptureStderr();
            long filter = -1;
            if (otherThread)
                std::thread([&] { filter = FilterAfter(c.text); }).join();
            else
                filter = FilterAfter(c.text);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(filter, 2);
            // One line each: the place of the check, then the toolkit's words.
            const size_t at = err.find(c.said);
            ASSERT_NE(at, std::string::npos) << err;
            EXPECT_TRUE(IsOneCheckLine(err)) << err;
            EXPECT_EQ(err.substr(at + std::string(c.said).size()), "\n");
            EXPECT_EQ(log.text, "Toolkit: WARNING: " + err.substr(0, err.size() - 1) + "\r\n");
        }
    }
}
