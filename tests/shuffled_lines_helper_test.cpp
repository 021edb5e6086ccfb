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

// What the pieces made: each line's byte, which thread made it, and the
// signals blocked where the helper made its pieces.
struct record {
    std::mutex lock;
    std::set<std::thread::id> makers;
    std::atomic<int> by_helper{0};
    bool helper_blocks_every_signal = true;
};

// Chunks of 1000 lines of one byte, pieces of 64: every line of every
// chunk is made once, the two threads share them, and finish returns when
// the chunk is whole. The caller's first piece waits until the helper has
// made one, so that both take part on any machine.
TEST(ChunkHelper, EveryLineOfEachChunkOnceByEitherThread)
{
    record seen;
    const std::thread::id caller = std::this_thread::get_id();
    const piece_maker make = [&](wide_count first, std::size_t lines, char* out) {
        for (std::size_t k = 0; k < lines; ++k)
            out[k] = static_cast<char>('A' + static_cast<int>((first + k) % 26));
        const std::lock_guard<std::mutex> guard(seen.lock);
        seen.makers.insert(std::this_thread::get_id());
        if (std::this_thread::get_id() != caller) {
            ++seen.by_helper;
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

    const piece_maker waits_for_the_helper = [&](wide_count first, std::size_t lines, char* out) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (seen.by_helper == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        make(first, lines, out);
    };
    for (std::size_t chunk_lines : {std::size_t{1000}, std::size_t{64}, std::size_t{1}, std::size_t{999}}) {
        for (int chunk = 0; chunk < 3; ++chunk) {
            const wide_count first = 5000 * chunk + 7;
            std::vector<char> out(chunk_lines + 1, '.');
            helper->hand_over(first, chunk_lines, out.data());
            helper->finish(chunk == 0 && chunk_lines == 1000 ? waits_for_the_helper : make);
            for (std::size_t k = 0; k < chunk_lines; ++k)
                ASSERT_EQ(out[k], 'A' + static_cast<int>((first + k) % 26)) << chunk_lines << " line " << k;
            EXPECT_EQ(out[chunk_lines], '.') << "a line past the chunk";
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
