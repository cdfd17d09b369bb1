#pragma once
// The Allegro 4 host of a run. Include only from host/ and gui/ sources:
// this header itself pulls in no Allegro header.
#include "host/host.h"

// Starts Allegro for one run: system (X11), timer, mouse, the output
// window's title "Loading...", sound, the window close hook and the datafile
// "zelmo.dat" (object 0 becomes the font when it is a font). Allegro's own
// key combination that kills the process is turned off. Returns the host
// services, or null when the system or the timer cannot be installed (then
// Allegro is removed again and no machine may be built), and null while a
// run's host is already up. The caller installs the result as g_host.
//
// The close hook runs on Allegro's window thread while Allegro holds its
// own locks: it may take a lock and set a flag, but must not call Allegro.
HostServices* StartAllegroHost(void (*closeHook)());

// Restores the built-in font, unloads the datafile and removes Allegro; the
// output window closes. Streams and bitmaps still alive are released first;
// the services stay valid objects that do nothing until the next start.
void StopAllegroHost();

// What the host of the current run found when it started, and the voices of
// its streams that play now; all false and 0 while no run is up.
struct AllegroHostInfo {
    bool running = false;
    bool soundDriver = false;     // a digital driver other than Allegro's null one
    bool datafileLoaded = false;  // "zelmo.dat" was read
    bool datafileFont = false;    // the datafile's first object is the font in force
    bool builtInFont = false;     // the font in force is the one Allegro started with
    int playingStreams = 0;       // streams whose voice plays
};
AllegroHostInfo GetAllegroHostInfo();
