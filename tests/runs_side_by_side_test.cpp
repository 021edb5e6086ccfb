// Runs that meet in one folder: they take turns where they touch the name
// tvq.txt, so that none fails for another's sake, none removes another's
// output, and the last to finish leaves its whole output; and written in
// place, a second run is refused rather than mixed into the first.

#include <gtest/gtest.h>

#include <sys/syscall.h>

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
    // the name (in flock) or, were there no turns, finishes at once.
    running_tool quick = start_tool(folder.path, {"5", "5"});
    const std::string proc = "/proc/" + std::to_string(quick.pid);
    for (int i = 0; i < 10000; ++i) {
        if (read_file(proc + "/syscall").rfind(std::to_string(SYS_flock) + " ", 0) == 0)
            break;   // waiting for its turn
        const std::string stat = read_file(proc + "/stat");
        if (stat.find(") Z ") != std::string::npos)
            break;   // ended without waiting
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

// Written in place (a folder that takes no new file; on Windows, a link),
// tvq.txt is locked by the run that writes it from start to end: a second
// run is refused at once and writes nothing into it, and the first run's
// file holds only its own lines.
TEST(SideBySide, InPlaceASecondRunIsRefused)
{
    tvq_for_anyone tvq;
    scratch_folder folder;
    fs::path written = folder.path / "tvq.txt";
    run_options options;
    if (windows_build()) {
        fs::create_directory(folder.path / "elsewhere");
        written = folder.path / "elsewhere" / "out.txt";
        write_file(written, "earlier output\n");
        fs::create_symlink("elsewhere/out.txt", folder.path / "tvq.txt");
    } else {
        write_file(written, "earlier output\n");
        fs::permissions(written, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                                     fs::perms::others_write);
        fs::permissions(folder.path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        options = tvq.as_nobody();
    }
    running_tool first = start_tool(folder.path, {"1000", "1000", "1000"}, options);
    ASSERT_TRUE(wait_for_size(written, 1000000)) << "the first run wrote nothing";
    const run_result second = run_tool(folder.path, {"7", "7"}, options);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(messages_after_banner(second.out),
              std::vector<std::string>{with_line_ends("Cannot write tvq.txt: another run is writing it in place\n")});
    kill(first.pid, SIGINT);
    finish_tool(first, std::chrono::seconds(20));
    // Nothing but the first run's lines ever stood there: its own, then
    // emptied as it stopped.
    EXPECT_EQ(fs::file_size(written), 0u);
}

// Runs of users with different rights in one folder with the sticky bit
// (/tmp): one writes another user's tvq.txt in place, since it may not
// remove it; another, who may, would replace it. It is refused instead,
// and the run writing in place keeps its file.
TEST(SideBySide, InPlaceIsNotReplacedByARunThatMay)
{
    if (windows_build())
        GTEST_SKIP() << "users are Linux's";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as two users";
    tvq_for_anyone tvq;
    scratch_folder folder;
    fs::permissions(folder.path, fs::perms::all | fs::perms::sticky_bit);
    write_file(folder.path / "tvq.txt", "earlier output\n");
    write_file(folder.path / "tvq.log", "");
    for (const char* name : {"tvq.txt", "tvq.log"})
        fs::permissions(folder.path / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    scratch_folder consoles;
    run_options nobody = tvq.as_nobody();
    const std::string nobody_console = (consoles.path / "nobody").string();
    nobody.standard_output = nobody_console.c_str();
    running_tool in_place = start_tool(folder.path, {"1000", "1000", "1000"}, nobody);
    ASSERT_TRUE(wait_for_size(folder.path / "tvq.txt", 1000000)) << "the run as nobody wrote nothing in place";
    const run_result replacer = run_tool(folder.path, {"5", "5"});
    EXPECT_EQ(replacer.status, 1);
    EXPECT_EQ(split_lines(replacer.out).back(), "Cannot write tvq.txt: another run is writing it in place\n");
    EXPECT_GT(fs::file_size(folder.path / "tvq.txt"), 1000000u) << "the file written in place was replaced";
    kill(in_place.pid, SIGINT);
    finish_tool(in_place, std::chrono::seconds(20));
    EXPECT_EQ(fs::file_size(folder.path / "tvq.txt"), 0u);
}

}  // namespace
