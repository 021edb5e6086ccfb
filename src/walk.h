// The walk over every configuration, written as text in large chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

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

// How the walk lays out its tiles for one list of counts (see the essay at
// the top of walk.cpp). Positions before `split` are the outer ones, those
// after it the inner ones.
struct tile_plan {
    std::uint64_t lines_per_tile;   // whole lines in a tile's bytes, at least 1
    std::size_t split;              // the position taken in blocks
    std::uint64_t inner;            // lines of one value of the split position
    bool whole;                     // the head tile holds every value of the split position
    std::uint64_t block;            // values of the split position in a block: 10^low_digits
    std::size_t low_digits;         // the digits that differ within a block
    std::size_t high_width;         // the rest of the split field: the block's number
    std::uint64_t head_values;      // values in the head tile: all of them, or 1 .. block-1
    std::uint64_t last_block;       // the number of the last block (a prefix of a full one); 0 when whole
    std::uint64_t group;            // block tiles side by side, written at once; 0 when whole
};

// The plan for `counts`, at least one and each 1 or more, in lines of
// `line_length` bytes and tiles of about `tile_bytes`.
tile_plan plan_tiles(std::span<const std::int32_t> counts, std::size_t line_length, std::size_t tile_bytes);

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
