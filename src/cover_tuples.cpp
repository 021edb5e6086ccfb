/*
 * Numbers the t-way combinations of a covering set and counts them. make_tuple_space builds a
 * binomial table and gives each t-subset, walked in colex order by first_subset and next_subset, a
 * block of offsets sized by the product of its counts. decode_tuple inverts that numbering.
 * combination_count and subset_count saturate rather than overflow, so callers can test whether a
 * space fits before building it.
 */
#include "cover_tuples.h"

#include <algorithm>

namespace {

wide_count saturating_add(wide_count a, wide_count b)
{
    // Comparing against max - b never overflows, unlike forming a + b first.
    return a > wide_count_max - b ? wide_count_max : a + b;
}

wide_count saturating_multiply(wide_count a, wide_count b)
{
    return multiply(a, b).value_or(wide_count_max);
}

}  // namespace

wide_count combination_count(const std::vector<std::uint32_t>& counts, int strength)
{
    // The elementary symmetric polynomial of degree t, one position at a
    // time: sums[i] is the count over the i-subsets of the positions so far.
    std::vector<wide_count> sums(static_cast<std::size_t>(strength) + 1, 0);
    sums[0] = 1;
    // Example: counts {2, 3, 4} with t = 2 give sums [1,2,0], then [1,5,6], then [1,9,26], and 26
    // = 6 + 8 + 12.
    for (std::uint32_t count : counts)
        for (std::size_t i = sums.size() - 1; i >= 1; --i)
            sums[i] = saturating_add(sums[i], saturating_multiply(sums[i - 1], count));
    return sums.back();
}

wide_count subset_count(std::size_t positions, int strength)
{
    std::vector<std::uint32_t> ones(positions, 1);
    return combination_count(ones, strength);
}

tuple_space make_tuple_space(const std::vector<std::uint32_t>& counts, int strength)
{
    tuple_space space;
    space.strength = strength;
    space.counts = counts;
    const auto k = static_cast<std::uint32_t>(counts.size());
    const auto width = static_cast<std::size_t>(strength) + 1;
    space.binomials.assign((static_cast<std::size_t>(k) + 1) * width, 0);
    // Pascal's rule row by row; row 0 holds only C(0, 0) = 1.
    for (std::uint32_t n = 0; n <= k; ++n) {
        space.binomials[n * width] = 1;
        for (std::size_t i = 1; i < width && n > 0; ++i)
            space.binomials[n * width + i] = space.binomials[(n - 1) * width + i - 1] + space.binomials[(n - 1) * width + i];
    }
    space.offsets.reserve(static_cast<std::size_t>(space.choose(k, strength)) + 1);
    std::uint32_t columns[max_strength];
    first_subset(columns, strength);
    std::uint64_t offset = 0;
    // For {2, 3, 4} with t = 2, the subsets {0,1}, {0,2}, {1,2} get offsets 0, 6, 14, and the
    // total 26 is pushed last.
    do {
        space.offsets.push_back(offset);
        std::uint64_t size = 1;
        for (int i = 0; i < strength; ++i)
            size *= counts[columns[i]];
        offset += size;
    } while (next_subset(columns, strength, k));
    space.offsets.push_back(offset);
    return space;
}

void decode_tuple(const tuple_space& space, std::uint64_t index, std::uint32_t* columns, std::uint32_t* values)
{
    // The last offset not above index is its block: index 10 lands at offset 6, so rank 1 and rest
    // 4.
    const auto at = std::upper_bound(space.offsets.begin(), space.offsets.end(), index) - 1;
    std::uint64_t rank = static_cast<std::uint64_t>(at - space.offsets.begin());
    std::uint64_t rest = index - *at;
    // Colex unranking: the largest column first.
    std::uint32_t n = static_cast<std::uint32_t>(space.counts.size());
    for (int i = space.strength - 1; i >= 0; --i) {
        // Takes the largest n with C(n, i+1) <= rank; rank 1 gives columns {0, 2}.
        while (space.choose(n, i + 1) > rank)
            --n;
        columns[i] = n;
        rank -= space.choose(n, i + 1);
    }
    // Mixed radix with the last column fastest, as tuple_index builds it: rest 4 gives values {1,
    // 0}.
    for (int i = space.strength - 1; i >= 0; --i) {
        const std::uint32_t count = space.counts[columns[i]];
        values[i] = static_cast<std::uint32_t>(rest % count);
        rest /= count;
    }
}

void first_subset(std::uint32_t* items, int size)
{
    for (int i = 0; i < size; ++i)
        items[i] = static_cast<std::uint32_t>(i);
}

bool next_subset(std::uint32_t* items, int size, std::uint32_t n)
{
    // Raises the lowest item that stays below its neighbour and resets the ones beneath; for n =
    // 4, {1,2} becomes {0,3}.
    for (int i = 0; i < size; ++i) {
        const std::uint32_t limit = i + 1 < size ? items[i + 1] : n;
        if (items[i] + 1 < limit) {
            ++items[i];
            for (int j = 0; j < i; ++j)
                items[j] = static_cast<std::uint32_t>(j);
            return true;
        }
    }
    return false;
}
