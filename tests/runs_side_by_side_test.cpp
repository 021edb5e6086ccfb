// Runs that meet in one folder: they take turns where they touch the name
// tvq.txt, so that none fails for another's sake, none removes another's
// output, and the last to finish leaves its whole output; a turn is given
// back as soon as the name is given; and a part run has the folder's
// tvq.log to itself, so that its record vouches for its own lines alone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "reference_walk.h"
#include "tool_runner.h"

namespace {

// Many pairs of short runs started together over an earlier tvq.txt: both
// check the earlier file and remove it, and both name their own, within
// microseconds of each other.
TEST(SideBySide, PairsStartedTogetherAllFinishWhole)
{
    const std::string first = reference_walk({5, 5}, false, line_end());
    const std::string second = reference_walk({6, 6}, false, line_end());
    const int pairs = windows_build() ? 20 : 300;
    int failed = 0;
    for (int i = 0; i < pairs; ++i) {
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", "earlier output\n");
        scratch_folder consoles;   // each run's console apart from the other's
        const std::string a_out = (consoles.path / "a").string();
        const std::string b_out = (consoles.path / "b").string();
        run_options a_options;
        a_options.standard_output = a_out.c_str();
        run_options b_options;
        b_options.standard_output = b_out.c_str();
        running_tool a = start_tool(folder.path, {"5", "5"}, a_options);
        running_tool b = start_tool(folder.path, {"6", "6"}, b_options);
        const run_result run_a = finish_tool(a, std::chrono::seconds(60));
        const run_result run_b = finish_tool(b, std::chrono::seconds(60));
        if (run_a.status != 0 || run_b.status != 0) {
            ++failed;
            ADD_FAILURE() << "pair " << i << ": statuses " << run_a.status << " and " << run_b.status << "\n"
                          << read_file(a_out) << read_file(b_out);
        }
        const std::string output = read_file(folder.path / "tvq.txt");
        EXPECT_TRUE(output == first || output == second) << "pair " << i << ": tvq.txt is neither run's output";
        EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"tvq.log", "tvq.txt"})) << "pair " << i;
    }
    EXPECT_EQ(failed, 0) << "of " << pairs << " pairs";
}

// A run whose removal of the earlier tvq.txt is slow (held by the fault
// preload between the check that it is the earlier file and the removal)
// never removes another run's output: the other run, finishing meanwhile,
// waits for its turn at the name, and its whole output stands once the
// slow run is stopped.
TEST(SideBySide, SlowedRemovalNeverTakesAnotherRunsOutput)
{
    if (windows_build())
        GTEST_SKIP() << "the fault preload is Linux's";
    scratch_folder folder;
    write_file(folder.path / "tvq.txt", "earlier output\n");
    handshake talk;
    run_options held = with_faults(talk.settings("TVQ_HOLD_UNLINK"));
    scratch_folder consoles;
    const std::string slow_console = (consoles.path / "slow").string();
    held.standard_output = slow_console.c_str();
    running_tool slow = start_tool(folder.path, {"2000000", "100"}, held);
    ASSERT_TRUE(talk.wait_for("unlink-held"));
    // The other run, started now, either waits for the slow one's turn at
    // the name or, were there no turns, finishes at once.
    running_tool quick = start_tool(folder.path, {"5", "5"});
    const std::string proc = "/proc/" + std::to_string(quick.pid);
    for (int i = 0; i < 10000; ++i) {
        const std::string call = read_file(proc + "/syscall");
        if (call.rfind(std::to_string(SYS_clock_nanosleep) + " ", 0) == 0)
            break;   // waiting for its turn, a millisecond at a time
        const std::string stat = read_file(proc + "/stat");
        if (stat.find(") Z ") != std::string::npos)
            break;   // ended without waiting
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Held over a few of the quick run's slices of waiting: each ends in a
    // look for a stop, then another wait, never in a failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * 100));
    talk.let_go();
    const run_result quick_run = finish_tool(quick, std::chrono::seconds(20));
    EXPECT_EQ(quick_run.status, 0) << quick_run.out;
    kill(slow.pid, SIGTERM);
    const run_result slow_run = finish_tool(slow, std::chrono::seconds(20));
    EXPECT_EQ(slow_run.signal, SIGTERM);
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == reference_walk({5, 5}, false, "\n"))
        << "the quick run's whole output is gone";
    EXPECT_EQ(split_lines(read_file(slow_console)).back(),
              "No tvq.txt was written; the earlier one was removed when writing began\n");
}

