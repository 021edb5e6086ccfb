// Parts: one run's lines shared out among several runs, on one machine or
// many. Part K of N holds lines floor((K-1)*T/N) + 1 through floor(K*T/N)
// of the T lines of the whole walk (numbered from 1): N consecutive slices
// whose sizes differ by one line at most, which, joined in order, are the
// whole walk byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "numbers.h"
#include "walk.h"

struct part_choice {
    std::uint64_t index = 1;   // K, from 1
    std::uint64_t count = 1;   // N
};

// Reads "K/N": two whole numbers in decimal digits alone, 1 <= K <= N <
// 2^64. None for anything else.
std::optional<part_choice> read_part(std::string_view text);

// The lines of `part`, as places in the walk of `counts`, every count
// positive. Exact for any counts: the place of line floor(K*T/N) is worked
// out position by position, with numbers below N times the largest count,
// never with T itself.
walk_slice slice_of_part(std::span<const std::int32_t> counts, part_choice part);

// Part K of N of a sequence of `lines` lines that is not the walk itself
// (a shuffled order): lines floor((K-1)*L/N) up to, not including,
// floor(K*L/N), numbered from 0, the same slices the walk's parts take.
// Exact for any L below 2^128.
struct line_range {
    wide_count first = 0;
    wide_count stop = 0;
};
line_range lines_of_part(wide_count lines, part_choice part);

// The place of line `line` (from 0) of the walk of `counts`, every count
// positive: the inverse of lines_before; `line` is below the total.
walk_place place_of_line(std::span<const std::int32_t> counts, wide_count line);

// The number of lines before `place` (every line, for the end of the walk:
// an empty place). The caller makes sure that the total fits.
wide_count lines_before(std::span<const std::int32_t> counts, const walk_place& place);
