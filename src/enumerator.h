// The configuration enumerator: arguments in, tvq.txt and the total out.
#pragma once

#include <cstdint>

// Exit statuses of a run.
constexpr int exit_done = 0;          // a complete run, or the usage text
constexpr int exit_failed = 1;        // tvq.txt could not be written, or no memory
constexpr int exit_bad_count = 2;     // a count outside the 32-bit range
// Not a process status: an interrupted run is reported, and then the
// driver ends the process by the signal.
constexpr int run_interrupted = -1;

// One argument read as a count.
struct count_reading {
    std::int32_t value;   // 0 when the argument gives no count
    bool in_range;        // false when its digits exceed the signed 32-bit range
};

// Reads a count as atoi does in the "C" locale: leading white space, one
// optional sign, then decimal digits up to the first non-digit; no digits
// read as 0. Unlike atoi, digits beyond the 32-bit range have an answer:
// in_range is false.
count_reading read_count(const char* text);

// Reads the count list from the arguments that follow the program name,
// writes every configuration to tvq.txt and reports the total. Returns the
// run's exit status.
int enumerate_configurations(int argument_count, const char* const* arguments);
