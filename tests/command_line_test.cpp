#include "command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CountReader, ReadsLikeAtoiAndRefusesWhatDoesNotFit)
{
    const struct {
        const char* text;
        std::int32_t value;
        bool in_range;
    } cases[] = {
        {"3", 3, true},
        {"5x", 5, true},
        {"+3", 3, true},
        {"007", 7, true},
        {" \t\n\v\f\r42", 42, true},
        {"-5", -5, true},
        {"x5", 0, true},
        {"0x10", 0, true},
        {"-r", 0, true},
        {"/R", 0, true},
        {"", 0, true},
        {"+", 0, true},
        {"+-3", 0, true},
        {" - 3", 0, true},
        {"0", 0, true},
        {"2147483647", 2147483647, true},
        {"-2147483648", -2147483647 - 1, true},
        {"0000000000000000000002147483647", 2147483647, true},
        {"2147483648", 0, false},
        {"-2147483649", 0, false},
        {"99999999999999999999", 0, false},
        {"18446744073709551617", 0, false},
        {"4294967297", 0, false},
    };
    for (const auto& c : cases) {
        const count_reading got = read_count(c.text);
        EXPECT_EQ(got.in_range, c.in_range) << '"' << c.text << '"';
        if (c.in_range) {
            EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
        }
    }
}

}  // namespace

