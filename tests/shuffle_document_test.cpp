// doc/shuffle.md states the shuffled order exactly, for good. Here it is
// made again from that page alone, step by step as the page states it (and
// on purpose not as tvq computes it), and checked against the orders and
// lines the shuffle was fixed with, and against whole files the built tvq
// writes: a change to tvq's order, or to the page, fails here.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shuffle_golden.h"
#include "tool_runner.h"

namespace {

__extension__ typedef unsigned __int128 u128;

// The page's names: the round keys k_0 .. k_5, the half width h (0 when
// T <= 1) and T.
struct page_order {
    std::uint64_t k[6];
    unsigned h;
    u128 T;
};

page_order order_of(std::uint64_t seed, u128 T)
{
    page_order o{};
    o.T = T;
    std::uint64_t s = seed;
    for (std::uint64_t& k_r : o.k) {
        s = s + 0x9e3779b97f4a7c15u;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        k_r = z ^ (z >> 31);
    }
    if (T <= 1)
        return o;
    // The smallest h >= 4 with 4^h >= T; 4^64 itself does not fit in 128
    // bits, and every T does below it.
    o.h = 4;
    while (o.h < 64 && (u128{1} << (2 * o.h)) < T)
        ++o.h;
    return o;
}

std::uint64_t F(const page_order& o, int r, std::uint64_t R)
{
    std::uint64_t z = (R ^ o.k[r]) * 0x9e3779b97f4a7c15u;
    z = z ^ (z >> 32);
    z = z * 0xd6e8feb86659fd93u;
    return z >> (64 - o.h);
}

u128 E(const page_order& o, u128 x)
{
    const u128 two_to_h = u128{1} << o.h;
    u128 L = x / two_to_h;
    u128 R = x % two_to_h;
    for (int r = 0; r <= 5; ++r) {
        const u128 next = L ^ F(o, r, static_cast<std::uint64_t>(R));
        L = R;
        R = next;
    }
    return L * two_to_h + R;
}

u128 pi(const page_order& o, u128 i)
{
    if (o.h == 0)
        return i;
    u128 x = E(o, i);
    while (x >= o.T)
        x = E(o, x);
    return x;
}

std::string decimal(u128 n)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    return digits;
}

// Line j of the walk of `counts`, every count positive.
std::string walk_line(const std::vector<std::int64_t>& counts, u128 j, bool reverse)
{
    std::vector<std::int64_t> v(counts.size());
    for (std::size_t d = counts.size(); d-- > 0;) {
        const u128 c_d = static_cast<u128>(counts[d]);
        v[d] = static_cast<std::int64_t>(j % c_d) + 1;
        j = j / c_d;
    }
    std::string line;
    char field[16];
    for (std::size_t at = 0; at < v.size(); ++at) {
        std::snprintf(field, sizeof field, "%10lld", static_cast<long long>(v[reverse ? v.size() - 1 - at : at]));
        line += field;
    }
    return line + "\n";
}

struct shuffled_run {
    std::vector<std::string> arguments;
    std::uint64_t seed;
    std::vector<std::int64_t> counts;   // the arguments that read as a count other than 0
    bool reverse;
    u128 sample;            // 0: --shuffle, every line
    u128 part_k, part_n;    // 0: the whole run
    // The first lines, as the seed gave them when the order was fixed.
    std::vector<std::string> golden = {};
};

// The run's tvq.txt as the page makes it, LF line ends.
std::string page_file(const shuffled_run& run)
{
    u128 T = 1;
    for (std::int64_t c : run.counts)
        T = c < 0 ? 0 : T * static_cast<u128>(c);
    const page_order o = order_of(run.seed, T);
    const u128 L = run.sample == 0 || run.sample > T ? T : run.sample;
    u128 first = 0;
    u128 stop = L;
    if (run.part_n != 0) {
        first = (run.part_k - 1) * L / run.part_n;
        stop = run.part_k * L / run.part_n;
    }
    std::string file;
    for (u128 i = first; i < stop; ++i)
        file += walk_line(run.counts, pi(o, i), run.reverse);
    return file;
}

