// A second thread that makes part of each chunk of a shuffled run beside
// the thread that runs it: making shuffled lines costs several times what
// writing them does, so while the run writes one chunk the helper starts
// on the next, and then both make its pieces. The run's thread alone
// writes, and alone gets the signals the process catches.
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
    // `out`, which must stay until finish returns; the thread starts on
    // its pieces at once.
    void hand_over(wide_count first, std::size_t lines, char* out);

    // Makes pieces of the chunk handed over last with `make` until none is
    // left, then waits for the thread's last one: the chunk is whole.
    void finish(const piece_maker& make);

private:
    struct piece {
        wide_count first;
        std::size_t lines;
        char* out;
    };
    // The next piece of the chunk at hand, under the lock; none when every
    // piece has been taken.
    bool take(piece& taken);
    void help();

    const piece_maker make_;
    const std::size_t piece_lines_;
    const std::size_t line_length_;
    std::mutex lock_;
    std::condition_variable changed_;
    wide_count first_ = 0;
    std::size_t lines_ = 0;
    char* out_ = nullptr;
    std::size_t taken_ = 0;        // lines of the chunk handed out to be made
    std::size_t made_ = 0;         // lines of the chunk made
    bool stopping_ = false;
    std::thread thread_;
};

// A helper whose thread makes pieces of `piece_lines` lines with `make`;
// none where the run had better make every line itself: on one processor,
// on Windows (see shuffled_lines_helper.cpp), or when no thread starts.
std::unique_ptr<chunk_helper> start_chunk_helper(piece_maker make, std::size_t piece_lines, std::size_t line_length);
