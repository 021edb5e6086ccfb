#include "walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reference_walk.h"

namespace {

struct walk_result {
    std::string text;
    std::uint64_t lines;
};

walk_result run_walk(const std::vector<std::int32_t>& counts, bool reverse, std::string_view line_end,
                     std::size_t tile_bytes, const walk_slice& slice = {})
{
    walk_result result{{}, 0};
    result.lines = walk_positions(
        counts, reverse, line_end,
        [&](std::string_view chunk) {
            result.text.append(chunk);
            return true;
        },
        slice, tile_bytes);
    return result;
}

std::uint64_t line_count(const std::string& text, std::string_view line_end)
{
    std::uint64_t lines = 0;
    for (std::size_t at = text.find(line_end); at != std::string::npos; at = text.find(line_end, at + 1))
        ++lines;
    return lines;
}

void expect_same_as_reference(const std::vector<std::int32_t>& counts, bool reverse,
                              std::string_view line_end, std::size_t tile_bytes)
{
    const std::string expected = reference_walk(counts, reverse, line_end);
    const walk_result got = run_walk(counts, reverse, line_end, tile_bytes);
    ASSERT_EQ(got.text.size(), expected.size());
    ASSERT_TRUE(got.text == expected) << "first difference at byte "
                                      << std::mismatch(got.text.begin(), got.text.end(), expected.begin()).first - got.text.begin();
    EXPECT_EQ(got.lines, line_count(expected, line_end));
}

// Tile sizes from "one line per tile" up to the default, so that every
// split of the positions (whole, blocks of 10^k, one value per tile) runs.
const std::size_t tile_sizes[] = {0, 40, 333, 4096, default_tile_bytes};

TEST(Walk, MatchesReferenceOnChosenCountLists)
{
    const std::vector<std::vector<std::int32_t>> lists = {
        {1}, {4}, {3, 2}, {1, 1, 1}, {2, 3}, {12}, {105}, {1001}, {3, 101},
        {1001, 2}, {2, 1, 9, 1, 11}, {99, 99}, {10, 10, 10}, {2, 2, 2, 2, 2, 2, 2, 2},
        {100000}, {7, 12345}, {123456, 3},
    };
    for (const auto& counts : lists)
        for (bool reverse : {false, true})
            for (std::size_t tile : tile_sizes) {
                SCOPED_TRACE(::testing::Message() << "counts[0]=" << counts[0] << " n=" << counts.size()
                                                  << " reverse=" << reverse << " tile=" << tile);
                expect_same_as_reference(counts, reverse, "\n", tile);
            }
}

TEST(Walk, MatchesReferenceOnRandomCountLists)
{
    std::mt19937 random(20261213);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 6)(random);
        std::vector<std::int32_t> counts;
        std::int64_t lines = 1;
        for (std::size_t i = 0; i < n; ++i) {
            // Mostly small counts, now and then one that crosses 9->10,
            // 99->100 or 999->1000, keeping the output below ~40,000 lines.
            const std::int32_t limit = static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(1200, 40000 / lines)));
            const std::int32_t count = std::uniform_int_distribution<std::int32_t>(1, limit)(random);
            counts.push_back(count);
            lines *= count;
        }
        const bool reverse = random() % 2 == 0;
        const std::string_view line_end = random() % 4 == 0 ? "\r\n" : "\n";
        const std::size_t tile = tile_sizes[random() % std::size(tile_sizes)];
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        expect_same_as_reference(counts, reverse, line_end, tile);
    }
}

// The place of line `line` (from 0) in the walk of `counts`.
walk_place place_of(const std::vector<std::int32_t>& counts, std::uint64_t line)
{
    walk_place place(counts.size());
    for (std::size_t d = counts.size(); d-- > 0;) {
        place[d] = static_cast<std::uint32_t>(line % static_cast<std::uint64_t>(counts[d]));
        line /= static_cast<std::uint64_t>(counts[d]);
    }
    return place;
}

