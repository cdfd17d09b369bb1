#pragma once
// SIGINT, SIGTERM and SIGHUP end the program as File > Exit does, and the
// process then ends by that signal, so that its parent (a shell at Ctrl+C,
// a closed terminal, a shutdown) sees it. GUI thread unless said otherwise.
#include "gui/emulation_thread.h"

class wxWindow;

// Installs the handlers for those of the three signals that the program
// was not started with ignored (nohup keeps SIGHUP ignored), and watches
// for them from the event loop. The first signal ends any open modal
// dialog (as Cancel) or message box (as OK, or Cancel when it has one),
// innermost first, and once none is open sends Exit to `mainWindow`. A
// signal that comes within 50 ms of the first is the same request (a
// closed terminal sends SIGHUP twice, a millisecond apart); a later one
// ends the process at once by its default action, even while the GUI
// thread is busy.
void InstallEndingSignals(wxWindow* mainWindow);

// The run host with the handlers put back after each start and stop of
// a run's host: Allegro puts signal handlers of its own in place when it
// starts and restores the previous ones only by handler address.
RunHost KeepEndingSignals(const RunHost& host);

// The program's entry point after the toolkit's: the event loop, and then,
// when a signal ended it, the end of the process by that signal's default
// action. Returns the toolkit's exit code otherwise.
int RunProgram(int argc, char** argv);
