// A checker of covering sets that shares nothing with the construction:
// lines of text in tvq's format read back, then, for every T-subset of
// the positions, a plain count of the combinations of values it sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cover_check {
    bool well_formed = true;        // every line has every field, each value from 1 to its count
    std::uint64_t lines = 0;
    std::uint64_t missing = 0;      // combinations no line has
    std::string first_missing;      // "positions 1 3: values 2 1", for a message
};

// `text`: lines of `counts.size()` fields of 10 columns, each ending in
// `line_end`, positions listed from the last when `reversed`.
inline cover_check check_cover(const std::string& text, const std::vector<std::int32_t>& counts, int strength,
                               const std::string& line_end = "\n", bool reversed = false)
{
    cover_check result;
    const std::size_t n = counts.size();
    const std::size_t length = n * 10 + line_end.size();
    std::vector<std::vector<std::int64_t>> rows;
    if (text.size() % length != 0)
        result.well_formed = false;
    for (std::size_t at = 0; at + length <= text.size(); at += length) {
        std::vector<std::int64_t> row(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::string field = text.substr(at + j * 10, 10);
            const std::size_t digits = field.find_first_not_of(' ');
            if (digits == std::string::npos || field.find_first_not_of("0123456789", digits) != std::string::npos) {
                result.well_formed = false;
                continue;
            }
            row[reversed ? n - 1 - j : j] = std::stoll(field.substr(digits));
        }
        if (text.compare(at + n * 10, line_end.size(), line_end) != 0)
            result.well_formed = false;
        for (std::size_t j = 0; j < n; ++j)
            if (row[j] < 1 || row[j] > counts[j])
                result.well_formed = false;
        rows.push_back(row);
    }
    result.lines = rows.size();
    // Every T-subset of the positions, in lexicographic order.
    std::vector<std::size_t> subset(static_cast<std::size_t>(strength));
    for (std::size_t i = 0; i < subset.size(); ++i)
        subset[i] = i;
    while (true) {
        std::uint64_t combinations = 1;
        for (std::size_t j : subset)
            combinations *= static_cast<std::uint64_t>(counts[j]);
        // One flag for each combination of values of the subset.
        std::vector<char> seen(combinations, 0);
        std::uint64_t found = 0;
        for (const auto& row : rows) {
            std::uint64_t at = 0;
            bool inside = true;
            for (std::size_t j : subset) {
                inside = inside && row[j] >= 1 && row[j] <= counts[j];
                at = at * static_cast<std::uint64_t>(counts[j]) + static_cast<std::uint64_t>(row[j] - 1);
            }
            if (inside && !seen[at]) {
                seen[at] = 1;
                ++found;
            }
        }
        if (found < combinations) {
            result.missing += combinations - found;
            if (result.first_missing.empty()) {
                result.first_missing = "positions";
                for (std::size_t j : subset)
                    result.first_missing += " " + std::to_string(j + 1);
            }
        }
        std::size_t i = subset.size();
        while (i > 0 && subset[i - 1] == n - subset.size() + i - 1)
            --i;
        if (i == 0)
            break;
        ++subset[i - 1];
        for (std::size_t h = i; h < subset.size(); ++h)
            subset[h] = subset[h - 1] + 1;
    }
    return result;
}
