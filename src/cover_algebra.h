// Covering sets that algebra gives outright, where it applies: one
// position at a time (strength 1), the binary pairwise sets of Kleitman
// and Spencer, and the orthogonal arrays of Bush over finite fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct algebraic_set {
    std::vector<std::uint32_t> rows;   // row-major, values from 0
    std::string name;                  // the construction, for the log
    bool fewest = false;               // no covering set has fewer lines
};

// The construction that applies to `counts` (each >= 2, more than
// `strength` of them); none when none applies or it would take more than
// `most_lines` lines.
std::optional<algebraic_set> algebraic_cover(const std::vector<std::uint32_t>& counts, int strength,
                                                          std::uint64_t most_lines);
