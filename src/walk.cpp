#include "walk.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "shared_state.h"

// How the walk stays fast
//
// Formatting every field of every line costs several times what the kernel
// needs to take the bytes, so the walk formats almost nothing. It splits
// the positions three ways:
//
//   inner:   the last positions, whose every combination fits in one tile;
//   split:   the position just before them, taken in aligned decimal blocks
//            (values a*10^k .. a*10^k + 10^k - 1) as large as a tile holds;
//   outer:   every position before that.
//
// A tile is a buffer of whole lines holding one block of the split
// position times every inner combination. From one tile to the next the
// inner fields and the low k digits of the split field are the same, line
// for line; only the outer fields and the high digits of the split field
// change, and they are the same in every line of the tile. So each tile is
// formatted once, and afterwards only the columns that differ from what
// the tile already holds are rewritten, usually a single byte per line.
//
// All values in an aligned block a >= 1 have the same number of digits, so
// the high digits are simply a, right-aligned. Block 0 (values 1 .. 10^k-1)
// has ragged widths, so it lives in a tile of its own, the head tile, which
// is formatted once and then only patched in its outer columns. The last
// block of the split position is a prefix of a full one. When every value
// of the split position fits in one tile with the inner combinations, the
// head tile holds all of them and there are no blocks: each combination of
// the outer positions is then the head tile alone, patched and written.

namespace {

struct column_range {
    std::size_t begin;
    std::size_t end;
};

struct tile {
    std::vector<char> lines;          // line_count whole lines
    std::size_t line_count = 0;
    std::vector<column_range> slow;   // columns that change from tile to tile
    std::vector<char> synced;         // what the slow columns hold in every line
};

struct walk {
    std::span<const std::int32_t> counts;
    bool reverse;
    std::size_t line_length;
    std::size_t split;                 // the position taken in blocks
    // The value of each outer position (0 .. split-1) in the combination
    // being written, from 1; the entries from split on are not used.
    std::vector<std::int32_t> outer_values;
    // What the tiles' slow columns must hold for the next emit: the outer
    // fields as outer_values stand and, while a block of the split position
    // is written, that block's high digits. Before the walk it is the first
    // line, every field 1, from which fill_tile starts both tiles; no other
    // column is read afterwards.
    std::vector<char> current;

    std::size_t column(std::size_t position) const
    {
        const std::size_t n = counts.size();
        return (reverse ? n - 1 - position : position) * field_width;
    }
};

void put_one(char* field)
{
    std::memcpy(field, "         1", field_width);
}

// One step of the odometer over positions first .. last-1, the last
// fastest: the last position below its count goes up by one and every
// position after it goes back to 1, in `values` (indexed by position) and
// in the fields of `line`. False when all of them were at their counts:
// they have all gone back to 1 and the run of positions is done.
bool step(const walk& w, std::vector<std::int32_t>& values, std::size_t first, std::size_t last, char* line)
{
    for (std::size_t d = last; d-- > first;) {
        if (values[d] < w.counts[d]) {
            ++values[d];
            increment_field(line + w.column(d));
            return true;
        }
        values[d] = 1;
        put_one(line + w.column(d));
    }
    return false;
}

// Formats the lines of values first..first+value_count-1 of the split
// position, each with every inner combination, into `t`. The outer columns
// are left as they are: the first sync writes them.
void fill_tile(const walk& w, tile& t, std::uint64_t first, std::uint64_t value_count, std::uint64_t inner)
{
    const std::size_t n = w.counts.size();
    t.line_count = static_cast<std::size_t>(value_count * inner);
    t.lines.resize(t.line_count * w.line_length);
    t.synced.assign(w.line_length, '\0');   // matches no column: first sync writes all

    std::vector<char> line = w.current;
    std::vector<std::int32_t> inner_values(n, 1);   // positions split+1 .. n-1
    format_field(line.data() + w.column(w.split), first, field_width);
    for (std::size_t d = w.split + 1; d < n; ++d)
        put_one(line.data() + w.column(d));
    char* out = t.lines.data();
    for (std::size_t i = 0; i < t.line_count; ++i, out += w.line_length) {
        std::memcpy(out, line.data(), w.line_length);
        if (!step(w, inner_values, w.split + 1, n, line.data()))
            increment_field(line.data() + w.column(w.split));
    }
}

// Brings the slow columns of every line of `t` up to the current line,
// rewriting only the stretch of each range that differs.
void sync_tile(const walk& w, tile& t)
{
    if (t.line_count == 0)
        return;   // an empty head tile: blocks of one value leave it nothing
    for (const column_range& r : t.slow) {
        std::size_t begin = r.begin;
        while (begin < r.end && t.synced[begin] == w.current[begin])
            ++begin;
        if (begin == r.end)
            continue;
        std::size_t end = r.end;
        while (t.synced[end - 1] == w.current[end - 1])
            --end;
        const char* source = w.current.data() + begin;
        char* line = t.lines.data() + begin;
        char* const stop = line + t.line_count * w.line_length;
        if (end - begin == 1) {
            const char c = *source;
            for (; line < stop; line += w.line_length)
                *line = c;
        } else {
            for (; line < stop; line += w.line_length)
                std::memcpy(line, source, end - begin);
        }
        std::memcpy(t.synced.data() + begin, source, end - begin);
    }
}

bool emit(const walk& w, const tile& t, std::size_t line_count, const chunk_sink& sink)
{
    if (line_count == 0)
        return true;
    if (!sink(std::string_view(t.lines.data(), line_count * w.line_length)))
        return false;
    configuration_total += static_cast<std::int64_t>(line_count);
    return true;
}

}  // namespace

