#include "shuffled_lines_helper.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// A helper, or a skip where the run would not have one (one processor).
std::unique_ptr<chunk_helper> helper_or_skip(piece_maker make, std::size_t piece_lines, std::size_t line_length)
{
    return start_chunk_helper(std::move(make), piece_lines, line_length);
}

// What the pieces made: which thread made them, and the signals blocked
// where the helper made its pieces.
struct record {
    std::mutex lock;
    std::set<std::thread::id> makers;
    std::atomic<bool> started[2] = {false, false};   // by the caller, by the helper
    bool helper_blocks_every_signal = true;
};

// Chunks of lines of one byte, pieces of 64: every line of every chunk is
// made once, the two threads share them, and finish returns when the
// chunk is whole. Each thread's first piece waits until the other has
// started one, so that both take part on any machine.
TEST(ChunkHelper, EveryLineOfEachChunkOnceByEitherThread)
{
    record seen;
    const std::thread::id caller = std::this_thread::get_id();
    const piece_maker make = [&](wide_count first, std::size_t lines, char* out) {
        const bool by_caller = std::this_thread::get_id() == caller;
        seen.started[by_caller ? 0 : 1] = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!seen.started[by_caller ? 1 : 0] && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        for (std::size_t k = 0; k < lines; ++k)
            out[k] = static_cast<char>('A' + static_cast<int>((first + k) % 26));
        const std::lock_guard<std::mutex> guard(seen.lock);
        seen.makers.insert(std::this_thread::get_id());
        if (!by_caller) {
            sigset_t blocked;
            pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE})
                seen.helper_blocks_every_signal = seen.helper_blocks_every_signal && sigismember(&blocked, s) == 1;
        }
    };
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    const std::unique_ptr<chunk_helper> helper = helper_or_skip(make, 64, 1);
    if (!helper)
        GTEST_SKIP() << "one processor: no helper";
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT)) << "the caller's signals changed";

    // As a run hands them over: two at first, then one more each time the
    // oldest is finished, in the room of the one finished; each checked
    // whole when finished, and nothing written past its end.
    for (std::size_t chunk_lines : {std::size_t{1000}, std::size_t{64}, std::size_t{1}, std::size_t{999}}) {
        std::vector<char> rooms[2] = {std::vector<char>(chunk_lines + 1), std::vector<char>(chunk_lines + 1)};
        const auto first_of = [](int chunk) { return wide_count{5000} * static_cast<unsigned>(chunk) + 7; };
        for (int chunk = 0; chunk < 2; ++chunk) {
            std::fill(rooms[chunk].begin(), rooms[chunk].end(), '.');
            helper->hand_over(first_of(chunk), chunk_lines, rooms[chunk].data());
        }
        for (int chunk = 0; chunk < 5; ++chunk) {
            std::vector<char>& out = rooms[chunk % 2];
            helper->finish(make);
            for (std::size_t k = 0; k < chunk_lines; ++k)
                ASSERT_EQ(out[k], 'A' + static_cast<int>((first_of(chunk) + k) % 26)) << chunk_lines << " line " << k;
            EXPECT_EQ(out[chunk_lines], '.') << "a line past the chunk";
            if (chunk + 2 < 5) {
                std::fill(out.begin(), out.end(), '.');
                helper->hand_over(first_of(chunk + 2), chunk_lines, out.data());
            }
        }
    }
    EXPECT_EQ(seen.makers.size(), 2u) << "one thread made every piece";
    EXPECT_TRUE(seen.helper_blocks_every_signal) << "a signal could reach the helper instead of the run";
}

// Ended before its chunk is whole (the run's write failed, or it was
// asked to stop): the helper stops after the piece at hand, and the end
// returns.
TEST(ChunkHelper, EndsWhileAChunkIsHalfMade)
{
    std::atomic<int> pieces{0};
    std::vector<char> out(100000);
    {
        const std::unique_ptr<chunk_helper> helper = helper_or_skip(
            [&](wide_count, std::size_t lines, char* to) {
                std::fill(to, to + lines, 'x');
                ++pieces;
            },
            10, 1);
        if (!helper)
            GTEST_SKIP() << "one processor: no helper";
        helper->hand_over(0, out.size(), out.data());
    }
    EXPECT_LE(pieces, 10000);
}

}  // namespace
