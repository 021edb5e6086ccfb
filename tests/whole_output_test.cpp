// tvq.txt is whole or absent: written out of sight and named only once
// whole, whatever ends the run (SIGKILL at any instant, two signals at
// once, a signal no handler waits for), and two runs in one folder never
// mix. Also the ways tvq.txt is written where it stands: a folder that
// takes no new file, links, a FIFO; and the room on the disk checked first.

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>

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
// else is left; through a symbolic link, the file it leads to is whole or
// as it was, and the link stays. What was said is in tvq.log, and a run
// that did not get its file named said no "Total". The sleeps are the
// point here: a kill may land anywhere, between the waits the preload
// knows of as well (the making of a chunk, the naming), where no
// handshake can stop the run.
TEST(WholeOutput, KilledAtAnyInstantLeavesTheWholeFileOrNone)
{
    SKIP_ON_WINDOWS();
    const std::string whole = lines_of({1000, 1000});
    const unsigned seed = 20261213;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 16; ++trial) {
        const bool linked = trial % 2 == 1;
        const int instant = std::uniform_int_distribution<int>(0, 1400)(random);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", trial " << trial << ": SIGKILL after " << instant
                                          << " ms" << (linked ? ", tvq.txt a link" : ""));
        scratch_folder folder;
        const fs::path output = linked ? folder.path / "elsewhere" / "out.txt" : folder.path / "tvq.txt";
        fs::create_directory(folder.path / "elsewhere");
        write_file(output, "earlier output\n");
        if (linked)
            fs::create_symlink("elsewhere/out.txt", folder.path / "tvq.txt");
        running_tool tool = start_tool(folder.path, {"1000", "1000"}, with_faults({"TVQ_WRITE_DELAY_US=50000"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(instant));
        kill(tool.pid, SIGKILL);
        const run_result run = finish_tool(tool, std::chrono::seconds(60));
        const bool named = fs::exists(output) && read_file(output) != "earlier output\n";
        if (named) {
            EXPECT_TRUE(read_file(output) == whole) << "a tvq.txt that is not whole";
        }
        if (linked) {
            EXPECT_TRUE(fs::is_symlink(folder.path / "tvq.txt"));
            EXPECT_TRUE(fs::exists(output)) << "the link's target is gone";
        }
        for (const fs::path& place : {folder.path, folder.path / "elsewhere"})
            for (const std::string& name : folder_entries(place))
                EXPECT_TRUE(name == "tvq.log" || name == "tvq.txt" || name == "elsewhere" || name == "out.txt")
                    << "left behind: " << name;
        if (fs::exists(folder.path / "tvq.log")) {
            const std::string log = read_file(folder.path / "tvq.log");
            EXPECT_EQ(log, run.out);
            if (log.find("Total") != std::string::npos) {
                EXPECT_TRUE(named) << "said Total without a whole tvq.txt";
            }
        }
    }
}

// Waits until `folder` holds a partial file of at least `bytes` bytes (a
// Windows run, which names its hidden file, is writing), at most twenty
// seconds: Wine starts slowly on a loaded machine.
bool wait_for_partial_file(const fs::path& folder, std::uintmax_t bytes)
{
    const auto reached = [&] {
        for (const std::string& name : folder_entries(folder)) {
            std::error_code ignored;
            if (name.starts_with(".tvq-") && name.ends_with(".partial") &&
                fs::file_size(folder / name, ignored) >= bytes && !ignored)
                return true;
        }
        return false;
    };
    return wait_until(reached, std::chrono::seconds(20), std::chrono::milliseconds(5));
}