// A slice that starts and stops anywhere, empty ones included, is the same
// stretch of the reference walk, whatever the tiles.
TEST(Walk, SlicesAreTheSameStretchOfTheReference)
{
    const std::vector<std::vector<std::int32_t>> lists = {
        {7}, {3, 2}, {2, 1, 9, 1, 11}, {1001, 2}, {7, 12345}, {99, 99}, {123456, 3}, {10, 10, 10},
    };
    std::mt19937 random(1213);
    for (const auto& counts : lists) {
        for (bool reverse : {false, true}) {
            const std::string whole = reference_walk(counts, reverse, "\n");
            const std::size_t line_length = counts.size() * field_width + 1;
            const std::uint64_t total = whole.size() / line_length;
            // A place stands for a line there is: the first line of a slice
            // is never past the last line of the walk.
            for (int trial = 0; trial < 12; ++trial) {
                const std::uint64_t a = std::uniform_int_distribution<std::uint64_t>(0, total - 1)(random);
                const std::uint64_t b = trial == 0 ? a : std::uniform_int_distribution<std::uint64_t>(a, total)(random);
                walk_slice slice;
                if (a > 0 || trial % 2 == 1)
                    slice.first = place_of(counts, a);   // the first line given as a place, or left empty
                if (b < total)
                    slice.stop = place_of(counts, b);
                const std::size_t tile = tile_sizes[random() % std::size(tile_sizes)];
                SCOPED_TRACE(::testing::Message() << "counts[0]=" << counts[0] << " n=" << counts.size() << " reverse="
                                                  << reverse << " lines " << a << ".." << b << " tile=" << tile);
                const walk_result got = run_walk(counts, reverse, "\n", tile, slice);
                ASSERT_TRUE(got.text == whole.substr(a * line_length, (b - a) * line_length));
                EXPECT_EQ(got.lines, b - a);
            }
        }
    }
}

// Ten-digit values, byte for byte, over the whole range of a count, without
// holding the output: each chunk must be whole lines, and its first and last
// lines the ones that come next. Reversed, so that the ten-digit field stands
// last and touches the field before it.
TEST(Walk, TenDigitValuesUpToTheLargestCount)
{
    const auto line = [](std::uint64_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "%10d%10llu\n", 1, static_cast<unsigned long long>(value));
        return std::string(text);
    };
    constexpr std::size_t line_length = 21;
    std::uint64_t next = 1;   // the value the next chunk starts with
    std::string fault;
    const std::uint64_t lines = walk_positions(
        std::vector<std::int32_t>{2147483647, 1}, true, "\n", [&](std::string_view chunk) {
            const std::uint64_t lines = chunk.size() / line_length;
            if (chunk.size() % line_length != 0 || lines == 0)
                fault = "a chunk of " + std::to_string(chunk.size()) + " bytes";
            else if (chunk.substr(0, line_length) != line(next))
                fault = "first line " + std::string(chunk.substr(0, line_length));
            else if (chunk.substr(chunk.size() - line_length) != line(next + lines - 1))
                fault = "last line " + std::string(chunk.substr(chunk.size() - line_length));
            next += lines;
            return fault.empty();
        });
    EXPECT_EQ(fault, "") << "in the chunk that starts at " << next;
    EXPECT_EQ(next, 2147483648u);
    EXPECT_EQ(lines, 2147483647u);
}

TEST(Walk, NegativeCountGivesNoLines)
{
    for (std::vector<std::int32_t> counts : {std::vector<std::int32_t>{2, -1}, {-5}, {-2147483647 - 1, 3}}) {
        const walk_result got = run_walk(counts, false, "\n", default_tile_bytes);
        EXPECT_EQ(got.text, "");
        EXPECT_EQ(got.lines, 0u);
    }
}

std::string describe(const tile_plan& p)
{
    std::ostringstream text;
    text << "lines_per_tile " << p.lines_per_tile << ", split " << p.split << ", inner " << p.inner
         << (p.whole ? ", whole" : ", in blocks") << ", block " << p.block << ", low_digits " << p.low_digits
         << ", high_width " << p.high_width << ", head_values " << p.head_values << ", last_block "
         << p.last_block << ", group " << p.group;
    return text.str();
}

