// Requests to stop on Linux and other POSIX systems: signals.

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "interruption.h"

namespace {

// Asks the run to stop: it says how far it got, then ends by the signal.
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// End a process outright unless caught. Caught only for the last resort,
// then they end tvq as they would have.
const int outright_signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// The signal that asked the run to stop; 0 for none.
volatile std::sig_atomic_t caught = 0;

// Set once tvq.txt is whole under its name.
volatile std::sig_atomic_t work_is_whole = 0;

// The last resort. The name is copied in before `partial_set` is raised
// and the flag lowered before it changes; the flag is an atomic, so that
// neither the compiler nor the processor moves the copy past it, and a
// handler never reads half a name.
char partial[4096];
std::atomic<bool> partial_set{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Async-signal-safe: unlink only.
void run_last_resort()
{
    if (partial_set.load(std::memory_order_acquire))
        unlink(partial);
}

[[noreturn]] void die_by(int signal_number)
{
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);   // not reached: the default action ends the process
}

extern "C" void on_stop_signal(int signal_number)
{
    if (caught == 0) {
        caught = signal_number;
        return;
    }
    // Already stopping. A second Ctrl-C means now, unless the work is done
    // and only its last messages are left. A repeated SIGHUP or SIGTERM
    // waits for the end: a closing terminal sends more than one.
    if (signal_number == SIGINT && !work_is_whole) {
        run_last_resort();
        die_by(SIGINT);
    }
}

extern "C" void on_outright_signal(int signal_number)
{
    run_last_resort();
    die_by(signal_number);
}

// Every signal tvq catches, so that no handler runs inside another and the
// naming of tvq.txt can hold them all back.
sigset_t caught_signals()
{
    sigset_t all;
    sigemptyset(&all);
    for (int s : stop_signals)
        sigaddset(&all, s);
    for (int s : outright_signals)
        sigaddset(&all, s);
    return all;
}

void catch_unless_ignored(int signal_number, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    action.sa_mask = caught_signals();
    // No SA_RESTART: a write blocked on a pipe or a terminal returns EINTR,
    // so the run can stop even when the reader never drains it.
    action.sa_flags = 0;
    struct sigaction before{};
    // A signal ignored by whoever started tvq (nohup, a background job)
    // stays ignored. sigaction fails only for a number that is no signal.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
        return;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void catch_interruptions()
{
    for (int s : stop_signals)
        catch_unless_ignored(s, on_stop_signal);
    for (int s : outright_signals)
        catch_unless_ignored(s, on_outright_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // A lease, taken for a moment to learn whether anybody else holds a
    // file open, makes the kernel send SIGIO to its holder when somebody
    // opens the file meanwhile; unheeded, that would end tvq.
    std::signal(SIGIO, SIG_IGN);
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

last_resort::last_resort(const char* partial_name)
{
    partial_set.store(false, std::memory_order_release);
    if (partial_name != nullptr && std::strlen(partial_name) < sizeof partial) {
        std::strcpy(partial, partial_name);
        partial_set.store(true, std::memory_order_release);
    }
}

last_resort::~last_resort()
{
    partial_set.store(false, std::memory_order_release);
}

requests_held::requests_held()
{
    const sigset_t all = caught_signals();
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

requests_held::~requests_held()
{
    work_is_whole = work_done ? 1 : 0;
    const sigset_t all = caught_signals();
    sigprocmask(SIG_UNBLOCK, &all, nullptr);   // a request held back meanwhile is delivered here
}

void end_by_interruption()
{
    die_by(caught);
}
