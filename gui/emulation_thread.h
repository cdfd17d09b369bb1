#pragma once
#include <wx/thread.h>

#include <atomic>
#include <mutex>
#include <string>

struct HostServices;

// Guards the lifetime of the Machine behind g_machine. Never held while
// joining, while a dialog is open, or around a call into Allegro.
extern std::mutex machineLock;

// Starts and removes the platform host of one run. The program uses the
// Allegro host; tests put a headless one in its place.
struct RunHost {
    // Null when the host cannot be started; then no machine is built.
    HostServices* (*start)(void (*closeHook)()) = nullptr;
    void (*stop)() = nullptr;
};
extern RunHost g_runHost;

// One run: host start-up, machine construction, the whole run, shutdown,
// machine deletion and host removal.
class EmulationThread : public wxThread {
public:
    EmulationThread();
    ~EmulationThread() override;

    std::string imagePath;
    // Set under machineLock by the GUI when the run is to end; honoured when
    // the machine is published, so a stop made before then is not lost.
    bool stopRequested = false;
    // True once Entry has finished everything; then a join returns at once.
    bool Finished() const { return finished.load(); }

protected:
    ExitCode Entry() override;

private:
    std::atomic<bool> finished{false};
};

// The thread object of the current or last run; GUI thread only.
extern EmulationThread* g_emulationThread;

// The output window's close hook: asks the run to stop (Allegro's window
// thread).
void OnDisplayWindowClose();

// GUI thread. Ends the current run, if any: a stop request, then a join that
// keeps serving the GUI's events and the run's hand-overs until the thread
// has finished. Returns false, doing nothing, when a join is already under
// way lower on the stack.
bool EndRun();
// GUI thread. Ends the current run, then starts a new thread on the path.
// False when a join was under way or the thread could not start (then
// g_emulationThread is null).
bool StartRun(const std::string& path);
// True while EndRun joins.
bool JoinInProgress();
