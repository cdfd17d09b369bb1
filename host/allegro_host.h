#pragma once
// The Allegro 4 host of a run. Include only from host/ and gui/ sources:
// this header itself pulls in no Allegro header.
#include "host/host.h"

// Starts Allegro for one run: system (X11), timer, mouse, the output
// window's title "Loading...", sound, the window close hook and the datafile
// "zelmo.dat" (object 0 becomes the font when it is a font). Allegro's own
// key combination that kills the process is turned off. Returns the host
// services, or null when the system or the timer cannot be installed (then
// Allegro is removed again and no machine may be built).
HostServices* StartAllegroHost(void (*closeHook)());

// Restores the built-in font, unloads the datafile and removes Allegro; the
// output window closes.
void StopAllegroHost();
