// Covering sets, built and written, checked by cover_check.h: every line a
// configuration, every combination of values of every T positions in at
// least one line. The sizes the constructions promise, and the sizes the
// known models reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cover.h"
#include "cover_check.h"
#include "cover_greedy.h"
#include "cover_shrink.h"
#include "cover_tuples.h"
#include "shuffle.h"

namespace {

std::vector<std::int32_t> model(std::initializer_list<std::pair<int, int>> groups)
{
    std::vector<std::int32_t> counts;
    for (auto [count, times] : groups)
        counts.insert(counts.end(), static_cast<std::size_t>(times), count);
    return counts;
}

// The set's lines as tvq writes them, lines first .. stop-1 (all, by default).
std::string written(const covering_set& set, const cover_plan& plan, std::size_t positions, bool reverse = false,
                    const shuffle_key* key = nullptr, std::uint64_t first = 0, std::uint64_t stop = ~std::uint64_t{0})
{
    std::string text;
    write_cover(set, plan, positions, reverse, "\n", key, first, std::min(stop, set.lines),
                [&](std::string_view chunk) {
                    text.append(chunk);
                    return true;
                });
    return text;
}

struct shape {
    const char* name;
    std::vector<std::int32_t> counts;
    int strength;
    std::uint64_t most_lines;   // what the construction promises, or the target
};

void expect_covering(const std::vector<shape>& shapes)
{
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const cover_plan plan = plan_cover(s.counts, s.strength);
        ASSERT_EQ(plan.what, cover_plan::kind::built);
        const std::optional<covering_set> set = build_cover(plan, nullptr);
        ASSERT_TRUE(set);
        const std::string text = written(*set, plan, s.counts.size());
        const cover_check check = check_cover(text, s.counts, s.strength);
        EXPECT_TRUE(check.well_formed);
        EXPECT_EQ(check.lines, set->lines);
        EXPECT_EQ(check.missing, 0u) << check.first_missing;
        EXPECT_LE(set->lines, s.most_lines);
        // Reversed, the same lines with their fields the other way round.
        const cover_check reversed = check_cover(written(*set, plan, s.counts.size(), true), s.counts, s.strength,
                                                 "\n", true);
        EXPECT_TRUE(reversed.well_formed);
        EXPECT_EQ(reversed.missing, 0u);
    }
}

// The constructions at the sizes they promise, and shapes of every kind:
// mixed counts, counts of one among the others, strength 1 to 4, one
// position fewer than the strength needs to be the whole walk.
TEST(Cover, EveryCombinationOfEveryShape)
{
    expect_covering({
        {"BinaryPairsAtTheirOptimum", model({{2, 100}}), 2, 10},
        {"BinaryPairsFew", model({{2, 3}}), 2, 4},
        {"BinaryPairsFour", model({{2, 4}}), 2, 5},
        {"OrthogonalArrayPrime", model({{3, 4}}), 2, 9},
        {"OrthogonalArrayPrimeSix", model({{5, 6}}), 2, 25},
        {"OrthogonalArrayOverGF4", model({{4, 5}}), 2, 16},
        {"OrthogonalArrayOverGF8", model({{8, 9}}), 2, 64},
        {"OrthogonalArrayOverGF9StrengthThree", model({{9, 5}}), 3, 729},
        {"OrthogonalArrayStrengthThree", model({{3, 4}}), 3, 27},
        {"OrthogonalArrayStrengthFour", model({{5, 6}}), 4, 625},
        {"Mixed", {4, 1, 3, 2, 5, 1, 2, 3}, 2, 25},
        {"MixedStrengthThree", {4, 1, 3, 2, 5, 1, 2, 3}, 3, 80},
        {"MixedStrengthFour", {3, 2, 2, 3, 2, 2, 3}, 4, 81},
        {"StrengthOne", {3, 1, 5, 2}, 1, 5},
        {"StrengthOneWide", {1000, 2, 999}, 1, 1000},
        {"CountsOfOneAmongMany", {2, 1, 2, 1, 2, 1, 2}, 3, 8},
        {"OneLessThanAll", {2, 3, 4, 2}, 3, 48},
        {"LargeCounts", {100, 90, 3}, 2, 9000},
    });
}

// The models every pairwise tool publishes figures for, at no more lines
// than the pairwise tools measured beside tvq.
TEST(Cover, PairwiseModels)
{
    expect_covering({
        {"ThreeToTheFour", model({{3, 4}}), 2, 9},
        {"ThreeToTheThirteen", model({{3, 13}}), 2, 17},
        {"FourThreeTwo", model({{4, 15}, {3, 17}, {2, 29}}), 2, 36},
        {"FourThreeTwoLong", model({{4, 1}, {3, 39}, {2, 35}}), 2, 27},
        {"TenToTheTwenty", model({{10, 20}}), 2, 198},
    });
}

