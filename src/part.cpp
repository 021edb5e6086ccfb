#include "part.h"

namespace {

// floor(numerator * lines / denominator), numerator <= denominator,
// without the product: lines = q*N + r, so it is q*numerator +
// floor(r*numerator / N), where r*numerator < N*N < 2^128.
wide_count share_of(wide_count lines, std::uint64_t numerator, std::uint64_t denominator)
{
    const wide_count q = lines / denominator;
    const wide_count r = lines % denominator;
    return q * numerator + r * numerator / denominator;
}

// The place of line floor(numerator * T / N), 0 < numerator < N, where T
// is the product of the counts. The value index of position 0 is
// floor(numerator * c_0 / N); and since T / c_0 is a whole number, the
// lines left over, floor(r * (T / c_0) / N) with r = numerator * c_0 mod N,
// are the same question for the positions after it. r < N < 2^64 and
// c < 2^31, so every product fits in 128 bits, however large T is.
walk_place place_at(std::span<const std::int32_t> counts, std::uint64_t numerator, std::uint64_t denominator)
{
    walk_place place;
    place.reserve(counts.size());
    wide_count remainder = numerator;
    for (std::int32_t count : counts) {
        const wide_count scaled = remainder * static_cast<wide_count>(count);
        place.push_back(static_cast<std::uint32_t>(scaled / denominator));
        remainder = scaled % denominator;
    }
    return place;
}

}  // namespace

std::optional<part_choice> read_part(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::uint64_t> index = read_whole_number(text.substr(0, slash));
    const std::optional<std::uint64_t> count = read_whole_number(text.substr(slash + 1));
    if (!index || !count || *index < 1 || *index > *count)
        return std::nullopt;
    return part_choice{*index, *count};
}

walk_slice slice_of_part(std::span<const std::int32_t> counts, part_choice part)
{
    walk_slice slice;
    // Part 1 starts at the first line, part N ends at the end of the walk:
    // the empty places.
    if (part.index > 1)
        slice.first = place_at(counts, part.index - 1, part.count);
    if (part.index < part.count)
        slice.stop = place_at(counts, part.index, part.count);
    return slice;
}

line_range lines_of_part(wide_count lines, part_choice part)
{
    return {share_of(lines, part.index - 1, part.count), share_of(lines, part.index, part.count)};
}

wide_count lines_before(std::span<const std::int32_t> counts, const walk_place& place)
{
    if (place.empty()) {
        wide_count total = 1;
        for (std::int32_t count : counts)
            total *= static_cast<wide_count>(count);
        return total;
    }
    wide_count lines = 0;
    for (std::size_t d = 0; d < counts.size(); ++d)
        lines = lines * static_cast<wide_count>(counts[d]) + place[d];
    return lines;
}

walk_place place_of_line(std::span<const std::int32_t> counts, wide_count line)
{
    walk_place place(counts.size());
    for (std::size_t d = counts.size(); d-- > 0;) {
        const auto count = static_cast<wide_count>(counts[d]);
        place[d] = static_cast<std::uint32_t>(line % count);
        line /= count;
    }
    return place;
}
