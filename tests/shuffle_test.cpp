#include "shuffle.h"

#include <gtest/gtest.h>

#include <map>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "shuffle_golden.h"

namespace {

// One pass of the network undone, round by round from the last: a round
// took (L, R) to (R, L xor F(R)), so (L', R') came from (R' xor F(L'), L').
// Written from the construction, apart from the code under test.
wide_count inverse_pass(const shuffle_key& key, wide_count y, unsigned half_bits)
{
    const wide_count mask = (wide_count{1} << half_bits) - 1;
    auto left = static_cast<std::uint64_t>(y >> half_bits);
    auto right = static_cast<std::uint64_t>(y & mask);
    for (int r = shuffle_rounds; r-- > 0;) {
        const std::uint64_t earlier_left = right ^ shuffle_round(key.round_keys[r], left, half_bits);
        right = left;
        left = earlier_left;
    }
    return wide_count{left} << half_bits | right;
}

// π^-1, by walking the cycle backwards.
wide_count inverse_index(const shuffle_key& key, wide_count total, wide_count y)
{
    const unsigned half_bits = shuffle_half_bits(total);
    if (half_bits == 0)
        return y;
    do
        y = inverse_pass(key, y, half_bits);
    while (y >= total);
    return y;
}

TEST(Shuffle, HalfWidthIsTheSmallestThatCovers)
{
    const struct {
        wide_count total;
        unsigned half_bits;
    } cases[] = {
        {0, 0}, {1, 0}, {2, 4}, {4, 4}, {5, 4}, {16, 4}, {17, 4}, {256, 4}, {257, 5}, {1000000, 10}, {1048576, 10},
        {1048577, 11},
        {wide_count{1} << 64, 32}, {(wide_count{1} << 64) + 1, 33}, {wide_count_max, 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shuffle_half_bits(c.total), c.half_bits) << decimal(c.total);
}

// Every index below T lands on a different index below T: the whole
// permutation, over sizes that are and are not powers of four, both sides
// of the 16-bit halves the line maker tabulates.
TEST(Shuffle, IsABijectionOverATableOfSizes)
{
    const std::uint64_t sizes[] = {1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 63, 64, 65, 100, 255, 256, 257, 1000, 1023,
                                   1024, 1025, 4095, 4097, 65535, 65536, 65537, 1000003, (1u << 22) - 1, (1u << 22) + 1};
    for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, UINT64_MAX}) {
        const shuffle_key key = make_shuffle_key(seed);
        for (std::uint64_t total : sizes) {
            std::vector<bool> hit(total);
            std::uint64_t fixed = 0;
            for (std::uint64_t i = 0; i < total; ++i) {
                const wide_count j = permuted_index(key, total, i);
                ASSERT_LT(j, wide_count{total}) << "seed " << seed << " T " << total << " i " << i;
                ASSERT_FALSE(hit[static_cast<std::size_t>(j)]) << "seed " << seed << " T " << total << " i " << i;
                hit[static_cast<std::size_t>(j)] = true;
                fixed += j == i;
            }
            // A permutation that leaves most lines where they are is no
            // shuffle; a random one fixes about one.
            if (total > 16) {
                EXPECT_LT(fixed, 8u) << "seed " << seed << " T " << total;
            }
        }
    }
}

// Past 2^64 and past 2^124 the whole permutation cannot be checked: each
// sampled index lands below T and comes back through the inverse, and a
// window of neighbouring indices lands on different lines.
TEST(Shuffle, IsABijectionPastSixtyFourBits)
{
    const wide_count sizes[] = {
        (wide_count{1} << 64) - 1, wide_count{1} << 64, (wide_count{1} << 64) + 1, wide_count{3} << 70,
        wide_count{2147483647} * 2147483647 * 2147483647, (wide_count{1} << 124) + 1,
        wide_count{2147483647} * 2147483647 * 2147483647 * 2147483647, wide_count_max,
    };
    std::mt19937_64 random(124);
    for (std::uint64_t seed : {std::uint64_t{7}, std::uint64_t{1234567890123}}) {
        const shuffle_key key = make_shuffle_key(seed);
        for (wide_count total : sizes) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " T " << decimal(total));
            for (int trial = 0; trial < 200; ++trial) {
                const wide_count i = ((wide_count{random()} << 64) | random()) % total;
                const wide_count j = permuted_index(key, total, i);
                ASSERT_LT(j, total);
                ASSERT_TRUE(inverse_index(key, total, j) == i) << decimal(i);
            }
            for (wide_count start : {wide_count{0}, total / 2, total - 4096}) {
                std::set<wide_count> seen;
                for (wide_count i = start; i < start + 4096; ++i)
                    seen.insert(permuted_index(key, total, i));
                EXPECT_EQ(seen.size(), 4096u);
            }
        }
    }
}

