#pragma once
#include <string>

// Warnings and errors that the toolkit logged.
std::string& CapturedLog();