// Under Wine: the partial file is marked to be deleted when its last handle
// closes, and goes when the process is killed: once its first bytes are
// in, and once it holds a few chunks. No preload reaches into tvq.exe; the
// file it makes is the word that it got there. (The mark is set by a call
// of its own just after the file is made: a kill between the two leaves an
// empty partial file, which this test does not aim at.)
TEST(WholeOutput, KilledWindowsRunLeavesNoPartialFile)
{
    if (!windows_build())
        GTEST_SKIP() << "the Windows build killed under Wine";
    for (std::uintmax_t written : {1u, 4u << 20}) {
        SCOPED_TRACE(::testing::Message() << "SIGKILL once the partial file holds " << written << " bytes");
        scratch_folder folder;
        running_tool tool = start_tool(folder.path, endless);
        const bool writing = wait_for_partial_file(folder.path, written);
        kill(tool.pid, SIGKILL);
        ASSERT_TRUE(writing) << "no partial file of " << written << " bytes";
        finish_tool(tool, std::chrono::seconds(60));
        // The Wine server removes it once it sees the process gone.
        wait_until([&] { return folder_entries(folder.path) == only_the_log; }, std::chrono::seconds(30),
                   std::chrono::milliseconds(10));
        EXPECT_EQ(folder_entries(folder.path), only_the_log);
    }
}

// With the run's writes held (TVQ_HOLD_WRITES): lets the first chunk out,
// and once the run is held in its second write, sends `signals`, each but
// the first once the one before was taken, all while the run still writes.
void send_spaced(handshake& talk, pid_t pid, const std::vector<int>& signals)
{
    ASSERT_TRUE(talk.wait_for("write-held"));
    talk.let_go();
    ASSERT_TRUE(talk.wait_for("write-held"));
    ASSERT_TRUE(wait_until_in_call(pid, SYS_read)) << "not held in its second write";
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(talk.wait_for("signal-in-wait")) << "signal " << signals[i - 1] << " not taken";
        }
        kill(pid, signals[i]);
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
        bool spaced;   // the run held in its second write: the second signal is sent
                       // once the first has been taken, while the run still
                       // writes, so the two are never merged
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
            handshake talk;
            std::vector<std::string> faults = c.spaced ? talk.settings("TVQ_HOLD_WRITES") : std::vector<std::string>{};
            if (!unnamed_files)
                faults.push_back("TVQ_NO_TMPFILE=1");
            running_tool tool = start_tool(folder.path, endless, faults.empty() ? run_options{} : with_faults(faults));
            if (c.spaced) {
                send_spaced(talk, tool.pid, c.signals);
            } else {
                ASSERT_TRUE(wait_for_writes(tool.pid, 100000)) << "no chunk was written";
                for (int s : c.signals)
                    kill(tool.pid, s);
            }
            const run_result run = finish_tool(tool, std::chrono::seconds(60));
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
            wait_until([&] { return folder_entries(folder.path) == only_the_log; }, std::chrono::seconds(30),
                       std::chrono::milliseconds(10));
            EXPECT_EQ(folder_entries(folder.path), only_the_log);
        }
    }
}

// A signal that ends tvq outright, sent as the partial name is made: it
// is held back until the last resort knows the name, which it then
// removes. The open that made the name is held until the signal is sent.
TEST(WholeOutput, SignalAsThePartialNameIsMadeLeavesNoFile)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    handshake talk;
    std::vector<std::string> faults = talk.settings("TVQ_HOLD_PARTIAL");
    faults.push_back("TVQ_NO_TMPFILE=1");
    running_tool tool = start_tool(folder.path, {"3", "2"}, with_faults(faults));
    ASSERT_TRUE(talk.wait_for("partial-held"));
    kill(tool.pid, SIGQUIT);
    talk.let_go();
    const run_result run = finish_tool(tool, std::chrono::seconds(10));
    EXPECT_EQ(run.signal, SIGQUIT);
    EXPECT_EQ(folder_entries(folder.path), only_the_log);
}

