#include "shuffled_lines.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "part.h"
#include "reference_walk.h"

namespace {

struct shuffle_result {
    std::string text;
    std::uint64_t lines = 0;
};

shuffle_result run_shuffle(const std::vector<std::int32_t>& counts, bool reverse, std::string_view line_end,
                           std::uint64_t seed, wide_count first, wide_count stop, std::size_t chunk_bytes,
                           bool with_helper = true)
{
    shuffle_result result;
    const std::optional<wide_count> total = line_total(counts);
    result.lines = shuffled_lines(
        counts, reverse, line_end, make_shuffle_key(seed), *total, first, stop,
        [&](std::string_view chunk) {
            result.text.append(chunk);
            return true;
        },
        chunk_bytes, with_helper);
    return result;
}

shuffle_result run_whole(const std::vector<std::int32_t>& counts, bool reverse, std::string_view line_end,
                         std::uint64_t seed, std::size_t chunk_bytes = default_tile_bytes, bool with_helper = true)
{
    return run_shuffle(counts, reverse, line_end, seed, 0, *line_total(counts), chunk_bytes, with_helper);
}

std::vector<std::string> lines_of(const std::string& text, std::size_t line_length)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size(); at += line_length)
        lines.push_back(text.substr(at, line_length));
    return lines;
}

// The line of the walk at `line`, worked out the plain way: 128-bit
// divisions and printf.
std::string walk_line(const std::vector<std::int32_t>& counts, bool reverse, std::string_view line_end, wide_count line)
{
    std::vector<unsigned> values(counts.size());
    for (std::size_t d = counts.size(); d-- > 0;) {
        values[d] = static_cast<unsigned>(line % static_cast<wide_count>(counts[d])) + 1;
        line /= static_cast<wide_count>(counts[d]);
    }
    if (reverse)
        std::reverse(values.begin(), values.end());
    std::string text;
    char field[16];
    for (unsigned value : values) {
        std::snprintf(field, sizeof field, "%10u", value);
        text += field;
    }
    return text += line_end;
}

// Chunk sizes from one line per chunk to the default, so that chunks end
// inside a batch of the line maker and across them.
const std::size_t chunk_sizes[] = {0, 40, 333, 4096, 100000, default_tile_bytes};

// Every configuration exactly once: sorted, the shuffled lines are the
// walk's, and line i is line π(i) of the walk, whatever the chunks, with
// the second thread and without, in both orders of the fields (so -r
// keeps the order of the lines) and with either line end. Shapes of
// every size of network, counts whose fields do not fit a table, and
// positions whose texts are made together, among them two followed by a
// single field (300 3 11 with -r), past whose line a whole copy would
// reach: chunks of one line end at the buffer's end, where the sanitized
// build sees a byte too far.
TEST(ShuffledLines, EveryConfigurationOnceInThePermutationsOrder)
{
    const std::vector<std::vector<std::int32_t>> shapes = {
        {1}, {2}, {4}, {3, 2}, {1, 1, 1}, {12}, {105}, {1001}, {3, 101}, {2, 1, 9, 1, 11}, {99, 99},
        {10, 10, 10}, std::vector<std::int32_t>(12, 2), {100000}, {7, 12345}, {65537, 2}, {300001}, {300, 3, 11},
    };
    std::size_t trial = 0;
    for (const auto& counts : shapes) {
        for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, UINT64_MAX}) {
            for (bool reverse : {false, true}) {
                const std::string_view line_end = trial % 3 == 0 ? "\r\n" : "\n";
                const std::size_t chunk = chunk_sizes[trial % std::size(chunk_sizes)];
                const bool with_helper = trial++ % 2 == 0;
                SCOPED_TRACE(::testing::Message() << "counts[0]=" << counts[0] << " n=" << counts.size() << " seed="
                                                  << seed << " reverse=" << reverse << " chunk=" << chunk
                                                  << " helper=" << with_helper);
                const std::size_t line_length = counts.size() * field_width + line_end.size();
                const std::vector<std::string> walk = lines_of(reference_walk(counts, reverse, line_end), line_length);
                const shuffle_result got = run_whole(counts, reverse, line_end, seed, chunk, with_helper);
                std::vector<std::string> shuffled = lines_of(got.text, line_length);
                ASSERT_EQ(shuffled.size(), walk.size());
                EXPECT_EQ(got.lines, walk.size());
                const shuffle_key key = make_shuffle_key(seed);
                for (std::size_t i = 0; i < shuffled.size(); ++i) {
                    const auto j = static_cast<std::size_t>(permuted_index(key, walk.size(), i));
                    ASSERT_EQ(shuffled[i], walk[j]) << "line " << i;
                }
                std::vector<std::string> sorted_walk = walk;
                std::sort(shuffled.begin(), shuffled.end());
                std::sort(sorted_walk.begin(), sorted_walk.end());
                EXPECT_TRUE(shuffled == sorted_walk);
            }
        }
    }
}

