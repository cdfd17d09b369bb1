#pragma once
#include <wx/string.h>

// A file dialog's patterns in any case of their letters: GTK matches them
// case-sensitively where Windows does not, so "*.nes" becomes
// "*.[nN][eE][sS]" and lists BLOCKS.NES too. ";" and wildcards stay.
inline wxString AnyCase(const wxString& patterns) {
    wxString any;
    for (wxUniChar c : patterns) {
        const wxUniChar lower = wxTolower(c), upper = wxToupper(c);
        if (lower == upper) {
            any += c;
        } else {
            any += '[';
            any += lower;
            any += upper;
            any += ']';
        }
    }
    return any;
}
