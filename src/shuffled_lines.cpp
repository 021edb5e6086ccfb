#include "shuffled_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "mixed_radix.h"

// How shuffled lines stay fast
//
// In the walk's order a line differs from the one before it in a byte or
// two, which the tiles exploit; in a shuffled order every line is new. So
// each line is made from its number, and every step of that is kept
// cheap, since together they are done ten million times for W1:
//
//   the permutation: lines are taken a batch at a time, every index of the
//   batch through one pass of the Feistel network, then again for those
//   whose result fell outside the walk (cycle walking), gathered without a
//   branch. The indices of a batch do not depend on each other, so the
//   processor works on several at once instead of waiting on one chain of
//   multiplies, and no mispredicted branch asks which index needs another
//   pass. Where a half has 16 bits or fewer (walks of up to 2^32 lines) the
//   round function is tabulated once per round, 2^h entries of h bits, and
//   a round is one look-up;
//
//   the line number into values: one multiply by a reciprocal per position
//   (mixed_radix.h), no division;
//
//   the values into fields: for counts up to 65536, every field is made
//   once, padded to 16 bytes, and a line is one 16-byte copy per position,
//   in column order so that each copy's spill lands where the next field,
//   or the line end, is written next; larger values are written two digits
//   at a time from a table of the hundred pairs;
//
//   the writes: lines are gathered into chunks of about a megabyte, as the
//   walk's are.
//
// Walks of more than 2^64 lines take the slow road: each index through
// permuted_index, and 128-bit divisions. They are for samples, where a
// thousand lines take no time at all.

namespace {

constexpr std::size_t batch_lines = 256;
constexpr std::size_t table_stride = 16;            // bytes a tabulated field takes
constexpr std::uint32_t largest_tabled_count = 65536;
constexpr unsigned largest_tabled_half = 16;

struct line_layout {
    std::size_t length;                 // bytes a line takes, its end included
    std::vector<std::size_t> order;     // the positions in the order of their columns
    bool all_tabled;                    // every count's fields are in the table
    std::uint32_t largest_tabled;       // and so is every value up to this one
    std::vector<char> fields;           // value v's field at v * table_stride
    std::string_view line_end;
};

// "0000" to "9999", four digits each, made by the compiler.
struct digit_quads {
    char text[4 * 10000] = {};

