// The record a part run leaves in its tvq.log, so that a join can trust
// what it joins: which part it is of how many, which lines of the run it
// holds, how many bytes its tvq.txt must have, and everything that shapes
// the lines (the counts, the switch, the line end, the order), which every
// part of one run shares. One line, before the part's lines are written:
//
//   Part record: part=2 of=4 start=2 stop=4 bytes=42 run=5f1c2a9e0b3d4c7f total=6 line-length=21 line-end=LF ...
//
// part, start, stop, bytes and run are the part's own; every other field is
// the run's, compared as it stands between parts, so that a field added
// later keeps parts of different kinds apart without a word here. Once its
// tvq.txt is named whole, the same run says so, before its Total:
//
//   Part written: run=5f1c2a9e0b3d4c7f
//
// `run` is a number drawn for the one run: two runs in one folder share
// tvq.log, and one run's record must not be taken as finished on the word
// of another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numbers.h"
#include "system.h"

// How a record's line begins.
inline constexpr std::string_view part_record_head = "Part record: ";

// A part's log is a banner and a few lines; one past this is no part's.
inline constexpr std::size_t largest_part_log = std::size_t{64} << 20;

// Reads the tvq.log at `path` whole: a plain file of at most
// largest_part_log bytes (EFBIG past that, EINVAL for anything else).
sys_result read_log(file_system& system, const std::string& path, std::string& text);

struct part_record {
    std::uint64_t index = 0;   // part K ...
    std::uint64_t count = 0;   // ... of N
    wide_count start = 0;      // its lines: [start, stop) of the run's, from 0
    wide_count stop = 0;
    wide_count total = 0;      // the run's lines
    std::uint64_t bytes = 0;   // what its tvq.txt holds
    std::uint64_t line_length = 0;
    std::uint64_t run = 0;     // drawn for the run, to tell its lines in a shared log
    std::string shape;         // the fields after total and line-length, as written
};

// The fields every part of one run shares but the number of parts:
// "total=T line-length=L " and the shape.
std::string run_fields(const part_record& record);

// The record's line, without its line end: "Part record: part=K of=N ...".
std::string record_line(const part_record& record);

// What a part run's tvq.log says of it.
struct part_log {
    std::optional<part_record> record;   // none: no record, or one that does not read
    bool finished = false;               // the same run's "Part written", then its Total, came after it
};

part_log read_part_log(std::string_view log);

// "Part written: run=...", without its line end.
std::string written_line(const part_record& record);

// The first field in which two shapes differ, "counts=3,2" against
// "counts=3,3"; empty when they do not.
std::pair<std::string, std::string> first_difference(std::string_view a, std::string_view b);

// What shapes a run's lines, as the record's last fields tell it: enough to
// make any of its lines again.
struct line_recipe {
    std::vector<std::int32_t> counts;
    bool reverse = false;
    std::string line_end;                  // "\n" or "\r\n"
    std::optional<std::uint64_t> seed;     // a shuffled order's; none for the walk
    std::optional<std::uint64_t> sample;   // a sample's size
};

// The record's fields for `recipe`: "line-end=LF reverse=no order=walk
// counts=3,2", or "... order=shuffle seed=S [sample=M] counts=...".
std::string shape_of(const line_recipe& recipe);

// The recipe a record's fields give, when they read as shape_of writes
// them and agree with its line length and its total; none otherwise.
std::optional<line_recipe> recipe_of(const part_record& record);