// Walks too long to write whole: above 2^32 lines the rounds are worked
// out instead of tabulated, and above 2^64 everything is 128 bits wide.
// Stretches at the start, the middle and the end are line π(i) of the
// walk, made the plain way.
TEST(ShuffledLines, LongWalksFollowThePermutation)
{
    const std::vector<std::vector<std::int32_t>> shapes = {
        {65536, 65536}, {2147483647, 3}, {65536, 65537}, {2147483647, 2147483647}, {2147483647, 2147483647, 2147483647},
        {2147483647, 2147483647, 2147483647, 2147483647}, {1000, 1000, 1000, 1000, 1000, 1000, 1000},
    };
    for (const auto& counts : shapes) {
        const wide_count total = *line_total(counts);
        for (wide_count first : {wide_count{0}, total / 3, total - 700}) {
            const wide_count stop = first + 700;
            const std::uint64_t seed = static_cast<std::uint64_t>(first) ^ 77;
            SCOPED_TRACE(::testing::Message() << "counts[0]=" << counts[0] << " n=" << counts.size() << " from "
                                              << decimal(first));
            const shuffle_result got = run_shuffle(counts, true, "\n", seed, first, stop, 4096);
            ASSERT_EQ(got.lines, 700u);
            const std::vector<std::string> lines = lines_of(got.text, counts.size() * field_width + 1);
            const shuffle_key key = make_shuffle_key(seed);
            for (std::size_t k = 0; k < lines.size(); ++k)
                ASSERT_EQ(lines[k], walk_line(counts, true, "\n", permuted_index(key, total, first + k))) << k;
        }
    }
}

// Parts of the shuffled order, as lines_of_part cuts them, joined in
// order, are the whole; a sample (the first M lines) is a prefix of it.
TEST(ShuffledLines, SlicesJoinToTheWholeAndASampleIsAPrefix)
{
    const std::vector<std::vector<std::int32_t>> shapes = {{6}, {7, 11, 13}, {1000, 3}, {2, 1, 9, 1, 11}};
    for (const auto& counts : shapes) {
        const wide_count total = *line_total(counts);
        const std::string whole = run_whole(counts, false, "\n", 31).text;
        const std::size_t line_length = counts.size() * field_width + 1;
        for (std::uint64_t n : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{7}, static_cast<std::uint64_t>(total) + 2}) {
            std::string joined;
            for (std::uint64_t k = 1; k <= n; ++k) {
                const line_range range = lines_of_part(total, {k, n});
                joined += run_shuffle(counts, false, "\n", 31, range.first, range.stop, 333).text;
            }
            EXPECT_TRUE(joined == whole) << counts[0] << ", " << n << " parts";
        }
        for (std::uint64_t m : {std::uint64_t{1}, std::uint64_t{5}, static_cast<std::uint64_t>(total) - 1}) {
            const std::string sample = run_shuffle(counts, false, "\n", 31, 0, m, 40).text;
            EXPECT_TRUE(sample == whole.substr(0, m * line_length)) << counts[0] << ", sample of " << m;
        }
    }
}

// FNV-1a (64 bits) of every byte the line maker hands on, chunk after
// chunk, so that millions of lines need no room.
struct stretch_digest {
    std::uint64_t digest = 0xcbf29ce484222325u;
    std::uint64_t lines = 0;
};

