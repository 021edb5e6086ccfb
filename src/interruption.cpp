#include "interruption.h"

#include <cstdlib>

#if defined(_WIN32)

#include <windows.h>

#include <atomic>

namespace {

// The console event that asked the run to stop, plus one; 0 for none. The
// handler runs on a thread of its own, so this is an atomic.
std::atomic<DWORD> caught{0};

// The main thread, so that the handler can cancel a write that blocks it
// (a full pipe whose reader has stopped reading).
HANDLE main_thread = nullptr;

// Set once the main thread has removed an incomplete tvq.txt.
std::atomic<bool> cleaned_up{false};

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
    if (!caught.compare_exchange_strong(none, event + 1)) {
        // Already stopping. A second Ctrl-C or Ctrl-Break means now: end
        // as the default handler would, as soon as an incomplete tvq.txt
        // is gone. The main thread gets there within milliseconds (the
        // console may hand both events over at once) and ends the process
        // itself when there is nothing to remove; two seconds is the most
        // a main thread that is stuck holds this up.
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
            for (int waited = 0; !cleaned_up.load() && waited < 2000; waited += 10)
                Sleep(10);
            ExitProcess(STATUS_CONTROL_C_EXIT);
        }
        return TRUE;
    }
    if (main_thread != nullptr)
        CancelSynchronousIo(main_thread);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // The console is going away, and the process ends as soon as this
    // handler returns; wait here while the main thread cleans up. It ends
    // the process itself, and Windows ends it after a few seconds anyway.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void catch_interruptions()
{
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                    THREAD_TERMINATE, FALSE, 0);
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

void begin_cleanup()
{
}

void end_cleanup()
{
    cleaned_up.store(true);
}

void end_by_interruption()
{
    // What the default console handler does for every one of these events.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

#else

#include <csignal>

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal that asked the run to stop; 0 for none.
volatile std::sig_atomic_t caught = 0;

extern "C" void on_stop_signal(int signal_number)
{
    if (caught == 0) {
        caught = signal_number;
        return;
    }
    // Already stopping. A second Ctrl-C means now: the default action, at
    // once (the signal is blocked inside its own handler, so it is
    // delivered the moment this returns). A repeated SIGHUP or SIGTERM
    // waits for the cleanup: a closing terminal sends more than one.
    if (signal_number == SIGINT) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

// Blocks or unblocks (`how`) one signal.
void mask(int how, int signal_number)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(how, &only, nullptr);
}

}  // namespace

void catch_interruptions()
{
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int s : stop_signals)
        sigaddset(&action.sa_mask, s);
    // No SA_RESTART: a write blocked on a pipe or a terminal returns EINTR,
    // so the walk can stop even when the reader never drains it.
    action.sa_flags = 0;
    for (int s : stop_signals) {
        struct sigaction before{};
        // A signal ignored by whoever started tvq (nohup, a background job)
        // stays ignored.
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(s, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool interrupted()
{
    return caught != 0;
}

const char* interruption_name()
{
    switch (caught) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void begin_cleanup()
{
    mask(SIG_BLOCK, SIGINT);
}

void end_cleanup()
{
    mask(SIG_UNBLOCK, SIGINT);   // a Ctrl-C held back meanwhile is delivered here
}

void end_by_interruption()
{
    const int signal_number = caught;
    std::signal(signal_number, SIG_DFL);
    mask(SIG_UNBLOCK, signal_number);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);   // not reached: the default action ends the process
}

#endif