// Where the file system has no unnamed files, the lines go to a dot name
// ending in .partial, renamed to tvq.txt once whole: a finished run leaves
// tvq.txt alone, with the permissions of any new file; one that is stopped
// leaves nothing. In `folder`, with the faults of `options`.
void expect_partial_names_to_serve(const fs::path& folder, const run_options& options)
{
    write_file(folder / "tvq.txt", "earlier output\n");
    const run_result run = run_tool(folder, {"1000", "100"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(last_message(run), "Total 100000 configurations\n");
    EXPECT_EQ(folder_entries(folder), log_and_output);
    EXPECT_TRUE(read_file(folder / "tvq.txt") == lines_of({1000, 100}));
    const fs::perms made = fs::status(folder / "tvq.log").permissions();
    EXPECT_EQ(fs::status(folder / "tvq.txt").permissions(), made) << "not what a new file gets";

    running_tool tool = start_tool(folder, endless, options);
    ASSERT_TRUE(wait_for_writes(tool.pid, 100000));
    kill(tool.pid, SIGINT);
    const run_result stopped = finish_tool(tool, std::chrono::seconds(60));
    EXPECT_EQ(stopped.signal, SIGINT);
    EXPECT_EQ(folder_entries(folder), only_the_log);
}

TEST(WholeOutput, WithoutUnnamedFilesAPartialNameServes)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    expect_partial_names_to_serve(folder.path, with_faults({"TVQ_NO_TMPFILE=1"}));
}

// The same on a real file system without unnamed files: a FUSE mount
// (bindfs), where O_TMPFILE fails as it does on some network ones.
TEST(WholeOutput, FileSystemWithoutUnnamedFilesLeavesNothingBehind)
{
    SKIP_ON_WINDOWS();
    scratch_folder backing;
    scratch_folder mounted;
    const std::string mount_command = "bindfs '" + backing.path.string() + "' '" + mounted.path.string() + "' 2>/dev/null";
    if (std::system(mount_command.c_str()) != 0)
        GTEST_SKIP() << "no bindfs (Debian package bindfs) or no FUSE here";
    struct unmount_at_end {
        fs::path at;
        ~unmount_at_end() { std::system(("fusermount -u '" + at.string() + "' 2>/dev/null || umount -l '" + at.string() + "'").c_str()); }
    } unmount{mounted.path};
    const int unnamed = ::open(mounted.path.c_str(), O_TMPFILE | O_WRONLY, 0600);
    const int why = errno;
    if (unnamed >= 0)
        close(unnamed);
    if (unnamed >= 0 || why != EOPNOTSUPP)
        GTEST_SKIP() << "this bindfs makes unnamed files";
    expect_partial_names_to_serve(mounted.path, {});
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
        // A chosen offset, not a wait for a point: whatever the two runs
        // overlap in, one whole output must stand.
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        running_tool b = start_tool(folder.path, {"100", "20000"});
        const run_result run_a = finish_tool(a, std::chrono::seconds(60));
        const run_result run_b = finish_tool(b, std::chrono::seconds(60));
        EXPECT_EQ(run_a.status, 0);
        EXPECT_EQ(run_b.status, 0);
        const std::string output = read_file(folder.path / "tvq.txt");
        EXPECT_TRUE(output == first || output == second) << "tvq.txt is neither run's output (" << output.size() << " bytes)";
        EXPECT_EQ(folder_entries(folder.path), log_and_output);
        // The two runs' messages interleave in the one tvq.log, whole
        // lines each: neither writes over the other's.
        const std::string log = read_file(folder.path / "tvq.log");
        EXPECT_EQ(log.find('\0'), std::string::npos);
        for (const std::string& line : split_lines(log)) {
            const bool banner = line.size() == 79 + line_end().size() && line[0] == '*';
            const bool total = line == with_line_ends("Total 2000000 configurations\n");
            EXPECT_TRUE(banner || total) << "a line of neither run: " << line;
        }
    }
}

// A run that finishes gives its file the name tvq.txt in one step: no other
// name of it ever appears in the folder, where a kill at the wrong moment
// would leave it.
TEST(WholeOutput, FinishedRunNamesItsFileInOneStep)
{
    SKIP_ON_WINDOWS();
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier tvq.txt" : "no earlier tvq.txt");
        scratch_folder folder;
        if (earlier)
            write_file(folder.path / "tvq.txt", "earlier output\n");
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        const run_result run = run_tool(folder.path, {"1000", "100"});
        EXPECT_EQ(run.status, 0);
        std::vector<std::string> named;
        alignas(inotify_event) char events[65536];
        for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0)
                    named.push_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        EXPECT_EQ(named, (std::vector<std::string>{"tvq.log", "tvq.txt"}));
    }
}

