// zelmo-headless IMAGE [options]: runs an image with no display and no pacing
// and prints one summary line; its sound can go to a WAV file.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ending_signals.h"
#include "tools/headless_output.h"
#include "tools/headless_run.h"

namespace {

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

int main(int argc, char** argv) {
    HeadlessOptions options;
    std::string error;
    if (!ParseHeadlessOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "zelmo-headless: %s\n%s", error.c_str(), HeadlessUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HeadlessHelp().c_str(), stdout);
        return 0;
    }
    options.stopOnSignals = true;
    HeadlessResult result;
    const bool ran = RunHeadless(options, &result);
    // What is written from here on fails as the run's writes did.
    IgnoreWriteSignals();
    bool brokenPipe = result.brokenPipe;
    if (ran) {
        // Never into a dump that stdout is.
        std::FILE* out = OutputsGoTo(options, STDOUT_FILENO) ? stderr : stdout;
        std::fprintf(out, "%s\n", FormatSummary(result).c_str());
        if (std::fflush(out) != 0 && errno == EPIPE) brokenPipe = true;
    } else if (!result.error.empty()) {
        std::fprintf(stderr, "zelmo-headless: %s\n", result.error.c_str());
    } else {
        std::fprintf(stderr, "zelmo-headless: %s could not be loaded as an iNES image\n", options.image.c_str());
    }
    // A reader that has gone is ordinary use (| head): no word of it.
    for (const WriteError& e : result.unwritten)
        if (!IsBrokenPipe(e.reason))
            std::fprintf(stderr, "zelmo-headless: could not write %s: %s\n", e.path.c_str(), e.reason.c_str());
    if (ran && options.untilStatus && !result.hasStatus && !brokenPipe)
        std::fprintf(stderr, "zelmo-headless: no status was seen at $6000 in %d frame%s%s\n", result.frames,
                     result.frames == 1 ? "" : "s",
                     result.ramWriteDropped
                         ? "; the program wrote there, but this image has no cartridge RAM without the battery "
                           "flag: --battery gives it"
                         : "");
    // A stopped run has still written what it made.
    if (result.stopSignal) {
        std::fprintf(stderr, "zelmo-headless: stopped by %s after %d frame%s\n", SignalName(result.stopSignal),
                     result.frames, result.frames == 1 ? "" : "s");
        return EndBySignal(result.stopSignal);
    }
    if (brokenPipe) return EndBySignal(SIGPIPE);
    if (result.refused) return 2;
    // The run itself went through; a file it could not write still fails it.
    return !ran || !result.unwritten.empty() ? 1 : 0;
}
