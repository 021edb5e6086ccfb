#include "shuffled_lines.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "mixed_radix.h"
#include "shuffle_avx512.h"
#include "shuffle_batch.h"
#include "shuffled_lines_fields.h"
#include "shuffled_lines_helper.h"

// How shuffled lines stay fast
//
// In the walk's order a line differs from the one before it in a byte or
// two, which the tiles exploit; in a shuffled order every line is new. So
// each line is made from its number, and every step of that is kept
// cheap, since together they are done ten million times for W1. The steps
// go a batch of lines at a time, each step across the whole batch, so that
// the lines' chains of work overlap:
//
//   the permutation: the batch's line numbers in the walk, side by side, in
//   vector instructions where the processor has them (shuffle_batch.h);
//
//   the line numbers into values: one multiply by a reciprocal per group of
//   positions (mixed_radix.h), no division. A group is positions in a row
//   whose counts multiply to at most 65536: for each value of the group,
//   the text of all its fields is made once, in a table of at most 64 KiB,
//   so that twenty counts of 2 take three look-ups a line instead of
//   twenty. A position of more than 65536 values is a group of its own;
//
//   the values into text: a group's text is copied from its table 16 bytes
//   at a time, a group after the other in column order across a block of
//   lines, each copy's spill landing where a later group or the line end
//   is written; a copy that would spill past its line is made to the byte,
//   so that nothing is written past a batch's last line and two threads
//   can make the batches of one chunk side by side
//   (shuffled_lines_helper.h). A
//   group of a count too large for a table has its batch's fields made
//   first, eight at a time where the processor can
//   (shuffled_lines_fields.h), then copied the same way;
//
//   the writes: lines are gathered into chunks of about a megabyte, as the
//   walk's are; with a helper, each chunk is made while the one before is
//   written.
//
// Walks of more than 2^64 lines, which are for samples, take the same road
// with line numbers of 128 bits, divided 32 bits at a time.

