// Counting lines and bytes past 64 bits, and writing such numbers for
// people.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Three counts of 2147483647 already give about 10^28 lines, so line and
// byte counts are 128 bits wide. (__extension__: the type is a GCC and
// Clang extension, which -Wpedantic would otherwise point out.)
__extension__ typedef unsigned __int128 wide_count;

inline constexpr wide_count wide_count_max = ~wide_count{0};

// The number of lines the counts give: their product when every count is
// positive, 0 when any is 0 or less; none when the product does not fit in
// 128 bits.
std::optional<wide_count> line_total(std::span<const std::int32_t> counts);

// a * b, or none when it does not fit.
std::optional<wide_count> multiply(wide_count a, wide_count b);

// A whole number in decimal digits alone, below 2^64: none for anything
// else (a sign, a space, an empty text, a number past 64 bits).
std::optional<std::uint64_t> read_whole_number(std::string_view digits);

// 1234567 -> "1234567"
std::string decimal(wide_count value);

// 1234567 -> "1,234,567"
std::string grouped(wide_count value);

// 31000000000000000 -> "31 PB"; 1234 -> "1.2 kB". Powers of 1000, three
// significant digits at most.
std::string scaled(double value, const char* unit);
