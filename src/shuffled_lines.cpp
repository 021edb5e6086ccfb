#include "shuffled_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "mixed_radix.h"
#include "shuffle_batch.h"

// How shuffled lines stay fast
//
// In the walk's order a line differs from the one before it in a byte or
// two, which the tiles exploit; in a shuffled order every line is new. So
// each line is made from its number, and every step of that is kept
// cheap, since together they are done ten million times for W1:
//
//   the permutation: a batch of line numbers at a time, side by side, in
//   vector instructions where the processor has them (shuffle_batch.h);
//
//   the line number into values: one multiply by a reciprocal per position
//   (mixed_radix.h), no division, position by position across the batch so
//   that the lines' chains of work overlap;
//
//   the values into fields: for counts up to 65536, every field is made
//   once, padded to 16 bytes, and a line is one 16-byte copy per position,
//   in column order so that each copy's spill lands where the next field,
//   or the line end, is written next; larger values have their last eight
//   digits worked out side by side in the bytes of one 64-bit word, whose
//   leading zeros become spaces in one step;
//
//   the writes: lines are gathered into chunks of about a megabyte, as the
//   walk's are.
//
// Walks of more than 2^64 lines, which are for samples, take the same
// road with line numbers of 128 bits, divided by the counts 32 bits at a
// time.

namespace {

constexpr std::size_t table_stride = 16;            // bytes a tabulated field takes
constexpr std::uint32_t largest_tabled_count = 65536;

struct line_layout {
    std::size_t length;                 // bytes a line takes, its end included
    std::vector<std::size_t> order;     // the positions in the order of their columns
    bool all_tabled;                    // every count's fields are in the table
    std::uint32_t largest_tabled;       // and so is every value up to this one
    std::vector<char> fields;           // value v's field at v * table_stride
    std::string_view line_end;
    // The line end and what follows it, copied in one fixed-size step when
    // the end fits.
    char end_bytes[4];
    bool short_end;
};

// The eight decimal digits of x (below 10^8), one a byte, the first in the
// lowest: x split into two halves of four digits in 32-bit lanes, each
// into two of two digits in 16-bit lanes, each into two digits in bytes.
// Every lane's product stays below 2^14, so that one 64-bit multiply works
// on all lanes at once; x * 5243 >> 19 is x / 100 for x < 10^4, and
// x * 103 >> 10 is x / 10 for x < 100.
std::uint64_t eight_digits(std::uint32_t x)
{
    const std::uint64_t fours = x / 10000 | std::uint64_t{x % 10000} << 32;
    const std::uint64_t hundreds = (fours * 5243 >> 19) & 0x0000007f0000007fu;
    const std::uint64_t twos = hundreds | (fours - 100 * hundreds) << 16;
    const std::uint64_t tens = (twos * 103 >> 10) & 0x000f000f000f000fu;
    return tens | (twos - 10 * tens) << 8;
}

// Writes `value` (1 .. 2^31-1) right-aligned into field[0..field_width):
// the two digits above 10^8, then the other eight in one 64-bit word, in
// which the leading zeros become spaces in one step when nothing stands
// above 10^8.
void put_value(char* field, std::uint32_t value)
{
    static_assert(field_width == 10);
    const std::uint32_t high = value / 100000000;
    const std::uint64_t digits = eight_digits(value % 100000000);
    char top[2] = {' ', ' '};
    std::uint64_t text = digits | 0x3030303030303030u;
    if (high != 0) {
        top[0] = high < 10 ? ' ' : static_cast<char>('0' + high / 10);
        top[1] = static_cast<char>('0' + high % 10);
    } else {
        // value >= 1, so some byte is not 0 and at most seven lead:
        // '0' - ' ' off each of those.
        text -= ((std::uint64_t{1} << (std::countr_zero(digits) & ~7)) - 1) & 0x1010101010101010u;
    }
    if constexpr (std::endian::native == std::endian::big)
        text = __builtin_bswap64(text);
    std::memcpy(field, top, 2);
    std::memcpy(field + 2, &text, 8);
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
    if (layout.short_end)
        std::memcpy(field, layout.end_bytes, sizeof layout.end_bytes);
    else
        std::memcpy(field, layout.line_end.data(), layout.line_end.size());
}

line_layout lay_out(std::span<const std::int32_t> counts, bool reverse, std::string_view line_end)
{
    line_layout layout;
    layout.length = counts.size() * field_width + line_end.size();
    layout.line_end = line_end;
    layout.short_end = line_end.size() <= sizeof layout.end_bytes;
    std::memset(layout.end_bytes, ' ', sizeof layout.end_bytes);
    if (layout.short_end)
        std::memcpy(layout.end_bytes, line_end.data(), line_end.size());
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

// Lines first .. first+count-1 (count <= shuffle_batch_lines) of a walk of
// fewer than 2^64 lines, written at `out`. The line numbers become values
// position by position across the batch.
void put_batch(const batch_shuffle& order, std::span<const reciprocal> radix, const line_layout& layout,
               std::uint64_t first, std::size_t count, std::uint32_t* values, char* out)
{
    std::uint64_t lines[shuffle_batch_lines];
    permute_batch(order, first, count, lines);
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

// The same for a walk of any length below 2^128.
void put_wide_batch(const batch_shuffle& order, std::span<const reciprocal> radix, const line_layout& layout,
                    wide_count first, std::size_t count, std::uint32_t* values, char* out)
{
    wide_count lines[shuffle_batch_lines];
    permute_wide_batch(order, first, count, lines);
    for (std::size_t k = 0; k < count; ++k, out += layout.length) {
        decode_wide_line(radix, lines[k], values);
        put_line(layout, values, out);
    }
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
    std::vector<std::uint32_t> values(counts.size() * shuffle_batch_lines);
    const std::size_t chunk_lines = std::max<std::size_t>(1, chunk_bytes / layout.length);
    std::vector<char> chunk(chunk_lines * layout.length + table_stride);

    const bool narrow = total <= UINT64_MAX;
    const batch_shuffle order = make_batch_shuffle(key, total);

    std::uint64_t taken = 0;
    for (wide_count at = first; at < stop;) {
        const std::size_t lines = static_cast<std::size_t>(std::min<wide_count>(chunk_lines, stop - at));
        char* out = chunk.data();
        for (std::size_t done = 0; done < lines;) {
            const std::size_t count = std::min(shuffle_batch_lines, lines - done);
            const wide_count index = at + done;
            if (narrow)
                put_batch(order, radix, layout, static_cast<std::uint64_t>(index), count, values.data(), out);
            else
                put_wide_batch(order, radix, layout, index, count, values.data(), out);
            out += count * layout.length;
            done += count;
        }
        if (!sink(std::string_view(chunk.data(), lines * layout.length)))
            return taken;
        taken += lines;
        at += lines;
    }
    return taken;
}
