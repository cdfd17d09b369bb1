#pragma once
// What the tests of zelmo-headless share: its command line parsed from
// words, the tool run in a child process and what it wrote, and the
// samples that a run makes.
#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tools/headless_run.h"

void PrintTo(const WriteError& e, std::ostream* out);

// The options of a command line of these words after the tool's name.
bool Parse(std::vector<std::string> args, HeadlessOptions* o, std::string* error);

struct Outcome {
    Ending ending;
    std::string out, err;
};

// zelmo-headless in a child process whose signals take their default
// action (SIGTERM ignored with ignoreTerm) and are not blocked, whatever the
// test process does with them; stdout and stderr go to the descriptors,
// which are closed here.
pid_t StartHeadlessOn(const std::vector<std::string>& arguments, int outFd, int errFd, bool ignoreTerm = false);
// The same with stdout and stderr going to files.
pid_t StartHeadless(const std::vector<std::string>& arguments, const std::string& out, const std::string& err,
                    bool ignoreTerm = false);
// The whole file as text.
std::string Text(const std::string& path);
// Runs zelmo-headless to its end in `dir`.
Outcome RunTool(const ScratchDir& dir, const std::vector<std::string>& args);
// Until `text` has been written to the file, or `seconds` have passed.
bool WaitForText(const std::string& path, const std::string& text, int seconds);
// Reads the non-blocking `fd` until `enough` holds for what came, its
// writers have gone once something came (a named pipe reads as ended until
// its writer opens it), or `seconds` have passed.
std::string ReadPipe(int fd, const std::function<bool(const std::string&)>& enough, int seconds);
// For ReadPipe: never enough, so that it reads to the end.
bool ToTheEnd(const std::string&);

// The samples that `frames` frames make at `rate` Hz: NTSC frames average
// 29780.5 processor cycles of 1789773 Hz, PAL ones 33247.5 of 1662607 Hz.
double SamplesOfFrames(int frames, int rate, bool pal);
