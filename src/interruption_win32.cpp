// Requests to stop on Windows: console control events. The handler runs on
// a thread the system starts for it; tvq's own work stays on the main
// thread. A partial file needs no last resort here: it is marked to be
// deleted when its last handle closes, and goes with the process however
// the process ends.

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "interruption.h"

namespace {

// The console event that asked the run to stop, plus one; 0 for none. The
// handler runs on a thread of its own, so these are atomics.
std::atomic<DWORD> caught{0};

// Set once tvq.txt is whole under its name.
std::atomic<bool> work_is_whole{false};

// The main thread, so that the handler can cancel a write that blocks it
// (a full pipe whose reader has stopped reading, a paused console).
HANDLE main_thread = nullptr;

// Held by the main thread while tvq.txt gets its name; a second Ctrl-C
// waits for it.
SRWLOCK naming = SRWLOCK_INIT;

bool is_break(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    DWORD none = 0;
    if (caught.compare_exchange_strong(none, event + 1)) {
        if (main_thread != nullptr)
            CancelSynchronousIo(main_thread);
        if (is_break(event))
            return TRUE;
        // The console is going away, and the process with it as soon as
        // this returns, or a few seconds later whatever it does. Wait here
        // while the main thread says what it can; it ends the process
        // itself. Whatever it has not done, the system does: the hidden
        // file goes with the process.
        Sleep(INFINITE);
    }
    // Already stopping. A second Ctrl-C or Ctrl-Break means now, unless the
    // work is done and only its last messages are left. TerminateProcess,
    // not ExitProcess: on this thread, the latter would wait for locks the
    // main thread may hold.
    if (is_break(event)) {
        AcquireSRWLockExclusive(&naming);
        if (!work_is_whole.load())
            TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        ReleaseSRWLockExclusive(&naming);
    }
    // A last message that waits (a paused console) gives up now.
    if (main_thread != nullptr)
        CancelSynchronousIo(main_thread);
    return TRUE;
}

}  // namespace

void catch_interruptions()
{
    // Without its own handle on the main thread, the handler cannot cancel
    // a write that blocks, and a request to stop waits for it; without the
    // handler, Ctrl-C ends tvq at once, and the hidden file goes with it.
    // Neither failure loses output, so neither stops the run.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                         THREAD_TERMINATE, FALSE, 0))
        main_thread = nullptr;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted()
{
    return caught.load() != 0;
}

const char* interruption_name()
{
    switch (caught.load()) {
    case CTRL_C_EVENT + 1: return "Ctrl-C";
    case CTRL_BREAK_EVENT + 1: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT + 1: return "the console closing";
    case CTRL_LOGOFF_EVENT + 1: return "the user logging off";
    case CTRL_SHUTDOWN_EVENT + 1: return "Windows shutting down";
    default: return "a request to stop";
    }
}

last_resort::last_resort(const char*) {}

last_resort::~last_resort() {}

requests_held::requests_held()
{
    AcquireSRWLockExclusive(&naming);
}

requests_held::~requests_held()
{
    work_is_whole.store(work_done);
    ReleaseSRWLockExclusive(&naming);
}

void end_by_interruption()
{
    // What the default console handler does for every one of these events.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
