#include "cover_shrink.h"

#include <algorithm>
#include <limits>

// Shrinking a covering set
//
// Row removal and repair, the post-optimization of covering arrays that
// Nurmela's tabu search (2004) and the simulated annealing of Cohen,
// Colbourn and Ling (2003) apply at a fixed number of lines: take out the
// line whose loss leaves the fewest combinations uncovered, then move
// until every combination is covered again; keep the smaller set and go
// on, or, when the moves run out first, keep the last whole one.
//
// A move covers one combination still uncovered, drawn from the seeded
// generator: among the lines that agree with it in all but one position,
// the change of that one cell that leaves the fewest combinations
// uncovered (ties drawn). A cell changed recently is tabu for a few moves,
// unless its change covers everything. Where no line agrees in all but
// one position, a drawn line takes the whole combination. Every
// combination keeps the number of lines that cover it, and the uncovered
// ones are a list with each one's place in it, so that a move's cost is
// the (t-1)-subsets of the other positions, twice, for each line it
// weighs.
//
// Each line taken out is the weakest of 64 drawn (of all of them, when
// there are fewer): weighing every line of a large set costs more than it
// gains.
//
// The bound of moves comes from a budget of work, counted in combinations
// looked at, and is the same on every machine for the same command line:
// the output never depends on the time taken.

namespace {

// Combinations looked at, pairs and higher strengths: a triple costs more
// to look at (its counts spread over more memory).
constexpr std::uint64_t shrink_budget[2] = {200'000'000, 100'000'000};
constexpr std::uint64_t tabu_tenure = 2;
constexpr std::size_t weighed_lines = 64;
constexpr std::uint32_t not_listed = std::numeric_limits<std::uint32_t>::max();

struct search {
    const tuple_space& space;
    int t;
    std::uint32_t k;
    std::vector<std::uint32_t> rows;
    std::size_t lines;
    std::vector<std::uint16_t> hits;
    std::vector<std::uint64_t> open;
    std::vector<std::uint32_t> place;
    std::vector<std::uint64_t> tabu;   // per cell: the move until which it stays
    cover_random random;

    std::uint32_t* row(std::size_t r) { return rows.data() + r * k; }

    void cover(std::uint64_t index)
    {
        if (hits[index]++ != 0)
            return;
        const std::uint32_t at = place[index];
        place[open.back()] = at;
        open[at] = open.back();
        open.pop_back();
        place[index] = not_listed;
    }

    void uncover(std::uint64_t index)
    {
        if (--hits[index] != 0)
            return;
        place[index] = static_cast<std::uint32_t>(open.size());
        open.push_back(index);
    }

    template <typename Visit>
    void each_tuple(std::size_t r, Visit visit)
    {
        // Colex order: the subsets' ranks run 0, 1, 2, ...
        const std::uint32_t* line = row(r);
        std::uint32_t columns[max_strength];
        first_subset(columns, t);
        std::uint64_t rank = 0;
        do {
            std::uint64_t index = 0;
            for (int i = 0; i < t; ++i)
                index = index * space.counts[columns[i]] + line[columns[i]];
            visit(space.offsets[rank++] + index);
        } while (next_subset(columns, t, k));
    }

    // Each combination that holds cell (r, c): its index with the cell's
    // value at 0, and the stride of that value.
    template <typename Visit>
    void each_tuple_of_cell(std::size_t r, std::uint32_t c, Visit visit)
    {
        const std::uint32_t* line = row(r);
        std::uint64_t stride = 1;
        if (t == 2) {   // pairs and triples written out, being most of the work
            for (std::uint32_t a = 0; a < k; ++a)
                if (a != c) {
                    const std::uint64_t base = pair_base(space, a, c, line, stride);
                    visit(base, stride);
                }
            return;
        }
        if (t == 3) {
            for (std::uint32_t b = 1; b < k; ++b)
                for (std::uint32_t a = 0; a < b; ++a)
                    if (a != c && b != c) {
                        const std::uint64_t base = triple_base(space, a, b, c, line, stride);
                        visit(base, stride);
                    }
            return;
        }
        std::uint32_t picks[max_strength];
        std::uint32_t others[max_strength];
        std::uint32_t columns[max_strength];
        const int size = t - 1;
        first_subset(picks, size);
        do {
            for (int i = 0; i < size; ++i)
                others[i] = picks[i] + (picks[i] >= c ? 1 : 0);
            merge_column(others, size, c, columns);
            const std::uint64_t base = tuple_base(space, columns, line, c, stride);
            visit(base, stride);
        } while (next_subset(picks, size, k - 1));
    }

    // How many more combinations stay uncovered once cell (r, c) is x.
    std::int64_t change_cost(std::size_t r, std::uint32_t c, std::uint32_t x)
    {
        const std::uint32_t old = row(r)[c];
        std::int64_t cost = 0;
        each_tuple_of_cell(r, c, [&](std::uint64_t base, std::uint64_t stride) {
            cost += hits[base + old * stride] == 1;
            cost -= hits[base + x * stride] == 0;
        });
        return cost;
    }

    void change(std::size_t r, std::uint32_t c, std::uint32_t x)
    {
        const std::uint32_t old = row(r)[c];
        if (old == x)
            return;
        each_tuple_of_cell(r, c, [&](std::uint64_t base, std::uint64_t stride) {
            cover(base + x * stride);
            uncover(base + old * stride);
        });
        row(r)[c] = x;
    }

