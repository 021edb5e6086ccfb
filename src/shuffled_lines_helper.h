// A second thread that makes part of each chunk of a shuffled run beside
// the thread that runs it: making shuffled lines costs several times what
// writing them does, so while the run writes one chunk the helper makes
// the next, and then both make its pieces, and those of the one after
// when its own are all taken. The run's thread alone writes, and alone
// gets the signals the process catches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "numbers.h"

// Makes `lines` lines of the order from its line `first` at `out`.
using piece_maker = std::function<void(wide_count first, std::size_t lines, char* out)>;

class chunk_helper {
public:
    // Use start_chunk_helper.
    chunk_helper(piece_maker make, std::size_t piece_lines, std::size_t line_length);
    // Stops the thread once the piece at hand is made, and joins it.
    ~chunk_helper();
    chunk_helper(const chunk_helper&) = delete;
    chunk_helper& operator=(const chunk_helper&) = delete;

    // Hands over the chunk of `lines` lines from `first`, to be made at
    // `out`, which must stay until finish has returned for it; the thread
    // starts on its pieces as soon as those of the chunks before are taken.
    // At most two chunks are handed over and not yet finished.
    void hand_over(wide_count first, std::size_t lines, char* out);

    // Makes pieces with `make`, of the oldest chunk handed over and not
    // finished, then of the next, until the oldest is whole.
    void finish(const piece_maker& make);

private:
    struct chunk {
        wide_count first = 0;
        std::size_t lines = 0;
        char* out = nullptr;
        std::size_t taken = 0;   // lines handed out to be made
        std::size_t made = 0;    // lines made
    };
    struct piece {
        chunk* of;
        wide_count first;
        std::size_t lines;
        char* out;
    };
    // The next piece of the oldest chunk that has one left, under the lock;
    // none when every piece has been taken.
    bool take(piece& taken);
    void help();

    const piece_maker make_;
    const std::size_t piece_lines_;
    const std::size_t line_length_;
    std::mutex lock_;
    std::condition_variable changed_;
    chunk chunks_[2];            // the oldest open one at chunks_[oldest_]
    std::size_t oldest_ = 0;
    std::size_t open_ = 0;       // chunks handed over and not finished
    bool stopping_ = false;
    std::thread thread_;
};

// A helper whose thread makes pieces of `piece_lines` lines with `make`;
// none where the run had better make every line itself: on one processor,
// on Windows (see shuffled_lines_helper.cpp), or when no thread starts.
std::unique_ptr<chunk_helper> start_chunk_helper(piece_maker make, std::size_t piece_lines, std::size_t line_length);
