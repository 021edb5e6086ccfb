#include "mixed_radix.h"

reciprocal reciprocal_of(std::uint32_t divisor)
{
    // l = ceil(log2 divisor); multiplier = floor(2^64 * (2^l - divisor) /
    // divisor) + 1, below 2^64 for any divisor below 2^63, and
    // multiplier_32 the same with 2^32, below 2^32; a power of two gets 1,
    // which makes t 0 and the shifts do the division.
    unsigned l = 0;
    while ((std::uint64_t{1} << l) < divisor)
        ++l;
    const wide_count excess = (wide_count{1} << l) - divisor;
    reciprocal r;
    r.multiplier = static_cast<std::uint64_t>((excess << 64) / divisor + 1);
    r.multiplier_32 = static_cast<std::uint32_t>((excess << 32) / divisor + 1);
    r.divisor = divisor;
    r.shift_1 = static_cast<unsigned char>(l < 1 ? l : 1);
    r.shift_2 = static_cast<unsigned char>(l < 1 ? 0 : l - 1);
    return r;
}
