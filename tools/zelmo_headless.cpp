// zelmo-headless IMAGE [options]: runs an image with no display and no pacing
// and prints one summary line; its sound can go to a WAV file.
#include <csignal>
#include <cstdio>

#include "tools/headless_run.h"

namespace {

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

int main(int argc, char** argv) {
    HeadlessOptions options;
    std::string error;
    if (!ParseHeadlessOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "zelmo-headless: %s\n%s", error.c_str(), HeadlessUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HeadlessUsage().c_str(), stdout);
        return 0;
    }
    options.stopOnSignals = true;
    HeadlessResult result;
    const bool ran = RunHeadless(options, &result);
    if (ran) {
        std::printf("%s\n", FormatSummary(result).c_str());
        std::fflush(stdout);
    } else if (!result.error.empty()) {
        std::fprintf(stderr, "zelmo-headless: %s\n", result.error.c_str());
    } else {
        std::fprintf(stderr, "zelmo-headless: %s could not be loaded as an iNES image\n", options.image.c_str());
    }
    for (const WriteError& e : result.unwritten)
        std::fprintf(stderr, "zelmo-headless: could not write %s: %s\n", e.path.c_str(), e.reason.c_str());
    // A stopped run has still written what it made.
    if (result.stopSignal) {
        std::fprintf(stderr, "zelmo-headless: stopped by %s after %d frame%s\n", SignalName(result.stopSignal),
                     result.frames, result.frames == 1 ? "" : "s");
        return 128 + result.stopSignal;
    }
    if (result.refused) return 2;
    // The run itself went through; a dump it could not write still fails it.
    return !ran || !result.unwritten.empty() ? 1 : 0;
}
