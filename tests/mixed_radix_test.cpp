#include "mixed_radix.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "part.h"

namespace {

// The reciprocal's quotient is the hardware's, for divisors from 1 to
// 2^32-1 (powers of two, their neighbours, the largest count) and
// numerators at every edge up to 2^64-1, and up to 2^32-1 in 32 bits.
TEST(MixedRadix, ReciprocalDividesExactly)
{
    const std::uint32_t divisors[] = {1, 2, 3, 5, 7, 10, 100, 641, 1000, 65535, 65536, 65537,
                                      1000003, 2147483647u, 2147483648u, 4294967295u};
    std::mt19937_64 random(641);
    for (std::uint32_t d : divisors) {
        const reciprocal r = reciprocal_of(d);
        std::vector<std::uint64_t> numerators = {0, 1, d - 1u, d, d + 1u, 2ull * d - 1, 4294967295u, 4294967296u,
                                                 9223372036854775807u, 9223372036854775808u,
                                                 18446744073709551614u, 18446744073709551615u};
        numerators.push_back(18446744073709551615u - 18446744073709551615u % d);
        numerators.push_back(18446744073709551615u - 18446744073709551615u % d - 1);
        for (int i = 0; i < 2000; ++i)
            numerators.push_back(random() >> (random() % 64));
        for (std::uint64_t n : numerators) {
            ASSERT_EQ(quotient(n, r), n / d) << n << " / " << d;
            if (n <= UINT32_MAX) {
                ASSERT_EQ(quotient_32(static_cast<std::uint32_t>(n), r), n / d) << n << " / " << d << " in 32 bits";
            }
        }
    }
}

// A line number becomes the values whose line it is, divided by each count
// from the last: decoding inverts lines_before, the walk's own numbering,
// first position most significant, in 64 bits and past them.
TEST(MixedRadix, DecodeInvertsTheWalksNumbering)
{
    const std::vector<std::vector<std::int32_t>> shapes = {
        {1}, {7}, {3, 2}, {1000, 100, 100}, {2, 1, 9, 1, 11}, {2147483647, 2147483647},
        {2147483647, 2147483647, 2147483647}, {2147483647, 2147483647, 2147483647, 2147483647},
        {65536, 65536, 65536, 65536, 65536, 65536, 65536, 65535},
    };
    std::mt19937_64 random(2);
    for (const auto& counts : shapes) {
        const wide_count total = *line_total(counts);
        std::vector<reciprocal> radix;
        for (std::int32_t count : counts)
            radix.push_back(reciprocal_of(static_cast<std::uint32_t>(count)));
        std::vector<wide_count> lines = {0, total - 1, total / 2};
        for (int i = 0; i < 500; ++i)
            lines.push_back(((wide_count{random()} << 64) | random()) % total);
        for (wide_count line : lines) {
            walk_place place(counts.size());
            wide_count rest = line;
            for (std::size_t d = counts.size(); d-- > 0;)
                rest = divide_wide(rest, radix[d], place[d]);
            ASSERT_TRUE(rest == 0) << decimal(line);
            for (std::size_t d = 0; d < counts.size(); ++d)
                ASSERT_LT(place[d], static_cast<std::uint32_t>(counts[d]));
            ASSERT_TRUE(lines_before(counts, place) == line) << decimal(line);
        }
    }
}

}  // namespace
