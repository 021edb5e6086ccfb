// Reading the command line: the counts, the options, and what the run is
// asked to do. The switch -r is the switch finder's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "part.h"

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

struct command_line {
    enum class action {
        walk,       // write the configurations of `counts`
        join,       // join the parts that ran in `folders`
        help,       // --help, -h or /?, anywhere
        no_count,   // no argument gives a position
        version,    // --version, anywhere
        refuse,     // `refusal` says why
        no_memory,  // not even for the count list
    };
    action what = action::walk;
    std::vector<std::int32_t> counts;
    std::optional<part_choice> part;
    bool shuffle = false;                  // --shuffle, with or without a seed
    std::optional<std::uint64_t> seed;     // --shuffle=SEED; none: one is drawn
    std::optional<std::uint64_t> sample;   // --sample=M, which shuffles too
    std::optional<int> cover;              // --cover=T: a covering set of strength T
    bool space_check = true;
    bool sync_to_disk = false;
    std::vector<std::string> folders;   // with join
    std::string refusal;   // a message, with its line end
};

// Reads the arguments that follow the program name. --help (-h, /?) or
// --version anywhere asks for that alone, the first of them winning.
// Otherwise every argument is a count (one that reads as 0 gives no
// position) or an option (--part=K/N, --shuffle[=SEED], --sample=M,
// --no-space-check, --sync); any other word after two hyphens is refused.
// With --join, every other argument is a folder where a part ran.
command_line read_command_line(int argument_count, const char* const* arguments);

// An argument as a message may quote it: control characters (C0, DEL and
// C1, in UTF-8 or as a lone byte) and bytes that are not UTF-8 are written
// as escapes (\n, \x1b, \u009b, \xff), so that an argument cannot start a
// line of its own in tvq.log (a false "Total") or send the terminal a
// command. Everything else, letters outside ASCII included, stands as typed.
std::string printable(const char* argument);