// A name another run took while this one wrote is replaced by a rename,
// whole; a rename that fails leaves the other run's file, and no second
// name of this run's. The run's one write is held until the name is taken.
TEST(WholeOutput, NameTakenMeanwhileIsReplacedWholeOrLeftAlone)
{
    SKIP_ON_WINDOWS();
    const std::string theirs = "another run's output\n";
    for (bool rename_fails : {false, true}) {
        SCOPED_TRACE(rename_fails ? "the rename fails" : "the rename succeeds");
        scratch_folder folder;
        handshake talk;
        std::vector<std::string> faults = talk.settings("TVQ_HOLD_WRITES");
        if (rename_fails)
            faults.push_back("TVQ_FAIL_CALL=rename:1");
        running_tool tool = start_tool(folder.path, {"3", "2"}, with_faults(faults));
        ASSERT_TRUE(talk.wait_for("write-held"));
        write_file(folder.path / "tvq.txt", theirs);
        talk.let_go();
        const run_result run = finish_tool(tool, std::chrono::seconds(10));
        EXPECT_EQ(run.status, rename_fails ? 1 : 0) << run.out;
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == (rename_fails ? theirs : lines_of({3, 2})));
        EXPECT_EQ(folder_entries(folder.path), log_and_output);
        if (rename_fails) {
            EXPECT_EQ(messages_after_banner(run.out),
                      (std::vector<std::string>{"Cannot write tvq.txt: Input/output error\n", "No tvq.txt was written\n"}));
        }
    }
}

// Another file put at tvq.txt while this run is about to begin writing:
// this run removes only the earlier file it looked at as it began, never
// another run's whole output, nor a file that took the earlier one's inode
// number (ext4 gives a freed number to the next new file at once). The
// hidden file's making is held until the other file is in place.
TEST(WholeOutput, OnlyTheEarlierFileLookedAtIsRemoved)
{
    SKIP_ON_WINDOWS();
    for (bool another_run : {true, false}) {
        SCOPED_TRACE(another_run ? "another run finishes meanwhile" : "the earlier file replaced by hand meanwhile");
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", "earlier output\n");
        handshake talk;
        run_options held_up = with_faults(talk.settings("TVQ_HOLD_TMPFILE"));
        scratch_folder console;   // the slow run's own, apart from the other's
        const std::string console_file = (console.path / "out").string();
        held_up.standard_output = console_file.c_str();
        running_tool slow = start_tool(folder.path, endless, held_up);
        ASSERT_TRUE(talk.wait_for("tmpfile-held"));
        std::string now_there = "another's output\n";
        if (another_run) {
            EXPECT_EQ(run_tool(folder.path, {"1000", "100"}).status, 0);
            now_there = lines_of({1000, 100});
        } else {
            fs::remove(folder.path / "tvq.txt");
            write_file(folder.path / "tvq.txt", now_there);
        }
        talk.let_go();
        ASSERT_TRUE(wait_for_writes(slow.pid, 100000));
        kill(slow.pid, SIGINT);
        const run_result stopped = finish_tool(slow, std::chrono::seconds(60));
        EXPECT_EQ(stopped.signal, SIGINT);
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == now_there) << "the file put there meanwhile is gone";
        EXPECT_EQ(split_lines(read_file(console_file)).back(),
                  "No tvq.txt was written; the one there now is not the earlier one, and is left alone\n");
    }
}

