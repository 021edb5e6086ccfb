#include "walk.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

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
// is formatted once and then only patched in its outer columns; with k = 0
// it holds no value at all. The last block of the split position is a
// prefix of a full one. When every value of the split position fits in one
// tile with the inner combinations, the head tile holds all of them and
// there are no blocks. That happens only when the whole walk fits in one
// tile (else the split would have moved one position further left): the
// split is then the first position, there are no outer positions, and the
// head tile is written once.
//
// Blocks are written in groups: the tiles of several blocks side by side in
// one buffer, so that one write takes them all. The tile of block a is
// synced from block a - group, whose high digits differ from its own by a
// digit or two, as from the block just before. Ten blocks make a group where
// they take no more than two tiles' room: block a is then patched from block
// a - 10, one digit over, the same digit in every line. Otherwise a group is
// as many blocks as one tile holds, and never more blocks than there are.
//
// The code takes the same steps. plan_tiles works out the split, the block
// and the group from the counts and the tile size alone, and nothing else;
// the tests hold it to a table of shapes. make_emitter formats the head tile
// and the group's tiles. emit_lines writes a stretch of the lines of one
// combination of the outer positions from them, and walk_positions steps
// the outer positions from the slice's first line to its stop, calling it
// once for each combination.

namespace {

struct column_range {
    std::size_t begin;
    std::size_t end;
};

struct tile {
    char* lines = nullptr;            // line_count whole lines, in a buffer of the walk's
    std::size_t line_count = 0;
    std::vector<column_range> slow;   // columns that change from tile to tile
    std::vector<char> synced;         // what the slow columns hold in every line
};

struct walk {
    std::span<const std::int32_t> counts;
    bool reverse;
    std::size_t line_length;
    tile_plan plan;
    // The value of each outer position (0 .. split-1) in the combination
    // being written, from 1; the entries from split on are not used.
    std::vector<std::int32_t> outer_values;
    // What the tiles' slow columns must hold for the next emit: the outer
    // fields as outer_values stand and, while a block of the split position
    // is written, that block's high digits. Before the walk it is the
    // slice's outer fields and every other field 1, from which fill_tile
    // starts every tile; no other column is read afterwards.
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
void fill_tile(const walk& w, tile& t, char* lines, std::uint64_t first, std::uint64_t value_count)
{
    const std::size_t n = w.counts.size();
    const std::size_t split = w.plan.split;
    t.lines = lines;
    t.line_count = static_cast<std::size_t>(value_count * w.plan.inner);
    t.synced.assign(w.line_length, '\0');   // matches no column: first sync writes all

    std::vector<char> line = w.current;
    std::vector<std::int32_t> inner_values(n, 1);   // positions split+1 .. n-1
    format_field(line.data() + w.column(split), first, field_width);
    for (std::size_t d = split + 1; d < n; ++d)
        put_one(line.data() + w.column(d));
    char* out = t.lines;
    for (std::size_t i = 0; i < t.line_count; ++i, out += w.line_length) {
        std::memcpy(out, line.data(), w.line_length);
        if (!step(w, inner_values, split + 1, n, line.data()))
            increment_field(line.data() + w.column(split));
    }
}

// Writes `c` at `at`, `at + stride`, ... up to `stop`: the same column of
// every line of a tile. Four at a time, which keeps the loop's own work
// below the stores'.
void put_down_the_tile(char* at, char* stop, std::size_t stride, char c)
{
    const std::size_t four = 4 * stride;
    while (static_cast<std::size_t>(stop - at) >= four) {
        at[0] = c;
        at[stride] = c;
        at[2 * stride] = c;
        at[3 * stride] = c;
        at += four;
    }
    for (; at < stop; at += stride)
        *at = c;
}

// Brings the slow columns of every line of `t` up to the current line,
// rewriting only the columns that differ: from one tile to the next, a
// digit or two, usually one. Column by column, down the tile: a call to
// memcpy for a byte or two of each line would cost more than the bytes.
void sync_tile(const walk& w, tile& t)
{
    if (t.line_count == 0)
        return;   // an empty head tile: blocks of one value leave it nothing
    char* const lines = t.lines;
    const std::size_t size = t.line_count * w.line_length;
    for (const column_range& r : t.slow) {
        for (std::size_t column = r.begin; column < r.end; ++column) {
            const char c = w.current[column];
            if (t.synced[column] == c)
                continue;
            put_down_the_tile(lines + column, lines + column + size, w.line_length, c);
            t.synced[column] = c;
        }
    }
}

// Hands lines from..to-1 of the buffer at `base` to the sink; false when
// it stops the walk.
bool emit(const walk& w, const char* base, std::uint64_t from, std::uint64_t to, const chunk_sink& sink,
          std::uint64_t& lines)
{
    if (from >= to)
        return true;
    const std::size_t begin = static_cast<std::size_t>(from) * w.line_length;
    const std::size_t size = static_cast<std::size_t>(to - from) * w.line_length;
    if (!sink(std::string_view(base + begin, size)))
        return false;
    lines += to - from;
    return true;
}

// A place in the walk as the tiles see it: the outer positions' values
// (from 1) and the line within that combination of them.
struct tile_place {
    std::vector<std::int32_t> outer;
    std::uint64_t line = 0;
};

tile_place locate(const walk& w, const walk_place& place)
{
    const std::size_t split = w.plan.split;
    tile_place found;
    for (std::size_t d = 0; d < split; ++d)
        found.outer.push_back(static_cast<std::int32_t>(place[d]) + 1);
    std::uint64_t j = 0;
    for (std::size_t d = split + 1; d < w.counts.size(); ++d)
        j = j * static_cast<std::uint64_t>(w.counts[d]) + place[d];
    found.line = place[split] * w.plan.inner + j;
    return found;
}

// Sets the walk's outer values and its current line to the slice's first
// place: the outer fields as they stand there, every other field 1.
void start_at(walk& w, const tile_place& first, std::string_view line_end)
{
    const std::size_t n = w.counts.size();
    w.outer_values.assign(n, 1);
    w.current.resize(w.line_length);
    for (std::size_t d = 0; d < n; ++d)
        put_one(w.current.data() + w.column(d));
    std::memcpy(w.current.data() + n * field_width, line_end.data(), line_end.size());
    for (std::size_t d = 0; d < w.plan.split; ++d) {
        w.outer_values[d] = first.outer[d];
        format_field(w.current.data() + w.column(d), static_cast<std::uint64_t>(first.outer[d]), field_width);
    }
}

// The tiles the walk writes from: the head tile, and the group's block
// tiles side by side in one buffer, so that one write takes them all.
// The tiles' line pointers point into the buffers here, which a move of
// the emitter keeps.
struct emitter {
    std::vector<char> head_lines;
    tile head;
    std::vector<char> group_lines;
    std::vector<tile> blocks;   // blocks[j] holds block a + j while blocks a .. a + group - 1 are written
};

// Formats the tiles from the walk's current line. The block tiles are the
// first block's, copied: each sync brings its own high digits.
emitter make_emitter(const walk& w)
{
    const tile_plan& p = w.plan;
    const std::size_t n = w.counts.size();
    std::vector<column_range> outer_columns;
    if (p.split > 0) {
        // Outer positions are fields 0..split-1, or the last `split` fields
        // when the line is reversed.
        const std::size_t begin = w.reverse ? (n - p.split) * field_width : 0;
        outer_columns.push_back({begin, begin + p.split * field_width});
    }

    emitter e;
    e.head.slow = outer_columns;
    e.head_lines.resize(static_cast<std::size_t>(p.head_values * p.inner) * w.line_length);
    fill_tile(w, e.head, e.head_lines.data(), 1, p.head_values);

    const std::size_t block_bytes = static_cast<std::size_t>(p.block * p.inner) * w.line_length;
    e.group_lines.resize(static_cast<std::size_t>(p.group) * block_bytes);
    e.blocks.resize(static_cast<std::size_t>(p.group));
    for (std::size_t j = 0; j < e.blocks.size(); ++j) {
        tile& t = e.blocks[j];
        t.slow = outer_columns;
        t.slow.push_back({w.column(p.split), w.column(p.split) + p.high_width});
        if (j == 0) {
            fill_tile(w, t, e.group_lines.data(), p.block, p.block);
        } else {
            std::memcpy(e.group_lines.data() + j * block_bytes, e.group_lines.data(), block_bytes);
            t.lines = e.group_lines.data() + j * block_bytes;
            t.line_count = e.blocks[0].line_count;
            t.synced = e.blocks[0].synced;
        }
    }
    return e;
}

// Hands lines from..to-1 of the current combination of the outer positions
// to the sink: the head tile's share, then block a (values a*block ..
// a*block + block - 1, lines from (a*block - 1)*inner on) for each block
// they reach, `group` blocks to a write. False when the sink stops the walk.
bool emit_lines(emitter& e, walk& w, std::uint64_t from, std::uint64_t to, const chunk_sink& sink,
                std::uint64_t& lines)
{
    const tile_plan& p = w.plan;
    const std::uint64_t head_line_count = e.head.line_count;
    if (from < head_line_count) {
        sync_tile(w, e.head);
        if (!emit(w, e.head.lines, from, std::min(to, head_line_count), sink, lines))
            return false;
    }
    const std::uint64_t split_count = static_cast<std::uint64_t>(w.counts[p.split]);
    const std::uint64_t first_value = std::max(from, head_line_count) / p.inner + 1;
    for (std::uint64_t a = std::max<std::uint64_t>(1, first_value / p.block); a <= p.last_block; a += p.group) {
        const std::uint64_t begin = (a * p.block - 1) * p.inner;
        if (begin >= to)
            break;
        std::uint64_t used = 0;
        while (used < p.group && a + used <= p.last_block && ((a + used) * p.block - 1) * p.inner < to) {
            format_field(w.current.data() + w.column(p.split), a + used, p.high_width);
            sync_tile(w, e.blocks[static_cast<std::size_t>(used)]);
            ++used;
        }
        const std::uint64_t end = std::min((a + used) * p.block - 1, split_count) * p.inner;
        if (!emit(w, e.group_lines.data(), std::max(from, begin) - begin, std::min(to, end) - begin, sink, lines))
            return false;
    }
    return true;
}

}  // namespace

tile_plan plan_tiles(std::span<const std::int32_t> counts, std::size_t line_length, std::size_t tile_bytes)
{
    tile_plan p{};
    p.lines_per_tile = std::max<std::uint64_t>(1, tile_bytes / line_length);
    // As many inner positions as fit in one tile, then the largest
    // power-of-ten block of the next one that still fits. Products stay
    // small: inner never exceeds lines_per_tile.
    p.split = counts.size() - 1;
    p.inner = 1;
    while (p.split > 0 && p.inner * static_cast<std::uint64_t>(counts[p.split]) <= p.lines_per_tile) {
        p.inner *= static_cast<std::uint64_t>(counts[p.split]);
        --p.split;
    }
    const std::uint64_t split_count = static_cast<std::uint64_t>(counts[p.split]);
    p.whole = split_count * p.inner <= p.lines_per_tile;
    p.block = 1;
    p.high_width = field_width;
    if (p.whole) {
        p.head_values = split_count;
        return p;
    }
    while (p.block * 10 * p.inner <= p.lines_per_tile) {
        p.block *= 10;
        ++p.low_digits;
    }
    p.high_width = field_width - p.low_digits;
    p.head_values = p.block - 1;
    p.last_block = split_count / p.block;
    const std::uint64_t block_lines = p.block * p.inner;
    const std::uint64_t fit =
        10 * block_lines <= 2 * p.lines_per_tile ? 10 : std::max<std::uint64_t>(1, p.lines_per_tile / block_lines);
    p.group = std::min(fit, p.last_block);
    return p;
}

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

std::uint64_t walk_positions(std::span<const std::int32_t> counts, bool reverse, std::string_view line_end,
                             const chunk_sink& sink, const walk_slice& slice, std::size_t tile_bytes)
{
    if (counts.empty() || std::any_of(counts.begin(), counts.end(), [](std::int32_t count) { return count <= 0; }))
        return 0;
    const std::size_t line_length = counts.size() * field_width + line_end.size();
    walk w{counts, reverse, line_length, plan_tiles(counts, line_length, tile_bytes), {}, {}};
    const std::size_t split = w.plan.split;

    // The slice's ends, and the line the walk starts from.
    const tile_place first =
        slice.first.empty() ? tile_place{std::vector<std::int32_t>(split, 1), 0} : locate(w, slice.first);
    const bool to_the_end = slice.stop.empty();
    const tile_place stop = to_the_end ? tile_place{} : locate(w, slice.stop);
    start_at(w, first, line_end);

    emitter e = make_emitter(w);
    std::uint64_t lines = 0;
    const std::uint64_t combination_lines = static_cast<std::uint64_t>(counts[split]) * w.plan.inner;
    for (std::uint64_t from = first.line;; from = 0) {
        const bool last = !to_the_end && std::equal(stop.outer.begin(), stop.outer.end(), w.outer_values.begin());
        if (!emit_lines(e, w, from, last ? stop.line : combination_lines, sink, lines) || last)
            return lines;
        // The next combination of the outer positions.
        if (!step(w, w.outer_values, 0, split, w.current.data()))
            return lines;
    }
}
