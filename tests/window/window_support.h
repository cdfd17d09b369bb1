#pragma once
#include <string>

// Warnings and errors that the toolkit logged.
std::string& CapturedLog();

// With this first argument the test program is the program itself, in a
// child process of a test: "--program-child STEP IMAGE" (tests/window/
// program_child.cpp tells the steps).
inline constexpr const char* kProgramChild = "--program-child";
int RunProgramChild(int argc, char** argv);