    // Takes out the line whose loss uncovers the fewest combinations, of
    // every line, or of lines drawn where there are more than
    // `weighed_lines`.
    void take_out_a_line()
    {
        std::size_t weakest = 0;
        std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
        const std::size_t weighed = std::min(lines, weighed_lines);
        for (std::size_t i = 0; i < weighed; ++i) {
            const std::size_t r = weighed < lines ? random.below(lines) : i;
            std::uint64_t alone = 0;
            each_tuple(r, [&](std::uint64_t index) { alone += hits[index] == 1; });
            if (alone < fewest) {
                fewest = alone;
                weakest = r;
            }
        }
        each_tuple(weakest, [&](std::uint64_t index) { uncover(index); });
        std::copy(row(lines - 1), row(lines - 1) + k, row(weakest));
        --lines;
        rows.resize(lines * k);
        std::fill(tabu.begin(), tabu.end(), 0);
    }

    void move(std::uint64_t step)
    {
        std::uint32_t columns[max_strength];
        std::uint32_t values[max_strength];
        decode_tuple(space, open[random.below(open.size())], columns, values);
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        std::size_t best_row = 0;
        int best_cell = -1;
        std::uint64_t ties = 0;
        const auto uncovered = static_cast<std::int64_t>(open.size());
        for (std::size_t r = 0; r < lines; ++r) {
            int differs = -1;
            int differences = 0;
            for (int i = 0; i < t && differences < 2; ++i)
                if (row(r)[columns[i]] != values[i]) {
                    differs = i;
                    ++differences;
                }
            if (differences != 1)
                continue;
            const std::uint32_t c = columns[differs];
            const std::int64_t cost = change_cost(r, c, values[differs]);
            if (tabu[r * k + c] > step && uncovered + cost > 0)
                continue;
            if (cost < best) {
                best = cost;
                best_row = r;
                best_cell = differs;
                ties = 1;
            } else if (cost == best && random.below(++ties) == 0) {
                best_row = r;
                best_cell = differs;
            }
        }
        if (best_cell < 0) {
            const std::size_t r = random.below(lines);
            for (int i = 0; i < t; ++i) {
                change(r, columns[i], values[i]);
                tabu[r * k + columns[i]] = step + tabu_tenure;
            }
            return;
        }
        const std::uint32_t c = columns[best_cell];
        change(best_row, c, values[best_cell]);
        tabu[best_row * k + c] = step + tabu_tenure;
    }
};

}  // namespace

bool worth_shrinking(const tuple_space& space, std::size_t lines)
{
    return space.total() <= (std::uint64_t{1} << 24) && lines < std::numeric_limits<std::uint16_t>::max();
}

shrunk_cover shrink_cover(const tuple_space& space, std::vector<std::uint32_t> rows, std::uint64_t least_lines,
                          std::uint64_t seed, bool (*asked_to_stop)())
{
    const auto k = static_cast<std::uint32_t>(space.counts.size());
    const std::size_t lines = rows.size() / k;
    const int t = space.strength;
    shrunk_cover result;
    // The bound: the budget over a move's work as the first set has it,
    // in whole numbers alone (so that no rounding of a platform's library
    // can change it). A move weighs the lines that agree with its
    // combination in all but one position, about t * lines / mean^(t-1) of
    // them, at twice the (t-1)-subsets of the other positions each, and
    // looks at every line once. A line taken out counts as the moves its
    // weighing (every combination of the lines weighed) costs.
    std::uint64_t sum = 0;
    for (std::uint32_t count : space.counts)
        sum += count;
    const std::uint64_t mean_in_hundredths = sum * 100 / k;
    std::uint64_t weighed = lines * static_cast<std::uint64_t>(t);
    for (int i = 1; i < t && weighed > 0; ++i)
        weighed = weighed * 100 / mean_in_hundredths;
    const std::uint64_t per_cell = 2 * space.subsets() * static_cast<std::uint64_t>(t) / k;
    const std::uint64_t per_move = 200 + lines * static_cast<std::uint64_t>(t) + (weighed + 1) * per_cell;
    const std::uint64_t per_take_out = std::min(lines, weighed_lines) * space.subsets() / per_move + 1;
    result.move_bound = std::clamp<std::uint64_t>(shrink_budget[t == 2 ? 0 : 1] / per_move, 100, 50'000'000);
    result.rows = rows;
    if (lines <= least_lines)
        return result;

    search s{space, t, k, std::move(rows), lines, std::vector<std::uint16_t>(space.total(), 0), {},
             std::vector<std::uint32_t>(space.total(), not_listed), std::vector<std::uint64_t>(lines * k, 0),
             cover_random{seed}};
    for (std::size_t r = 0; r < lines; ++r)
        s.each_tuple(r, [&](std::uint64_t index) { ++s.hits[index]; });

    std::uint64_t step = 0;
    while (step + per_take_out < result.move_bound && s.lines > least_lines) {
        s.take_out_a_line();
        step += per_take_out;
        while (!s.open.empty() && step < result.move_bound) {
            if (step % 1024 == 0 && asked_to_stop != nullptr && asked_to_stop()) {
                result.stopped = true;
                return result;
            }
            s.move(++step);
        }
        if (s.open.empty())
            result.rows = s.rows;
    }
    result.moves = step;
    return result;
}
