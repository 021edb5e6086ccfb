// State shared by the units of one run.
#pragma once

#include <cstdint>

// Set once by the driver when the r switch is given, before any line is
// written; makes every line list the positions from the last to the first.
inline bool reverse_order = false;

// Lines written in the current run. 64 bits, so the reported total stays
// right well past the 2^31 lines a long run can reach.
inline std::int64_t configuration_total = 0;
