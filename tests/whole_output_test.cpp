// tvq.txt is whole or absent: written out of sight and named only once
// whole, whatever ends the run (SIGKILL at any instant, two signals at
// once, a signal no handler waits for), and two runs in one folder never
// mix. Also the ways tvq.txt is written where it stands: a folder that
// takes no new file, links, a FIFO; and the room on the disk checked first.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reference_walk.h"
#include "tool_runner.h"

namespace {

// 31 GB of lines: no test waits for this run to finish.
const std::vector<std::string> endless = {"1000", "1000", "1000"};

#define SKIP_ON_WINDOWS()       \
    if (windows_build())        \
    GTEST_SKIP() << "a Linux process ending"

const std::vector<std::string> only_the_log = {"tvq.log"};
const std::vector<std::string> log_and_output = {"tvq.log", "tvq.txt"};

std::string lines_of(const std::vector<std::int32_t>& counts)
{
    return reference_walk(counts, false, line_end());
}

std::string last_message(const run_result& run)
{
    const std::vector<std::string> lines = split_lines(run.out);
    return lines.empty() ? "" : lines.back();
}

// SIGKILL at seeded instants across a run of about a second (each chunk's
// write is made to wait 50 ms): tvq.txt is whole or absent, and nothing
// else is left. What was said is in tvq.log, and a run that did not get
// its file named said no "Total".
TEST(WholeOutput, KilledAtAnyInstantLeavesTheWholeFileOrNone)
{
    SKIP_ON_WINDOWS();
    const std::string whole = lines_of({1000, 1000});
    const unsigned seed = 20261213;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 12; ++trial) {
        const int instant = std::uniform_int_distribution<int>(0, 1400)(random);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", trial " << trial << ": SIGKILL after " << instant << " ms");
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", "earlier output\n");
        running_tool tool = start_tool(folder.path, {"1000", "1000"}, with_faults({"TVQ_WRITE_DELAY_US=50000"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(instant));
        kill(tool.pid, SIGKILL);
        const run_result run = finish_tool(tool, std::chrono::seconds(10));
        const fs::path output = folder.path / "tvq.txt";
        const bool named = fs::exists(output) && read_file(output) != "earlier output\n";
        if (named) {
            EXPECT_TRUE(read_file(output) == whole) << "a tvq.txt that is not whole";
        }
        for (const std::string& name : folder_entries(folder.path))
            EXPECT_TRUE(name == "tvq.log" || name == "tvq.txt") << "left behind: " << name;
        if (fs::exists(folder.path / "tvq.log")) {
            const std::string log = read_file(folder.path / "tvq.log");
            EXPECT_EQ(log, run.out);
            if (log.find("Total") != std::string::npos) {
                EXPECT_TRUE(named) << "said Total without a whole tvq.txt";
            }
        }
    }
}

// Under Wine: the partial file is marked to be deleted when its last handle
// closes, and goes when the process is killed.
TEST(WholeOutput, KilledWindowsRunLeavesNoPartialFile)
{
    if (!windows_build())
        GTEST_SKIP() << "the Windows build killed under Wine";
    for (int instant : {700, 1500}) {
        SCOPED_TRACE(::testing::Message() << "SIGKILL after " << instant << " ms");
        scratch_folder folder;
        running_tool tool = start_tool(folder.path, endless);
        std::this_thread::sleep_for(std::chrono::milliseconds(instant));
        kill(tool.pid, SIGKILL);
        finish_tool(tool, std::chrono::seconds(10));
        // The Wine server removes it once it sees the process gone.
        for (int i = 0; i < 400 && folder_entries(folder.path) != only_the_log; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(folder_entries(folder.path), only_the_log);
    }
}

// Two requests within microseconds (a closing terminal's SIGHUP and a
// Ctrl-C, a double Ctrl-C in one write), and the signals that end a process
// outright unless caught: no incomplete file is left, written hidden, with
// a partial name where the file system has no unnamed files, or in place.
TEST(WholeOutput, SignalsAtOnceLeaveNoIncompleteFile)
{
    struct signal_case {
        std::vector<int> signals;
        int ends_by;   // the signal, or -1: the status Wine makes of it, not looked at
        bool spaced;   // 10 ms apart, each write made to wait 50 ms: the second
                       // comes while the run is still writing, never merged
                       // with the first
    };
    // Under Wine, SIGINT reaches tvq.exe as Ctrl-C, and the others end the
    // Wine process outright.
    const std::vector<signal_case> cases =
        windows_build() ? std::vector<signal_case>{{{SIGINT, SIGINT}, SIGINT, false}, {{SIGQUIT}, -1, false},
                                                   {{SIGTERM}, -1, false}}
                        : std::vector<signal_case>{{{SIGHUP, SIGINT}, SIGINT, false}, {{SIGINT, SIGINT}, SIGINT, false},
                                                   {{SIGTERM, SIGINT}, SIGINT, false}, {{SIGHUP, SIGINT}, SIGINT, true},
                                                   {{SIGINT, SIGINT}, SIGINT, true},   {{SIGQUIT}, SIGQUIT, false},
                                                   {{SIGUSR1}, SIGUSR1, false},        {{SIGALRM}, SIGALRM, false}};
    for (bool unnamed_files : {true, false}) {
        if (!unnamed_files && windows_build())
            break;
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << (unnamed_files ? "" : "no unnamed files: ") << "signals "
                                              << ::testing::PrintToString(c.signals) << (c.spaced ? " spaced" : ""));
            scratch_folder folder;
            std::vector<std::string> faults;
            if (!unnamed_files)
                faults.push_back("TVQ_NO_TMPFILE=1");
            if (c.spaced)
                faults.push_back("TVQ_WRITE_DELAY_US=50000");
            running_tool tool = start_tool(folder.path, endless, faults.empty() ? run_options{} : with_faults(faults));
            ASSERT_TRUE(wait_for_writes(tool.pid, 100000)) << "no chunk was written";
            for (int s : c.signals) {
                kill(tool.pid, s);
                if (c.spaced)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const run_result run = finish_tool(tool, std::chrono::seconds(10));
            if (c.ends_by == SIGINT && windows_build()) {
                EXPECT_EQ(run.status, windows_interrupted_status);
            } else if (c.ends_by != -1) {
                EXPECT_EQ(run.signal, c.ends_by);
            }
            if (c.spaced) {
                EXPECT_EQ(messages_after_banner(run.out), std::vector<std::string>{})
                    << "the second request must end the run at once";
            }
            // The Wine server removes a partial file once it sees the
            // process gone.
            for (int i = 0; i < 200 && folder_entries(folder.path) != only_the_log; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(folder_entries(folder.path), only_the_log);
        }
    }
}

// Where the file system has no unnamed files, the lines go to a dot name
// ending in .partial, renamed to tvq.txt once whole: a finished run leaves
// tvq.txt alone, with the permissions of any new file; one that is stopped
// leaves nothing.
TEST(WholeOutput, WithoutUnnamedFilesAPartialNameServes)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    write_file(folder.path / "tvq.txt", "earlier output\n");
    const run_result run = run_tool(folder.path, {"1000", "100"}, with_faults({"TVQ_NO_TMPFILE=1"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(last_message(run), "Total 100000 configurations\n");
    EXPECT_EQ(folder_entries(folder.path), log_and_output);
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == lines_of({1000, 100}));
    const fs::perms made = fs::status(folder.path / "tvq.log").permissions();
    EXPECT_EQ(fs::status(folder.path / "tvq.txt").permissions(), made) << "not what a new file gets";

    scratch_folder stopped;
    running_tool tool = start_tool(stopped.path, endless, with_faults({"TVQ_NO_TMPFILE=1"}));
    ASSERT_TRUE(wait_for_writes(tool.pid, 100000));
    kill(tool.pid, SIGINT);
    const run_result interrupted = finish_tool(tool, std::chrono::seconds(10));
    EXPECT_EQ(interrupted.signal, SIGINT);
    EXPECT_EQ(folder_entries(stopped.path), only_the_log);
}

// Two runs at once in one folder: each writes a file of its own, and the
// last to finish puts its whole output under the name.
TEST(WholeOutput, TwoRunsAtOnceLeaveOneWholeOutput)
{
    const std::string first = lines_of({20000, 100});
    const std::string second = lines_of({100, 20000});
    for (int delay_ms : {0, 30, 100}) {
        SCOPED_TRACE(::testing::Message() << "second run " << delay_ms << " ms later");
        scratch_folder folder;
        running_tool a = start_tool(folder.path, {"20000", "100"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        running_tool b = start_tool(folder.path, {"100", "20000"});
        const run_result run_a = finish_tool(a, std::chrono::seconds(60));
        const run_result run_b = finish_tool(b, std::chrono::seconds(60));
        EXPECT_EQ(run_a.status, 0);
        EXPECT_EQ(run_b.status, 0);
        const std::string output = read_file(folder.path / "tvq.txt");
        EXPECT_TRUE(output == first || output == second) << "tvq.txt is neither run's output (" << output.size() << " bytes)";
        EXPECT_EQ(folder_entries(folder.path), log_and_output);
    }
}

// A run stopped while another in the same folder finishes leaves the
// finished output whole: the stopped run never touches the name again
// after it began.
TEST(WholeOutput, RunStoppedBesideAFinishedOneLeavesItWhole)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    running_tool long_run = start_tool(folder.path, endless);
    ASSERT_TRUE(wait_for_writes(long_run.pid, 100000));
    const run_result short_run = run_tool(folder.path, {"1000", "100"});
    EXPECT_EQ(short_run.status, 0);
    kill(long_run.pid, SIGINT);
    const run_result stopped = finish_tool(long_run, std::chrono::seconds(10));
    EXPECT_EQ(stopped.signal, SIGINT);
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == lines_of({1000, 100}));
}

// A tvq.txt with a second name (a hard link): the other name keeps its
// contents, whether the run finishes or is stopped.
TEST(WholeOutput, HardLinkedOutputLeavesTheOtherNameAlone)
{
    scratch_folder folder;
    write_file(folder.path / "other.txt", "earlier output\n");
    fs::create_hard_link(folder.path / "other.txt", folder.path / "tvq.txt");
    const run_result run = run_tool(folder.path, {"3", "2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == lines_of({3, 2}));
    EXPECT_EQ(read_file(folder.path / "other.txt"), "earlier output\n");

    if (windows_build())
        return;
    fs::remove(folder.path / "tvq.txt");
    fs::create_hard_link(folder.path / "other.txt", folder.path / "tvq.txt");
    running_tool tool = start_tool(folder.path, endless);
    ASSERT_TRUE(wait_for_writes(tool.pid, 100000));
    kill(tool.pid, SIGINT);
    finish_tool(tool, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(folder.path / "tvq.txt"));
    EXPECT_EQ(read_file(folder.path / "other.txt"), "earlier output\n");
}

// A symbolic link named tvq.txt stays, and ends up pointing at a whole
// output, made in its target's folder; a link to nothing yet gets its
// target made.
TEST(WholeOutput, SymbolicLinkStaysAndItsTargetIsReplacedWhole)
{
    SKIP_ON_WINDOWS();
    for (bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists ? "a link to an earlier output" : "a link to nothing yet");
        scratch_folder folder;
        fs::create_directory(folder.path / "elsewhere");
        if (target_exists)
            write_file(folder.path / "elsewhere" / "out.txt", "earlier output\n");
        fs::create_symlink("elsewhere/out.txt", folder.path / "tvq.txt");
        const run_result run = run_tool(folder.path, {"3", "2"});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(fs::is_symlink(folder.path / "tvq.txt"));
        EXPECT_TRUE(read_file(folder.path / "elsewhere" / "out.txt") == lines_of({3, 2}));
        EXPECT_EQ(folder_entries(folder.path / "elsewhere"), std::vector<std::string>{"out.txt"});
    }
}

// A folder that takes no new file, holding a tvq.txt this user may write:
// tvq.txt is written in place, and emptied if the run does not finish,
// also when a second Ctrl-C ends it at once. CI runs as root, whom no
// folder refuses, so these runs drop to nobody.
TEST(WholeOutput, FolderThatTakesNoNewFileIsWrittenInPlace)
{
    SKIP_ON_WINDOWS();
    tvq_for_anyone tvq;
    const auto closed_folder = [](const fs::path& folder, bool with_output) {
        if (with_output) {
            write_file(folder / "tvq.txt", "earlier output\n");
            fs::permissions(folder / "tvq.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                    fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        }
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    };
    {
        SCOPED_TRACE("finishes");
        scratch_folder folder;
        closed_folder(folder.path, true);
        const run_result run = run_tool(folder.path, {"1000", "100"}, tvq.as_nobody());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(last_message(run), "Total 100000 configurations\n");
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == lines_of({1000, 100}));
    }
    {
        SCOPED_TRACE("fails part way");
        scratch_folder folder;
        closed_folder(folder.path, true);
        run_options limited = tvq.as_nobody();
        limited.file_size = 100000;
        const run_result run = run_tool(folder.path, {"1000", "1000"}, limited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(messages_after_banner(run.out),
                  (std::vector<std::string>{"Cannot write tvq.txt: File too large\n",
                                            "Emptied the incomplete tvq.txt, written in place: its folder takes no new file\n"}));
        EXPECT_EQ(fs::file_size(folder.path / "tvq.txt"), 0u);
    }
    {
        SCOPED_TRACE("a second Ctrl-C, while a write waits");
        scratch_folder folder;
        closed_folder(folder.path, true);
        running_tool tool = start_tool(folder.path, endless, tvq.as_nobody(with_faults({"TVQ_WRITE_DELAY_US=50000"})));
        ASSERT_TRUE(wait_for_size(folder.path / "tvq.txt", 100000));
        kill(tool.pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(tool.pid, SIGINT);
        const run_result run = finish_tool(tool, std::chrono::seconds(10));
        EXPECT_EQ(run.signal, SIGINT);
        EXPECT_EQ(fs::file_size(folder.path / "tvq.txt"), 0u);
    }
    {
        SCOPED_TRACE("no tvq.txt to write");
        scratch_folder folder;
        closed_folder(folder.path, false);
        const run_result run = run_tool(folder.path, {"3", "2"}, tvq.as_nobody());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(messages_after_banner(run.out), std::vector<std::string>{"Cannot create tvq.txt: Permission denied\n"});
        EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{});
    }
}

// An earlier tvq.txt this user may not write is refused before anything is
// touched, though a rename could replace it; root may write it, and does.
TEST(WholeOutput, ReadOnlyEarlierOutputIsRefusedUnlessRoot)
{
    SKIP_ON_WINDOWS();
    tvq_for_anyone tvq;
    scratch_folder folder;
    fs::permissions(folder.path, fs::perms::all);
    write_file(folder.path / "tvq.txt", "earlier output\n");
    fs::permissions(folder.path / "tvq.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const run_result refused = run_tool(folder.path, {"3", "2"}, tvq.as_nobody());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(messages_after_banner(refused.out), std::vector<std::string>{"Cannot create tvq.txt: Permission denied\n"});
    EXPECT_EQ(read_file(folder.path / "tvq.txt"), "earlier output\n");
    if (geteuid() == 0) {
        const run_result as_root = run_tool(folder.path, {"3", "2"});
        EXPECT_EQ(as_root.status, 0);
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == lines_of({3, 2}));
    }
}

// A small disk of its own (a 4 MiB tmpfs): an output that does not fit is
// refused before anything is touched, counting the space the earlier
// tvq.txt frees, but not when another name keeps it; --no-space-check goes
// ahead, fails, and leaves the disk as it found it.
TEST(WholeOutput, OutputThatDoesNotFitIsRefusedFirst)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    const fs::path disk = folder.path / "disk";
    fs::create_directory(disk);
    if (mount("tvq-test", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct unmount_at_end {
        fs::path at;
        ~unmount_at_end() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const auto free_bytes = [&] {
        struct statvfs status{};
        statvfs(disk.c_str(), &status);
        return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    };
    const std::uint64_t empty_disk = free_bytes();
    // 2,200,000 bytes: more than the disk has beside the earlier file, less
    // than it has once that is gone.
    write_file(disk / "tvq.txt", std::string(3000000, 'x'));
    const run_result fits = run_tool(disk, {"200000"});
    EXPECT_EQ(fits.status, 0) << fits.out;
    EXPECT_TRUE(read_file(disk / "tvq.txt") == lines_of({200000}));

    write_file(disk / "tvq.txt", std::string(3000000, 'x'));
    fs::create_hard_link(disk / "tvq.txt", disk / "kept.txt");
    const run_result refused = run_tool(disk, {"200000"});
    EXPECT_EQ(refused.status, 1);
    const std::string message = last_message(refused);
    EXPECT_EQ(message.rfind("Cannot write tvq.txt: it would take 2,200,000 bytes (2.2 MB), and its disk has ", 0), 0u)
        << message;
    EXPECT_NE(message.find("free for it; --no-space-check tries all the same\n"), std::string::npos) << message;
    EXPECT_EQ(read_file(disk / "tvq.txt"), std::string(3000000, 'x'));
    fs::remove(disk / "kept.txt");
    fs::remove(disk / "tvq.txt");
    fs::remove(disk / "tvq.log");

    const run_result tried = run_tool(disk, {"1000000", "--no-space-check"});
    EXPECT_EQ(tried.status, 1);
    EXPECT_EQ(messages_after_banner(tried.out),
              (std::vector<std::string>{"Cannot write tvq.txt: No space left on device\n", "No tvq.txt was written\n"}));
    EXPECT_EQ(folder_entries(disk), only_the_log);
    fs::remove(disk / "tvq.log");
    EXPECT_EQ(free_bytes(), empty_disk) << "the failed run's blocks are still taken";
}

}  // namespace
