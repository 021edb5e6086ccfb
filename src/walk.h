// The walk over every configuration, written as text in large chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

// Every value stands right-aligned in a field this wide; 2147483647, the
// largest count, fills it exactly.
constexpr std::size_t field_width = 10;

// How many bytes of whole lines the walk prepares before handing them on.
constexpr std::size_t default_tile_bytes = std::size_t{1} << 20;

// Receives each finished run of whole lines; answers false to stop the walk.
using chunk_sink = std::function<bool(std::string_view chunk)>;

// A place in the walk: each position's value index (0 .. count-1), the
// line where every position has that value.
using walk_place = std::vector<std::uint32_t>;

// A stretch of the walk: from the line at `first` up to, not including,
// the line at `stop`. An empty `first` is the first line, an empty `stop`
// the end of the walk.
struct walk_slice {
    walk_place first;
    walk_place stop;
};

// Writes every configuration of `counts` (values 1..count per position, the
// last position fastest) in `slice` to `sink`, one line each, in chunks of
// about `tile_bytes`. With `reverse` each line lists the positions from the
// last to the first. A count of 0 or less gives no line at all. The walk
// goes to the slice's first line directly, in time that grows with the
// number of positions. It stops as soon as the sink answers false, and
// returns the number of lines the sink took.
std::uint64_t walk_positions(std::span<const std::int32_t> counts, bool reverse, std::string_view line_end,
                             const chunk_sink& sink, const walk_slice& slice = {},
                             std::size_t tile_bytes = default_tile_bytes);

// Adds one to the right-aligned decimal in field[0..field_width), in place:
// 9 becomes 10, 999999999 becomes 1000000000.
void increment_field(char* field);

// Writes `value` right-aligned into field[0..width), spaces to its left.
// The caller guarantees that its digits fit.
void format_field(char* field, std::uint64_t value, std::size_t width);
