// The straightforward walk: one formatted call per field. Slow, plainly
// right, and the yardstick for the fast writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline std::string reference_walk(const std::vector<std::int32_t>& counts, bool reverse,
                                  std::string_view line_end)
{
    std::string out;
    if (counts.empty())
        return out;
    for (std::int32_t count : counts)
        if (count <= 0)
            return out;
    const std::size_t n = counts.size();
    std::vector<std::int32_t> index(n, 1);
    char field[16];
    for (;;) {
        for (std::size_t k = 0; k < n; ++k) {
            std::snprintf(field, sizeof field, "%10d", static_cast<int>(index[reverse ? n - 1 - k : k]));
            out += field;
        }
        out += line_end;
        std::size_t d = n;
        while (d > 0 && index[d - 1] == counts[d - 1])
            index[--d] = 1;
        if (d == 0)
            return out;
        ++index[d - 1];
    }
}
