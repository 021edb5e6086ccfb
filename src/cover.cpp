#include "cover.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cover_algebra.h"
#include "cover_greedy.h"
#include "cover_shrink.h"
#include "cover_tuples.h"

// Which construction: an algebraic one where it applies (cover_algebra),
// taken as it is when it has the least number of lines any set can have;
// otherwise the greedy one line at a time (cover_greedy) as well, and the
// smaller of the two; then, where the counts of every combination fit,
// lines taken out and the set repaired (cover_shrink). Every choice that
// is drawn comes from one fixed seed, and every bound is one of work, not
// of time, so the same counts give the same lines everywhere.

namespace {

constexpr std::uint64_t construction_seed = 0x7476712d636f7665u;

wide_count saturating_sum(wide_count a, wide_count b)
{
    return a > wide_count_max - b ? wide_count_max : a + b;
}

wide_count least_lines(std::vector<std::uint32_t> counts, int strength)
{
    std::sort(counts.rbegin(), counts.rend());
    wide_count lines = 1;
    for (int i = 0; i < strength; ++i)
        lines = multiply(lines, counts[static_cast<std::size_t>(i)]).value_or(wide_count_max);
    return lines;
}

}  // namespace

cover_plan plan_cover(const std::vector<std::int32_t>& counts, int strength)
{
    cover_plan plan;
    plan.strength = strength;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] < 1) {
            plan.what = cover_plan::kind::no_lines;
            return plan;
        }
        if (counts[i] > 1) {
            plan.counts.push_back(static_cast<std::uint32_t>(counts[i]));
            plan.varying.push_back(i);
        }
    }
    if (plan.counts.size() <= static_cast<std::size_t>(strength)) {
        plan.what = cover_plan::kind::whole_walk;
        return plan;
    }
    plan.combinations = combination_count(plan.counts, strength);
    const wide_count subsets = subset_count(plan.counts.size(), strength);
    const wide_count lines = least_lines(plan.counts, strength);
    const wide_count line_bytes =
        multiply(lines, plan.counts.size() * sizeof(std::uint32_t)).value_or(wide_count_max);
    // One bit a combination; for each t-subset, where its combinations
    // start and how many are left; the lines.
    plan.memory = saturating_sum(saturating_sum(plan.combinations / 8, multiply(subsets, 16).value_or(wide_count_max)),
                                 line_bytes);
    // (t+1) * 2^t combinations at the least: past 2^34 bits long before t
    // reaches max_strength, which the test below keeps true regardless.
    if (plan.memory > cover_memory_limit || strength > max_strength)
        plan.what = cover_plan::kind::too_large;
    return plan;
}

std::optional<covering_set> build_cover(const cover_plan& plan, bool (*asked_to_stop)())
{
    const tuple_space space = make_tuple_space(plan.counts, plan.strength);
    const std::size_t width = plan.counts.size();
    const auto least = static_cast<std::uint64_t>(least_lines(plan.counts, plan.strength));
    covering_set set;
    // An algebraic set larger than a greedy one would likely be is not
    // worth making: about the least number of lines times the log of the
    // number of combinations a line covers (11/16 of its bits).
    const std::uint64_t likely = least + least * static_cast<std::uint64_t>(std::bit_width(space.subsets())) * 11 / 16;
    const std::uint64_t most = std::min<std::uint64_t>(cover_memory_limit / (width * sizeof(std::uint32_t)), likely);
    std::optional<algebraic_set> algebraic = algebraic_cover(plan.counts, plan.strength, most);
    if (algebraic && (algebraic->fewest || algebraic->rows.size() / width == least)) {
        set.rows = std::move(algebraic->rows);
        set.lines = set.rows.size() / width;
        set.how = "Built as " + algebraic->name + ": " + grouped(set.lines) + " lines, the fewest possible";
        return set;
    }
    std::optional<std::vector<std::uint32_t>> greedy = greedy_cover(space, construction_seed, asked_to_stop);
    if (!greedy)
        return std::nullopt;
    if (algebraic && algebraic->rows.size() <= greedy->size()) {
        set.rows = std::move(algebraic->rows);
        set.how = "Built as " + algebraic->name;
    } else {
        set.rows = std::move(*greedy);
        set.how = "Built one line at a time";
    }
    const std::uint64_t built = set.rows.size() / width;
    set.how += ": " + grouped(built) + " lines";
    if (built == least)
        set.how += ", the fewest possible";
    else if (worth_shrinking(space, built)) {
        shrunk_cover shrunk = shrink_cover(space, std::move(set.rows), least, construction_seed, asked_to_stop);
        if (shrunk.stopped)
            return std::nullopt;
        set.rows = std::move(shrunk.rows);
        set.how += "; then " + grouped(set.rows.size() / width) + " after " + grouped(shrunk.moves) +
                   " moves of repair, of at most " + grouped(shrunk.move_bound);
    }
    set.lines = set.rows.size() / width;
    return set;
}

namespace {

// value + 1, right-aligned in field_width columns at `field`.
void put_field(char* field, std::uint32_t value)
{
    std::uint64_t n = std::uint64_t{value} + 1;
    char* at = field + field_width;
    do {
        *--at = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    std::memset(field, ' ', static_cast<std::size_t>(at - field));
}

}  // namespace

std::uint64_t write_cover(const covering_set& set, const cover_plan& plan, std::size_t positions, bool reverse,
                          std::string_view line_end, const shuffle_key* key, std::uint64_t first, std::uint64_t stop,
                          const chunk_sink& sink)
{
    const std::size_t width = plan.counts.size();
    const std::size_t line_length = positions * field_width + line_end.size();
    // A line of every position at 1, then the varying ones filled in.
    std::string blank(line_length, ' ');
    for (std::size_t i = 0; i < positions; ++i)
        blank[(i + 1) * field_width - 1] = '1';
    std::copy(line_end.begin(), line_end.end(), blank.begin() + static_cast<std::ptrdiff_t>(positions * field_width));
    const std::size_t per_chunk = std::max<std::size_t>(1, (std::size_t{1} << 20) / line_length);
    std::string chunk;
    chunk.reserve(per_chunk * line_length);
    std::uint64_t handed = 0;
    for (std::uint64_t line = first; line < stop;) {
        chunk.clear();
        const std::uint64_t end = std::min<std::uint64_t>(stop, line + per_chunk);
        for (; line < end; ++line) {
            const std::uint64_t r =
                key != nullptr ? static_cast<std::uint64_t>(permuted_index(*key, set.lines, line)) : line;
            const std::size_t at = chunk.size();
            chunk += blank;
            for (std::size_t j = 0; j < width; ++j) {
                const std::size_t position = reverse ? positions - 1 - plan.varying[j] : plan.varying[j];
                put_field(chunk.data() + at + position * field_width, set.rows[r * width + j]);
            }
        }
        if (!sink(chunk))
            return handed;
        handed = line - first;
    }
    return handed;
}
