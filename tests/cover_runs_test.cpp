// tvq --cover=T, run for real: what it writes passes the checker of
// cover_check.h, what it says is what the log keeps, and what has no sense
// is refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cover_check.h"
#include "reference_walk.h"
#include "tool_runner.h"

namespace {

// Builds an argument list of `times` copies of one count, such as thirteen "3"s for ThreeWay or
// three thousand "2"s for the cover too large for memory.
std::vector<std::string> repeated(const std::string& count, int times)
{
    return std::vector<std::string>(static_cast<std::size_t>(times), count);
}

// `a` is taken by value so the options can be written as a braced list with the counts appended
// after them, in that order on the command line.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A run's lines: every one a configuration, every T-tuple covered, and the
// messages as given, then "Total N" for the lines written.
TEST(CoverRuns, EveryCombinationCovered)
{
    // The counts the checker expects are given apart from the arguments, in position order, so the
    // check does not depend on how the tool parses its command line.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::int32_t> counts;
        int strength;
        bool reverse;
        std::vector<std::string> messages;   // before the Total; "*" ends a line's prefix
        // An upper bound on the lines written, not an exact count; 0 marks a walk with a negative
        // count, for which the file must be empty.
        std::uint64_t most_lines;
    } cases[] = {
        {"OrthogonalArray", {"--cover=2", "3", "3", "3", "3"}, {3, 3, 3, 3}, 2, false,
         {"Covering every 2-way combination of values of 4 positions: 9 of 81 configurations\n",
          "Built as an orthogonal array over GF(3) (Bush): 9 lines, the fewest possible\n"},
         9},
        {"Reversed", {"--cover=2", "4", "-r", "3", "1", "2", "5"}, {4, 3, 1, 2, 5}, 2, true,
         {"Covering every 2-way combination of values of 5 positions: * of 120 configurations\n", "Built *"}, 25},
        {"ThreeWay", joined({"--cover=3"}, repeated("3", 13)), std::vector<std::int32_t>(13, 3), 3, false,
         {"Covering every 3-way combination of values of 13 positions: * of 1594323 configurations\n",
          "Built one line at a time: * lines; then * after * moves of repair, of at most *\n"},
         74},
        {"StrengthOne", {"--cover=1", "3", "1", "5"}, {3, 1, 5}, 1, false,
         {"Covering every 1-way combination of values of 3 positions: 5 of 15 configurations\n",
          "Built as one line for each value of the widest position: 5 lines, the fewest possible\n"},
         5},
        {"StrengthOfEveryPosition", {"--cover=3", "2", "3", "4"}, {2, 3, 4}, 3, false,
         {"Covering every 3-way combination of values of 3 positions: 24 of 24 configurations\n"}, 24},
        {"OnlyOneVaries", {"--cover=2", "1", "6", "1"}, {1, 6, 1}, 2, false,
         {"Covering every 2-way combination of values of 3 positions: 6 of 6 configurations\n"}, 6},
        {"NegativeCount", {"--cover=2", "3", "-1", "2"}, {3, -1, 2}, 2, false,
         {"Covering every 2-way combination of values of 3 positions: 0 of 0 configurations\n"}, 0},
        {"Shuffled", {"--cover=2", "--shuffle=5", "4", "3", "2", "2", "3"}, {4, 3, 2, 2, 3}, 2, false,
         {"Covering every 2-way combination of values of 5 positions: * of 144 configurations\n", "Built *",
          "Shuffled with seed 5\n"},
         20},
    };
    // Each case runs in a fresh folder, so the tvq.txt and tvq.log read back belong to that run
    // alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        const run_result run = run_tool(folder.path, c.arguments);
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string text = read_file(folder.path / "tvq.txt");
        cover_check check;
        if (c.most_lines == 0) {   // a negative count: no configuration at all
            EXPECT_EQ(text, "");
        } else {
            // With -r the fields of a line come from the last position to the first, so the
            // checker maps them back and the counts stay in position order.
            check = check_cover(text, c.counts, c.strength, line_end(), c.reverse);
            EXPECT_TRUE(check.well_formed);
            EXPECT_EQ(check.missing, 0u) << check.first_missing;
            EXPECT_LE(check.lines, c.most_lines);
        }
        const std::vector<std::string> messages = messages_after_banner(run.out);
        // One message more than the table lists: the final Total line, checked on its own after
        // the loop.
        ASSERT_EQ(messages.size(), c.messages.size() + 1) << run.out;
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const std::string expected = with_line_ends(c.messages[i]);
            // The pattern is cut at each '*'. The piece before the first star must start the
            // message, each later piece is searched for after the end of the previous match, and a
            // pattern that does not end in '*' must reach the message's end exactly. For "Built *"
            // only the prefix "Built " is compared before the trailing star stops the loop.
            std::string pattern = expected;
            // Each "*" stands for any text; the rest must match in order.
            std::size_t at = 0;
            bool matches = true;
            for (std::size_t from = 0; from <= pattern.size();) {
                const std::size_t star = pattern.find('*', from);
                const std::string piece = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
                // Only the first piece is anchored to the start of the message; find would accept
                // it anywhere.
                const std::size_t found = from == 0 ? (messages[i].compare(0, piece.size(), piece) == 0 ? 0 : std::string::npos)
                                                    : messages[i].find(piece, at);
                if (found == std::string::npos) {
                    matches = false;
                    break;
                }
                at = found + piece.size();
                if (star == std::string::npos) {
                    // Text left over after the last piece fails the match.
                    matches = at == messages[i].size();
                    break;
                }
                from = star + 1;
                // A trailing star accepts whatever follows, so nothing more is compared.
                if (from == pattern.size())
                    break;
            }
            EXPECT_TRUE(matches) << messages[i] << " is not " << expected;
        }
        // When the file was expected to be empty, `check` keeps its defaults, so lines is 0 and
        // the run must report Total 0.
        EXPECT_EQ(messages.back(), with_line_ends("Total " + std::to_string(check.lines) + " configurations\n"));
        // The whole console text, banner included, must equal tvq.log byte for byte.
        EXPECT_EQ(run.out, read_file(folder.path / "tvq.log"));
    }
}

