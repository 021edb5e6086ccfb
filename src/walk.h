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

#if defined(_WIN32)
constexpr std::string_view platform_line_end = "\r\n";
#else
constexpr std::string_view platform_line_end = "\n";
#endif

// How many bytes of whole lines the walk prepares before handing them on.
constexpr std::size_t default_tile_bytes = std::size_t{1} << 20;

// Receives each finished run of whole lines; answers false to stop the walk.
using chunk_sink = std::function<bool(std::string_view chunk)>;

// Writes every configuration of `counts` (values 1..count per position, the
// last position fastest) to `sink`, one line each, in chunks of about
// `tile_bytes`, and adds the lines written to configuration_total. With
// `reverse` each line lists the positions from the last to the first. A
// count of 0 or less gives no line at all. Returns false as soon as the
// sink does, true once every line has been handed on.
bool walk_positions(std::span<const std::int32_t> counts, bool reverse,
                    std::string_view line_end, const chunk_sink& sink,
                    std::size_t tile_bytes = default_tile_bytes);

// Adds one to the right-aligned decimal in field[0..field_width), in place:
// 9 becomes 10, 999999999 becomes 1000000000.
void increment_field(char* field);

// Writes `value` right-aligned into field[0..width), spaces to its left.
// The caller guarantees that its digits fit.
void format_field(char* field, std::uint64_t value, std::size_t width);
