#pragma once
#include <string>

class wxTextCtrl;

// Warnings and errors that the toolkit logged.
std::string& CapturedLog();

// The last whole line of a log, read from that line alone: GetRange copies
// the whole text on GTK, and a check of a flooded log that does so every
// few milliseconds keeps the loop from ever serving the hand-over.
std::string LastLogLine(wxTextCtrl* log);

// With this first argument the test program is the program itself, in a
// child process of a test: "--program-child STEP IMAGE" (tests/window/
// program_child.cpp tells the steps).
inline constexpr const char* kProgramChild = "--program-child";
int RunProgramChild(int argc, char** argv);
