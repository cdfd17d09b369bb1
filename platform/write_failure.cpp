/*
 * Builds the record of a failed write and turns it into one log sentence; Describe picks among
 * three sentences by the placed and kept flags.
 */
#include "platform/write_failure.h"

#include "platform/plain_file.h"

WriteFailure WriteFailure::BeforeTheWrite(const std::string& name, const std::string& reason) {
    WriteFailure failure;
    failure.reason = reason;
    failure.kept = PlainFileError(name.c_str()) == 0;
    return failure;
}

std::string WriteFailure::Describe(const std::string& name, const char* keptText) const {
    // Checked before kept: once the new contents hold the name, only the folder's sync failed.
    if (placed) return name + " was written, but its folder could not be synced: " + reason + ".";
    if (kept) return "Could not write " + name + ": " + reason + "; " + keptText + ".";
    return "Could not write " + name + ": " + reason + ".";
}
