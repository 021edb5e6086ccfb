// A status line on standard error for long runs, when it is a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "numbers.h"

// The status line of one run, which the run owns.
struct status_line {
    bool active = false;
    std::optional<wide_count> total_lines;
    std::size_t line_length = 1;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point next_draw;
    int drawn_width = 0;   // columns of the line on screen, 0 when none
};

// Starts the clock for a run of `total_lines` lines (none when the number
// is too large to count) of `line_length` bytes each. Does nothing more
// unless standard error is a terminal.
void progress_start(status_line& status, std::optional<wide_count> total_lines, std::size_t line_length);

// Tells how many bytes of tvq.txt are written. Cheap enough to call once
// per chunk: it looks at the clock and redraws a few times a second, from
// half a second into the run.
void progress_update(status_line& status, std::uint64_t bytes_written);

// Erases the status line, if one was drawn, so that what follows starts on
// a clean line.
void progress_finish(status_line& status);

// What a status line tells.
struct status_figures {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    double seconds = 0;
    std::optional<wide_count> total_lines;
};

// The fullest status line that fits in `room` columns: as the room
// narrows, the rates, then the total, then the count are left out, down to
// nothing at all.
std::string compose_status_line(const status_figures& figures, int room);