// A run whose last message waits (its console a full pipe) has given its
// turn back already: another run in the folder takes it and finishes. On
// Windows the turn is a mutex, which belongs to the thread that took it
// until it is released: closing it alone would keep the other run waiting
// until the first process ends.
TEST(SideBySide, TurnIsGivenBackBeforeTheLastMessage)
{
    scratch_folder folder;
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(console[1], F_SETPIPE_SZ, 4096), 4096);
    run_options blocked;
    blocked.standard_output_descriptor = console[1];
    running_tool first = start_tool(folder.path, {"1000", "1000"}, blocked);
    // Once the banner is in the pipe, the pipe is filled to the brim: the
    // first run's Total waits there, after tvq.txt is named.
    const std::size_t banner = 7 * (79 + line_end().size());
    int queued = 0;
    ASSERT_TRUE(wait_until([&] { return ioctl(console[0], FIONREAD, &queued) == 0 && queued >= static_cast<int>(banner); },
                           std::chrono::seconds(60), std::chrono::milliseconds(5)));
    const std::string filler(4096 - static_cast<std::size_t>(queued), '.');
    ASSERT_EQ(write(console[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    ASSERT_TRUE(wait_until([&] { return read_file(folder.path / "tvq.log").find("Total") != std::string::npos; },
                           std::chrono::seconds(60), std::chrono::milliseconds(5)))
        << "the first run never said its Total";
    running_tool waiting = start_tool(folder.path, {"3", "2"});
    const run_result second = finish_tool(waiting, std::chrono::seconds(30));
    EXPECT_EQ(second.status, 0) << "the second run did not get the turn: " << second.out;
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == reference_walk({3, 2}, false, line_end()));
    close(console[1]);
    std::string drained;
    char bytes[4096];
    for (ssize_t got; (got = read(console[0], bytes, sizeof bytes)) > 0;)
        drained.append(bytes, static_cast<std::size_t>(got));
    close(console[0]);
    const run_result first_run = finish_tool(first, std::chrono::seconds(30));
    EXPECT_EQ(first_run.status, 0);
    EXPECT_NE(drained.find("Total 1000000 configurations"), std::string::npos);
}

// A part run has its folder's tvq.log to itself for as long as it runs: a
// second part run there is refused, and so is any other run that would
// write tvq.txt, and neither touches tvq.log; a run that writes no
// tvq.txt leaves it alone too. The part is held as it runs by its tvq.txt,
// a FIFO nobody reads yet; then it finishes, and its lines join.
TEST(SideBySide, APartRunHasItsFolderToItself)
{
    scratch_folder base;
    fs::create_directories(base.path / "p1");
    fs::create_directories(base.path / "p2");
    ASSERT_EQ(run_tool(base.path / "p1", {"--part=1/2", "1000", "1000", "4"}).status, 0);
    const fs::path lines = base.path / "p2" / "tvq.txt";
    ASSERT_EQ(mkfifo(lines.c_str(), 0600), 0);
    running_tool part = start_tool(base.path / "p2", {"--part=2/2", "1000", "1000", "4"});
    ASSERT_TRUE(wait_until(
        [&] { return read_file(base.path / "p2" / "tvq.log").find("Part record") != std::string::npos; },
        std::chrono::seconds(60), std::chrono::milliseconds(2)));
    const std::string log = read_file(base.path / "p2" / "tvq.log");
    struct other_run {
        std::vector<std::string> arguments;
        int status;
        std::string said;
        run_options options;
    };
    std::vector<other_run> others = {
        {{"--part=2/2", "-r", "1000", "1000", "4"}, 1,
         "Cannot write tvq.log: another run in this folder is using it; a part's record goes there, so this part "
         "is not written\n",
         {}},
        {{"26", "1", "1"}, 1,
         "Cannot write tvq.txt here while a part runs in this folder: its record in tvq.log vouches for the tvq.txt "
         "beside it\n",
         {}},
        {{"--version"}, 0, "tvq " TVQ_VERSION "\n", {}},
    };
    // A claim that fails for another reason than a file system without
    // locks leaves tvq.log as it is too, and writes no tvq.txt.
    if (!windows_build())
        others.push_back({{"26", "1", "1"}, 1,
                          "Cannot write tvq.txt here: tvq.log, which this run cannot empty, holds a part's record (or "
                          "cannot be read to tell) that would vouch for this run's tvq.txt; the earlier tvq.txt is left "
                          "as it was\n",
                          with_faults({"TVQ_FAIL_CALL=flock:1:EIO"})});
    for (const other_run& other : others) {
        SCOPED_TRACE(other.arguments.front() + (other.options.environment.empty() ? "" : ", its claim failing"));
        const run_result run = run_tool(base.path / "p2", other.arguments, other.options);
        EXPECT_EQ(run.status, other.status);
        EXPECT_EQ(split_lines(run.out).back(), with_line_ends(other.said));
        EXPECT_EQ(read_file(base.path / "p2" / "tvq.log"), log) << "tvq.log was touched";
    }
    // The part's lines, read from its FIFO, become its tvq.txt.
    const std::string written = read_file(lines);
    EXPECT_EQ(finish_tool(part, std::chrono::seconds(120)).status, 0);
    fs::remove(lines);
    write_file(lines, written);
    const run_result join = run_tool(base.path, {"--join", "p1", "p2"});
    EXPECT_EQ(join.status, 0) << join.out;
    scratch_folder whole;
    ASSERT_EQ(run_tool(whole.path, {"1000", "1000", "4"}).status, 0);
    EXPECT_TRUE(read_file(base.path / "tvq.txt") == read_file(whole.path / "tvq.txt"));
}

}  // namespace