TEST(Shuffle, OneLineStaysAndInverseMatchesBelowSixtyFourBits)
{
    EXPECT_TRUE(permuted_index(make_shuffle_key(5), 1, 0) == 0);
    const shuffle_key key = make_shuffle_key(99);
    for (std::uint64_t total : {std::uint64_t{2}, std::uint64_t{10}, std::uint64_t{10000000}, UINT64_MAX})
        for (std::uint64_t i : {std::uint64_t{0}, std::uint64_t{1}, total / 3, total - 1})
            EXPECT_TRUE(inverse_index(key, total, permuted_index(key, total, i)) == i) << total << " " << i;
}

// The order a seed names must never change (shuffle_golden.h).
TEST(Shuffle, GoldenOrders)
{
    // splitmix64 from 0 starts with this published value.
    EXPECT_EQ(make_shuffle_key(0).round_keys[0], 0xe220a8397b1dcdafu);
    for (const golden_order& c : golden_orders) {
        const shuffle_key key = make_shuffle_key(c.seed);
        const std::string got = decimal(permuted_index(key, c.total, 0)) + " " + decimal(permuted_index(key, c.total, 1)) +
                                " " + decimal(permuted_index(key, c.total, 7));
        EXPECT_EQ(got, c.first_three) << "seed " << c.seed << " T " << decimal(c.total);
    }
}

// Over many seeds, every order of a few lines comes about equally often:
// a network only a few bits wide would favour some (the walk's own order
// among them). 12,000 seeds, the 120 orders of five lines and the 24 of
// four; chi-square against equal counts, far below the statistic's reach
// by chance (p < 10^-6 at 190 for 119 degrees of freedom, 70 for 23).
TEST(Shuffle, EveryOrderOfAFewLinesEquallyOften)
{
    for (const auto& [lines, limit] : {std::pair{5, 190.0}, std::pair{4, 70.0}}) {
        std::map<std::vector<int>, int> seen;
        const int seeds = 12000;
        for (int seed = 0; seed < seeds; ++seed) {
            const shuffle_key key = make_shuffle_key(static_cast<std::uint64_t>(seed) * 0x9e3779b97f4a7c15u);
            std::vector<int> order;
            for (int i = 0; i < lines; ++i)
                order.push_back(static_cast<int>(permuted_index(key, lines, i)));
            ++seen[order];
        }
        int orders = 1;
        for (int i = 2; i <= lines; ++i)
            orders *= i;
        EXPECT_EQ(static_cast<int>(seen.size()), orders);
        const double expected = static_cast<double>(seeds) / orders;
        double statistic = (orders - static_cast<int>(seen.size())) * expected;
        for (const auto& [order, count] : seen)
            statistic += (count - expected) * (count - expected) / expected;
        EXPECT_LT(statistic, limit) << lines << " lines";
    }
}

TEST(Shuffle, NeighbouringSeedsGiveUnrelatedOrders)
{
    const std::uint64_t total = 1000;
    std::vector<wide_count> a;
    std::vector<wide_count> b;
    for (std::uint64_t i = 0; i < total; ++i) {
        a.push_back(permuted_index(make_shuffle_key(1000), total, i));
        b.push_back(permuted_index(make_shuffle_key(1001), total, i));
    }
    std::size_t same = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        same += a[i] == b[i];
    EXPECT_LT(same, 8u);
}

}  // namespace
