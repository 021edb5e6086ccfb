/*
 * Checks the number helpers: decimal writes a whole 128-bit count, grouped puts a comma between
 * groups of three digits, scaled steps a value down by thousands to a prefix and unit, and
 * line_total multiplies counts into a wide_count, giving nullopt once the product passes 128 bits.
 */
#include "numbers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Numbers, DecimalGroupedAndScaled)
{
    EXPECT_EQ(decimal(0), "0");
    EXPECT_EQ(decimal(wide_count_max), "340282366920938463463374607431768211455");
    EXPECT_EQ(grouped(999), "999");
    EXPECT_EQ(grouped(1000), "1,000");
    EXPECT_EQ(grouped(31000000000000000), "31,000,000,000,000,000");
    EXPECT_EQ(scaled(0, "B"), "0 B");
    EXPECT_EQ(scaled(999, "B"), "999 B");
    EXPECT_EQ(scaled(1234, "B"), "1.2 kB");
    EXPECT_EQ(scaled(31e15, "B"), "31 PB");
    EXPECT_EQ(scaled(80685494272.0, "B"), "81 GB");
    EXPECT_EQ(scaled(617283, ""), "617 k");
}

TEST(Numbers, LineTotalIsTheProductOrNothing)
{
    EXPECT_EQ(line_total(std::vector<std::int32_t>{3, 2}), wide_count{6});
    EXPECT_EQ(line_total(std::vector<std::int32_t>{2147483647, 2147483647, 2147483647}),
              wide_count{2147483647} * 2147483647 * 2147483647);
    EXPECT_EQ(line_total(std::vector<std::int32_t>(5, 2147483647)), std::nullopt) << "past 128 bits";
    // A negative or zero count anywhere gives no line, however large the rest.
    std::vector<std::int32_t> huge_then_negative(5, 2147483647);
    huge_then_negative.push_back(-1);
    // The -1 comes after five counts whose product already passes 128 bits, yet the expected total
    // is 0, not nullopt.
    EXPECT_EQ(line_total(huge_then_negative), wide_count{0});
    EXPECT_EQ(multiply(wide_count_max, 2), std::nullopt);
}

}  // namespace
