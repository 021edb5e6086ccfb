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

// floor(n / r.divisor) for any n below 2^128, its remainder into
// `remainder`: long division by 32-bit limbs. Each step divides a number
// below divisor * 2^32 < 2^64, which the reciprocal does exactly.
static wide_count divide_wide(wide_count n, const reciprocal& r, std::uint32_t& remainder)
{
    const auto high = static_cast<std::uint64_t>(n >> 64);
    const auto low = static_cast<std::uint64_t>(n);
    const std::uint64_t q_high = quotient(high, r);
    std::uint64_t part = (high - q_high * r.divisor) << 32 | low >> 32;
    const std::uint64_t q_middle = quotient(part, r);
    part = (part - q_middle * r.divisor) << 32 | (low & 0xffffffffu);
    const std::uint64_t q_low = quotient(part, r);
    remainder = static_cast<std::uint32_t>(part - q_low * r.divisor);
    return wide_count{q_high} << 64 | (q_middle << 32 | q_low);
}

void decode_wide_line(std::span<const reciprocal> radix, wide_count line, std::uint32_t* values)
{
    std::size_t d = radix.size();
    for (; d > 0 && line > UINT64_MAX; --d)
        line = divide_wide(line, radix[d - 1], values[d - 1]);
    decode_line(radix.first(d), static_cast<std::uint64_t>(line), values);
}