void increment_field(char* field)
{
    char* digit = field + field_width - 1;
    // Counts stop at 2147483647, so a carry never runs off the field's
    // left edge; the bound keeps it so even for a field of all nines.
    while (digit > field && *digit == '9')
        *digit-- = '0';
    *digit = (*digit == ' ') ? '1' : static_cast<char>(*digit + 1);
}

void format_field(char* field, std::uint64_t value, std::size_t width)
{
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    const std::size_t length = static_cast<std::size_t>(result.ptr - digits);
    std::memset(field, ' ', width - length);
    std::memcpy(field + width - length, digits, length);
}

bool walk_positions(std::span<const std::int32_t> counts, bool reverse,
                    std::string_view line_end, const chunk_sink& sink,
                    std::size_t tile_bytes)
{
    const std::size_t n = counts.size();
    if (n == 0)
        return true;
    for (std::int32_t count : counts)
        if (count <= 0)
            return true;

    walk w{counts, reverse, n * field_width + line_end.size(), 0, {}, {}};
    w.outer_values.assign(n, 1);
    w.current.resize(w.line_length);
    for (std::size_t d = 0; d < n; ++d)
        put_one(w.current.data() + w.column(d));
    std::memcpy(w.current.data() + n * field_width, line_end.data(), line_end.size());

    // Choose the split: as many inner positions as fit in one tile, then
    // the largest power-of-ten block of the next one that still fits.
    // Products stay small: inner never exceeds lines_per_tile.
    const std::uint64_t lines_per_tile = std::max<std::uint64_t>(1, tile_bytes / w.line_length);
    std::size_t split = n - 1;
    std::uint64_t inner = 1;
    while (split > 0 && inner * static_cast<std::uint64_t>(counts[split]) <= lines_per_tile) {
        inner *= static_cast<std::uint64_t>(counts[split]);
        --split;
    }
    w.split = split;
    const std::uint64_t split_count = static_cast<std::uint64_t>(counts[split]);
    const bool whole = split_count * inner <= lines_per_tile;
    std::uint64_t block = 1;
    std::size_t low_digits = 0;
    if (!whole) {
        while (block * 10 * inner <= lines_per_tile) {
            block *= 10;
            ++low_digits;
        }
    }

    std::vector<column_range> outer_columns;
    if (split > 0) {
        // Outer positions are fields 0..split-1, or the last `split` fields
        // when the line is reversed.
        const std::size_t first = reverse ? (n - split) * field_width : 0;
        outer_columns.push_back({first, first + split * field_width});
    }

    tile head;
    head.slow = outer_columns;
    fill_tile(w, head, 1, whole ? split_count : block - 1, inner);

    tile regular;
    const std::uint64_t last_block = whole ? 0 : split_count / block;
    const std::size_t high_width = field_width - low_digits;
    if (!whole) {
        regular.slow = outer_columns;
        regular.slow.push_back({w.column(split), w.column(split) + high_width});
        fill_tile(w, regular, block, block, inner);
    }

    for (;;) {
        sync_tile(w, head);
        if (!emit(w, head, head.line_count, sink))
            return false;
        for (std::uint64_t a = 1; a <= last_block; ++a) {
            format_field(w.current.data() + w.column(split), a, high_width);
            sync_tile(w, regular);
            const std::uint64_t values = a < last_block ? block : split_count - a * block + 1;
            if (!emit(w, regular, static_cast<std::size_t>(values * inner), sink))
                return false;
        }
        // The next combination of the outer positions.
        if (!step(w, w.outer_values, 0, split, w.current.data()))
            return true;
    }
}