namespace {

constexpr std::size_t copy_bytes = 16;                  // what one copy of a text moves
constexpr std::uint32_t largest_tabled_count = 65536;   // and largest product of a group's counts
constexpr std::size_t largest_group_table = 64 * 1024;
constexpr std::size_t widest_group = 16 * field_width;
constexpr std::size_t block_bytes = 8 * 1024;           // lines whose texts are copied a group at a time

// Positions in a row whose text is made together.
struct group {
    reciprocal radix;          // the product of their counts
    std::size_t column;        // where their text starts in a line
    std::size_t width;         // bytes their text takes
    std::size_t stride;        // bytes between texts in the table, a multiple of copy_bytes
    const char* texts;         // value v's text at texts + v * stride; null for a count written out
};

struct line_layout {
    std::size_t length;                     // bytes a line takes, its end included
    std::vector<group> groups;              // the last positions' first, as a line number is divided
    std::vector<std::size_t> column_order;  // the groups left to right
    std::vector<char> fields;               // value v's field at v * copy_bytes, v <= 65536, for single positions
    std::vector<std::vector<char>> tables;  // the tables of groups of several positions
    std::string_view line_end;
};

std::size_t round_up(std::size_t bytes)
{
    return (bytes + copy_bytes - 1) / copy_bytes * copy_bytes;
}

// The texts of the group of positions first .. last (a product of
// `product` values) in a table of their own: value v is the group's
// digits in the mixed radix of their counts, the last position fastest.
std::vector<char> table_of(std::span<const std::int32_t> counts, std::size_t first, std::size_t last,
                           std::uint32_t product, std::size_t stride, bool reverse)
{
    std::vector<char> table(std::size_t{product} * stride, ' ');
    for (std::uint32_t v = 0; v < product; ++v) {
        std::uint32_t rest = v;
        for (std::size_t d = last + 1; d-- > first;) {
            const auto count = static_cast<std::uint32_t>(counts[d]);
            const std::size_t place = reverse ? last - d : d - first;
            format_field(table.data() + std::size_t{v} * stride + place * field_width, rest % count + 1, field_width);
            rest /= count;
        }
    }
    return table;
}

line_layout lay_out(std::span<const std::int32_t> counts, bool reverse, std::string_view line_end)
{
    line_layout layout;
    const std::size_t n = counts.size();
    layout.length = n * field_width + line_end.size();
    layout.line_end = line_end;

    std::uint32_t largest_single = 0;
    for (std::size_t last = n; last-- > 0;) {
        // The group that ends at `last`, grown towards the first position
        // while its table stays small.
        std::size_t first = last;
        auto product = static_cast<std::uint32_t>(counts[last]);
        if (product <= largest_tabled_count) {
            while (first > 0) {
                const auto next = static_cast<std::uint64_t>(product) * static_cast<std::uint32_t>(counts[first - 1]);
                const std::size_t width = (last - first + 2) * field_width;
                if (next > largest_tabled_count || width > widest_group || next * round_up(width) > largest_group_table)
                    break;
                product = static_cast<std::uint32_t>(next);
                --first;
            }
        }
        group g;
        g.radix = reciprocal_of(product);
        g.column = (reverse ? n - 1 - last : first) * field_width;
        g.width = (last - first + 1) * field_width;
        g.stride = round_up(g.width);
        g.texts = nullptr;
        if (first < last) {
            layout.tables.push_back(table_of(counts, first, last, product, g.stride, reverse));
            g.texts = layout.tables.back().data();
        } else if (product <= largest_tabled_count) {
            largest_single = std::max(largest_single, product);
        }
        layout.groups.push_back(g);
        last = first;
    }
    // One table of fields for every single position that has one: value
    // index v's field at v + 1.
    layout.fields.assign((std::size_t{largest_single} + 1) * copy_bytes, ' ');
    for (std::uint32_t value = 1; value <= largest_single; ++value)
        format_field(layout.fields.data() + std::size_t{value} * copy_bytes, value, field_width);
    for (group& g : layout.groups)
        if (g.texts == nullptr && g.radix.divisor <= largest_tabled_count && g.stride == copy_bytes)
            g.texts = layout.fields.data() + copy_bytes;

    for (std::size_t g = 0; g < layout.groups.size(); ++g)
        layout.column_order.push_back(g);
    std::sort(layout.column_order.begin(), layout.column_order.end(),
              [&](std::size_t a, std::size_t b) { return layout.groups[a].column < layout.groups[b].column; });
    return layout;
}

// Copies `width` bytes (at least 8), not one more, in copies of 8 or 16
// bytes, the last of which overlaps the one before.
inline void copy_exactly(char* to, const char* from, std::size_t width)
{
    if (width <= copy_bytes) {
        std::memcpy(to, from, 8);
        std::memcpy(to + width - 8, from + width - 8, 8);
        return;
    }
    for (std::size_t at = 0; at + copy_bytes < width; at += copy_bytes)
        std::memcpy(to + at, from + at, copy_bytes);
    std::memcpy(to + width - copy_bytes, from + width - copy_bytes, copy_bytes);
}

// What a thread needs to make lines of the order: the order and the
// layout, shared, and room of its own.
struct line_maker {
    const batch_shuffle* order;
    const line_layout* layout;
    shuffle_kernel kernel;
    // For each group, a batch's texts: where each line's starts, as an
    // offset from the group's base.
    std::vector<std::uint32_t> offsets;
    std::vector<const char*> bases;
    std::vector<char> written_out;       // the fields of counts written out, a batch's worth a group
    std::vector<char*> fields_of;        // each group's share of them; null for a tabled group
    std::vector<std::uint32_t> fields_in_order;   // the offsets of a share's fields: k * field_stride
    std::vector<reciprocal> radix;       // the groups' products
    bool split_in_vectors;               // line numbers below 2^32 into values in AVX-512

    line_maker(const batch_shuffle& order, const line_layout& layout)
        : order(&order), layout(&layout), kernel(order.kernel),
          offsets(layout.groups.size() * shuffle_batch_lines), bases(layout.groups.size()),
          fields_of(layout.groups.size()),
          split_in_vectors(order.kernel == shuffle_kernel::avx512 && order.total <= wide_count{1} << 32)
    {
        for (const group& g : layout.groups)
            radix.push_back(g.radix);
        for (std::size_t k = 0; k < shuffle_batch_lines; ++k)
            fields_in_order.push_back(static_cast<std::uint32_t>(k * field_stride));
        const std::size_t share = shuffle_batch_lines * field_stride;
        written_out.resize(share * static_cast<std::size_t>(std::count_if(
                                       layout.groups.begin(), layout.groups.end(),
                                       [](const group& g) { return g.texts == nullptr; })));
        char* next_share = written_out.data();
        for (std::size_t g = 0; g < layout.groups.size(); ++g) {
            if (layout.groups[g].texts == nullptr) {
                fields_of[g] = next_share;
                next_share += share;
            }
            bases[g] = fields_of[g] != nullptr ? fields_of[g] : layout.groups[g].texts;
        }
    }

