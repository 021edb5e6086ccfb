/*
 * Feeds read_count a table of texts and checks that it reads them as atoi would (leading
 * whitespace, one optional sign, then digits, stopping at the first other character, 0 when no
 * digit starts the text), while refusing any value outside -2147483648 to 2147483647.
 */
#include "enumerator.h"

#include <gtest/gtest.h>

namespace {

TEST(CountReader, ReadsLikeAtoiAndRefusesWhatDoesNotFit)
{
    const struct {
        const char* text;
        std::int32_t value;
        // False when the digits give a value past the 32-bit range; leading zeros do not count, so
        // the 31-character text still reads as 2147483647.
        bool in_range;
    } cases[] = {
        {"3", 3, true},
        {"5x", 5, true},
        {"+3", 3, true},
        {"007", 7, true},
        {" \t\n\v\f\r42", 42, true},
        {"-5", -5, true},
        {"x5", 0, true},
        {"0x10", 0, true},
        {"-r", 0, true},
        {"/R", 0, true},
        {"", 0, true},
        {"+", 0, true},
        {"+-3", 0, true},
        {" - 3", 0, true},
        {"0", 0, true},
        {"2147483647", 2147483647, true},
        {"-2147483648", -2147483647 - 1, true},
        {"0000000000000000000002147483647", 2147483647, true},
        {"2147483648", 0, false},
        {"-2147483649", 0, false},
        {"99999999999999999999", 0, false},
        {"18446744073709551617", 0, false},
        {"4294967297", 0, false},
    };
    for (const auto& c : cases) {
        const count_reading got = read_count(c.text);
        EXPECT_EQ(got.in_range, c.in_range) << '"' << c.text << '"';
        // The value is compared only for accepted texts; for refused ones the table's 0 is not
        // checked.
        if (c.in_range) {
            EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
        }
    }
}

}  // namespace
