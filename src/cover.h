// Covering sets: lines in which every combination of values of any t
// positions appears at least once. What a request comes to, the set
// built, and its lines written as a walk's are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numbers.h"
#include "shuffle.h"
#include "walk.h"

// Memory the combinations may take (one bit each, and two numbers for
// each t-subset) with the least number of lines: past it a request is
// refused before anything is built.
inline constexpr std::uint64_t cover_memory_limit = std::uint64_t{1} << 31;

struct cover_plan {
    enum class kind {
        no_lines,     // a negative count: no configuration, nothing to cover
        whole_walk,   // at most t positions have two values or more: every configuration
        built,        // a set to build
        too_large,    // its combinations would not fit: `combinations`, `memory`
    };
    kind what = kind::built;
    int strength = 0;
    std::vector<std::uint32_t> counts;    // of the positions with two values or more
    std::vector<std::size_t> varying;     // where they stand among all the positions
    wide_count combinations = 0;          // t-way combinations of values, saturating
    wide_count memory = 0;                // bytes, saturating, for too_large
};

cover_plan plan_cover(const std::vector<std::int32_t>& counts, int strength);

struct covering_set {
    std::vector<std::uint32_t> rows;   // row-major over the plan's positions, values from 0
    std::uint64_t lines = 0;
    std::string how;                   // how it was built, for the log
};

// Builds the set of a plan of kind `built`; none when `asked_to_stop` said
// yes on the way.
std::optional<covering_set> build_cover(const cover_plan& plan, bool (*asked_to_stop)());

// Writes lines first .. stop-1 of the set (of its order under `key`, if
// given) as the walk writes lines: every position of `positions`, a value
// from 1 in field_width columns, reversed with `reverse`, each line ending
// in `line_end`; positions of one value take 1. Stops when `sink` says no;
// returns the lines handed to it.
std::uint64_t write_cover(const covering_set& set, const cover_plan& plan, std::size_t positions, bool reverse,
                          std::string_view line_end, const shuffle_key* key, std::uint64_t first, std::uint64_t stop,
                          const chunk_sink& sink);
