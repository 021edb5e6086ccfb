#include "mixed_radix.h"

reciprocal reciprocal_of(std::uint32_t divisor)
{
    // l = ceil(log2 divisor); multiplier = floor(2^64 * (2^l - divisor) /
    // divisor) + 1, below 2^64 for any divisor below 2^63; a power of two
    // gets 1, which makes t 0 and the shifts do the division.
    unsigned l = 0;
    while ((std::uint64_t{1} << l) < divisor)
        ++l;
    const wide_count excess = (wide_count{1} << l) - divisor;
    reciprocal r;
    r.multiplier = static_cast<std::uint64_t>((excess << 64) / divisor + 1);
    r.divisor = divisor;
    r.shift_1 = static_cast<unsigned char>(l < 1 ? l : 1);
    r.shift_2 = static_cast<unsigned char>(l < 1 ? 0 : l - 1);
    return r;
}

void decode_wide_line(std::span<const reciprocal> radix, wide_count line, std::uint32_t* values)
{
    std::size_t d = radix.size();
    for (; d > 0 && line > UINT64_MAX; --d) {
        values[d - 1] = static_cast<std::uint32_t>(line % radix[d - 1].divisor);
        line /= radix[d - 1].divisor;
    }
    decode_line(radix.first(d), static_cast<std::uint64_t>(line), values);
}
