// The covering set built one line at a time: each line is the best of a
// few tries at covering as many combinations still to cover as it can.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cover_tuples.h"

// The lines (row-major, one value per position of `space`, from 0) in
// which every combination of `space` appears. None when `asked_to_stop`
// said yes, which it is asked for every position of every line.
std::optional<std::vector<std::uint32_t>> greedy_cover(const tuple_space& space, std::uint64_t seed,
                                                       bool (*asked_to_stop)());