TEST(Cover, ThreeWayModels)
{
    expect_covering({
        {"ThreeToTheThirteen", model({{3, 13}}), 3, 74},
        {"TwoToTheHundred", model({{2, 100}}), 3, 48},
        {"FourThreeTwo", model({{4, 15}, {3, 17}, {2, 29}}), 3, 217},
        {"TenToTheTwenty", model({{10, 20}}), 3, 3429},
    });
}

// What needs no construction: a negative count (no configuration), at most
// T positions of two values or more (every configuration), and more
// combinations than fit in memory.
TEST(Cover, PlansThatBuildNothing)
{
    EXPECT_EQ(plan_cover({3, -1, 2}, 2).what, cover_plan::kind::no_lines);
    EXPECT_EQ(plan_cover({3, 2, 4}, 3).what, cover_plan::kind::whole_walk);
    EXPECT_EQ(plan_cover({3, 1, 1, 4}, 2).what, cover_plan::kind::whole_walk);
    EXPECT_EQ(plan_cover({1, 1}, 1).what, cover_plan::kind::whole_walk);
    EXPECT_EQ(plan_cover({7}, 1).what, cover_plan::kind::whole_walk);
    const cover_plan large = plan_cover(std::vector<std::int32_t>(3000, 2), 3);
    EXPECT_EQ(large.what, cover_plan::kind::too_large);
    EXPECT_EQ(large.combinations, wide_count{4495501000} * 8);
    EXPECT_EQ(plan_cover({2147483647, 2147483647, 2}, 2).what, cover_plan::kind::too_large);
    EXPECT_EQ(plan_cover(std::vector<std::int32_t>(200, 2), 3).what, cover_plan::kind::built);
}

// The checker finds what is missing: a line taken out of an orthogonal
// array, where every combination appears exactly once, leaves some
// uncovered; a value past its count or a field cut short is no
// configuration.
TEST(Cover, CheckerFindsWhatIsMissing)
{
    const std::vector<std::int32_t> counts(4, 3);
    const cover_plan plan = plan_cover(counts, 2);
    const std::optional<covering_set> set = build_cover(plan, nullptr);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->lines, 9u);
    const std::string text = written(*set, plan, counts.size());
    EXPECT_EQ(check_cover(text, counts, 2).missing, 0u);
    const cover_check short_one = check_cover(text.substr(41), counts, 2);
    EXPECT_EQ(short_one.missing, 6u);   // one pair of each of the six pairs of positions
    EXPECT_EQ(short_one.first_missing, "positions 1 2");
    std::string past = text;
    past[9] = '4';
    EXPECT_FALSE(check_cover(past, counts, 2).well_formed);
    EXPECT_FALSE(check_cover(text.substr(1), counts, 2).well_formed);
}

// The same counts give the same lines; a shuffled order holds the same
// lines; parts of it, joined, are the whole.
TEST(Cover, SameLinesEveryTimeAndInEveryOrder)
{
    const std::vector<std::int32_t> counts = model({{4, 15}, {3, 17}, {2, 29}});
    const cover_plan plan = plan_cover(counts, 2);
    const std::optional<covering_set> first = build_cover(plan, nullptr);
    const std::optional<covering_set> second = build_cover(plan, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->rows, second->rows);
    const std::string walked = written(*first, plan, counts.size());
    const shuffle_key key = make_shuffle_key(2026);
    const std::string shuffled = written(*first, plan, counts.size(), false, &key);
    EXPECT_NE(shuffled, walked);
    const std::size_t length = counts.size() * 10 + 1;
    std::vector<std::string> a, b;
    for (std::size_t at = 0; at < walked.size(); at += length) {
        a.push_back(walked.substr(at, length));
        b.push_back(shuffled.substr(at, length));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    std::string joined;
    for (std::uint64_t from = 0; from < first->lines; from += 7)
        joined += written(*first, plan, counts.size(), false, &key, from, from + 7);
    EXPECT_EQ(joined, shuffled);
}

// Asked to stop, each stage of the construction gives up, and says so.
TEST(Cover, StopsWhenAsked)
{
    const tuple_space space = make_tuple_space(std::vector<std::uint32_t>(20, 10), 3);
    const auto yes = [] { return true; };
    EXPECT_FALSE(greedy_cover(space, 1, yes));
    const std::optional<std::vector<std::uint32_t>> rows = greedy_cover(space, 1, nullptr);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(shrink_cover(space, *rows, 1000, 1, yes).stopped);
    EXPECT_FALSE(build_cover(plan_cover(model({{10, 20}}), 3), yes));
}

}  // namespace
