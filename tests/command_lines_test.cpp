// Runs the built tool on a table of command lines, each in a fresh folder,
// and compares bytes: tvq.txt against the straightforward walk, tvq.log
// against the console, the banner, the messages and the exit status. The
// same table runs against the Linux build and the Windows build.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "reference_walk.h"
#include "tool_runner.h"

namespace {

enum class setup {
    none,               // an earlier tvq.txt and tvq.log stand in the folder
    output_is_folder,   // a folder named tvq.txt
    output_is_full,     // tvq.txt is a link to /dev/full
    log_is_folder,      // a folder named tvq.log
    output_is_null,     // tvq.txt is a link to /dev/null: a long run, no disk
};

enum class output {
    written,     // the walk of `counts`, or a part of it
    untouched,
    shuffled,    // shuffled_count different configurations of `counts`, first_lines first
};

struct e2e_case {
    const char* name;
    std::vector<std::string> arguments;
    output result;
    std::vector<std::int32_t> counts;   // with `written`: the expected walk
    bool reverse;
    // The messages after the banner. A line that ends in '*' matches any
    // line with that start; a lone "*" matches whatever lines remain.
    std::vector<std::string> messages;
    int status;
    setup before = setup::none;
    bool linux_only = false;
    // With `written`, a part: only lines part_first+1 .. part_stop of the
    // walk (from 1).
    bool part = false;
    std::size_t part_first = 0;
    std::size_t part_stop = 0;
    // With `shuffled`: how many lines, and the first of them as a seed
    // gave them when the order was fixed, for good.
    std::size_t shuffled_count = 0;
    std::vector<std::string> first_lines = {};
};

void PrintTo(const e2e_case& c, std::ostream* out)
{
    *out << c.name;
}

const char* const earlier_output = "earlier output\n";
const char* const usage_first_line = "Usage: tvq [-r] [--part=K/N] [--shuffle[=SEED]] [--sample=M] [--cover=T]\n";
const char* const no_count = "No count given: every argument reads as 0.\n";

std::vector<std::string> repeated(const std::string& word, std::size_t times)
{
    return std::vector<std::string>(times, word);
}

const std::vector<e2e_case>& cases()
{
    static const std::vector<e2e_case> table = {
        {"WalkThrough", {"3", "-r", "2"}, output::written, {3, 2}, true, {"Total 6 configurations\n"}, 0},
        {"Forward", {"3", "2"}, output::written, {3, 2}, false, {"Total 6 configurations\n"}, 0},
        {"SingleCount", {"4"}, output::written, {4}, false, {"Total 4 configurations\n"}, 0},
        {"OnesGiveOneLine", {"1", "1", "1"}, output::written, {1, 1, 1}, false, {"Total 1 configurations\n"}, 0},
        {"ZeroIsDropped", {"2", "0", "3"}, output::written, {2, 3}, false, {"Total 6 configurations\n"}, 0},
        {"AtoiForms", {"5x", "x5", "+3", "0x10", "007"}, output::written, {5, 3, 7}, false, {"Total 105 configurations\n"}, 0},
        {"NegativeCountGivesEmptyFile", {"2", "-1"}, output::written, {2, -1}, false, {"Total 0 configurations\n"}, 0},
        {"NegativeFirstIsNoSwitch", {"-5", "3"}, output::written, {-5, 3}, false, {"Total 0 configurations\n"}, 0},
        {"SlashUpperAtEnd", {"3", "2", "/R"}, output::written, {3, 2}, true, {"Total 6 configurations\n"}, 0},
        {"BackslashSwitch", {"\\r", "2", "2", "3"}, output::written, {2, 2, 3}, true, {"Total 12 configurations\n"}, 0},
        {"LongerSwitchWord", {"12", "-rx", "11"}, output::written, {12, 11}, true, {"Total 132 configurations\n"}, 0},
        {"BareRIsNoSwitch", {"r", "2", "3"}, output::written, {2, 3}, false, {"Total 6 configurations\n"}, 0},
        {"ManyLinesCrossWidths", {"1234", "-r", "101"}, output::written, {1234, 101}, true, {"Total 124634 configurations\n"}, 0},
        {"NoArguments", {}, output::untouched, {}, false, {"Parameters are not specified!\n"}, 0},
        {"SwitchAlone", {"-r"}, output::untouched, {}, false, {no_count, usage_first_line, "*"}, 0},
        {"ZeroAlone", {"0"}, output::untouched, {}, false, {no_count, usage_first_line, "*"}, 0},
        {"CountTooLarge", {"3", "2147483648"}, output::untouched, {}, false,
         {"Count \"2147483648\" is out of range: counts go from -2147483648 to 2147483647\n"}, 2},
        {"CountFarTooLarge", {"99999999999999999999", "2"}, output::untouched, {}, false,
         {"Count \"99999999999999999999\" is out of range: counts go from -2147483648 to 2147483647\n"}, 2},
        // A quoted argument cannot add a line of its own to tvq.log, nor
        // send the terminal an escape sequence, in 7 or 8 bits; letters
        // outside ASCII stand as typed.
        {"ControlCharactersQuotedAsEscapes", {"99999999999\nTotal 6 configurations\x1b[2J\t\u009b2J\u00e9\u20ac"},
         output::untouched, {}, false,
         {"Count \"99999999999\\nTotal 6 configurations\\x1b[2J\\t\\u009b2J\u00e9\u20ac\" is out of range: counts go "
          "from -2147483648 to 2147483647\n"}, 2},
        // A byte that is no UTF-8 (Windows never sees one: its command line
        // is UTF-16).
        {"StrayByteQuotedAsEscape", {"99999999999\xff\x9b"}, output::untouched, {}, false,
         {"Count \"99999999999\\xff\\x9b\" is out of range: counts go from -2147483648 to 2147483647\n"}, 2,
         setup::none, true},
        {"SmallestCountIsNegative", {"-2147483648"}, output::written, {-1}, false, {"Total 0 configurations\n"}, 0},
        {"OutputCannotBeCreated", {"3", "2"}, output::untouched, {}, false, {"Cannot create tvq.txt: *"}, 1,
         setup::output_is_folder},
        {"DiskFull", {"1000", "100"}, output::untouched, {}, false, {"Cannot write tvq.txt: No space left on device\n"}, 1,
         setup::output_is_full},
        {"LogCannotBeCreated", {"3", "2"}, output::written, {3, 2}, false, {"Total 6 configurations\n"}, 0,
         setup::log_is_folder},
        // Seconds long, so that a progress line would have been drawn; with
        // standard error not a terminal nothing of it may appear.
        {"LongRunKeepsStandardErrorQuiet", {"2147483647", "2"}, output::untouched, {}, false,
         {"Total 4294967294 configurations\n"}, 0, setup::output_is_null},
        // Parts: the K-th of N slices, which the log names.
        {"Part", {"--part=2/4", "3", "2"}, output::written, {3, 2}, false,
         {"Part 2 of 4: lines 2 to 3 of 6\n", "Part record: part=2 of=4 start=1 stop=3 bytes=*",
          "Part written: run=*", "Total 2 configurations\n"}, 0, setup::none, false, true, 1, 3},
        {"LastPartReversed", {"7", "-r", "--part=3/3", "11", "13"}, output::written, {7, 11, 13}, true,
         {"Part 3 of 3: lines 668 to 1001 of 1001\n", "Part record: part=3 of=3 start=667 stop=1001 *",
          "Part written: run=*", "Total 334 configurations\n"}, 0, setup::none, false, true, 667, 1001},
        {"EmptyPart", {"--part=5/8", "3"}, output::written, {3}, false,
         {"Part 5 of 8: no lines, of 3\n", "Part record: part=5 of=8 start=1 stop=1 bytes=0 run=*",
          "Part written: run=*", "Total 0 configurations\n"}, 0, setup::none, false, true, 1, 1},
        {"BadPart", {"3", "--part=5/4", "2"}, output::untouched, {}, false,
         {"Argument \"--part=5/4\" is not a part: --part=K/N takes whole numbers with 1 <= K <= N <= "
          "18446744073709551615\n"}, 2},
        {"PartOfTooManyLines", {"--part=1/2", "2147483647", "2147483647", "2147483647", "2147483647", "2147483647"},
         output::untouched, {}, false,
         {"Cannot split the walk into parts: it has more than 340282366920938463463374607431768211455 lines\n"}, 2},
        // 31 PB (32 with CR LF): refused at once, before anything is
        // touched. The exact figures are checked on a small disk of the
        // test's own.
        {"TooLargeForTheDisk", {"1000000", "1000000", "1000"}, output::untouched, {}, false,
         {"Cannot write tvq.txt: it would take 3*"}, 1},
        {"SyncedToDisk", {"--sync", "12", "11"}, output::written, {12, 11}, false, {"Total 132 configurations\n"}, 0},
        {"UnknownOption", {"12", "--synk", "11"}, output::untouched, {}, false,
         {"Argument \"--synk\" is no option of tvq's: they are -r, --part=K/N, --shuffle[=SEED], --sample=M, --cover=T, "
          "--no-space-check, --sync, --join, --help and --version\n"}, 2},
        // A dash a word processor typed, in any mix with hyphens, before an
        // option's name or the switch's letter: refused, not dropped.
        {"MixedDashesBeforeAnOption", {"12", "\u2013-sync", "11"}, output::untouched, {}, false,
         {"Argument \"\u2013-sync\" is no option of tvq's: *"}, 2},
        {"TypographicDashBeforeTheSwitch", {"12", "\u2014r", "11"}, output::untouched, {}, false,
         {"Argument \"\u2014r\" is no option of tvq's: *"}, 2},
        // Shuffles and samples: the seed named before the lines, every
        // configuration at most once, and the golden first lines.
        {"Shuffle", {"--shuffle=1", "3", "2"}, output::shuffled, {3, 2}, false,
         {"Shuffled with seed 1\n", "Total 6 configurations\n"}, 0, setup::none, false, false, 0, 0, 6,
         {"         3         2\n", "         2         1\n", "         3         1\n", "         1         1\n",
          "         2         2\n", "         1         2\n"}},
        {"ShuffleReversed", {"--shuffle=42", "-r", "7", "11", "13"}, output::shuffled, {7, 11, 13}, true,
         {"Shuffled with seed 42\n", "Total 1001 configurations\n"}, 0, setup::none, false, false, 0, 0, 1001,
         {"        12         4         6\n", "         2         8         5\n", "         8         3         7\n"}},
        {"ShuffleWithADrawnSeed", {"7", "--shuffle", "11"}, output::shuffled, {7, 11}, false,
         {"Shuffled with seed *", "Total 77 configurations\n"}, 0, setup::none, false, false, 0, 0, 77},
        {"ShuffleOfNoLines", {"--shuffle=3", "2", "-1"}, output::shuffled, {2, -1}, false,
         {"Shuffled with seed 3\n", "Total 0 configurations\n"}, 0, setup::none, false, false, 0, 0, 0},
        {"Sample", {"--sample=4", "--shuffle=18446744073709551615", "1000", "100", "100"}, output::shuffled,
         {1000, 100, 100}, false,
         {"Sampled 4 of 10000000 configurations with seed 18446744073709551615\n", "Total 4 configurations\n"}, 0,
         setup::none, false, false, 0, 0, 4,
         {"       181        65        72\n", "       300        39        34\n", "       744        84        79\n",
          "       505        57        78\n"}},
        // Past 2^124 lines, at once.
        {"SampleOfAHugeWalk", {"--sample=3", "--shuffle=7", "2147483647", "2147483647", "2147483647", "2147483647"},
         output::shuffled, {2147483647, 2147483647, 2147483647, 2147483647}, false,
         {"Sampled 3 of 21267647892944572736998860269687930881 configurations with seed 7\n",
          "Total 3 configurations\n"}, 0, setup::none, false, false, 0, 0, 3,
         {"1852240835 328834349 1930642211717282095\n", " 975493305128422338914662725461055151521\n",
          " 663812743 530462130 553784529 834652389\n"}},
        {"SampleWithADrawnSeed", {"--sample=5", "1000", "100", "100"}, output::shuffled, {1000, 100, 100}, false,
         {"Sampled 5 of 10000000 configurations with seed *", "Total 5 configurations\n"}, 0, setup::none, false,
         false, 0, 0, 5},
        {"SampleLargerThanTheWalk", {"--sample=10", "--shuffle=1", "3", "2"}, output::shuffled, {3, 2}, false,
         {"Asked for a sample of 10, but there are only 6 configurations: all of them are written, shuffled with "
          "seed 1\n", "Total 6 configurations\n"}, 0, setup::none, false, false, 0, 0, 6,
         {"         3         2\n", "         2         1\n"}},
        {"PartOfAShuffle", {"--shuffle=1", "--part=2/4", "3", "2"}, output::shuffled, {3, 2}, false,
         {"Shuffled with seed 1\n", "Part 2 of 4: lines 2 to 3 of 6\n",
          "Part record: part=2 of=4 start=1 stop=3 bytes=*",
          "Part written: run=*", "Total 2 configurations\n"}, 0, setup::none,
         false, false, 0, 0, 2, {"         2         1\n", "         3         1\n"}},
        {"PartOfASample", {"--sample=5", "--shuffle=18446744073709551615", "--part=2/2", "1000", "100", "100"},
         output::shuffled, {1000, 100, 100}, false,
         {"Sampled 5 of 10000000 configurations with seed 18446744073709551615\n", "Part 2 of 2: lines 3 to 5 of 5\n",
          "Part record: part=2 of=2 start=2 stop=5 bytes=*", "Part written: run=*", "Total 3 configurations\n"}, 0, setup::none,
         false, false, 0, 0, 3,
         {"       744        84        79\n", "       505        57        78\n"}},
        {"BadSeed", {"--shuffle=-1", "3", "2"}, output::untouched, {}, false,
         {"Argument \"--shuffle=-1\" is not a seed: --shuffle=SEED takes a whole number from 0 to "
          "18446744073709551615\n"}, 2},
        {"SeedPastSixtyFourBits", {"3", "--shuffle=18446744073709551616"}, output::untouched, {}, false,
         {"Argument \"--shuffle=18446744073709551616\" is not a seed: --shuffle=SEED takes a whole number from 0 to "
          "18446744073709551615\n"}, 2},
        {"BadSample", {"--sample=1e3", "3", "2"}, output::untouched, {}, false,
         {"Argument \"--sample=1e3\" is not a sample size: --sample=M takes a whole number from 1 to "
          "18446744073709551615\n"}, 2},
        {"EmptySample", {"3", "--sample=0"}, output::untouched, {}, false,
         {"Argument \"--sample=0\" is not a sample size: --sample=M takes a whole number from 1 to "
          "18446744073709551615\n"}, 2},
        {"SecondShuffle", {"--shuffle", "3", "--shuffle=2"}, output::untouched, {}, false,
         {"Only one --shuffle can be given: \"--shuffle=2\" is a second\n"}, 2},
        {"ShuffleOfTooManyLines", {"--sample=1", "2147483647", "2147483647", "2147483647", "2147483647", "2147483647"},
         output::untouched, {}, false,
         {"Cannot shuffle the walk: it has more than 340282366920938463463374607431768211455 lines\n"}, 2},
        {"DeepCommandLine", repeated("1", 100000), output::written, std::vector<std::int32_t>(100000, 1), false,
         {"Total 1 configurations\n"}, 0, setup::none, true},
    };
    return table;
}

// `text` is `count` lines, each a different configuration of `counts`
// (with count the number there are: each of them once), its fields
// reversed with `reverse`, beginning with `first_lines`.
void expect_configurations(const std::string& text, const std::vector<std::int32_t>& counts, bool reverse,
                           std::size_t count, const std::vector<std::string>& first_lines)
{
    const std::size_t line_length = counts.size() * 10 + line_end().size();
    ASSERT_EQ(text.size(), count * line_length);
    std::set<std::string> seen;
    for (std::size_t at = 0; at < text.size(); at += line_length) {
        const std::string line = text.substr(at, line_length);
        ASSERT_EQ(line.substr(line_length - line_end().size()), line_end());
        for (std::size_t d = 0; d < counts.size(); ++d) {
            const long long value = std::stoll(line.substr(d * 10, 10));
            ASSERT_TRUE(value >= 1 && value <= counts[reverse ? counts.size() - 1 - d : d]) << line;
        }
        ASSERT_TRUE(seen.insert(line).second) << "twice: " << line;
    }
    for (std::size_t i = 0; i < first_lines.size(); ++i)
        EXPECT_EQ(text.substr(i * line_length, line_length), with_line_ends(first_lines[i])) << "line " << i + 1;
}

class CommandLine : public ::testing::TestWithParam<e2e_case> {};

TEST_P(CommandLine, Run)
{
    const e2e_case& c = GetParam();
    if (c.linux_only && windows_build())
        GTEST_SKIP() << "needs a Linux process";

    scratch_folder folder;
    const fs::path output_path = folder.path / "tvq.txt";
    const fs::path log_path = folder.path / "tvq.log";
    switch (c.before) {
    case setup::output_is_folder: fs::create_directory(output_path); break;
    case setup::output_is_full: fs::create_symlink("/dev/full", output_path); break;
    case setup::output_is_null: fs::create_symlink("/dev/null", output_path); break;
    case setup::log_is_folder: fs::create_directory(log_path); write_file(output_path, earlier_output); break;
    case setup::none:
        write_file(output_path, earlier_output);
        write_file(log_path, "earlier log\n");
        break;
    }

    const run_result run = run_tool(folder.path, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");

    // Console and log carry the same text; the log of an earlier run is gone.
    if (c.before != setup::log_is_folder) {
        EXPECT_TRUE(run.out == read_file(log_path)) << "console:\n" << run.out << "log:\n" << read_file(log_path);
    }
    if (windows_build())
        EXPECT_EQ(run.out.find('\n'), run.out.find("\r\n") + 1) << "console lines must end in CR LF";
    else
        EXPECT_EQ(run.out.find('\r'), std::string::npos);

    const std::vector<std::string> messages = messages_after_banner(run.out);
    bool any_rest = false;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
        const std::string& want = c.messages[i];
        if (want == "*") {
            any_rest = true;
            break;
        }
        ASSERT_LT(i, messages.size()) << "missing message " << want << "console:\n" << run.out;
        if (want.back() == '*') {
            const std::string start = with_line_ends(want.substr(0, want.size() - 1));
            EXPECT_EQ(messages[i].substr(0, start.size()), start);
        } else {
            EXPECT_EQ(messages[i], with_line_ends(want));
        }
    }
    if (!any_rest) {
        EXPECT_EQ(messages.size(), c.messages.size()) << "console:\n" << run.out;
    }

    if (c.before == setup::output_is_folder) {
        EXPECT_TRUE(fs::is_directory(output_path));
        return;
    }
    if (c.before == setup::output_is_full || c.before == setup::output_is_null) {
        EXPECT_TRUE(fs::is_symlink(output_path));
        return;
    }
    if (c.result == output::untouched) {
        EXPECT_EQ(read_file(output_path), earlier_output);
    } else if (c.result == output::shuffled) {
        expect_configurations(read_file(output_path), c.counts, c.reverse, c.shuffled_count, c.first_lines);
    } else {
        std::string expected = reference_walk(c.counts, c.reverse, line_end());
        if (c.part) {
            const std::size_t line_length = c.counts.size() * 10 + line_end().size();
            expected = expected.substr(c.part_first * line_length, (c.part_stop - c.part_first) * line_length);
        }
        const std::string got = read_file(output_path);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "tvq.txt differs from the reference walk";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<e2e_case>& info) { return std::string(info.param.name); });

// --help and --version, wherever they stand and whatever else the line
// holds, show the help or the version alone, the first of them winning,
// and exit 0: no banner, and no file touched, neither tvq.txt nor the
// earlier run's tvq.log.
TEST(HelpAndVersion, AnywhereOnTheLineTheyAreAllThatIsDone)
{
    const std::string version = "tvq " TVQ_VERSION "\n";
    const struct {
        std::vector<std::string> arguments;
        const char* first_line;
    } cases[] = {
        {{"--help"}, usage_first_line},
        {{"-h"}, usage_first_line},
        {{"/?"}, usage_first_line},
        {{"--version"}, version.c_str()},
        {{"3", "--help"}, usage_first_line},
        {{"2", "-h", "2"}, usage_first_line},
        {{"--version", "3", "2"}, version.c_str()},
        {{"--version", "--sync"}, version.c_str()},
        {{"--version", "--help"}, version.c_str()},
        {{"-h", "--version"}, usage_first_line},
        {{"--shuffle=1", "--part=1/2", "1000", "--version"}, version.c_str()},
        {{"--join", "part-1", "--help"}, usage_first_line},
        // What would be refused without them is not even read.
        {{"--synk", "--version"}, version.c_str()},
        {{"99999999999", "--part=5/4", "--help"}, usage_first_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", earlier_output);
        write_file(folder.path / "tvq.log", "earlier log\n");
        const run_result run = run_tool(folder.path, c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = split_lines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), with_line_ends(c.first_line));
        if (c.first_line == version.c_str()) {
            EXPECT_EQ(lines.size(), 1u) << run.out;
        }
        EXPECT_EQ(run.out.find(banner_rule()), std::string::npos) << run.out;
        EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"tvq.log", "tvq.txt"}));
        EXPECT_EQ(read_file(folder.path / "tvq.txt"), earlier_output);
        EXPECT_EQ(read_file(folder.path / "tvq.log"), "earlier log\n");
    }
}

