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
// multiplication", 1994, figure 4.1).
struct reciprocal {
    std::uint64_t multiplier = 1;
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

// The value index (0 .. count-1) of each position at line `line` (below
// 2^64, and below the product of the divisors), into values[0 .. n-1].
inline void decode_line(std::span<const reciprocal> radix, std::uint64_t line, std::uint32_t* values)
{
    for (std::size_t d = radix.size(); d-- > 0;) {
        const std::uint64_t q = quotient(line, radix[d]);
        values[d] = static_cast<std::uint32_t>(line - q * radix[d].divisor);
        line = q;
    }
}

// The same for any line below 2^128, with 128-bit divisions until what is
// left fits in 64 bits.
void decode_wide_line(std::span<const reciprocal> radix, wide_count line, std::uint32_t* values);