// Where T is the number of positions, the covering set is the walk itself.
TEST(CoverRuns, EveryPositionGivesTheWalk)
{
    scratch_folder folder;
    // With strength 3 and three positions, every full configuration must appear, so the 24 lines
    // are compared with the reversed reference walk itself.
    const run_result run = run_tool(folder.path, {"--cover=3", "-r", "3", "4", "2"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == reference_walk({3, 4, 2}, true, line_end()));
}

// What has no sense is refused with status 2, and what would not fit in
// memory with status 1 and the number of combinations; nothing is written.
TEST(CoverRuns, RefusedBeforeAnythingIsWritten)
{
    // For the last case, C(3000,3) = 4,495,501,000 subsets of positions, each with 2·2·2 value
    // combinations, give the message's 35,964,008,000.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
        int status;
    } cases[] = {
        {{"--cover=0", "3", "3"}, "Argument \"--cover=0\" is not a strength: --cover=T takes a whole number of "
                                  "positions, from 1\n", 2},
        {{"--cover", "3", "3"}, "Argument \"--cover\" is not a strength: --cover=T takes a whole number of "
                                "positions, from 1\n", 2},
        {{"--cover=2x", "3", "3"}, "Argument \"--cover=2x\" is not a strength: --cover=T takes a whole number of "
                                   "positions, from 1\n", 2},
        {{"--cover=3", "3", "3"}, "--cover=3 asks for combinations of 3 positions, but the counts give 2\n", 2},
        {{"--cover=2", "--cover=2", "3", "3"}, "Only one --cover can be given: \"--cover=2\" is a second\n", 2},
        {{"--cover=2", "--sample=5", "3", "3", "3"},
         "--sample has no place beside --cover: a sample of a covering set leaves combinations uncovered "
         "(--shuffle orders its lines)\n", 2},
        {{"--cover=2", "--shuffle=3", "--part=1/2", "3", "3", "3"},
         "--part has no place beside --cover: a covering set is made whole, in one run\n", 2},
        {joined({"--cover=3"}, repeated("2", 3000)),
         "Cannot cover every 3-way combination of values of 3000 positions: there are 35,964,008,000 combinations, "
         "and keeping track of them takes 76,423,613,000 bytes (76 GB), more than the 2,147,483,648 bytes tvq "
         "allows itself\n", 1},
    };
    for (const auto& c : cases) {
        // The first two arguments tell every case apart, and each case has at least two.
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        scratch_folder folder;
        const run_result run = run_tool(folder.path, c.arguments);
        EXPECT_EQ(run.status, c.status);
        // Exactly one message follows the banner, the refusal, with no Total line after it.
        EXPECT_EQ(messages_after_banner(run.out), std::vector<std::string>{with_line_ends(c.message)});
        // Only tvq.log is in the fresh folder, so tvq.txt was never created, not even for the
        // memory refusal with status 1.
        EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"tvq.log"});
    }
}

}  // namespace
