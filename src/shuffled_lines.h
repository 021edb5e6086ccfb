// The configurations in a shuffled order, one line at a time: the tiles of
// the walk need lines in a row, so a shuffled run makes each line from its
// number instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "numbers.h"
#include "shuffle.h"
#include "walk.h"

// Writes lines first .. stop-1 of the shuffled order of the walk of
// `counts` (total lines, their product, every count positive; total below
// 2^128) to `sink`: line i of that order is line π(i) of the walk, π the
// permutation of `key` (shuffle.h). The lines are the walk's (fields of
// field_width, reversed with `reverse`, each line ending in `line_end`),
// gathered into chunks of about chunk_bytes, which a second thread helps
// to make (shuffled_lines_helper.h) unless `with_helper` is false; the sink
// is called from the caller's thread alone. Stops as soon as the sink
// answers false, and returns the number of lines the sink took. A count of
// 0 or less, or total 0, gives no line.
std::uint64_t shuffled_lines(std::span<const std::int32_t> counts, bool reverse, std::string_view line_end,
                             const shuffle_key& key, wide_count total, wide_count first, wide_count stop,
                             const chunk_sink& sink, std::size_t chunk_bytes = default_tile_bytes,
                             bool with_helper = true);
