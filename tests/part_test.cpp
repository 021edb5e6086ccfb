#include "part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference_walk.h"
#include "walk.h"

namespace {

TEST(Part, ReadsKOfN)
{
    EXPECT_EQ(read_part("1/1")->index, 1u);
    EXPECT_EQ(read_part("3/7")->count, 7u);
    EXPECT_EQ(read_part("007/10")->index, 7u);
    EXPECT_EQ(read_part("18446744073709551615/18446744073709551615")->index, 18446744073709551615u);
    for (const char* bad : {"0/4", "5/4", "1/0", "x/4", "1/", "/4", "-1/4", "1/-4", "+1/4", " 1/4", "1/4 ", "1//4",
                            "", "/", "1", "18446744073709551616/18446744073709551616", "1/99999999999999999999"})
        EXPECT_FALSE(read_part(bad)) << bad;
}

std::string walk_slice_text(const std::vector<std::int32_t>& counts, bool reverse, const walk_slice& slice)
{
    std::string text;
    walk_positions(
        counts, reverse, "\n",
        [&](std::string_view chunk) {
            text.append(chunk);
            return true;
        },
        slice, 4096);
    return text;
}

// Parts 1..N, joined in order, are the whole walk, for N from one up to
// more than the walk has lines; their sizes differ by one line at most,
// and the line numbers they report are the lines they hold.
TEST(Part, PartsJoinToTheWhole)
{
    const std::vector<std::vector<std::int32_t>> shapes = {{1}, {6}, {3, 2}, {7, 11, 13}, {1000, 3}, {2, 1, 9, 1, 11}};
    for (const auto& counts : shapes) {
        for (bool reverse : {false, true}) {
            const std::string whole = reference_walk(counts, reverse, "\n");
            const std::size_t line_length = counts.size() * 10 + 1;
            const std::uint64_t total = whole.size() / line_length;
            for (std::uint64_t n : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{7},
                                    total, total + 1, 3 * total + 2}) {
                SCOPED_TRACE(::testing::Message() << "counts[0]=" << counts[0] << " n=" << counts.size()
                                                  << " reverse=" << reverse << " parts=" << n);
                std::string joined;
                std::uint64_t smallest = total;
                std::uint64_t largest = 0;
                for (std::uint64_t k = 1; k <= n; ++k) {
                    const walk_slice slice = slice_of_part(counts, {k, n});
                    const std::string part = walk_slice_text(counts, reverse, slice);
                    const std::uint64_t first = slice.first.empty() ? 0 : static_cast<std::uint64_t>(lines_before(counts, slice.first));
                    const std::uint64_t stop = static_cast<std::uint64_t>(lines_before(counts, slice.stop));
                    EXPECT_EQ(first, (k - 1) * total / n);
                    EXPECT_EQ(stop, k * total / n);
                    EXPECT_EQ(part.size(), (stop - first) * line_length);
                    smallest = std::min<std::uint64_t>(smallest, part.size() / line_length);
                    largest = std::max<std::uint64_t>(largest, part.size() / line_length);
                    joined += part;
                }
                EXPECT_TRUE(joined == whole);
                EXPECT_LE(largest - smallest, 1u);
            }
        }
    }
}

// Three counts of 2147483647 give about 10^28 lines, past 64 bits: the
// places of the parts are exact all the same. Checked against the line
// numbers, worked out in 128 bits here: line L sits at the place whose
// digits in the mixed radix of the counts are L's.
TEST(Part, ExactPastSixtyFourBits)
{
    const std::vector<std::int32_t> counts = {2147483647, 2147483647, 2147483647};
    const wide_count total = *line_total(counts);
    for (std::uint64_t n : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{1000000007}, std::uint64_t{18446744073709551615u}}) {
        for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{2}, n - 1, n}) {
            if (k < 1 || k > n)
                continue;
            const walk_slice slice = slice_of_part(counts, {k, n});
            // floor(k * T / n) without overflow: T = q*n + r.
            const wide_count q = total / n;
            const wide_count r = total % n;
            const wide_count want_stop = q * k + r * k / n;
            const wide_count want_first = q * (k - 1) + r * (k - 1) / n;
            EXPECT_TRUE(lines_before(counts, slice.stop) == want_stop) << k << "/" << n;
            const wide_count first = slice.first.empty() ? 0 : lines_before(counts, slice.first);
            EXPECT_TRUE(first == want_first) << k << "/" << n;
        }
    }
}

// The last of 10^9 parts of a walk of 10^15 lines starts where it should,
// at once: its first line is worked out, not reached.
TEST(Part, LastOfABillionPartsStartsAtOnce)
{
    const std::vector<std::int32_t> counts = {1000000, 1000000, 1000};
    const walk_slice slice = slice_of_part(counts, {1000000000, 1000000000});
    std::string first_line;
    const std::uint64_t lines = walk_positions(counts, false, "\n", [&](std::string_view chunk) {
        first_line = std::string(chunk.substr(0, 31));
        return false;
    }, slice);
    EXPECT_EQ(lines, 0u);
    // Line 10^15 - 10^6 + 1, the first of the last million.
    EXPECT_EQ(first_line, "   1000000    999001         1\n");
}

}  // namespace