    constexpr digit_quads()
    {
        for (int i = 0; i < 10000; ++i) {
            text[4 * i] = static_cast<char>('0' + i / 1000);
            text[4 * i + 1] = static_cast<char>('0' + i / 100 % 10);
            text[4 * i + 2] = static_cast<char>('0' + i / 10 % 10);
            text[4 * i + 3] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr digit_quads quads;

// Writes `value` (below 2^31) right-aligned into field[0..field_width):
// its ten digits, leading zeros included, from the table in three
// pieces, then spaces over the leading zeros.
void put_value(char* field, std::uint32_t value)
{
    const std::uint32_t low = value % 100000000;
    std::memcpy(field, quads.text + 4 * (value / 100000000) + 2, 2);
    std::memcpy(field + 2, quads.text + 4 * (low / 10000), 4);
    std::memcpy(field + 6, quads.text + 4 * (low % 10000), 4);
    static constexpr std::uint32_t powers[] = {10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    std::size_t digits = 1;
    for (std::uint32_t power : powers)
        digits += value >= power;
    std::memset(field, ' ', field_width - digits);
}

// Writes the line whose value indices are `values` at `out`. May write up
// to table_stride - field_width bytes past the line's end.
void put_line(const line_layout& layout, const std::uint32_t* values, char* out)
{
    char* field = out;
    const char* const fields = layout.fields.data();
    if (layout.all_tabled) {
        for (std::size_t d : layout.order) {
            std::memcpy(field, fields + std::size_t{values[d] + 1} * table_stride, table_stride);
            field += field_width;
        }
    } else {
        for (std::size_t d : layout.order) {
            const std::uint32_t value = values[d] + 1;
            if (value <= layout.largest_tabled)
                std::memcpy(field, fields + std::size_t{value} * table_stride, table_stride);
            else
                put_value(field, value);
            field += field_width;
        }
    }
    std::memcpy(field, layout.line_end.data(), layout.line_end.size());
}

line_layout lay_out(std::span<const std::int32_t> counts, bool reverse, std::string_view line_end)
{
    line_layout layout;
    layout.length = counts.size() * field_width + line_end.size();
    layout.line_end = line_end;
    layout.all_tabled = true;
    layout.largest_tabled = 0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        layout.order.push_back(reverse ? counts.size() - 1 - c : c);
        const auto count = static_cast<std::uint32_t>(counts[c]);
        if (count <= largest_tabled_count)
            layout.largest_tabled = std::max(layout.largest_tabled, count);
        else
            layout.all_tabled = false;
    }
    layout.fields.assign((std::size_t{layout.largest_tabled} + 1) * table_stride, ' ');
    for (std::uint32_t value = 1; value <= layout.largest_tabled; ++value)
        format_field(layout.fields.data() + std::size_t{value} * table_stride, value, field_width);
    return layout;
}

// One pass of the network over a batch of indices, x[k] becoming its
// image for k < count: the same as shuffle_pass on each. Round by round
// across the batch, so that the indices' chains of work interleave.
// Where half_bits <= 16 each round's function is a table, 2^half_bits
// entries; otherwise it is worked out.
struct batch_rounds {
    const shuffle_key& key;
    unsigned half_bits;
    std::vector<std::uint16_t> table;   // round r's F(R) at (r << half_bits) + R, or none

    batch_rounds(const shuffle_key& key, unsigned half_bits) : key(key), half_bits(half_bits)
    {
        if (half_bits == 0 || half_bits > largest_tabled_half)
            return;
        const std::uint64_t size = std::uint64_t{1} << half_bits;
        table.resize(static_cast<std::size_t>(size) * shuffle_rounds);
        for (int r = 0; r < shuffle_rounds; ++r)
            for (std::uint64_t half = 0; half < size; ++half)
                table[static_cast<std::size_t>((std::uint64_t(r) << half_bits) + half)] =
                    static_cast<std::uint16_t>(shuffle_round(key.round_keys[r], half, half_bits));
    }

    void pass(std::uint64_t* x, std::size_t count) const
    {
        const std::uint64_t mask = (std::uint64_t{1} << half_bits) - 1;
        std::uint64_t halves[2][batch_lines];
        // Each round turns (L, R) into (R, L xor F(R)): the new right half
        // is the old left one, changed in place, and the two arrays swap
        // names.
        std::uint64_t* left = halves[0];
        std::uint64_t* right = halves[1];
        for (std::size_t k = 0; k < count; ++k) {
            left[k] = x[k] >> half_bits;
            right[k] = x[k] & mask;
        }
        for (int r = 0; r < shuffle_rounds; ++r) {
            if (!table.empty()) {
                const std::uint16_t* round = table.data() + (std::size_t{1} << half_bits) * r;
                for (std::size_t k = 0; k < count; ++k)
                    left[k] ^= round[right[k]];
            } else {
                const std::uint64_t round_key = key.round_keys[r];
                for (std::size_t k = 0; k < count; ++k)
                    left[k] ^= shuffle_round(round_key, right[k], half_bits);
            }
            std::swap(left, right);
        }
        for (std::size_t k = 0; k < count; ++k)
            x[k] = left[k] << half_bits | right[k];
    }
};

// The walk lines of indices first .. first+count-1 (count <= batch_lines)
// into lines[0..count-1], of a walk of `total` lines.
void permute_batch(const batch_rounds& rounds, std::uint64_t total, std::uint64_t first, std::size_t count,
                   std::uint64_t* lines)
{
    for (std::size_t k = 0; k < count; ++k)
        lines[k] = first + k;
    rounds.pass(lines, count);
    // Those that fell outside the walk go through again, gathered without
    // a branch: each is written down, and kept only when it is too large.
    std::uint64_t again[batch_lines];
    std::uint32_t where[batch_lines];
    std::size_t waiting = 0;
    for (std::size_t k = 0; k < count; ++k) {
        again[waiting] = lines[k];
        where[waiting] = static_cast<std::uint32_t>(k);
        waiting += lines[k] >= total;
    }
    while (waiting > 0) {
        rounds.pass(again, waiting);
        std::size_t still = 0;
        for (std::size_t w = 0; w < waiting; ++w) {
            lines[where[w]] = again[w];
            again[still] = again[w];
            where[still] = where[w];
            still += again[w] >= total;
        }
        waiting = still;
    }
}

// Lines first .. first+count-1 (count <= batch_lines) of a walk of fewer
// than 2^64 lines, written at `out`. The line numbers become values
// position by position across the batch, for the same reason the rounds
// go round by round.
void put_batch(const batch_rounds& rounds, std::span<const reciprocal> radix, const line_layout& layout,
               std::uint64_t total, std::uint64_t first, std::size_t count, std::uint32_t* values, char* out)
{
    std::uint64_t lines[batch_lines];
    permute_batch(rounds, total, first, count, lines);
    const std::size_t n = radix.size();
    for (std::size_t d = n; d-- > 0;) {
        const reciprocal r = radix[d];
        std::uint32_t* value = values + d;
        for (std::size_t k = 0; k < count; ++k, value += n) {
            const std::uint64_t q = quotient(lines[k], r);
            *value = static_cast<std::uint32_t>(lines[k] - q * r.divisor);
            lines[k] = q;
        }
    }
    for (std::size_t k = 0; k < count; ++k, out += layout.length)
        put_line(layout, values + k * n, out);
}

}  // namespace

std::uint64_t shuffled_lines(std::span<const std::int32_t> counts, bool reverse, std::string_view line_end,
                             const shuffle_key& key, wide_count total, wide_count first, wide_count stop,
                             const chunk_sink& sink, std::size_t chunk_bytes)
{
    if (counts.empty() || total == 0 || first >= stop)
        return 0;
    for (std::int32_t count : counts)
        if (count <= 0)
            return 0;

    const line_layout layout = lay_out(counts, reverse, line_end);
    std::vector<reciprocal> radix;
    for (std::int32_t count : counts)
        radix.push_back(reciprocal_of(static_cast<std::uint32_t>(count)));
    std::vector<std::uint32_t> values(counts.size() * batch_lines);
    const std::size_t chunk_lines = std::max<std::size_t>(1, chunk_bytes / layout.length);
    std::vector<char> chunk(chunk_lines * layout.length + table_stride);

    const unsigned half_bits = shuffle_half_bits(total);
    const bool narrow = total <= UINT64_MAX;
    const batch_rounds rounds(key, half_bits);

    std::uint64_t taken = 0;
    for (wide_count at = first; at < stop;) {
        const std::size_t lines = static_cast<std::size_t>(std::min<wide_count>(chunk_lines, stop - at));
        char* out = chunk.data();
        for (std::size_t done = 0; done < lines;) {
            const std::size_t count = std::min(batch_lines, lines - done);
            const wide_count index = at + done;
            if (!narrow) {
                for (std::size_t k = 0; k < count; ++k, out += layout.length) {
                    decode_wide_line(radix, permuted_index(key, total, index + k), values.data());
                    put_line(layout, values.data(), out);
                }
            } else if (half_bits == 0) {
                // One line: its own place.
                decode_line(radix, 0, values.data());
                put_line(layout, values.data(), out);
                out += layout.length;
            } else {
                put_batch(rounds, radix, layout, static_cast<std::uint64_t>(total), static_cast<std::uint64_t>(index),
                          count, values.data(), out);
                out += count * layout.length;
            }
            done += count;
        }
        if (!sink(std::string_view(chunk.data(), lines * layout.length)))
            return taken;
        taken += lines;
        at += lines;
    }
    return taken;
}