    // Copies share the layout and the order and get room of their own.
    line_maker(const line_maker& other) : line_maker(*other.order, *other.layout) {}
    line_maker& operator=(const line_maker&) = delete;

    // The batch's `count` lines at out[0 .. count * length), and not a
    // byte past them. Group g's value for line k is in
    // offsets[g * shuffle_batch_lines + k]; a tabled group's becomes the
    // offset of its text, a written-out one's goes through write_fields,
    // whose fields stand in line order.
    void put_lines(std::size_t count, char* out)
    {
        const line_layout& l = *layout;
        for (std::size_t g = 0; g < l.groups.size(); ++g) {
            std::uint32_t* offset = offsets.data() + g * shuffle_batch_lines;
            if (fields_of[g] != nullptr) {
                write_fields(offset, count, fields_of[g], kernel);
            } else {
                const auto stride = static_cast<std::uint32_t>(l.groups[g].stride);
                for (std::size_t k = 0; k < count; ++k)
                    offset[k] *= stride;
            }
        }
        const std::size_t block = std::max<std::size_t>(1, block_bytes / l.length);
        for (std::size_t from = 0; from < count; from += block)
            put_texts(from, std::min(count, from + block), out + from * l.length);
    }

    // The texts of lines from .. stop-1 of the batch at `out`, a group at a
    // time in column order: copied whole where the copy ends within the
    // line, its spill overwritten by the groups after it or the line end;
    // otherwise to the byte, so that nothing lands in the next line, whose
    // first groups are written already, or past the batch. Then the line
    // ends.
    void put_texts(std::size_t from, std::size_t stop, char* out) const
    {
        const line_layout& l = *layout;
        // In locals: a store through a char pointer could change any field
        // of the layout, as far as the compiler knows.
        const std::size_t length = l.length;
        const std::string_view line_end = l.line_end;
        for (std::size_t g : l.column_order) {
            const std::uint32_t* offset =
                fields_of[g] != nullptr ? fields_in_order.data() : offsets.data() + g * shuffle_batch_lines;
            const char* base = bases[g];
            const std::size_t width = l.groups[g].width;
            const std::size_t stride = l.groups[g].stride;
            char* to = out + l.groups[g].column;
            if (l.groups[g].column + stride <= length && stride == copy_bytes) {
                for (std::size_t k = from; k < stop; ++k, to += length)
                    std::memcpy(to, base + offset[k], copy_bytes);
            } else if (l.groups[g].column + stride <= length) {
                for (std::size_t k = from; k < stop; ++k, to += length)
                    for (std::size_t at = 0; at < stride; at += copy_bytes)
                        std::memcpy(to + at, base + offset[k] + at, copy_bytes);
            } else if (width <= copy_bytes) {
                // To the byte, in two copies of 8 that overlap.
                for (std::size_t k = from; k < stop; ++k, to += length) {
                    std::memcpy(to, base + offset[k], 8);
                    std::memcpy(to + width - 8, base + offset[k] + width - 8, 8);
                }
            } else {
                for (std::size_t k = from; k < stop; ++k, to += length)
                    copy_exactly(to, base + offset[k], width);
            }
        }
        char* end = out + length - line_end.size();
        if (line_end.size() == 1) {
            const char c = line_end[0];
            for (std::size_t k = from; k < stop; ++k, end += length)
                *end = c;
        } else if (line_end.size() == 2) {
            for (std::size_t k = from; k < stop; ++k, end += length)
                std::memcpy(end, line_end.data(), 2);
        } else {
            for (std::size_t k = from; k < stop; ++k, end += length)
                std::memcpy(end, line_end.data(), line_end.size());
        }
    }