stretch_digest digest_of(const std::vector<std::int32_t>& counts, bool reverse, std::string_view line_end,
                         std::uint64_t seed, wide_count first, std::uint64_t lines, bool with_helper)
{
    stretch_digest result;
    result.lines = shuffled_lines(
        counts, reverse, line_end, make_shuffle_key(seed), *line_total(counts), first, first + lines,
        [&](std::string_view chunk) {
            for (const char c : chunk)
                result.digest = (result.digest ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
            return true;
        },
        default_tile_bytes, with_helper);
    return result;
}

// A seed names one order for good: long stretches of shuffles of every
// kind the line maker treats apart (fields from the table or written out,
// rounds from a table or worked out, walks below and past 2^64, a network
// of the narrowest width, both line ends and -r), and the digests of the
// bytes they gave when these were fixed.
TEST(ShuffledLines, LongStretchesKeepTheirBytes)
{
    const auto twenty_twos = std::vector<std::int32_t>(20, 2);
    const std::int32_t big = 2147483647;
    const struct {
        std::vector<std::int32_t> counts;
        bool reverse;
        std::string_view line_end;
        std::uint64_t seed;
        wide_count first;
        std::uint64_t lines;
        std::uint64_t digest;
    } cases[] = {
        {{1000, 100, 100}, false, "\n", 1, 0, 3000000, 0x35f7e1e793261cc9u},
        {{25000000}, false, "\r\n", 2026, 10000000, 2000000, 0x8703dbd025385147u},
        {twenty_twos, true, "\n", 7, 0, 1048576, 0x8028d2243db799f3u},
        {{65537, 3, 11}, true, "\n", UINT64_MAX, 1081360, 1000000, 0xce3633e4d9c2aa58u},
        {{65536, 65536}, false, "\n", 0, wide_count{1} << 31, 1000000, 0x570d2b0ef4908b3du},
        {{big, 3}, false, "\r\n", 5, 2147483647, 500000, 0x27af95b07a7c9470u},
        {{13, 5}, false, "\n", 3, 0, 65, 0xb176c9eecde7a643u},
        {{big, big, big}, true, "\n", 11, 0, 100000, 0x99fafafd407f0a68u},
        {{big, big, big, big}, false, "\n", 12, wide_count{1} << 100, 100000, 0xecbf07633e137a25u},
    };
    for (const auto& c : cases) {
        for (bool with_helper : {true, false}) {
            const stretch_digest got = digest_of(c.counts, c.reverse, c.line_end, c.seed, c.first, c.lines, with_helper);
            EXPECT_EQ(got.lines, c.lines);
            EXPECT_EQ(got.digest, c.digest) << "counts[0]=" << c.counts[0] << " n=" << c.counts.size() << " seed "
                                            << c.seed << " helper " << with_helper << std::hex << " digest 0x"
                                            << got.digest;
        }
    }
}

TEST(ShuffledLines, SameSeedSameBytesOtherSeedOtherBytes)
{
    const std::vector<std::int32_t> counts = {10, 20, 30};
    const std::string a = run_whole(counts, false, "\n", 12345).text;
    EXPECT_TRUE(run_whole(counts, false, "\n", 12345, 333).text == a);
    for (std::uint64_t other : {std::uint64_t{12344}, std::uint64_t{12346}, std::uint64_t{0}})
        EXPECT_FALSE(run_whole(counts, false, "\n", other).text == a) << other;
}

// The chi-square statistic of `observed` against equal frequencies, and
// the value it exceeds with probability about 10^-9 when the counts are
// random (Wilson and Hilferty's approximation, z = 6). For a fixed seed
// the test cannot flake; a shuffle that clusters values fails it by far.
struct chi_square {
    double statistic;
    double critical;
};

chi_square against_uniform(const std::vector<double>& observed)
{
    double total = 0;
    for (double o : observed)
        total += o;
    const double expected = total / static_cast<double>(observed.size());
    double statistic = 0;
    for (double o : observed)
        statistic += (o - expected) * (o - expected) / expected;
    const double k = static_cast<double>(observed.size() - 1);
    const double critical = k * std::pow(1 - 2 / (9 * k) + 6 * std::sqrt(2 / (9 * k)), 3);
    return {statistic, critical};
}

// The values of every position of `lines` lines from `text`, from 0.
std::vector<std::vector<int>> values_of(const std::string& text, std::size_t positions)
{
    const std::size_t line_length = positions * field_width + 1;
    std::vector<std::vector<int>> values;
    for (std::size_t at = 0; at + line_length <= text.size(); at += line_length) {
        std::vector<int>& line = values.emplace_back();
        for (std::size_t d = 0; d < positions; ++d)
            line.push_back(std::stoi(text.substr(at + d * field_width, field_width)) - 1);
    }
    return values;
}

// The frequencies of each position's values in a sample, and of the
// first position's values in pairs of lines in a row, against what a
// uniform random order gives. Shapes that line up with the halves of the
// network (16^5 = 2^20 lines) and that do not.
std::vector<std::string> chi_square_failures(const std::vector<std::int32_t>& counts, const std::string& text)
{
    std::vector<std::string> failures;
    const std::vector<std::vector<int>> values = values_of(text, counts.size());
    const auto check = [&](const std::vector<double>& observed, const std::string& what) {
        const chi_square c = against_uniform(observed);
        if (c.statistic > c.critical)
            failures.push_back(what + ": " + std::to_string(c.statistic) + " > " + std::to_string(c.critical));
    };
    for (std::size_t d = 0; d < counts.size(); ++d) {
        std::vector<double> frequency(static_cast<std::size_t>(counts[d]));
        for (const auto& line : values)
            ++frequency[static_cast<std::size_t>(line[d])];
        check(frequency, "position " + std::to_string(d));
    }
    const auto c0 = static_cast<std::size_t>(counts[0]);
    std::vector<double> pairs(c0 * c0);
    for (std::size_t i = 1; i < values.size(); ++i)
        ++pairs[static_cast<std::size_t>(values[i - 1][0]) * c0 + static_cast<std::size_t>(values[i][0])];
    check(pairs, "first positions of lines in a row");
    return failures;
}

TEST(ShuffledLines, FrequenciesPassChiSquare)
{
    const struct {
        std::vector<std::int32_t> counts;
        std::uint64_t sample;
    } cases[] = {
        {{1000, 100, 100}, 200000},
        {{16, 16, 16, 16, 16}, 200000},
        {{30, 7, 11, 13}, 30030},
        {{40, 50, 60, 70}, 200000},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}}) {
            const std::string text = run_shuffle(c.counts, false, "\n", seed, 0, c.sample, default_tile_bytes).text;
            const std::vector<std::string> failures = chi_square_failures(c.counts, text);
            EXPECT_TRUE(failures.empty()) << "counts[0]=" << c.counts[0] << " seed " << seed << ": " << failures.front();
        }
    }
    // The test has teeth: the walk's own order fails it.
    const std::vector<std::int32_t> counts = {16, 16, 16, 16, 16};
    const std::string walk = reference_walk(counts, false, "\n").substr(0, 200000 * 51);
    EXPECT_FALSE(chi_square_failures(counts, walk).empty());
}

