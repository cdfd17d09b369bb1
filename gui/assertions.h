#pragma once

// From now on each assertion of the toolkit (a check of its own use that
// failed) is written to stderr and as a WARNING line to the log window, and
// the program goes on: the toolkit's own box would wait for a click, and its
// Stop ends the program.
void LogToolkitAssertions();
