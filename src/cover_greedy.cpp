#include "cover_greedy.h"

#include <algorithm>
#include <bit>

// The greedy construction
//
// One line at a time, in the manner of AETG (Cohen, Dalal, Fredman and
// Patton, 1997) and its density-based successors (Colbourn, Cohen and
// Turban, 2004): a line starts from one combination still to cover, taken
// from the t-subset of positions with the most left, and the other
// positions get their values one at a time, each the value that covers
// the most combinations still to cover with the positions already set.
// Ties go to a value drawn from the seeded generator, and so does the
// order of the positions on every try but the first (which takes them by
// falling count). The line of the try that covers the most is kept; each
// line covers at least the combination it started from, so the set grows
// to a covering set.
//
// How many tries a line gets is fixed by a budget of work, counted in
// combinations looked at, so that the same command line gives the same
// lines on every machine: the estimate of a try's work (the sum over the
// positions set after the first combination of count times the number of
// (t-1)-subsets of those set before it) and of the number of lines divides
// the budget.

namespace {

constexpr std::uint64_t greedy_budget = 300'000'000;   // combinations looked at, all tries of all lines
constexpr int most_tries = 48;

// Whole numbers alone, so that no rounding of a platform's library can
// change the count: a try costs about the mean count times the number of
// t-subsets, and a set takes about the least number of lines (the product
// of the t largest counts) times 1 + ln(subsets) / 4, where ln x is taken
// as 11/16 of the bits of x.
int tries_per_line(const tuple_space& space)
{
    std::uint64_t sum = 0;
    for (std::uint32_t count : space.counts)
        sum += count;
    const std::uint64_t k = space.counts.size();
    std::vector<std::uint32_t> counts = space.counts;
    std::sort(counts.rbegin(), counts.rend());
    std::uint64_t least = 1;
    for (int i = 0; i < space.strength && least < greedy_budget; ++i)
        least *= counts[static_cast<std::size_t>(i)];
    const std::uint64_t per_try = sum * space.subsets() / k + k;
    const std::uint64_t lines =
        least + least * static_cast<std::uint64_t>(std::bit_width(space.subsets())) * 11 / 64;
    const std::uint64_t work = per_try * lines;   // far below 2^64: the combinations fit in memory
    return static_cast<int>(std::clamp<std::uint64_t>(greedy_budget / work, 1, most_tries));
}

// Adds to scores[x] the combinations still to cover that position j at x
// makes with the positions set so far (`assigned`, sorted): one for each
// (t-1)-subset of them. Pairs and triples are written out, being most of
// the work; other strengths walk the subsets.
void score_column(const tuple_space& space, const tuple_bits& covered, const std::vector<std::uint32_t>& assigned,
                  const std::uint32_t* row, std::uint32_t j, std::uint64_t* scores)
{
    const std::uint32_t count = space.counts[j];
    const std::size_t m = assigned.size();
    const auto add = [&](std::uint64_t base, std::uint64_t stride) {
        for (std::uint32_t x = 0; x < count; ++x)
            scores[x] += !covered.test(base + x * stride);
    };
    std::uint64_t stride = 1;
    if (space.strength == 2) {
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint64_t base = pair_base(space, assigned[i], j, row, stride);
            add(base, stride);
        }
        return;
    }
    if (space.strength == 3) {
        for (std::size_t i = 1; i < m; ++i)
            for (std::size_t h = 0; h < i; ++h) {
                const std::uint64_t base = triple_base(space, assigned[h], assigned[i], j, row, stride);
                add(base, stride);
            }
        return;
    }
    std::uint32_t picks[max_strength];
    std::uint32_t part[max_strength];
    std::uint32_t columns[max_strength];
    const int size = space.strength - 1;
    first_subset(picks, size);
    do {
        for (int i = 0; i < size; ++i)
            part[i] = assigned[picks[i]];
        merge_column(part, size, j, columns);
        const std::uint64_t base = tuple_base(space, columns, row, j, stride);
        add(base, stride);
    } while (next_subset(picks, size, static_cast<std::uint32_t>(m)));
}

}  // namespace

std::optional<std::vector<std::uint32_t>> greedy_cover(const tuple_space& space, std::uint64_t seed,
                                                       bool (*asked_to_stop)())
{
    const int t = space.strength;
    const auto k = static_cast<std::uint32_t>(space.counts.size());
    tuple_bits covered(space.total());
    std::vector<std::uint64_t> left(space.subsets());
    for (std::uint64_t s = 0; s < left.size(); ++s)
        left[s] = space.offsets[s + 1] - space.offsets[s];
    std::uint64_t uncovered = space.total();
    cover_random random{seed};
    const int tries = tries_per_line(space);

    const std::uint32_t widest = *std::max_element(space.counts.begin(), space.counts.end());
    std::vector<std::uint64_t> scores(widest);
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> row(k);
    std::vector<std::uint32_t> best(k);
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> assigned;
    std::vector<char> in_line(k);
    std::uint32_t first[max_strength];
    std::uint32_t first_values[max_strength];
    std::uint32_t columns[max_strength];

    while (uncovered > 0) {
        if (asked_to_stop != nullptr && asked_to_stop())
            return std::nullopt;
        const auto most = static_cast<std::uint64_t>(std::max_element(left.begin(), left.end()) - left.begin());
        std::uint64_t start = space.offsets[most];
        while (covered.test(start))
            ++start;
        decode_tuple(space, start, first, first_values);

        std::uint64_t best_gain = 0;
        for (int attempt = 0; attempt < tries; ++attempt) {
            std::fill(in_line.begin(), in_line.end(), 0);
            assigned.assign(first, first + t);
            for (int i = 0; i < t; ++i) {
                row[first[i]] = first_values[i];
                in_line[first[i]] = 1;
            }
            order.clear();
            for (std::uint32_t c = 0; c < k; ++c)
                if (!in_line[c])
                    order.push_back(c);
            if (attempt == 0) {
                std::stable_sort(order.begin(), order.end(),
                                 [&](std::uint32_t a, std::uint32_t b) { return space.counts[a] > space.counts[b]; });
            } else {
                for (std::size_t i = order.size(); i > 1; --i)
                    std::swap(order[i - 1], order[random.below(i)]);
            }
            std::uint64_t gain = 1;
            for (std::uint32_t j : order) {
                // Once a position too: a line of a large set takes seconds.
                if (asked_to_stop != nullptr && asked_to_stop())
                    return std::nullopt;
                const std::uint32_t count = space.counts[j];
                std::fill(scores.begin(), scores.begin() + count, 0);
                score_column(space, covered, assigned, row.data(), j, scores.data());
                std::uint64_t top = 0;
                std::uint32_t chosen = 0;
                std::uint64_t ties = 0;
                for (std::uint32_t x = 0; x < count; ++x) {
                    if (scores[x] > top || ties == 0) {
                        top = scores[x];
                        chosen = x;
                        ties = 1;
                    } else if (scores[x] == top && random.below(++ties) == 0) {
                        chosen = x;
                    }
                }
                row[j] = chosen;
                gain += top;
                assigned.insert(std::lower_bound(assigned.begin(), assigned.end(), j), j);
            }
            if (gain > best_gain) {
                best_gain = gain;
                best = row;
            }
        }

        first_subset(columns, t);
        std::uint64_t rank = 0;
        do {
            const std::uint64_t index = tuple_index(space, columns, best.data());
            if (!covered.test(index)) {
                covered.set(index);
                --left[rank];
                --uncovered;
            }
            ++rank;
        } while (next_subset(columns, t, k));
        rows.insert(rows.end(), best.begin(), best.end());
    }
    return rows;
}