namespace {

using action = command_line::action;

command_line read(const std::vector<std::string>& words)
{
    std::vector<const char*> arguments;
    for (const std::string& word : words)
        arguments.push_back(word.c_str());
    return read_command_line(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, WhatTheArgumentsAskFor)
{
    const struct {
        std::vector<std::string> arguments;
        action what;
        std::vector<std::int32_t> counts;
        std::uint64_t part_index;   // 0: no part
        std::uint64_t part_count;
        bool space_check;
        bool sync;
    } cases[] = {
        {{"3", "-r", "2"}, action::walk, {3, 2}, 0, 0, true, false},
        {{"--part=2/4", "3", "2"}, action::walk, {3, 2}, 2, 4, true, false},
        {{"3", "--part=1/1"}, action::walk, {3}, 1, 1, true, false},
        {{"--part=18446744073709551615/18446744073709551615", "2"}, action::walk, {2}, 18446744073709551615u,
         18446744073709551615u, true, false},
        {{"5", "--no-space-check", "--sync"}, action::walk, {5}, 0, 0, false, true},
        // --help and --version anywhere, the first of them winning; the
        // rest of the line is not read, not even to be refused.
        {{"--help"}, action::help, {}, 0, 0, true, false},
        {{"/?"}, action::help, {}, 0, 0, true, false},
        {{"2", "-h", "2"}, action::help, {}, 0, 0, true, false},
        {{"--version"}, action::version, {}, 0, 0, true, false},
        {{"--version", "3"}, action::version, {}, 0, 0, true, false},
        {{"3", "--sync", "--version", "--help"}, action::version, {}, 0, 0, true, false},
        {{"--help", "--version"}, action::help, {}, 0, 0, true, false},
        {{"--synk", "--part=0/4", "--version"}, action::version, {}, 0, 0, true, false},
        {{"--join", "a", "--help"}, action::help, {}, 0, 0, true, false},
        {{"-r"}, action::no_count, {}, 0, 0, true, false},
        {{"--part=1/2"}, action::no_count, {}, 1, 2, true, false},
        {{"0", "x"}, action::no_count, {}, 0, 0, true, false},
    };
    for (const auto& c : cases) {
        const command_line got = read(c.arguments);
        SCOPED_TRACE(::testing::Message() << c.arguments.front() << " ... (" << c.arguments.size() << ")");
        EXPECT_EQ(got.what, c.what);
        EXPECT_EQ(got.counts, c.counts);
        EXPECT_EQ(got.part.has_value(), c.part_index != 0);
        if (got.part && c.part_index != 0) {
            EXPECT_EQ(got.part->index, c.part_index);
            EXPECT_EQ(got.part->count, c.part_count);
        }
        EXPECT_EQ(got.space_check, c.space_check);
        EXPECT_EQ(got.sync_to_disk, c.sync);
    }
}

// Every bad part is refused before anything is touched, and so is
// anything that starts like the option: a typo must not write every line
// where a part was meant.
TEST(CommandLine, BadPartsAreRefused)
{
    for (const char* argument : {"--part=0/4", "--part=5/4", "--part=1/0", "--part=x/4", "--part=1/", "--part=/4",
                                 "--part=-1/4", "--part=+1/4", "--part=1/4x", "--part=1 /4", "--part=1/18446744073709551616",
                                 "--part=18446744073709551616/18446744073709551617", "--part=1", "--part", "--part=",
                                 "--parts=1/4", "--part=1/4/4"}) {
        SCOPED_TRACE(argument);
        const command_line got = read({"3", argument, "2"});
        EXPECT_EQ(got.what, action::refuse);
        EXPECT_EQ(got.refusal, std::string("Argument \"") + argument +
                                   "\" is not a part: --part=K/N takes whole numbers with 1 <= K <= N <= "
                                   "18446744073709551615\n");
    }
    const command_line twice = read({"--part=1/2", "3", "--part=2/2"});
    EXPECT_EQ(twice.what, action::refuse);
    EXPECT_EQ(twice.refusal, "Only one --part can be given: \"--part=2/2\" is a second\n");
}

TEST(CommandLine, ShuffleAndSample)
{
    const struct {
        std::vector<std::string> arguments;
        bool shuffle;
        std::optional<std::uint64_t> seed;
        std::optional<std::uint64_t> sample;
    } cases[] = {
        {{"3", "2"}, false, std::nullopt, std::nullopt},
        {{"--shuffle", "3", "2"}, true, std::nullopt, std::nullopt},
        {{"3", "--shuffle=0", "2"}, true, 0, std::nullopt},
        {{"--shuffle=007", "3"}, true, 7, std::nullopt},
        {{"--shuffle=18446744073709551615", "3"}, true, UINT64_MAX, std::nullopt},
        {{"--sample=1", "3"}, false, std::nullopt, 1},
        {{"--sample=18446744073709551615", "--shuffle=5", "3", "-r"}, true, 5, UINT64_MAX},
        {{"--part=2/3", "--sample=10", "--shuffle=4", "3"}, true, 4, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const command_line got = read(c.arguments);
        EXPECT_EQ(got.what, action::walk);
        EXPECT_EQ(got.shuffle, c.shuffle);
        EXPECT_EQ(got.seed, c.seed);
        EXPECT_EQ(got.sample, c.sample);
    }
}

// A bad seed or sample size, a second --shuffle or --sample, or anything
// that starts like them is refused before anything is touched: read as a
// count of 0, a typo would write every line, in order, where a shuffle or
// a sample was meant.
TEST(CommandLine, BadSeedsAndSamplesAreRefused)
{
    const std::string not_a_seed = " is not a seed: --shuffle=SEED takes a whole number from 0 to 18446744073709551615\n";
    const std::string not_a_sample =
        " is not a sample size: --sample=M takes a whole number from 1 to 18446744073709551615\n";
    const struct {
        std::vector<std::string> arguments;
        std::string refusal;
    } cases[] = {
        {{"3", "--shuffle=x"}, "Argument \"--shuffle=x\"" + not_a_seed},
        {{"3", "--shuffle=-1"}, "Argument \"--shuffle=-1\"" + not_a_seed},
        {{"3", "--shuffle="}, "Argument \"--shuffle=\"" + not_a_seed},
        {{"3", "--shuffle=+5"}, "Argument \"--shuffle=+5\"" + not_a_seed},
        {{"3", "--shuffle= 5"}, "Argument \"--shuffle= 5\"" + not_a_seed},
        {{"3", "--shuffle=18446744073709551616"}, "Argument \"--shuffle=18446744073709551616\"" + not_a_seed},
        {{"3", "--shuffle=99999999999999999999999"}, "Argument \"--shuffle=99999999999999999999999\"" + not_a_seed},
        {{"3", "--shuffles"}, "Argument \"--shuffles\"" + not_a_seed},
        {{"3", "--shuffle5"}, "Argument \"--shuffle5\"" + not_a_seed},
        {{"3", "--shuffle=\x1b[2J"}, "Argument \"--shuffle=\\x1b[2J\"" + not_a_seed},
        {{"3", "--sample=0"}, "Argument \"--sample=0\"" + not_a_sample},
        {{"3", "--sample="}, "Argument \"--sample=\"" + not_a_sample},
        {{"3", "--sample"}, "Argument \"--sample\"" + not_a_sample},
        {{"3", "--sample=1e3"}, "Argument \"--sample=1e3\"" + not_a_sample},
        {{"3", "--sample=-5"}, "Argument \"--sample=-5\"" + not_a_sample},
        {{"3", "--sample=18446744073709551616"}, "Argument \"--sample=18446744073709551616\"" + not_a_sample},
        {{"3", "--samples=5"}, "Argument \"--samples=5\"" + not_a_sample},
        {{"--shuffle", "3", "--shuffle=4"}, "Only one --shuffle can be given: \"--shuffle=4\" is a second\n"},
        {{"--shuffle=4", "3", "--shuffle=4"}, "Only one --shuffle can be given: \"--shuffle=4\" is a second\n"},
        {{"--sample=4", "3", "--sample=5"}, "Only one --sample can be given: \"--sample=5\" is a second\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const command_line got = read(c.arguments);
        EXPECT_EQ(got.what, action::refuse);
        EXPECT_EQ(got.refusal, c.refusal);
    }
}

// A word that looks like an option and is none of tvq's is refused: a typo
// must not leave out what was asked for. Hyphens alone, or before a digit,
// another letter after one hyphen, the switch, read as counts do.
TEST(CommandLine, UnknownOptionsAreRefused)
{
    for (const char* argument :
         {"--synk", "--Sync", "--no-space-check=1", "--sync2", "--x", "-part=2/4", "---part=1/2", "-sync", "\u2014sync",
          "\u2013part=1/2", "-help", "-version", "-join", "\u2013-sync", "-\u2014sync", "\u2014\u2014part=1/2",
          "-\u2013x", "\u2014r", "\u2013r", "\u2013Rx", "--joint", "-shuffle", "-sample=5", "\u2014shuffle",
          "---shuffle", "--Shuffle=1", "--SAMPLE=5", "\u2212\u2212part=1/2", "\u2010\u2010sync", "\u2011\u2011sample=2",
          "\uff0d\uff0dsync", "\u2212r", "-Part=1/2", "-SYNC", "-Shuffle=4", "--_sync", "--\u00e9", "-H", "-?",
          "/part=1/2", "/help", "/h", "\\Sync"}) {
        const command_line got = read({"3", argument});
        EXPECT_EQ(got.what, action::refuse) << argument;
        EXPECT_EQ(got.refusal, std::string("Argument \"") + argument +
                                   "\" is no option of tvq's: they are -r, --part=K/N, --shuffle[=SEED], --sample=M, --cover=T, "
                                   "--no-space-check, --sync, --join, --help and --version\n");
    }
    for (const char* argument :
         {"--", "---", "--5", "-x", "-rx", "-r", "-5", "\u2014", "\u20145", "\u2013-5", "\u2014x",
          "\u22125", "\uff0d\uff52", "/R", "/tmp", "\\r"})
        EXPECT_EQ(read({"3", argument}).what, action::walk) << argument;
}

// Every part of a shuffle must have the one order: a seed each part drew
// for itself would give parts that join to nothing.
TEST(CommandLine, PartOfAShuffleNeedsItsSeed)
{
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--part=1/2", "--shuffle", "3"}, {"--sample=2", "--part=2/2", "3"}}) {
        const command_line got = read(words);
        EXPECT_EQ(got.what, action::refuse);
        EXPECT_EQ(got.refusal, "A part of a shuffle or a sample needs its seed: give every part the same "
                               "--shuffle=SEED\n");
    }
    EXPECT_EQ(read({"--part=1/2", "--shuffle=5", "3"}).what, action::walk);
}

// --join takes folders, wherever it stands, and the options that go with
// it; anything else that looks like an option has no place beside it.
TEST(CommandLine, JoinTakesFolders)
{
    const command_line joined = read({"part-2", "--join", "--sync", "part-1", "3"});
    EXPECT_EQ(joined.what, action::join);
    EXPECT_EQ(joined.folders, (std::vector<std::string>{"part-2", "part-1", "3"}));
    EXPECT_TRUE(joined.sync_to_disk);
    EXPECT_TRUE(read({"--join", "a", "--no-space-check"}).space_check == false);
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--join"}, {"--join", "a", "-r"}, {"--join", "a", "--part=1/2"},
          {"--join", "--join", "a"}, {"--join", "a", "\u2014sync"}, {"--join", ""}}) {
        EXPECT_EQ(read(refused).what, action::refuse) << refused.back();
    }
    EXPECT_EQ(read({"--join", "-r"}).refusal,
              "Argument \"-r\" has no place beside --join, which takes the folders where parts ran (a folder whose "
              "name begins with a hyphen is given as ./-r)\n");
}

TEST(CommandLine, CountOutOfRangeIsRefusedAsTyped)
{
    const command_line got = read({"3", "2147483648"});
    EXPECT_EQ(got.what, action::refuse);
    EXPECT_EQ(got.refusal, "Count \"2147483648\" is out of range: counts go from -2147483648 to 2147483647\n");
}

// What a message may quote of an argument: no control character, in 7 or
// 8 bits, and no byte that is not UTF-8; everything else as typed.
TEST(CommandLine, PrintableQuotesControlsAndStrayBytesAsEscapes)
{
    const struct {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"plain 123", "plain 123"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[2J\x7f\x01", "\\x1b[2J\\x7f\\x01"},
        {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},   // letters and a sign outside ASCII
        {"\xc2\x9b" "2J", "\\u009b2J"},                           // C1 control in UTF-8
        {"\xc2\x85", "\\u0085"},
        {"\xc2\xa0", "\xc2\xa0"},                                  // the first character past C1
        {"\xff\xfe", "\\xff\\xfe"},                                // no UTF-8 at all
        {"\xc0\x8a", "\\xc0\\x8a"},                                // overlong line feed
        {"\xe0\x80\x8a", "\\xe0\\x80\\x8a"},                       // overlong in three bytes
        {"\xf0\x80\x80\x8a", "\\xf0\\x80\\x80\\x8a"},              // overlong in four bytes
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                       // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},              // past U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                                // cut short by the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable(c.argument), c.quoted) << c.quoted;
}

}  // namespace
