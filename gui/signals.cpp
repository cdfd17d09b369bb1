#include "gui/signals.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "gui/ids.h"
#include "platform/ending_signals.h"

namespace {

// What the first-signal action touches: a lock-free word and the pipe's
// write end.
std::atomic<int> endingSignal{0};
int wakeRead = -1;
int wakeWrite = -1;
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores the signal without a lock");

// Set once the handlers are in place; they stay until the process ends.
EndingHandlers* handlers = nullptr;

void Wake() {
    const char byte = 0;
    // The pipe never blocks; a full one wakes the loop already.
    const ssize_t written = write(wakeWrite, &byte, 1);
    (void)written;
}

// Async-signal-safe.
void OnFirstSignal(int signal) {
    endingSignal = signal;
    Wake();
}

void PutHandlersBack() {
    if (handlers) handlers->Reinstall();
}

RunHost keptHost;

HostServices* StartKeeping(void (*closeHook)()) {
    HostServices* services = keptHost.start ? keptHost.start(closeHook) : nullptr;
    PutHandlersBack();
    return services;
}

void StopKeeping() {
    if (keptHost.stop) keptHost.stop();
    PutHandlersBack();
}

// The toolkit's message box on GTK is the native one, run by its own loop
// that only a response ends; the library is loaded with the toolkit.
bool RespondToNativeBox(wxDialog* box, bool cancel) {
    using Respond = void (*)(void* dialog, int response);
    static const Respond respond = reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    void* widget = box->GetHandle();
    if (!respond || !widget) return false;
    constexpr int kResponseOk = -5, kResponseCancel = -6;
    respond(widget, cancel ? kResponseCancel : kResponseOk);
    return true;
}

// Follows the modal dialogs that are open, innermost last, and ends them
// one at a time once the program is to end: ending an outer one while an
// inner loop runs would end the inner loop instead.
class EndingProcedure : public wxModalDialogHook, public wxEventLoopSourceHandler {
public:
    void Start(wxWindow* window) {
        mainWindow = window;
        Register();
        retry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Continue(); });
    }

    // wxEventLoopSourceHandler: the wake pipe.
    void OnReadWaiting() override {
        char bytes[64];
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        if (endingSignal.load()) Continue();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

protected:
    int Enter(wxDialog* dialog) override {
        open.emplace_back(dialog);
        // One that opens while the program ends (the run's warning box
        // during the last join) is ended too.
        if (endingSignal.load()) Wake();
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        for (size_t i = open.size(); i-- > 0;) {
            if (open[i] == dialog) {
                open.erase(open.begin() + static_cast<long>(i));
                break;
            }
        }
        if (asked == dialog) {
            bool stillOpen = false;
            for (const auto& d : open) stillOpen = stillOpen || d == dialog;
            if (!stillOpen) asked = nullptr;
        }
        // The next step runs once this dialog's loop has returned.
        if (endingSignal.load()) Wake();
    }

private:
    void Continue() {
        while (!open.empty() && !open.back()) open.pop_back();
        if (!open.empty()) {
            wxDialog* dialog = open.back();
            if (asked == dialog) return;  // its Exit wakes us
            if (End(dialog))
                asked = dialog;
            else
                retry.StartOnce(10);  // not in its loop yet
            return;
        }
        if (exitSent || !mainWindow) return;
        exitSent = true;
        wxCommandEvent command(wxEVT_MENU, ID_EXIT);
        command.SetEventObject(mainWindow);
        mainWindow->GetEventHandler()->ProcessEvent(command);
    }

    static bool End(wxDialog* dialog) {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        const bool cancel = !box || (box->GetMessageDialogStyle() & wxCANCEL);
        if (dialog->IsModal()) {
            dialog->EndModal(cancel ? wxID_CANCEL : wxID_OK);
            return true;
        }
        return box && RespondToNativeBox(dialog, cancel);
    }

    wxWeakRef<wxWindow> mainWindow;
    std::vector<wxWeakRef<wxDialog>> open;
    wxWeakRef<wxDialog> asked;
    wxTimer retry;
    bool exitSent = false;
};

EndingProcedure& Procedure() {
    static EndingProcedure* procedure = new EndingProcedure;  // lives as long as the loop may call it
    return *procedure;
}

}  // namespace

void InstallEndingSignals(wxWindow* mainWindow) {
    if (handlers) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeRead = fds[0];
    wakeWrite = fds[1];
    Procedure().Start(mainWindow);
    wxEventLoopBase::AddSourceForFD(wakeRead, &Procedure(), wxEVENT_SOURCE_INPUT);
    handlers = new EndingHandlers(OnFirstSignal);
}

RunHost KeepEndingSignals(const RunHost& host) {
    keptHost = host;
    return {StartKeeping, StopKeeping};
}

int RunProgram(int argc, char** argv) {
    // As the toolkit's own entry point does: no assertion support in a
    // release build until the program installs its own handler.
    wxDISABLE_DEBUG_SUPPORT();
    const int status = wxEntry(argc, argv);
    const int signal = endingSignal.load();
    return signal ? EndBySignal(signal) : status;
}
