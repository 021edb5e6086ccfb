#include "numbers.h"

#include <charconv>
#include <cstdio>

std::optional<wide_count> multiply(wide_count a, wide_count b)
{
    if (a != 0 && b > wide_count_max / a)
        return std::nullopt;
    return a * b;
}

std::optional<wide_count> line_total(std::span<const std::int32_t> counts)
{
    wide_count lines = 1;
    bool fits = true;
    for (std::int32_t count : counts) {
        if (count <= 0)
            return 0;
        // Every count is looked at: a negative one further on still makes
        // the total 0, however large the product before it.
        const std::optional<wide_count> product = fits ? multiply(lines, static_cast<wide_count>(count)) : std::nullopt;
        fits = product.has_value();
        if (fits)
            lines = *product;
    }
    if (!fits)
        return std::nullopt;
    return lines;
}

std::optional<std::uint64_t> read_whole_number(std::string_view digits)
{
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;   // past 64 bits
    return value;
}

std::string decimal(wide_count value)
{
    char digits[40];   // 2^128 has 39 digits
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(digits + at, sizeof digits - at);
}

std::string grouped(wide_count value)
{
    const std::string digits = decimal(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

std::string scaled(double value, const char* unit)
{
    static const char* const prefixes[] = {"", "k", "M", "G", "T", "P", "E", "Z", "Y", "R", "Q"};
    std::size_t prefix = 0;
    while (value >= 999.5 && prefix + 1 < std::size(prefixes)) {
        value /= 1000.0;
        ++prefix;
    }
    const std::string suffix = std::string(prefixes[prefix]) + unit;
    char text[64];
    std::snprintf(text, sizeof text, prefix > 0 && value < 9.95 ? "%.1f%s%s" : "%.0f%s%s", value,
                  suffix.empty() ? "" : " ", suffix.c_str());
    return text;
}