// Another user's link in a folder anyone may write (/tmp): the system
// refuses to follow it (fs.protected_symlinks), and so does tvq, rather
// than replace the file it leads to.
TEST(WholeOutput, LinkTheSystemWouldNotFollowIsRefused)
{
    SKIP_ON_WINDOWS();
    // The usual setting; a machine that has it off has it on for the test.
    const fs::path setting = "/proc/sys/fs/protected_symlinks";
    const std::string before = read_file(setting);
    struct restore_at_end {
        fs::path at;
        std::string value;
        ~restore_at_end() { write_file(at, value); }
    } restore{setting, before};
    if (before != "1\n")
        write_file(setting, "1\n");
    if (geteuid() != 0 || read_file(setting) != "1\n")
        GTEST_SKIP() << "needs root and fs.protected_symlinks=1";
    scratch_folder shared;
    fs::permissions(shared.path, fs::perms::all | fs::perms::sticky_bit);
    scratch_folder elsewhere;
    write_file(elsewhere.path / "victim.txt", "precious\n");
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        _exit(symlink((elsewhere.path / "victim.txt").c_str(), (shared.path / "tvq.txt").c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not make the link";
    const run_result run = run_tool(shared.path, {"2", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(last_message(run), "Cannot create tvq.txt: Permission denied\n");
    EXPECT_EQ(read_file(elsewhere.path / "victim.txt"), "precious\n");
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
    const run_result stopped = finish_tool(long_run, std::chrono::seconds(60));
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
    finish_tool(tool, std::chrono::seconds(60));
    EXPECT_FALSE(fs::exists(folder.path / "tvq.txt"));
    EXPECT_EQ(read_file(folder.path / "other.txt"), "earlier output\n");
}

// A symbolic link named tvq.txt stays, and ends up pointing at a whole
// output, made in its target's folder; a link to nothing yet gets its
// target made.
TEST(WholeOutput, SymbolicLinkStaysAndItsTargetIsReplacedWhole)
{
    // A link to nothing yet is Linux's alone: Windows finds no file there.
    for (bool target_exists : {true, false}) {
        if (!target_exists && windows_build())
            break;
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
        EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"elsewhere", "tvq.log", "tvq.txt"}));
    }
}

// Where no hidden file can take tvq.txt's place, the run is refused, and
// the earlier tvq.txt left as it was: a folder that takes no new file,
// another user's tvq.txt in a folder with the sticky bit, which this user
// may write but not remove, and a folder whose turn cannot be taken. CI runs as root, whom no folder refuses,
// so these runs drop to nobody.
TEST(WholeOutput, NoHiddenFileBesideTvqTxtIsRefused)
{
    SKIP_ON_WINDOWS();
    tvq_for_anyone tvq;
    const auto others_may_write = [](const fs::path& file) {
        write_file(file, "earlier output\n");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    };
    const fs::perms closed = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* name;
        bool earlier;
        fs::perms folder;
        std::vector<std::string> said;
    } cases[] = {
        {"a folder that takes no new file", true, closed,
         {"Cannot create tvq.txt: Permission denied\n",
          "No tvq.txt was written; the earlier one is left as it was\n"}},
        {"another user's tvq.txt in a folder with the sticky bit", true, fs::perms::all | fs::perms::sticky_bit,
         {"Cannot replace tvq.txt: Operation not permitted\n",
          "No tvq.txt was written; the earlier one is left as it was\n"}},
        {"no tvq.txt, and a folder that takes no new file", false, closed,
         {"Cannot create tvq.txt: Permission denied\n"}},
        // Its turn cannot be taken: refused before a line is made.
        {"a folder this user may write but not read", false,
         fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec | fs::perms::others_write |
             fs::perms::others_exec,
         {"Cannot lock the folder of tvq.txt against other runs: Permission denied\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        if (c.earlier)
            others_may_write(folder.path / "tvq.txt");
        fs::permissions(folder.path, c.folder);
        const run_result run = run_tool(folder.path, {"1000", "100"}, tvq.as_nobody());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(messages_after_banner(run.out), c.said);
        if (c.earlier) {
            EXPECT_EQ(read_file(folder.path / "tvq.txt"), "earlier output\n");
            EXPECT_EQ(fs::file_size(folder.path / "tvq.txt"), 15u);
        } else {
            EXPECT_FALSE(fs::exists(folder.path / "tvq.txt"));
        }
        for (const std::string& name : folder_entries(folder.path))
            EXPECT_TRUE(name == "tvq.txt" || name == "tvq.log") << "left behind: " << name;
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

// A disk a test mounted, taken away at the end.
struct unmount_at_end {
    fs::path at;
    ~unmount_at_end() { umount2(at.c_str(), MNT_DETACH); }
};

std::uint64_t free_bytes_of(const fs::path& folder)
{
    struct statvfs status{};
    statvfs(folder.c_str(), &status);
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

// A small disk of its own (a 4 MiB tmpfs): an output that does not fit is
// refused before anything is touched, counting the space the earlier
// tvq.txt frees, but not when another name keeps it or another program
// holds it open, and leaving the file system room for its own records;
// --no-space-check goes ahead, fails, and leaves the disk as it found it.
TEST(WholeOutput, OutputThatDoesNotFitIsRefusedFirst)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    const fs::path disk = folder.path / "disk";
    fs::create_directory(disk);
    if (mount("tvq-test", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const unmount_at_end unmount{disk};
    const auto free_bytes = [&] { return free_bytes_of(disk); };
    const std::uint64_t empty_disk = free_bytes();
    // 2,200,000 bytes: more than the disk has beside the earlier file, less
    // than it has once that is gone.
    write_file(disk / "tvq.txt", std::string(3000000, 'x'));
    const run_result fits = run_tool(disk, {"200000"});
    EXPECT_EQ(fits.status, 0) << fits.out;
    EXPECT_TRUE(read_file(disk / "tvq.txt") == lines_of({200000}));

    // The earlier file's blocks come back only if removing it frees them:
    // not while another name keeps it, nor while another program holds it
    // open, nor when whether one does cannot be told: a user who may take
    // no lease on another's file, and may not look at root's processes.
    // Each refusal says which.
    tvq_for_anyone tvq;
    const struct {
        const char* name;
        const char* why;
        bool as_nobody;
    } uncounted[] = {
        {"another name", "which another name keeps", false},
        {"held open", "which another program holds open", false},
        {"held open, unseen", "since whether another program holds it open cannot be told", true},
    };
    for (const auto& c : uncounted) {
        SCOPED_TRACE(c.name);
        write_file(disk / "tvq.txt", std::string(3000000, 'x'));
        fs::remove(disk / "tvq.log");
        int holder = -1;
        if (std::string(c.name) == "another name")
            fs::create_hard_link(disk / "tvq.txt", disk / "kept.txt");
        else
            holder = ::open((disk / "tvq.txt").c_str(), O_RDONLY);
        if (c.as_nobody) {
            fs::permissions(folder.path, fs::perms::others_exec, fs::perm_options::add);
            fs::permissions(disk / "tvq.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        }
        const run_result refused = run_tool(disk, {"200000"}, c.as_nobody ? tvq.as_nobody() : run_options{});
        if (holder >= 0)
            close(holder);
        EXPECT_EQ(refused.status, 1);
        const std::string message = last_message(refused);
        EXPECT_EQ(message.rfind("Cannot write tvq.txt: it would take 2,200,000 bytes (2.2 MB), and ", 0), 0u) << message;
        EXPECT_NE(message.find(std::string("free for it, not counting the earlier tvq.txt, ") + c.why +
                               "; --no-space-check tries all the same\n"),
                  std::string::npos)
            << message;
        EXPECT_EQ(read_file(disk / "tvq.txt"), std::string(3000000, 'x'));
        fs::remove(disk / "kept.txt");
        fs::remove(disk / "tvq.txt");
    }
    fs::remove(disk / "tvq.log");

    // An output that would fill the disk to its last few blocks is refused:
    // the file system needs room of its own besides the bytes.
    const std::uint64_t free_now = free_bytes() - 4096;   // tvq.log's block
    const std::string almost = std::to_string((free_now - 2048) / 11);
    const run_result tight = run_tool(disk, {almost});
    EXPECT_EQ(tight.status, 1) << tight.out;
    EXPECT_NE(last_message(tight).find("more for the file system's own records; its disk has "), std::string::npos)
        << last_message(tight);
    fs::remove(disk / "tvq.log");

    const run_result tried = run_tool(disk, {"1000000", "--no-space-check"});
    EXPECT_EQ(tried.status, 1);
    EXPECT_EQ(messages_after_banner(tried.out),
              (std::vector<std::string>{"Cannot write tvq.txt: No space left on device\n", "No tvq.txt was written\n"}));
    EXPECT_EQ(folder_entries(disk), only_the_log);
    fs::remove(disk / "tvq.log");
    EXPECT_EQ(free_bytes(), empty_disk) << "the failed run's blocks are still taken";

    // A join is held to the same check, before it copies a byte.
    for (const char* part : {"--part=1/2", "--part=2/2"}) {
        const fs::path made = folder.path / (std::string("part-") + part[7]);
        fs::create_directory(made);
        ASSERT_EQ(run_tool(made, {part, "1000", "500"}).status, 0);
    }
    const run_result join = run_tool(disk, {"--join", "../part-1", "../part-2"});
    EXPECT_EQ(join.status, 1);
    EXPECT_EQ(last_message(join).rfind("Cannot write tvq.txt: it would take 10,500,000 bytes (", 0), 0u)
        << last_message(join);
    EXPECT_EQ(folder_entries(disk), only_the_log);
    fs::remove(disk / "tvq.log");

    // Read-only now: an earlier tvq.txt is refused for that reason.
    write_file(disk / "tvq.txt", "earlier output\n");
    ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    const run_result read_only = run_tool(disk, {"3", "2"});
    EXPECT_EQ(read_only.status, 1);
    EXPECT_EQ(last_message(read_only), "Cannot create tvq.txt: Read-only file system\n");
}

// On a file system whose copies share their blocks (XFS, made with reflink
// on, as by default), an earlier tvq.txt that shares its blocks with
// another file (a joined part, a cp --reflink) gives back nothing when it
// goes: the room check does not count it, and the run is refused with the
// earlier file as it was, rather than failing part way after removing it.
TEST(WholeOutput, BlocksSharedWithAnotherFileAreNotCounted)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    const fs::path image = folder.path / "xfs.img";
    const fs::path disk = folder.path / "disk";
    fs::create_directory(disk);
    const std::string make = "truncate -s 320M '" + image.string() + "' && mkfs.xfs -q '" + image.string() +
                             "' 2>/dev/null && mount -o loop '" + image.string() + "' '" + disk.string() +
                             "' 2>/dev/null";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no mkfs.xfs (Debian package xfsprogs) or no loop mount here";
    const unmount_at_end unmount{disk};
    const auto free_bytes = [&] { return free_bytes_of(disk); };
    // An earlier tvq.txt of 100 MB, and a copy of it that shares its blocks.
    write_file(disk / "tvq.txt", std::string(100000000, 'x'));
    ASSERT_EQ(std::system(("cp --reflink=always '" + (disk / "tvq.txt").string() + "' '" + (disk / "copy.txt").string() +
                           "'").c_str()),
              0);
    // Then the disk filled to 60 MB short of free: an output of 80 MB fits
    // only if removing tvq.txt gave its 100 MB back, which it does not.
    const std::uint64_t fill = free_bytes() - 60000000;
    ASSERT_EQ(std::system(("fallocate -l " + std::to_string(fill) + " '" + (disk / "fill").string() + "'").c_str()), 0);
    const run_result run = run_tool(disk, {"8000000"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(last_message(run).find("counting of the earlier tvq.txt only the blocks it shares with no other file"),
              std::string::npos)
        << last_message(run);
    EXPECT_EQ(fs::file_size(disk / "tvq.txt"), 100000000u) << "the earlier tvq.txt is not as it was";
}

// A file system of no size (ramfs) does not say how much room it has: the
// run goes ahead.
TEST(WholeOutput, DiskThatDoesNotSayItsSizeIsNotChecked)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    if (mount("tvq-test", folder.path.c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
    const run_result run = run_tool(folder.path, {"3", "2"});
    umount2(folder.path.c_str(), MNT_DETACH);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(last_message(run), "Total 6 configurations\n");
}

}  // namespace
