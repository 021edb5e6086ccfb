// A line number of the walk as each position's value: the digits of the
// number in the mixed radix of the counts, the first position most
// significant, the last fastest. Line L of counts c_0 .. c_{n-1} has, at
// the last position, L mod c_{n-1}, and the positions before it are the
// same question for floor(L / c_{n-1}).
//
// A hardware division costs tens of cycles, and a shuffled run makes one
// line number into values per line, so the common case (a number below
// 2^64) divides by multiplying with a reciprocal worked out once per
// count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "numbers.h"

// floor(n / divisor) for any n below 2^64, as
//     t = high 64 bits of multiplier * n
//     q = (t + ((n - t) >> shift_1)) >> shift_2
// (Granlund and Montgomery, "Division by invariant integers using
// multiplication", 1994, figure 4.1); and for n below 2^32 the same in 32
// bits, with multiplier_32 and the high 32 bits of a 64-bit product, as
// vector instructions multiply.
struct reciprocal {
    std::uint64_t multiplier = 1;
    std::uint32_t multiplier_32 = 1;
    std::uint32_t divisor = 1;
    unsigned char shift_1 = 0;
    unsigned char shift_2 = 0;
};

// The reciprocal of a divisor from 1 to 2^32 - 1.
reciprocal reciprocal_of(std::uint32_t divisor);

inline std::uint64_t quotient(std::uint64_t n, const reciprocal& r)
{
    const auto t = static_cast<std::uint64_t>((static_cast<wide_count>(r.multiplier) * n) >> 64);
    return (t + ((n - t) >> r.shift_1)) >> r.shift_2;
}

inline std::uint32_t quotient_32(std::uint32_t n, const reciprocal& r)
{
    const auto t = static_cast<std::uint32_t>((std::uint64_t{r.multiplier_32} * n) >> 32);
    return (t + ((n - t) >> r.shift_1)) >> r.shift_2;
}

// floor(n / r.divisor) for any n below 2^128, its remainder into
// `remainder`: long division by 32-bit limbs, each step a number below
// divisor * 2^32 < 2^64, which the reciprocal divides exactly.
inline wide_count divide_wide(wide_count n, const reciprocal& r, std::uint32_t& remainder)
{
    const auto high = static_cast<std::uint64_t>(n >> 64);
    const auto low = static_cast<std::uint64_t>(n);
    if (high == 0) {
        const std::uint64_t q = quotient(low, r);
        remainder = static_cast<std::uint32_t>(low - q * r.divisor);
        return q;
    }
    const std::uint64_t q_high = quotient(high, r);
    std::uint64_t part = (high - q_high * r.divisor) << 32 | low >> 32;
    const std::uint64_t q_middle = quotient(part, r);
    part = (part - q_middle * r.divisor) << 32 | (low & 0xffffffffu);
    const std::uint64_t q_low = quotient(part, r);
    remainder = static_cast<std::uint32_t>(part - q_low * r.divisor);
    return wide_count{q_high} << 64 | (q_middle << 32 | q_low);
}
