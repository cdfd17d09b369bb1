#pragma once
// How a write that failed ended, for its log line.
#include <string>

struct WriteFailure {
    std::string reason;   // the system's reason ("no space left on device"); "" while nothing failed
    bool placed = false;  // the new contents took the name; only the sync of its folder failed
    bool kept = false;    // a file was at the name and still holds what it held
    bool Failed() const { return !reason.empty(); }
    // A write to `name` that failed before anything was written (what was
    // to be written could not be made): a file at the name is kept.
    static WriteFailure BeforeTheWrite(const std::string& name, const std::string& reason);
    // "Could not write NAME: REASON; KEPT." while the previous file is kept,
    // "Could not write NAME: REASON." where there was none or it was being
    // written in place (a device, a pipe, a file that could not be
    // replaced), "NAME was written, but its folder could not be synced:
    // REASON." once the new file is in place.
    std::string Describe(const std::string& name, const char* keptText = "the previous file is kept") const;
};
