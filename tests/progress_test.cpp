#include "progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The status line narrows field by field as the terminal does: the rates,
// then the total, then the count go, down to nothing; it never takes more
// than its room.
TEST(Progress, StatusLineFitsItsRoom)
{
    const status_figures known{1234567, 1234567 * 31, 2.0, wide_count{10000000000}};
    const status_figures unknown{1234567, 1234567 * 31, 2.0, std::nullopt};
    const struct {
        const status_figures* figures;
        int room;
        const char* line;
    } cases[] = {
        // 617,283.5 lines a second, 9,998,765,433 lines left: 16,198 s.
        {&known, 200, "1,234,567 of 10,000,000,000 lines  0%  617 k lines/s  19 MB/s  4:29:58 left"},
        {&known, 75, "1,234,567 of 10,000,000,000 lines  0%  617 k lines/s  19 MB/s  4:29:58 left"},
        {&known, 74, "1,234,567 of 10,000,000,000 lines  0%  617 k lines/s  4:29:58 left"},
        {&known, 65, "1,234,567 of 10,000,000,000 lines  0%  4:29:58 left"},
        {&known, 50, "1,234,567 lines  0%  4:29:58 left"},
        {&known, 32, "0%  4:29:58 left"},
        {&known, 15, "0%"},
        {&known, 1, ""},
        {&unknown, 200, "1,234,567 lines  617 k lines/s  19 MB/s"},
        {&unknown, 38, "1,234,567 lines  617 k lines/s"},
        {&unknown, 29, "1,234,567 lines"},
        {&unknown, 14, ""},
    };
    for (const auto& c : cases) {
        const std::string line = compose_status_line(*c.figures, c.room);
        EXPECT_EQ(line, c.line) << "room " << c.room;
        EXPECT_LE(static_cast<int>(line.size()), c.room);
    }
}

// 100% only once the last line is written; a total past 64 bits counts.
TEST(Progress, PercentRoundsDown)
{
    EXPECT_EQ(compose_status_line({999, 999, 1.0, wide_count{1000}}, 3), "99%");
    EXPECT_EQ(compose_status_line({1000, 1000, 1.0, wide_count{1000}}, 4), "100%");
    const wide_count past_64_bits = wide_count{1} << 90;
    EXPECT_EQ(compose_status_line({7, 7, 1.0, past_64_bits}, 2), "0%");
    // An estimate past 99,999 hours says no more than that.
    EXPECT_EQ(compose_status_line({7, 7, 1.0, past_64_bits}, 22), "0%  >99999:59:59 left");
    EXPECT_EQ(compose_status_line({1000, 1000, 1.0, wide_count{1000} * 3600 * 99999}, 21), "0%  99998:59:59 left");
}

}  // namespace
