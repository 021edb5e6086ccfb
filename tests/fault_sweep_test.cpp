// Every call tvq makes of the system, failed in turn. A clean run with the
// fault preload counts the calls of each function (open, write, stat,
// linkat, ...); then, for every function and every N up to its count, a
// run in a fresh folder holding an earlier tvq.txt and an earlier tvq.log
// has the Nth call fail, and what it left is checked:
//   - it ended by itself (no signal, no hang);
//   - tvq.txt is the whole output, the earlier one byte for byte, or absent;
//   - nothing else is left, but a file the run names as one it could not
//     remove;
//   - "Total" only with the whole output, and status 0 only with both;
//   - a failed run says what failed ("Cannot ...", "Could not ...", "Not
//     enough memory"), on the console, in tvq.log or on standard error;
//   - what it says became of the earlier tvq.txt and tvq.log is true;
//   - a call cut short (EINTR) is made again: the run is as a clean one;
//   - with --sync, a run that ends 0 flushed the file and the folder, and
//     neither flush failed.
// With and without unnamed files, with and without --sync, failing with
// EIO, ENOSPC and EINTR, with a disk gone bad (every call from the Nth on
// fails), and with every removal after the earlier tvq.txt's refused, so
// that the clean-up of a partial name fails too. Two walks, one of a
// single chunk and one of several writes, and a join of two parts, whose
// reads of the parts fail in turn too.
//
// Outcomes the checks allow, as the manual page's HOW A RUN ENDS has them:
//   - tvq.log that cannot be created, opened or emptied: the run goes on
//     with the console alone and may end 0; one that keeps an earlier
//     run's messages is told as such;
//   - the console or tvq.log failing: status 1 with tvq.txt whole;
//   - with --sync, the folder flush failing after the naming: tvq.txt
//     whole under its name, status 1, no Total, "Cannot force to the disk
//     the name of tvq.txt";
//   - the folder's lock refused: the run fails, and says so; a claim of
//     tvq.log that cannot be made, or a room check that cannot be made:
//     the run goes without, as on a file system without locks, or one of
//     no size;
//   - every write failing from the Nth on: nothing can carry a message;
//   - a partial name that cannot be removed stays, named in the message.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reference_walk.h"
#include "tool_runner.h"

