#include "gui/emulation_thread.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <new>

#include "core/log_sink.h"
#include "core/machine.h"
#include "gui/hand_over.h"
#include "host/host.h"

std::mutex machineLock;
RunHost g_runHost;
EmulationThread* g_emulationThread = nullptr;

namespace {

bool joining = false;

void LogLine(const char* text) {
    if (g_logWindow) g_logWindow->Append(text, std::char_traits<char>::length(text));
}

// One turn of the join loop: the run's hand-overs, then the GUI's events. A
// few of the toolkit's at a time, not Yield: that returns only once the
// toolkit has nothing left to do, and laying out a log that a run floods
// keeps it busy for seconds a megabyte.
void ServeWhileJoining() {
    TheHandOver().Drain();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        for (int i = 0; i < 10 && loop->Pending(); ++i) loop->DispatchTimeout(0);
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
        loop->ProcessIdle();
    }
    wxMilliSleep(2);
}

}  // namespace

EmulationThread::EmulationThread() : wxThread(wxTHREAD_JOINABLE) {}

EmulationThread::~EmulationThread() = default;

wxThread::ExitCode EmulationThread::Entry() {
    HostServices* host = g_runHost.start ? g_runHost.start(OnDisplayWindowClose) : nullptr;
    if (!host) {
        LogLine("Allegro: WARNING: The system or the timer cannot be installed; nothing is run.\r\n");
        TheHandOver().WaitShown();
        finished = true;
        return 0;
    }
    g_host = host;
    Machine* machine = new (std::nothrow) Machine;
    if (machine) {
        {
            std::lock_guard<std::mutex> hold(machineLock);
            g_machine = machine;
            if (stopRequested) machine->Stop();
        }
        machine->PowerOn(imagePath.c_str());
        machine->Shutdown();
        // The run's prints do not wait for the GUI: its log is shown before
        // the run is seen to end (no machine), by a Stop as by itself.
        TheHandOver().WaitShown();
        {
            std::lock_guard<std::mutex> hold(machineLock);
            delete machine;
            g_machine = nullptr;
        }
    }
    g_host = nullptr;
    if (g_runHost.stop) g_runHost.stop();
    finished = true;
    return 0;
}

void OnDisplayWindowClose() {
    std::lock_guard<std::mutex> hold(machineLock);
    if (g_machine) g_machine->Stop();
}

bool JoinInProgress() { return joining; }

bool EndRun() {
    if (joining) return false;
    {
        std::lock_guard<std::mutex> hold(machineLock);
        if (g_machine) g_machine->Stop();
        if (g_emulationThread) g_emulationThread->stopRequested = true;
    }
    if (!g_emulationThread) return true;
    joining = true;
    while (!g_emulationThread->Finished()) ServeWhileJoining();
    g_emulationThread->Wait();
    delete g_emulationThread;
    g_emulationThread = nullptr;
    // The run's last lines are queued by now.
    TheHandOver().Drain();
    joining = false;
    return true;
}

bool StartRun(const std::string& path) {
    if (!EndRun()) return false;
    EmulationThread* thread = new EmulationThread;
    thread->imagePath = path;
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        return false;
    }
    g_emulationThread = thread;
    return true;
}