// The page's steps give the golden orders (shuffle_golden.h), and the
// page's own example.
TEST(ShuffleDocument, GivesTheGoldenOrders)
{
    if (windows_build())
        GTEST_SKIP() << "runs no tvq";
    for (const golden_order& c : golden_orders) {
        const page_order o = order_of(c.seed, c.total);
        EXPECT_EQ(decimal(pi(o, 0)) + " " + decimal(pi(o, 1)) + " " + decimal(pi(o, 7)), c.first_three)
            << "seed " << c.seed << ", T " << decimal(c.total);
    }
    // The page's example.
    const page_order example = order_of(1, 6);
    std::string order;
    for (u128 i = 0; i < 6; ++i)
        order += decimal(pi(example, i));
    EXPECT_EQ(order, "524031");
    EXPECT_EQ(example.h, 4u);
}

// tvq writes, byte for byte, the file the page makes: every order of the
// page's steps (a walk of one line, widths on both sides of the tabulated
// rounds, past 2^32, 2^64 and 2^124 lines), -r, samples and parts.
TEST(ShuffleDocument, TvqWritesWhatThePageMakes)
{
    const std::int64_t big = 2147483647;
    const std::vector<shuffled_run> runs = {
        {{"--shuffle=1", "3", "2"}, 1, {3, 2}, false, 0, 0, 0,
         {"         3         2", "         2         1", "         3         1", "         1         1",
          "         2         2", "         1         2"}},
        {{"--shuffle=42", "-r", "7", "11", "13"}, 42, {7, 11, 13}, true, 0, 0, 0,
         {"        12         4         6", "         2         8         5", "         8         3         7"}},
        {{"--sample=4", "--shuffle=18446744073709551615", "1000", "100", "100"}, 18446744073709551615u,
         {1000, 100, 100}, false, 4, 0, 0,
         {"       181        65        72", "       300        39        34", "       744        84        79",
          "       505        57        78"}},
        {{"--sample=3", "--shuffle=7", "2147483647", "2147483647", "2147483647", "2147483647"}, 7,
         {big, big, big, big}, false, 3, 0, 0,
         {"1852240835 328834349 1930642211717282095", " 975493305128422338914662725461055151521",
          " 663812743 530462130 553784529 834652389"}},
        {{"--sample=10", "--shuffle=1", "3", "2"}, 1, {3, 2}, false, 10, 0, 0},
        {{"--shuffle=2026", "1000", "0", "100"}, 2026, {1000, 100}, false, 0, 0, 0},
        {{"--shuffle=5", "16", "16"}, 5, {16, 16}, false, 0, 0, 0},      // 256 lines: h = 4
        {{"--shuffle=5", "257"}, 5, {257}, false, 0, 0, 0},             // h = 5
        {{"--shuffle=3", "1", "1"}, 3, {1, 1}, false, 0, 0, 0},         // T = 1
        {{"--shuffle=3", "2", "-1"}, 3, {2, -1}, false, 0, 0, 0},       // T = 0
        {{"--shuffle=9", "-r", "--part=2/3", "7", "11", "13"}, 9, {7, 11, 13}, true, 0, 2, 3},
        {{"--sample=5", "--shuffle=1", "--part=2/2", "1000", "100", "100"}, 1, {1000, 100, 100}, false, 5, 2, 2},
        {{"--sample=300", "--shuffle=11", "2147483647", "3"}, 11, {big, 3}, false, 300, 0, 0},
        {{"--sample=200", "--shuffle=0", "-r", "2147483647", "2147483647", "2147483647"}, 0, {big, big, big}, true,
         200, 0, 0},
    };
    for (const shuffled_run& run : runs) {
        SCOPED_TRACE(::testing::Message() << run.arguments.front() << " ... " << run.arguments.back());
        const std::string made = page_file(run);
        for (std::size_t i = 0; i < run.golden.size(); ++i) {
            const std::size_t line_length = run.golden[i].size() + 1;
            EXPECT_EQ(made.substr(i * line_length, line_length), run.golden[i] + "\n") << "golden line " << i + 1;
        }
        scratch_folder folder;
        const run_result tvq = run_tool(folder.path, run.arguments);
        ASSERT_EQ(tvq.status, 0) << tvq.out;
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == with_line_ends(made)) << "tvq.txt is not the page's";
    }
}

}  // namespace
