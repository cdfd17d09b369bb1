/*
 * Registers EmulatorApp with wxWidgets but supplies its own main, which passes argc and argv to
 * RunProgram and returns its result.
 */
#include "gui/app.h"
#include "gui/signals.h"

wxIMPLEMENT_APP_NO_MAIN(EmulatorApp);

int main(int argc, char** argv) { return RunProgram(argc, argv); }
