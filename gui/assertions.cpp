#include "gui/assertions.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <cstdio>
#include <string>

#include "core/log_sink.h"

namespace {

// An assertion raised while one is being reported is dropped.
thread_local bool reporting = false;

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

void LogAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    if (reporting) return;
    reporting = true;
    // In the toolkit's own words.
    std::string text = Utf8(file) + "(" + std::to_string(line) + "): assert \"" + Utf8(cond) + "\" failed";
    if (!func.empty()) text += " in " + Utf8(func) + "()";
    text += msg.empty() ? "." : ": " + Utf8(msg);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Report never waits, so this serves any thread, a lock held or not.
    const std::string report = "Toolkit: WARNING: " + text + "\r\n";
    if (g_logWindow) g_logWindow->Report(report.c_str(), report.size());
    reporting = false;
}

}  // namespace

void LogToolkitAssertions() { wxSetAssertHandler(LogAssertion); }