// Each plan worked out by hand from the rules in walk.cpp's essay: inner
// positions while their combinations fit in a tile, the largest block of
// 10^k values of the split position that fits with them, ten blocks to a
// group where ten take at most two tiles, else as many as one tile holds.
TEST(Walk, PlansTheTilesForEachShape)
{
    const struct {
        const char* shape;
        std::vector<std::int32_t> counts;
        std::size_t line_length;
        std::size_t tile_bytes;
        tile_plan plan;
    } cases[] = {
        // lines_per_tile, split, inner, whole, block, low_digits, high_width, head_values, last_block, group
        {"a tile smaller than a line holds one line", {3, 2}, 21, 20, {1, 1, 1, false, 1, 0, 10, 0, 2, 1}},
        {"the whole walk fits: the head tile holds every value", {3, 12, 3}, 31, 3348,
         {108, 0, 36, true, 1, 0, 10, 3, 0, 0}},
        {"one line short of whole: blocks of one value, two to a tile", {3, 12, 3}, 31, 3347,
         {107, 0, 36, false, 1, 0, 10, 0, 3, 2}},
        {"a single position of one value", {1}, 11, default_tile_bytes, {95325, 0, 1, true, 1, 0, 10, 1, 0, 0}},
        {"blocks of ten, four to a tile, the last one value long", {7, 1001, 3}, 31, 4096,
         {132, 1, 3, false, 10, 1, 9, 9, 100, 4}},
        {"ten blocks of ten fit in two tiles", {1001, 2}, 21, 4096, {195, 0, 2, false, 10, 1, 9, 9, 100, 10}},
        {"a single position in blocks of 10^4, ten to a group", {25000000}, 11, default_tile_bytes,
         {95325, 0, 1, false, 10000, 4, 6, 9999, 2500, 10}},
        {"blocks of 10^2 that fill a tile exactly, one to a group", {1001, 2}, 21, 4200,
         {200, 0, 2, false, 100, 2, 8, 99, 10, 1}},
        {"ten blocks that fill two tiles exactly", {150}, 11, 550, {50, 0, 1, false, 10, 1, 9, 9, 15, 10}},
        {"a group no larger than the blocks there are", {99}, 11, 660, {60, 0, 1, false, 10, 1, 9, 9, 9, 9}},
        {"the inner positions fill most of a tile: blocks of one value", {1000, 100, 100}, 31, default_tile_bytes,
         {33825, 0, 10000, false, 1, 0, 10, 0, 1000, 3}},
        {"twelve of twenty positions inner", std::vector<std::int32_t>(20, 2), 201, default_tile_bytes,
         {5216, 7, 4096, false, 1, 0, 10, 0, 2, 1}},
        {"the largest count, ten blocks just miss two tiles", {2147483647, 1}, 21, default_tile_bytes,
         {49932, 0, 1, false, 10000, 4, 6, 9999, 214748, 4}},
        {"the largest counts, two outer positions", {2147483647, 2147483647, 2147483647}, 31, default_tile_bytes,
         {33825, 2, 1, false, 10000, 4, 6, 9999, 214748, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(plan_tiles(c.counts, c.line_length, c.tile_bytes)), describe(c.plan)) << c.shape;
}

TEST(Walk, DigitStepCrossesEveryWidth)
{
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"         1", "         2"}, {"         9", "        10"}, {"        99", "       100"},
        {"    129999", "    130000"}, {" 999999999", "1000000000"}, {"2147483646", "2147483647"},
    };
    for (const auto& c : cases) {
        std::string field = c.before;
        increment_field(field.data());
        EXPECT_EQ(field, c.after) << "after " << c.before;
    }
}

TEST(Walk, FormatFieldRightAligns)
{
    const struct {
        std::uint64_t value;
        std::size_t width;
        const char* text;
    } cases[] = {
        {1, 10, "         1"}, {1000000000, 10, "1000000000"}, {2147483647, 10, "2147483647"},
        {12, 3, " 12"}, {21474, 5, "21474"},
    };
    for (const auto& c : cases) {
        std::string field(c.width, '#');
        format_field(field.data(), c.value, c.width);
        EXPECT_EQ(field, c.text);
    }
}

}  // namespace
