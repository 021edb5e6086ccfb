// Requests to stop on Windows: console control events.
//
// And one ending that is Wine's alone. Wine ends a thread that SIGQUIT
// reaches as TerminateThread would, with exit code 0, and a process ends
// with the code of its last thread: a tvq.exe of one thread, sent SIGQUIT
// mid-run, would end with status 0 and no Total in its log, a status that
// says it finished. So tvq.exe keeps two watcher threads, each waiting for
// the main thread or the other watcher to end. Nothing in tvq ends a thread
// (every ending ends the process, all its threads at once), so a watched
// thread that ends was killed from outside: the watcher that sees it runs
// the last resort and ends the process with status 131, as a shell shows a
// Linux process that SIGQUIT ended. Two, since SIGQUIT may reach a watcher
// instead (Linux gives it to another thread while the main thread holds it
// back, as Wine does in every call to its server). When tvq ends the
// process itself, it says so first: Windows ends the other threads one by
// one as a process exits, and a watcher must not take the other's end for
// a kill and change the status. Only the main thread's end, after that,
// is a kill all the same: SIGQUIT reached it on its way out.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "interruption.h"

namespace {

// The console event that asked the run to stop, plus one; 0 for none. The
// handler runs on a thread of its own, so these are atomics.
std::atomic<DWORD> caught{0};

// Set once tvq.txt is whole under its name.
std::atomic<bool> work_is_whole{false};

// The main thread, so that the handler can cancel a write that blocks it
// (a full pipe whose reader has stopped reading, a paused console), and
// hold it still for the last resort.
HANDLE main_thread = nullptr;

// Held by the main thread while tvq.txt gets its name; a second Ctrl-C
// waits for it.
SRWLOCK naming = SRWLOCK_INIT;

// The last resort: a tvq.txt written in place, to empty. (The hidden file
// needs none: marked to be deleted on close, it goes with the process.)
std::atomic<HANDLE> in_place{nullptr};

void run_last_resort()
{
    const HANDLE file = in_place.load();
    if (file == nullptr)
        return;
    // The main thread must not write on after the file is emptied.
    if (main_thread != nullptr)
        SuspendThread(main_thread);
    const LARGE_INTEGER start{};
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
}

// The status of a run ended outright from outside: 128 + SIGQUIT.
constexpr UINT ended_outright = 128 + 3;

// What each watcher waits on: the main thread, and the other watcher if
// there is one. Filled in before the watchers start.
struct watched_threads {
    HANDLE threads[2] = {};
    DWORD count = 0;
};
watched_threads watched[2];

// Set once the process is being ended, by tvq itself or by a watcher: the
// watchers then stand aside.
std::atomic<bool> ending{false};

void say_ending()
{
    ending.store(true);
}

DWORD WINAPI watch(void* what)
{
    const auto* mine = static_cast<const watched_threads*>(what);
    const DWORD waited = WaitForMultipleObjects(mine->count, mine->threads, FALSE, INFINITE);
    // A wait that fails tells nothing: the watcher stays, so that the
    // other one does not take its ending for a kill.
    if (waited < WAIT_OBJECT_0 + mine->count) {
        if (!ending.exchange(true)) {
            run_last_resort();
            // TerminateProcess, not ExitProcess: a thread killed in the
            // middle may hold locks that the latter would wait for.
            TerminateProcess(GetCurrentProcess(), ended_outright);
        }
        // tvq was ending the process itself when its main thread (the
        // first handle waited on) was killed from outside, between the
        // run's last word and the end of exit(): nothing is left to end
        // the process, and without this it would wait for ever. A normal
        // ending cannot get here with the main thread gone: ExitProcess
        // ends the other threads before its own, and TerminateProcess
        // ends all of them at once.
        if (waited == WAIT_OBJECT_0)
            TerminateProcess(GetCurrentProcess(), ended_outright);
    }
    for (;;)
        Sleep(INFINITE);
}

// Starts the watchers on the main thread (`main`, a handle that can be
// waited on). Where one cannot be made, the other watches the main thread
// alone; where neither can, a thread killed from outside ends the run as
// Wine makes it end.
void start_watchers(HANDLE main)
{
    HANDLE made[2] = {};
    for (HANDLE& thread : made) {
        const std::size_t which = static_cast<std::size_t>(&thread - made);
        thread = CreateThread(nullptr, 64 * 1024, watch, &watched[which],
                              CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    for (std::size_t which = 0; which < 2; ++which) {
        watched[which].threads[watched[which].count++] = main;
        if (made[1 - which] != nullptr)
            watched[which].threads[watched[which].count++] = made[1 - which];
    }
    for (HANDLE thread : made) {
        if (thread != nullptr)
            ResumeThread(thread);
    }
}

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
        if (!work_is_whole.load()) {
            run_last_resort();
            say_ending();
            TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        }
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
                         THREAD_TERMINATE | THREAD_SUSPEND_RESUME | SYNCHRONIZE, FALSE, 0))
        main_thread = nullptr;
    else if (std::atexit(say_ending) == 0)   // returning from wmain ends the process through exit()
        start_watchers(main_thread);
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

last_resort::last_resort(const char*, std::intptr_t in_place_handle)
{
    // The hidden file needs none: marked to be deleted on close, it goes
    // with the process.
    in_place.store(in_place_handle == -1 ? nullptr : reinterpret_cast<HANDLE>(in_place_handle));
}

last_resort::~last_resort()
{
    in_place.store(nullptr);
}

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
    say_ending();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
