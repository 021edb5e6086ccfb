#include "shuffled_lines_helper.h"

#include <algorithm>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#endif

// Why a helper, and why only here
//
// The walk gains nothing from a second thread: its lines cost less to make
// than to write, and the kernel's copy of a chunk another core made has to
// fetch every line from that core's cache. A shuffled line costs several
// times its writing, so a chunk made by two threads, while the first
// writes the one before, is ready in about half the time.
//
// The pieces are handed out under one lock, a piece at a time; a chunk is
// a megabyte, a piece a batch of lines, and the lock is taken a few dozen
// times a chunk. Two chunks are open at once, the one to be written next
// and the one after, so that neither thread waits at the end of a chunk:
// whichever runs out of pieces of the first takes those of the second,
// and the helper sleeps only while the run writes and both are taken.
//
// Endings stay the run's: the thread writes nothing but its pieces of the
// chunk at hand, takes no signal (it starts with every signal blocked, so
// that a Ctrl-C interrupts the run's own write, and the naming of tvq.txt
// holds requests back by blocking them in the run's thread alone), and
// whatever ends the run ends it: the helper is stopped and joined before
// the run's chunks go, a kill takes the process whole.
//
// Not on Windows: there a console's Ctrl-C runs in a thread of its own
// anyway, but Wine ends only the thread a SIGQUIT reaches, and a process
// ends with its last thread; a helper left waiting would keep a tvq.exe
// whose run thread was ended alive.

chunk_helper::chunk_helper(piece_maker make, std::size_t piece_lines, std::size_t line_length)
    : make_(std::move(make)), piece_lines_(std::max<std::size_t>(1, piece_lines)), line_length_(line_length)
{
#ifdef _WIN32
    thread_ = std::thread([this] { help(); });
#else
    // The thread inherits the signals blocked where it starts.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        thread_ = std::thread([this] { help(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

chunk_helper::~chunk_helper()
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void chunk_helper::hand_over(wide_count first, std::size_t lines, char* out)
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        chunks_[(oldest_ + open_) % 2] = {first, lines, out, 0, 0};
        ++open_;
    }
    changed_.notify_all();
}

bool chunk_helper::take(piece& taken)
{
    for (std::size_t k = 0; k < open_; ++k) {
        chunk& c = chunks_[(oldest_ + k) % 2];
        if (c.taken < c.lines) {
            taken.of = &c;
            taken.first = c.first + c.taken;
            taken.lines = std::min(piece_lines_, c.lines - c.taken);
            taken.out = c.out + c.taken * line_length_;
            c.taken += taken.lines;
            return true;
        }
    }
    return false;
}

void chunk_helper::finish(const piece_maker& make)
{
    std::unique_lock<std::mutex> guard(lock_);
    chunk& oldest = chunks_[oldest_];
    for (piece p{}; oldest.made < oldest.lines;) {
        if (!take(p)) {
            changed_.wait(guard);
            continue;
        }
        guard.unlock();
        make(p.first, p.lines, p.out);
        guard.lock();
        p.of->made += p.lines;
    }
    oldest_ = (oldest_ + 1) % 2;
    --open_;
}

void chunk_helper::help()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        piece p{};
        changed_.wait(guard, [&] { return stopping_ || take(p); });
        if (stopping_)
            return;
        guard.unlock();
        make_(p.first, p.lines, p.out);
        guard.lock();
        p.of->made += p.lines;
        if (p.of->made == p.of->lines)
            changed_.notify_all();
    }
}

#ifdef _WIN32

std::unique_ptr<chunk_helper> start_chunk_helper(piece_maker, std::size_t, std::size_t)
{
    return nullptr;
}

#else

namespace {

// The processors this process may run on.
unsigned processors_at_hand()
{
#ifdef __linux__
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) == 0)
        return static_cast<unsigned>(CPU_COUNT(&mine));
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace

std::unique_ptr<chunk_helper> start_chunk_helper(piece_maker make, std::size_t piece_lines, std::size_t line_length)
{
    if (processors_at_hand() < 2)
        return nullptr;
    try {
        return std::make_unique<chunk_helper>(std::move(make), piece_lines, line_length);
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

#endif
