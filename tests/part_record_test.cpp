#include "part_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const part_record second_of_four{2, 4, 7, 15, 30, 248, 31, 0x5f1c2a9e0b3d4c7fu,
                                 "line-end=LF reverse=yes order=walk counts=3,5,2"};
const std::string written = "Part written: run=5f1c2a9e0b3d4c7f";

std::string log_with(const std::string& record, const std::string& total, const char* end = "\n",
                     const std::string& word = written)
{
    std::string log = "*****\n* banner *\n";
    log += "Part 2 of 4: lines 8 to 15 of 30" + std::string(end);
    if (!record.empty())
        log += record + end;
    if (!total.empty())
        log += word + end + total + end;
    return log;
}

TEST(PartRecord, ReadsBackWhatIsWritten)
{
    const std::string line = record_line(second_of_four);
    EXPECT_EQ(line, "Part record: part=2 of=4 start=7 stop=15 bytes=248 run=5f1c2a9e0b3d4c7f total=30 "
                    "line-length=31 line-end=LF reverse=yes order=walk counts=3,5,2");
    EXPECT_EQ(written_line(second_of_four), written);
    for (const char* end : {"\n", "\r\n"}) {
        const part_log read = read_part_log(log_with(line, "Total 8 configurations", end));
        ASSERT_TRUE(read.record.has_value()) << "line end " << (end[0] == '\r' ? "CR LF" : "LF");
        EXPECT_TRUE(read.finished);
        EXPECT_EQ(read.record->index, 2u);
        EXPECT_EQ(read.record->count, 4u);
        EXPECT_TRUE(read.record->start == 7 && read.record->stop == 15 && read.record->total == 30);
        EXPECT_EQ(read.record->bytes, 248u);
        EXPECT_EQ(read.record->line_length, 31u);
        EXPECT_EQ(read.record->run, 0x5f1c2a9e0b3d4c7fu);
        EXPECT_EQ(read.record->shape, second_of_four.shape);
    }
    part_record huge = second_of_four;
    huge.total = ~wide_count{0} / 31;
    huge.start = huge.total - 8;
    huge.stop = huge.total;
    EXPECT_TRUE(read_part_log(log_with(record_line(huge), "")).record->stop == huge.stop) << "past 64 bits";
}

// A log whose record does not read, or whose Total is not the record's,
// tells of no part a join could trust.
TEST(PartRecord, WhatALogDoesNotProve)
{
    const std::string good = record_line(second_of_four);
    const struct {
        const char* name;
        std::string log;
        bool record;
        bool finished;
    } cases[] = {
        {"no record", log_with("", "Total 8 configurations"), false, false},
        {"no Total", log_with(good, ""), true, false},
        {"the Total of other lines", log_with(good, "Total 9 configurations"), true, false},
        {"a Total before the record", written + "\nTotal 8 configurations\n" + good + "\n", true, false},
        {"another run's word that its part is written, in a shared log",
         log_with(good, "Total 8 configurations", "\n", "Part written: run=0000000000000001"), true, false},
        {"no word that the part is written", good + "\nTotal 8 configurations\n", true, false},
        {"two records", log_with(good + "\n" + good, "Total 8 configurations"), false, false},
        {"a part past its count",
         log_with("Part record: part=5 of=4 start=7 stop=15 bytes=248 run=5f1c2a9e0b3d4c7f total=30 line-length=31",
                  "Total 8 configurations"), false, false},
        {"lines past the run's",
         log_with("Part record: part=2 of=4 start=7 stop=31 bytes=744 run=5f1c2a9e0b3d4c7f total=30 line-length=31",
                  "Total 24 configurations"), false, false},
        {"bytes that are not its lines'",
         log_with("Part record: part=2 of=4 start=7 stop=15 bytes=100 run=5f1c2a9e0b3d4c7f total=30 line-length=31",
                  "Total 8 configurations"), false, false},
        {"a field missing",
         log_with("Part record: part=2 of=4 start=7 stop=15 run=5f1c2a9e0b3d4c7f total=30 line-length=31",
                  "Total 8 configurations"), false, false},
        {"no run",
         log_with("Part record: part=2 of=4 start=7 stop=15 bytes=248 total=30 line-length=31",
                  "Total 8 configurations"), false, false},
        {"a number that is not one",
         log_with("Part record: part=2 of=4 start=7 stop=15 bytes=2x8 run=5f1c2a9e0b3d4c7f total=30 line-length=31",
                  "Total 8 configurations"), false, false},
        {"a field without a value", log_with(good + " stray", "Total 8 configurations"), false, false},
        {"past 128 bits",
         log_with("Part record: part=2 of=4 start=7 stop=15 bytes=248 run=5f1c2a9e0b3d4c7f "
                  "total=340282366920938463463374607431768211456 line-length=31",
                  "Total 8 configurations"), false, false},
        {"past 128 bits, by as much as would wrap round to a good total",
         log_with("Part record: part=2 of=4 start=7 stop=15 bytes=248 run=5f1c2a9e0b3d4c7f "
                  "total=340282366920938463463374607431768211486 line-length=31",
                  "Total 8 configurations"), false, false},
        {"a run that is no hex number",
         log_with("Part record: part=2 of=4 start=7 stop=15 bytes=248 run=5f1c2a9e0b3d4c7g total=30 line-length=31",
                  "Total 8 configurations"), false, false},
    };
    for (const auto& c : cases) {
        const part_log read = read_part_log(c.log);
        EXPECT_EQ(read.record.has_value(), c.record) << c.name;
        EXPECT_EQ(read.finished, c.finished) << c.name;
    }
}

TEST(PartRecord, FirstDifferenceNamesTheField)
{
    EXPECT_EQ(first_difference("total=6 counts=3,2", "total=6 counts=2,3"),
              (std::pair<std::string, std::string>{"counts=3,2", "counts=2,3"}));
    EXPECT_EQ(first_difference("a=1", "a=1 b=2"), (std::pair<std::string, std::string>{"", "b=2"}));
    EXPECT_EQ(first_difference("a=1 b=2", "a=1 b=2"), (std::pair<std::string, std::string>{}));
}

}  // namespace
