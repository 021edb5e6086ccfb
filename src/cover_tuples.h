// The t-way combinations of a covering set, numbered: every t-subset of
// the positions (in colex order) gets a block of indices, one for each way
// of giving its positions values, so that "which combinations are still
// to cover" is one bitset, and a row covers one index in each block.
//
// Positions are numbered 0 .. k-1 and values 0 .. count-1 here; only
// positions of two values or more take part (a position of one value adds
// nothing to a combination).
#pragma once

#include <cstdint>
#include <vector>

#include "numbers.h"

// At most this many positions in a combination: every position here has
// two values or more, so t positions give at least 2^t combinations, and
// more than 2^32 are never tracked (cover.h).
inline constexpr int max_strength = 32;

struct tuple_space {
    int strength = 0;
    std::vector<std::uint32_t> counts;      // per position, each >= 2
    std::vector<std::uint64_t> offsets;     // per t-subset's colex rank: its first index; then the total
    std::vector<std::uint64_t> binomials;   // C(n, i) at n * (strength + 1) + i, n <= k, i <= strength

    std::uint64_t choose(std::uint32_t n, int i) const
    {
        return binomials[static_cast<std::size_t>(n) * static_cast<std::size_t>(strength + 1) +
                         static_cast<std::size_t>(i)];
    }
    std::uint64_t subsets() const { return offsets.size() - 1; }
    std::uint64_t total() const { return offsets.back(); }
};

// How many t-way combinations the counts (each >= 2) have: the sum over
// every t-subset of the product of its counts. Saturates at wide_count_max.
wide_count combination_count(const std::vector<std::uint32_t>& counts, int strength);

// How many t-subsets k positions have, saturating.
wide_count subset_count(std::size_t positions, int strength);

// The numbering, for counts whose combinations were counted and fit.
tuple_space make_tuple_space(const std::vector<std::uint32_t>& counts, int strength);

// The colex rank of the sorted subset `columns` (strength entries).
inline std::uint64_t subset_rank(const tuple_space& space, const std::uint32_t* columns)
{
    std::uint64_t rank = 0;
    for (int i = 0; i < space.strength; ++i)
        rank += space.choose(columns[i], i + 1);
    return rank;
}

// The index of the combination the row's values give the sorted subset
// `columns`.
inline std::uint64_t tuple_index(const tuple_space& space, const std::uint32_t* columns, const std::uint32_t* row)
{
    std::uint64_t index = 0;
    for (int i = 0; i < space.strength; ++i)
        index = index * space.counts[columns[i]] + row[columns[i]];
    return space.offsets[subset_rank(space, columns)] + index;
}

// The same, with the value at `column` (one of `columns`) left at 0, and in
// `stride` what each unit of that value adds.
inline std::uint64_t tuple_base(const tuple_space& space, const std::uint32_t* columns, const std::uint32_t* row,
                                std::uint32_t column, std::uint64_t& stride)
{
    std::uint64_t index = 0;
    std::uint64_t weight = 1;
    for (int i = space.strength - 1; i >= 0; --i) {
        const std::uint32_t c = columns[i];
        if (c == column)
            stride = weight;
        else
            index += row[c] * weight;
        weight *= space.counts[c];
    }
    return space.offsets[subset_rank(space, columns)] + index;
}

// tuple_base written out for pairs and triples, which are most of the
// work: the pair {a, c}, or the triple {a, b, c} with a < b, c apart from
// both, c's value left at 0.
inline std::uint64_t pair_base(const tuple_space& space, std::uint32_t a, std::uint32_t c, const std::uint32_t* row,
                               std::uint64_t& stride)
{
    if (a < c) {
        stride = 1;
        return space.offsets[a + space.choose(c, 2)] + std::uint64_t{row[a]} * space.counts[c];
    }
    stride = space.counts[a];
    return space.offsets[c + space.choose(a, 2)] + row[a];
}

inline std::uint64_t triple_base(const tuple_space& space, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                 const std::uint32_t* row, std::uint64_t& stride)
{
    const std::uint64_t ca = space.counts[a];
    const std::uint64_t cb = space.counts[b];
    const std::uint64_t cc = space.counts[c];
    if (c < a) {
        stride = ca * cb;
        return space.offsets[c + space.choose(a, 2) + space.choose(b, 3)] + row[a] * cb + row[b];
    }
    if (c < b) {
        stride = cb;
        return space.offsets[a + space.choose(c, 2) + space.choose(b, 3)] + row[a] * cc * cb + row[b];
    }
    stride = 1;
    return space.offsets[a + space.choose(b, 2) + space.choose(c, 3)] + (row[a] * cb + row[b]) * cc;
}

// The subset and values of combination `index`: the inverse of tuple_index.
void decode_tuple(const tuple_space& space, std::uint64_t index, std::uint32_t* columns, std::uint32_t* values);

// The first sorted subset of `size` out of `n` (0, 1, ..., size-1), and the
// next in colex order; false after the last.
void first_subset(std::uint32_t* items, int size);
bool next_subset(std::uint32_t* items, int size, std::uint32_t n);

// `items` (sorted, `size` of them) with `column` put in its place:
// `merged` gets size + 1 sorted entries.
inline void merge_column(const std::uint32_t* items, int size, std::uint32_t column, std::uint32_t* merged)
{
    int i = 0;
    for (; i < size && items[i] < column; ++i)
        merged[i] = items[i];
    merged[i] = column;
    for (; i < size; ++i)
        merged[i + 1] = items[i];
}

// A small generator of the construction's choices, fixed by its seed on
// every platform (splitmix64).
struct cover_random {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // Uniform enough below n (n far below 2^64).
    std::uint64_t below(std::uint64_t n) { return (next() >> 11) % n; }
};

// A bitset of the combinations.
struct tuple_bits {
    std::vector<std::uint64_t> words;
    explicit tuple_bits(std::uint64_t size) : words((size + 63) / 64, 0) {}
    bool test(std::uint64_t i) const { return (words[i >> 6] >> (i & 63)) & 1u; }
    void set(std::uint64_t i) { words[i >> 6] |= std::uint64_t{1} << (i & 63); }
};