namespace {

const std::string earlier_output = "earlier output\n";
const std::string earlier_log = "an earlier run's log\n";

struct sweep_mode {
    const char* name;
    bool unnamed_files;
    bool sync;
    const char* error;
    bool persistent;            // every call from the Nth on fails
    const char* background;     // a fault that holds throughout, or none
};

// Named in test lists by its name alone.
void PrintTo(const sweep_mode& mode, std::ostream* out)
{
    *out << mode.name;
}

struct walk_case {
    std::vector<std::string> arguments;
    std::vector<std::int32_t> counts;
    int parts = 0;   // a join of this many parts of the counts, made beforehand in part-1 ...
};

// One chunk, and 4.2 MB: several writes of about a megabyte; and the
// join of that run's two parts, read and compared rather than made.
const walk_case walks[] = {
    {{"3", "2"}, {3, 2}},
    {{"1000", "200"}, {1000, 200}},
    {{"--join", "part-1", "part-2"}, {1000, 200}, 2},
};

std::map<std::string, long> read_counts(const fs::path& path)
{
    std::map<std::string, long> counts;
    std::istringstream lines(read_file(path));
    std::string name;
    long count = 0;
    while (lines >> name >> count)
        counts[name] = count;
    return counts;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A line of `text` that starts with `head`.
bool has_line_starting(const std::string& text, const std::string& head)
{
    for (const std::string& line : split_lines(text))
        if (line.rfind(head, 0) == 0)
            return true;
    return false;
}

struct sweep_run {
    run_result run;
    std::vector<std::string> entries;
    bool output_there = false;
    std::string output;
    std::string log;
};

// tvq with `faults`, in a fresh folder with an earlier tvq.txt and tvq.log.
sweep_run run_with(const walk_case& walk, const sweep_mode& mode, std::vector<std::string> faults)
{
    scratch_folder folder;
    for (int k = 1; k <= walk.parts; ++k) {
        const fs::path part = folder.path / ("part-" + std::to_string(k));
        fs::create_directory(part);
        std::vector<std::string> arguments = {"--part=" + std::to_string(k) + "/" + std::to_string(walk.parts)};
        for (std::int32_t count : walk.counts)
            arguments.push_back(std::to_string(count));
        EXPECT_EQ(run_tool(part, arguments).status, 0);
    }
    write_file(folder.path / "tvq.txt", earlier_output);
    write_file(folder.path / "tvq.log", earlier_log);
    if (!mode.unnamed_files)
        faults.push_back("TVQ_NO_TMPFILE=1");
    std::vector<std::string> arguments = walk.arguments;
    if (mode.sync)
        arguments.insert(arguments.begin(), "--sync");
    running_tool tool = start_tool(folder.path, arguments, with_faults(faults));
    sweep_run result;
    result.run = finish_tool(tool, std::chrono::seconds(60));
    result.entries = folder_entries(folder.path);
    result.output_there = fs::exists(folder.path / "tvq.txt");
    if (result.output_there)
        result.output = read_file(folder.path / "tvq.txt");
    result.log = read_file(folder.path / "tvq.log");
    return result;
}

// `speechless`: every write fails, to the console, standard error and
// tvq.log alike, so that nothing can say what failed.
void check(const sweep_run& r, const std::string& whole, bool cut_short, bool speechless)
{
    const run_result& run = r.run;
    const std::string said = run.out + r.log + run.err;
    ASSERT_EQ(run.signal, 0) << (run.signal == SIGKILL ? "still running after a minute" : "ended by a signal") << "\n"
                             << run.out;
    // Only tvq.log and tvq.txt; another file only where the run says it
    // could not remove it (the disk refused the removal, and tvq says so).
    for (const std::string& name : r.entries) {
        if (name != "tvq.log" && name != "tvq.txt" && name.rfind("part-", 0) != 0) {
            EXPECT_TRUE(contains(said, "Could not remove the incomplete " + name + ": "))
                << "left behind without a word: " << name << "\n" << run.out;
        }
    }
    const bool whole_output = r.output_there && r.output == whole;
    const bool earlier = r.output_there && r.output == earlier_output;
    EXPECT_TRUE(!r.output_there || whole_output || earlier) << "tvq.txt is neither whole nor the earlier one ("
                                                             << r.output.size() << " bytes)";
    if (has_line_starting(run.out, "Total ") || has_line_starting(r.log, "Total ")) {
        EXPECT_TRUE(whole_output) << "said Total without the whole tvq.txt\n" << run.out;
    }
    if (run.status == 0) {
        EXPECT_TRUE(whole_output) << "status 0 without the whole tvq.txt\n" << run.out;
        EXPECT_TRUE(has_line_starting(run.out, "Total ")) << "status 0 without Total\n" << run.out;
    } else if (!speechless) {
        EXPECT_TRUE(has_line_starting(said, "Cannot ") || has_line_starting(said, "Could not ") ||
                    has_line_starting(said, "Not enough memory"))
            << "status " << run.status << " without a word of what failed\n" << said;
    }
    // What it says of the earlier tvq.txt, which nobody else touches here.
    if (contains(said, "the earlier one is left as it was")) {
        EXPECT_TRUE(earlier) << run.out;
    }
    if (contains(said, "the earlier one was removed when writing began")) {
        EXPECT_FALSE(r.output_there) << run.out;
    }
    EXPECT_FALSE(contains(said, "the earlier one is gone")) << run.out;
    EXPECT_FALSE(contains(said, "the one there now is not the earlier one")) << run.out;
    // An earlier run's log that stays must be told for what it is.
    if (contains(r.log, earlier_log)) {
        EXPECT_TRUE(contains(run.out, "the messages it holds are an earlier run's")) << "tvq.log passes for this run's\n"
                                                                                      << run.out;
    }
    if (cut_short) {
        // A cut-short call is made again: nothing fails, nothing is lost.
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(whole_output);
        EXPECT_EQ(r.log, run.out) << "tvq.log is not what the console says";
        EXPECT_EQ(run.err, "");
    }
}

// A synced run that ends well made both flushes, the file's and the
// folder's, and neither was the call that failed (one cut short is made
// again).
void check_flushed(const std::map<std::string, long>& made, const std::string& failed, bool cut_short)
{
    EXPECT_GT(made.count("fdatasync"), 0u) << "status 0, and tvq.txt was never flushed to the disk";
    EXPECT_GT(made.count("fsync"), 0u) << "status 0, and the folder was never flushed to the disk";
    if (!cut_short) {
        EXPECT_NE(failed, "fdatasync") << "a failed flush of tvq.txt passed for a whole file";
        EXPECT_NE(failed, "fsync") << "a failed flush of the folder passed unsaid";
    }
}

class FaultSweep : public ::testing::TestWithParam<sweep_mode> {};

TEST_P(FaultSweep, EveryCallFailsInTurn)
{
    if (windows_build())
        GTEST_SKIP() << "the fault preload is loaded into the Linux build";
    const sweep_mode& mode = GetParam();
    const bool cut_short = std::string(mode.error) == "EINTR";
    for (const walk_case& walk : walks) {
        const std::string whole = reference_walk(walk.counts, false, "\n");
        scratch_folder counted;
        const fs::path counts_file = counted.path / "counts";
        const std::string background = mode.background != nullptr ? mode.background : "";
        const sweep_run clean =
            run_with(walk, mode, {"TVQ_CALL_COUNTS=" + counts_file.string(), "TVQ_FAIL_CALL=" + background});
        ASSERT_EQ(clean.run.status, 0) << clean.run.out;
        ASSERT_TRUE(clean.output == whole);
        const std::map<std::string, long> counts = read_counts(counts_file);
        ASSERT_GT(counts.count("write"), 0u) << "no calls counted";
        const fs::path made_file = counted.path / "made";
        int runs = 0;
        for (const auto& [function, count] : counts) {
            for (long n = 1; n <= count; ++n) {
                const std::string fault =
                    function + ":" + std::to_string(n) + (mode.persistent ? "+" : "") + ":" + mode.error;
                SCOPED_TRACE("tvq " + walk.arguments[0] + " " + walk.arguments[1] + ", TVQ_FAIL_CALL=" + fault);
                const std::string faults = background.empty() ? fault : fault + "," + background;
                const sweep_run r =
                    run_with(walk, mode, {"TVQ_FAIL_CALL=" + faults, "TVQ_CALL_COUNTS=" + made_file.string()});
                check(r, whole, cut_short, mode.persistent && function == "write");
                if (mode.sync && r.run.status == 0)
                    check_flushed(read_counts(made_file), function, cut_short);
                ++runs;
                if (HasFatalFailure())
                    return;
            }
        }
        RecordProperty("runs", runs);
    }
}

// A disk gone bad for good is failed with EIO alone; EINTR for good would
// have every call made again for ever, as it should.
// Removals refused: the first unlink() removes the earlier tvq.txt, and
// only a failure makes another, of a partial name; unnamed files have none.
const sweep_mode modes[] = {
    {"EIO", true, false, "EIO", false, nullptr},
    {"EIO_sync", true, true, "EIO", false, nullptr},
    {"EIO_no_unnamed_files", false, false, "EIO", false, nullptr},
    {"EIO_no_unnamed_files_sync", false, true, "EIO", false, nullptr},
    {"ENOSPC", true, false, "ENOSPC", false, nullptr},
    {"ENOSPC_no_unnamed_files_sync", false, true, "ENOSPC", false, nullptr},
    {"EINTR", true, false, "EINTR", false, nullptr},
    {"EINTR_sync", true, true, "EINTR", false, nullptr},
    {"EINTR_no_unnamed_files", false, false, "EINTR", false, nullptr},
    {"EINTR_no_unnamed_files_sync", false, true, "EINTR", false, nullptr},
    {"EIO_for_good", true, false, "EIO", true, nullptr},
    {"EIO_for_good_sync", true, true, "EIO", true, nullptr},
    {"EIO_for_good_no_unnamed_files", false, false, "EIO", true, nullptr},
    {"EIO_for_good_no_unnamed_files_sync", false, true, "EIO", true, nullptr},
    {"EIO_no_unnamed_files_removals_refused", false, false, "EIO", false, "unlink:2+:EIO"},
    {"EIO_no_unnamed_files_removals_refused_sync", false, true, "EIO", false, "unlink:2+:EIO"},
};

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweep, ::testing::ValuesIn(modes),
                         [](const ::testing::TestParamInfo<sweep_mode>& info) { return std::string(info.param.name); });

}  // namespace