// A sample is the first lines of the shuffle of the same seed; a sample of
// more lines than there are is the whole shuffle. A drawn seed, read back
// from the log, gives the same bytes again. (Parts of shuffles and of
// samples: join_test.cpp.)
TEST(Shuffles, SamplesArePrefixesSeedsRepeat)
{
    const auto run_in_folder = [](std::vector<std::string> arguments) {
        scratch_folder folder;
        const run_result run = run_tool(folder.path, arguments);
        EXPECT_EQ(run.status, 0) << run.out;
        return std::pair(read_file(folder.path / "tvq.txt"), run.out);
    };
    const std::vector<std::string> counts = {"-r", "7", "11", "13"};
    const auto with = [&](std::vector<std::string> options) {
        options.insert(options.end(), counts.begin(), counts.end());
        return options;
    };
    const std::string whole = run_in_folder(with({"--shuffle=2027"})).first;
    const std::size_t line_length = 3 * 10 + line_end().size();
    ASSERT_EQ(whole.size(), 1001 * line_length);
    EXPECT_TRUE(run_in_folder(with({"--sample=50", "--shuffle=2027"})).first == whole.substr(0, 50 * line_length));
    EXPECT_TRUE(run_in_folder(with({"--shuffle=2027", "--sample=1001"})).first == whole);
    EXPECT_TRUE(run_in_folder(with({"--sample=5000", "--shuffle=2027"})).first == whole);

    const auto [drawn, log] = run_in_folder(with({"--shuffle"}));
    const std::string said = "Shuffled with seed ";
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string seed = log.substr(at + said.size(), log.find_first_of("\r\n", at) - at - said.size());
    EXPECT_TRUE(run_in_folder(with({"--shuffle=" + seed})).first == drawn) << "seed " << seed;
}

}  // namespace
