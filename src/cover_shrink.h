// The post-optimization of a covering set: lines taken out one at a time,
// and the set repaired by local search, within a bound of moves.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cover_tuples.h"

struct shrunk_cover {
    std::vector<std::uint32_t> rows;   // still a covering set, never larger
    std::uint64_t moves = 0;           // made
    std::uint64_t move_bound = 0;      // allowed
    bool stopped = false;              // asked to stop: `rows` is the set as given
};

// Whether the counts of every combination, kept per line, fit the memory
// this takes (a few bytes a combination).
bool worth_shrinking(const tuple_space& space, std::size_t lines);

// The covering set `rows` (row-major, values from 0) with as many lines
// taken out as the search manages, never below `least_lines`. Asks
// `asked_to_stop` every few thousand moves.
shrunk_cover shrink_cover(const tuple_space& space, std::vector<std::uint32_t> rows, std::uint64_t least_lines,
                          std::uint64_t seed, bool (*asked_to_stop)());