// Both makers of lines, the walk and the shuffle, stop as soon as their
// sink answers false, and count only the lines of the chunks it took.
TEST(LineMakers, StopAtOnceWhenTheSinkFails)
{
    using maker = std::function<std::uint64_t(const chunk_sink&)>;
    const std::vector<std::int32_t> counts = {1000, 100};
    const std::pair<const char*, maker> makers[] = {
        {"walk", [&](const chunk_sink& sink) { return walk_positions(counts, false, "\n", sink, {}, 4096); }},
        {"shuffle",
         [&](const chunk_sink& sink) {
             return shuffled_lines(counts, false, "\n", make_shuffle_key(3), 100000, 0, 100000, sink, 4096);
         }},
    };
    for (const auto& [name, make] : makers) {
        SCOPED_TRACE(name);
        std::vector<std::size_t> offered;
        const std::uint64_t lines = make([&](std::string_view chunk) {
            offered.push_back(chunk.size());
            return offered.size() < 2;
        });
        ASSERT_EQ(offered.size(), 2u);
        EXPECT_EQ(offered[0] % 21, 0u);
        EXPECT_EQ(lines, offered[0] / 21);
    }
}

TEST(ShuffledLines, NoLinesForANegativeCountOrAnEmptyStretch)
{
    EXPECT_EQ(run_shuffle({2, -1}, false, "\n", 1, 0, 0, 4096).lines, 0u);
    EXPECT_EQ(run_shuffle({-2147483647 - 1}, false, "\n", 1, 0, 0, 4096).text, "");
    EXPECT_EQ(run_shuffle({3, 2}, false, "\n", 1, 4, 4, 4096).text, "");
}

}  // namespace