    // Lines first .. first+count-1 (count <= shuffle_batch_lines) of a walk
    // of fewer than 2^64 lines. The line numbers become values group by
    // group across the batch.
    void put_batch(std::uint64_t first, std::size_t count, char* out)
    {
        std::uint64_t lines[shuffle_batch_lines];
        permute_batch(*order, first, count, lines);
        if (split_in_vectors) {
            split_lines_avx512(lines, count, radix, offsets.data(), shuffle_batch_lines);
            put_lines(count, out);
            return;
        }
        for (std::size_t g = 0; g < layout->groups.size(); ++g) {
            const reciprocal r = layout->groups[g].radix;
            std::uint32_t* value = offsets.data() + g * shuffle_batch_lines;
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t q = quotient(lines[k], r);
                value[k] = static_cast<std::uint32_t>(lines[k] - q * r.divisor);
                lines[k] = q;
            }
        }
        put_lines(count, out);
    }

    // The same for a walk of any length below 2^128.
    void put_wide_batch(wide_count first, std::size_t count, char* out)
    {
        wide_count lines[shuffle_batch_lines];
        permute_wide_batch(*order, first, count, lines);
        for (std::size_t g = 0; g < layout->groups.size(); ++g) {
            const reciprocal r = layout->groups[g].radix;
            std::uint32_t* value = offsets.data() + g * shuffle_batch_lines;
            for (std::size_t k = 0; k < count; ++k)
                lines[k] = divide_wide(lines[k], r, value[k]);
        }
        put_lines(count, out);
    }

    // Lines first .. first+count-1 of the order at out[0 .. count * length).
    void operator()(wide_count first, std::size_t count, char* out)
    {
        const bool narrow = order->total <= UINT64_MAX;
        for (std::size_t done = 0; done < count;) {
            const std::size_t batch = std::min(shuffle_batch_lines, count - done);
            if (narrow)
                put_batch(static_cast<std::uint64_t>(first + done), batch, out);
            else
                put_wide_batch(first + done, batch, out);
            out += batch * layout->length;
            done += batch;
        }
    }
};

}  // namespace

std::uint64_t shuffled_lines(std::span<const std::int32_t> counts, bool reverse, std::string_view line_end,
                             const shuffle_key& key, wide_count total, wide_count first, wide_count stop,
                             const chunk_sink& sink, std::size_t chunk_bytes, bool with_helper)
{
    if (counts.empty() || total == 0 || first >= stop)
        return 0;
    for (std::int32_t count : counts)
        if (count <= 0)
            return 0;

    const line_layout layout = lay_out(counts, reverse, line_end);
    const std::size_t chunk_lines = std::max<std::size_t>(1, chunk_bytes / layout.length);
    const batch_shuffle order = make_batch_shuffle(key, total);
    line_maker make(order, layout);
    const auto lines_from = [&](wide_count at) {
        return static_cast<std::size_t>(std::min<wide_count>(chunk_lines, stop - at));
    };

    // Each chunk is made while the one before is written, by the helper
    // and by this thread once its write is done; without a helper, one
    // after the other. A helper is only worth its hand-overs for chunks of
    // a few batches, and runs of more than one chunk.
    std::vector<char> chunks[2] = {std::vector<char>(chunk_lines * layout.length), {}};
    std::unique_ptr<chunk_helper> helper;
    if (with_helper && chunk_lines >= 2 * shuffle_batch_lines && stop - first > chunk_lines) {
        try {
            chunks[1].resize(chunks[0].size());
            helper = start_chunk_helper(make, shuffle_batch_lines, layout.length);
        } catch (const std::bad_alloc&) {
            // Without room for a second chunk, one thread makes them all.
        }
    }
    // With a helper, the first two chunks are handed over at once, and each
    // later one as soon as the one before the last is written, in its room.
    if (helper) {
        helper->hand_over(first, lines_from(first), chunks[0].data());
        helper->hand_over(first + chunk_lines, lines_from(first + chunk_lines), chunks[1].data());
    }
    std::uint64_t taken = 0;
    for (wide_count at = first; at < stop; at += lines_from(at)) {
        const std::size_t lines = lines_from(at);
        std::vector<char>& chunk = chunks[helper ? taken / chunk_lines % 2 : 0];
        if (helper)
            helper->finish(make);
        else
            make(at, lines, chunk.data());
        if (!sink(std::string_view(chunk.data(), lines * layout.length)))
            return taken;
        taken += lines;
        const wide_count after_next = at + 2 * wide_count{chunk_lines};
        if (helper && after_next < stop)
            helper->hand_over(after_next, lines_from(after_next), chunk.data());
    }
    return taken;
}
