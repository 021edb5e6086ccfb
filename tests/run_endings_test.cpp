// Every way a run can end other than by finishing: asked to stop, a write
// that fails, a console or tvq.log that fails. Each case provokes the
// ending for real and checks tvq.txt, tvq.log, the console and the status.
// How tvq.txt comes to be whole or absent is whole_output_test.cpp's.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "reference_walk.h"
#include "tool_runner.h"

namespace {

// 31 GB of lines: no test waits for this run to finish.
const std::vector<std::string> endless = {"1000", "1000", "1000"};

// The lines tvq 3 2 writes.
std::string six_lines()
{
    return reference_walk({3, 2}, false, line_end());
}

run_options limited(rlim_t file_size)
{
    run_options options;
    options.file_size = file_size;
    return options;
}

run_options output_to(const char* path, int descriptor)
{
    run_options options;
    options.standard_output = path;
    options.standard_output_descriptor = descriptor;
    return options;
}

// A run that must end by itself; one still running after a minute is
// killed, and the result says so.
run_result finish_tool_within(const fs::path& folder, const std::vector<std::string>& arguments)
{
    running_tool tool = start_tool(folder, arguments);
    return finish_tool(tool, std::chrono::seconds(60));
}

// Signals, FIFOs, file-size limits, close faults and users are Linux's.
#define SKIP_ON_WINDOWS()       \
    if (windows_build())        \
    GTEST_SKIP() << "a Linux process ending"

// Options that put standard output on the pipe end `descriptor` and load
// the fault preload to tell `talk` of the waits tvq enters.
run_options told_of_waits(const handshake& talk, int descriptor = -1)
{
    run_options options = with_faults(talk.settings());
    options.standard_output_descriptor = descriptor;
    return options;
}

// Waits until the run is held in a write to a pipe or FIFO that has no
// room for it (the preload tells as it makes the call), and the kernel has
// it there.
bool wait_until_blocked_in_write(handshake& talk, pid_t pid)
{
    return talk.wait_for("pipe-full") && wait_until_in_call(pid, SYS_write);
}

// The messages after the banner, each with its line end: exactly these.
void expect_messages(const run_result& run, const std::vector<std::string>& wanted)
{
    std::vector<std::string> expected;
    for (const std::string& message : wanted)
        expected.push_back(with_line_ends(message));
    EXPECT_EQ(messages_after_banner(run.out), expected) << "console:\n" << run.out;
}

// "Interrupted by SIGINT after 1234 of 1000000000 configurations": checks
// the words and returns the count written.
long long interrupted_after(const std::string& message, const std::string& by, const std::string& total)
{
    const std::string head = "Interrupted by " + by + " after ";
    const std::string tail = " of " + total + " configurations" + line_end();
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
    EXPECT_GT(message.size(), head.size() + tail.size()) << message;
    if (message.size() <= head.size() + tail.size())
        return -1;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    return std::stoll(message.substr(head.size(), message.size() - head.size() - tail.size()));
}

// Each request is sent once lines are being written. A closing terminal
// sends SIGHUP twice, and that must not cut the run short. No incomplete
// tvq.txt, nor any other file, is left; an earlier tvq.txt went as the
// writing began, and the run says so.
TEST(RunEndings, RequestToStopLeavesNoIncompleteFileAndEndsBySignal)
{
    // Under Wine, SIGINT reaches tvq.exe as Ctrl-C; SIGTERM and SIGHUP end
    // the Wine process outright.
    const std::vector<std::vector<int>> requests =
        windows_build() ? std::vector<std::vector<int>>{{SIGINT}, {SIGINT}}
                        : std::vector<std::vector<int>>{{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGHUP, SIGHUP}};
    bool earlier = false;
    for (const std::vector<int>& signals : requests) {
        const int signal_number = signals.front();
        const std::string name = windows_build()              ? "Ctrl-C"
                                 : signal_number == SIGINT    ? "SIGINT"
                                 : signal_number == SIGTERM   ? "SIGTERM"
                                                              : "SIGHUP";
        earlier = !earlier;
        SCOPED_TRACE(name + " x" + std::to_string(signals.size()) + (earlier ? ", an earlier tvq.txt" : ""));
        scratch_folder folder;
        if (earlier)
            write_file(folder.path / "tvq.txt", "earlier output\n");
        running_tool tool = start_tool(folder.path, endless);
        ASSERT_TRUE(wait_for_writes(tool.pid, 100000)) << "no chunk was written";
        for (int s : signals)
            kill(tool.pid, s);
        const run_result run = finish_tool(tool, std::chrono::seconds(20));

        if (windows_build()) {
            EXPECT_EQ(run.status, windows_interrupted_status);
        } else {
            EXPECT_EQ(run.signal, signal_number) << "the process must end by the signal itself";
        }
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"tvq.log"});
        EXPECT_TRUE(run.out == read_file(folder.path / "tvq.log"));
        const std::vector<std::string> messages = messages_after_banner(run.out);
        ASSERT_EQ(messages.size(), 2u) << run.out;
        const long long written = interrupted_after(messages[0], name, "1000000000");
        EXPECT_GT(written, 0);
        EXPECT_EQ(messages[1], with_line_ends(earlier ? "No tvq.txt was written; the earlier one was removed when writing began\n"
                                                      : "No tvq.txt was written\n"));
    }
}

// Under Wine, SIGQUIT ends the thread it reaches, as TerminateThread does,
// with code 0, and a process ends with its last thread's code: tvq.exe,
// which has one thread, ends with status 0 and no Total in its log, which
// is Wine's doing and no Windows's. What tvq answers for holds all the
// same: the hidden file goes with the process, and nothing partial is ever
// named. Sent at instants spread over the writing.
TEST(RunEndings, SigquitUnderWineLeavesNothingPartial)
{
    if (!windows_build())
        GTEST_SKIP() << "Wine's SIGQUIT";
    std::map<int, int> statuses;
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        scratch_folder folder;
        running_tool tool = start_tool(folder.path, endless);
        ASSERT_TRUE(wait_for_writes(tool.pid, 100000 + std::uint64_t{2000000} * trial)) << "no chunk was written";
        kill(tool.pid, SIGQUIT);
        const run_result run = finish_tool(tool, std::chrono::seconds(60));
        EXPECT_NE(run.signal, SIGKILL) << "still running a minute after SIGQUIT";
        ASSERT_TRUE(wait_until_let_go(folder.path)) << "the Wine server still holds the folder's files";
        ++statuses[run.status];
        EXPECT_EQ(read_file(folder.path / "tvq.log").find("Total"), std::string::npos);
        EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"tvq.log"});
    }
    for (const auto& [status, times] : statuses)
        std::printf("SIGQUIT: status %d, %d times\n", status, times);
}

// How far of how many: the total is exact past 64 bits, and said to be
// more than the largest 128-bit number past that. tvq.txt is /dev/null,
// so that no disk fills.
TEST(RunEndings, InterruptionSaysHowFarOfHowMany)
{
    const struct {
        std::vector<std::string> arguments;
        const char* total;
    } cases[] = {
        {{"2147483647", "2147483647", "2147483647"}, "9903520300447984150353281023"},
        {{"2147483647", "2147483647", "2147483647", "2147483647", "2147483647"},
         "more than 340282366920938463463374607431768211455"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        scratch_folder folder;
        fs::create_symlink("/dev/null", folder.path / "tvq.txt");
        running_tool tool = start_tool(folder.path, c.arguments);
        ASSERT_TRUE(wait_for_writes(tool.pid, 1000000)) << "no chunk was written";
        kill(tool.pid, SIGINT);
        const run_result run = finish_tool(tool, std::chrono::seconds(20));
        const std::vector<std::string> messages = messages_after_banner(run.out);
        ASSERT_EQ(messages.size(), 1u) << run.out;
        EXPECT_GT(interrupted_after(messages[0], windows_build() ? "Ctrl-C" : "SIGINT", c.total), 0);
    }
}

// A request that comes before any line is written leaves an earlier
// tvq.txt as it was, even for counts that give no line (the run would
// otherwise make an empty tvq.txt). The run is held at its banner by a console pipe that
// is nearly full and never read.
TEST(RunEndings, RequestToStopBeforeAnyLineLeavesTheEarlierFileAlone)
{
    SKIP_ON_WINDOWS();
    for (bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "an earlier tvq.txt" : "none");
        scratch_folder folder;
        if (earlier)
            write_file(folder.path / "tvq.txt", "earlier output\n");
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0);
        const std::string filler(static_cast<std::size_t>(capacity) - 100, '.');
        ASSERT_EQ(write(ends[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
        handshake talk;
        running_tool tool = start_tool(folder.path, {"-5"}, told_of_waits(talk, ends[1]));
        close(ends[1]);
        ASSERT_TRUE(wait_until_blocked_in_write(talk, tool.pid)) << "not held in the banner";
        kill(tool.pid, SIGINT);
        const run_result run = finish_tool(tool, std::chrono::seconds(60));
        close(ends[0]);
        EXPECT_EQ(run.signal, SIGINT);
        EXPECT_EQ(folder_entries(folder.path), earlier ? (std::vector<std::string>{"tvq.log", "tvq.txt"})
                                                       : std::vector<std::string>{"tvq.log"});
        if (earlier) {
            EXPECT_EQ(read_file(folder.path / "tvq.txt"), "earlier output\n");
        }
        EXPECT_EQ(messages_after_banner(read_file(folder.path / "tvq.log")),
                  (std::vector<std::string>{"Interrupted by SIGINT after 0 of 0 configurations\n",
                                            earlier ? "No tvq.txt was written; the earlier one is left as it was\n"
                                                    : "No tvq.txt was written\n"}));
    }
}

// A message too long for the pipe that standard output is, and a reader
// that never reads: the write blocks part way, and a request to stop must
// still end the run. What it could not say on the console is in tvq.log.
TEST(RunEndings, RequestToStopEndsAConsoleWriteThatIsBlocked)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const std::string digits(100000, '9');
    handshake talk;
    running_tool tool = start_tool(folder.path, {digits}, told_of_waits(talk, ends[1]));
    close(ends[1]);
    ASSERT_TRUE(wait_until_blocked_in_write(talk, tool.pid));
    kill(tool.pid, SIGINT);
    const run_result run = finish_tool(tool, std::chrono::seconds(60));
    close(ends[0]);
    EXPECT_EQ(run.signal, SIGINT) << "still blocked in its write: killed after a minute";
    const std::vector<std::string> messages = messages_after_banner(read_file(folder.path / "tvq.log"));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].substr(0, 7), "Count \"");
    EXPECT_EQ(messages[1], "Interrupted by SIGINT as the run ended\n");
}

// Once tvq.txt is whole under its name, a second Ctrl-C no longer cuts the
// run short: its last messages must agree with its status. The run is
// held at its total by a console pipe that has room for the banner alone.
// The first SIGINT cuts that write short, and the run gives the console
// its second of patience; the second SIGINT comes then, once the first was
// taken, so that the two are never merged into one.
TEST(RunEndings, SecondCtrlCAfterTheFileIsNamedLetsTheRunSayItsEnd)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const std::size_t banner = 7 * 80;
    const std::string filler(static_cast<std::size_t>(capacity) - banner - 10, '.');
    ASSERT_EQ(write(ends[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    handshake talk;
    running_tool tool = start_tool(folder.path, {"3", "2"}, told_of_waits(talk, ends[1]));
    close(ends[1]);
    ASSERT_TRUE(wait_until_blocked_in_write(talk, tool.pid)) << "not held on its total";
    kill(tool.pid, SIGINT);
    ASSERT_TRUE(wait_until_in_call(tool.pid, SYS_poll)) << "the first SIGINT was not taken";
    kill(tool.pid, SIGINT);
    const run_result run = finish_tool(tool, std::chrono::seconds(60));
    close(ends[0]);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == six_lines());
    EXPECT_EQ(messages_after_banner(read_file(folder.path / "tvq.log")),
              (std::vector<std::string>{"Total 6 configurations\n", "Interrupted by SIGINT as the run ended\n"}));
}

// tvq.txt a link to standard output, a pipe nobody reads: the lines fill
// it, a request to stop cuts that write short, and the messages that follow
// would wait on the same full pipe for ever. Once a run is stopping, a
// console that takes nothing within a second is given up; tvq.log has the
// messages all the same.
TEST(RunEndings, StoppingRunGivesUpAConsoleThatTakesNothing)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    fs::create_symlink("/dev/stdout", folder.path / "tvq.txt");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    handshake talk;
    running_tool tool = start_tool(folder.path, {"1000", "1000"}, told_of_waits(talk, ends[1]));
    close(ends[1]);
    ASSERT_TRUE(wait_until_blocked_in_write(talk, tool.pid));
    kill(tool.pid, SIGTERM);
    const run_result run = finish_tool(tool, std::chrono::seconds(60));
    close(ends[0]);
    EXPECT_EQ(run.signal, SIGTERM) << "still waiting on the pipe: killed after a minute";
    const std::vector<std::string> messages = messages_after_banner(read_file(folder.path / "tvq.log"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_GE(interrupted_after(messages[0], "SIGTERM", "1000000"), 0);
}

// tvq.txt a FIFO: opening it waits for a reader, and writing it waits while
// the pipe is full. A request to stop must end either wait.
TEST(RunEndings, RequestToStopEndsAnOpenOrAWriteThatIsBlocked)
{
    SKIP_ON_WINDOWS();
    {
        SCOPED_TRACE("no reader: the open waits");
        scratch_folder folder;
        ASSERT_EQ(mkfifo((folder.path / "tvq.txt").c_str(), 0644), 0);
        handshake talk;
        running_tool tool = start_tool(folder.path, {"1000", "1000"}, told_of_waits(talk));
        ASSERT_TRUE(talk.wait_for("fifo-open") && wait_until_in_call(tool.pid, SYS_openat)) << "not held in open()";
        kill(tool.pid, SIGINT);
        const run_result run = finish_tool(tool, std::chrono::seconds(60));
        EXPECT_EQ(run.signal, SIGINT) << "still waiting to open: killed after a minute";
        expect_messages(run, {"Interrupted by SIGINT after 0 of 1000000 configurations\n"});
    }
    {
        SCOPED_TRACE("a reader that never reads: the write waits");
        scratch_folder folder;
        const fs::path fifo = folder.path / "tvq.txt";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        handshake talk;
        running_tool tool = start_tool(folder.path, {"1000", "1000"}, told_of_waits(talk));
        ASSERT_TRUE(wait_until_blocked_in_write(talk, tool.pid));
        kill(tool.pid, SIGTERM);
        const run_result run = finish_tool(tool, std::chrono::seconds(60));
        int waiting = 0;
        ioctl(reader, FIONREAD, &waiting);
        close(reader);

        EXPECT_EQ(run.signal, SIGTERM) << "still blocked in its write: killed after a minute";
        EXPECT_TRUE(fs::is_fifo(fifo));
        const std::vector<std::string> messages = messages_after_banner(run.out);
        ASSERT_EQ(messages.size(), 1u) << "a pipe keeps nothing to remove:\n" << run.out;
        // Whole lines that reached the pipe, counted from its bytes.
        EXPECT_EQ(interrupted_after(messages[0], "SIGTERM", "1000000"), waiting / 21);
    }
}

TEST(RunEndings, FailedWritesAreReportedAndLeaveNoFile)
{
    SKIP_ON_WINDOWS();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        run_options options;
        const char* failure;
    } cases[] = {
        {"file-size limit", {"1000", "1000"}, limited(100000), "Cannot write tvq.txt: File too large\n"},
        {"close fails", {"3", "2"}, with_faults({"TVQ_FAIL_CLOSE=output"}), "Cannot write tvq.txt: Input/output error\n"},
        {"close fails, no unnamed files", {"3", "2"}, with_faults({"TVQ_FAIL_CLOSE=output", "TVQ_NO_TMPFILE=1"}),
         "Cannot write tvq.txt: Input/output error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", "earlier output\n");
        const run_result run = run_tool(folder.path, c.arguments, c.options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "");
        expect_messages(run, {c.failure, "No tvq.txt was written; the earlier one was removed when writing began\n"});
        EXPECT_TRUE(run.out == read_file(folder.path / "tvq.log"));
        EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"tvq.log"});
    }
}

// A signal that asks nothing of tvq may cut a write or a close short
// (EINTR): the write is made again, and a close has closed all the same.
// Neither is a failure, nor a request to stop.
TEST(RunEndings, InterruptedCallsAreNeitherFailuresNorStops)
{
    SKIP_ON_WINDOWS();
    for (const char* fault : {"TVQ_EINTR_WRITES=output", "TVQ_EINTR_CLOSE=output"}) {
        SCOPED_TRACE(fault);
        scratch_folder folder;
        const run_result run = run_tool(folder.path, {"1000", "100"}, with_faults({fault}));
        EXPECT_EQ(run.status, 0);
        expect_messages(run, {"Total 100000 configurations\n"});
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == reference_walk({1000, 100}, false, "\n"));
    }
}

TEST(RunEndings, ReaderThatLeavesIsABrokenPipeNotADeath)
{
    SKIP_ON_WINDOWS();
    scratch_folder folder;
    const fs::path fifo = folder.path / "tvq.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::thread reader([&] {
        const int descriptor = open(fifo.c_str(), O_RDONLY);
        char first[100];
        for (std::size_t got = 0; descriptor >= 0 && got < sizeof first;) {
            const ssize_t n = read(descriptor, first + got, sizeof first - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        close(descriptor);
    });
    const run_result run = run_tool(folder.path, {"1000", "1000"});
    reader.join();
    EXPECT_EQ(run.status, 1);
    expect_messages(run, {"Cannot write tvq.txt: Broken pipe\n"});
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A console that fails loses text but not the run's work: tvq.txt and
// tvq.log are written in full. A reader that went away is no failure.
TEST(RunEndings, ConsoleThatFailsDoesNotStopTheWork)
{
    {
        SCOPED_TRACE("standard output on a full disk");
        scratch_folder folder;
        const run_result run = run_tool(folder.path, {"3", "2"}, output_to("/dev/full", -1));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, with_line_ends("Cannot write standard output: No space left on device\n"));
        const std::string log = read_file(folder.path / "tvq.log");
        EXPECT_EQ(messages_after_banner(log),
                  (std::vector<std::string>{with_line_ends("Total 6 configurations\n"),
                                            with_line_ends("Cannot write standard output: No space left on device\n")}));
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == six_lines());
    }
    {
        SCOPED_TRACE("standard output a pipe whose reader has gone");
        scratch_folder folder;
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        const run_result run = run_tool(folder.path, {"3", "2"}, output_to(nullptr, ends[1]));
        close(ends[1]);
        EXPECT_EQ(run.signal, 0) << "killed by SIGPIPE";
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(messages_after_banner(read_file(folder.path / "tvq.log")),
                  std::vector<std::string>{with_line_ends("Total 6 configurations\n")});
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == six_lines());
    }
}

TEST(RunEndings, ClosedStandardOutputFailsTheRunButNotTheWork)
{
    // tvq.log must not take the closed descriptor's place and get the
    // console text a second time.
    scratch_folder folder;
    run_options closed;
    closed.close_standard_output = true;
    const run_result run = run_tool(folder.path, {"3", "2"}, closed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, with_line_ends("Cannot write standard output: Bad file descriptor\n"));
    EXPECT_EQ(messages_after_banner(read_file(folder.path / "tvq.log")),
              (std::vector<std::string>{with_line_ends("Total 6 configurations\n"),
                                        with_line_ends("Cannot write standard output: Bad file descriptor\n")}));
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == six_lines());

    // Standard error closed too, standard output on a full disk: the one
    // message about it reaches tvq.log once, not again through a log that
    // took standard error's place.
    scratch_folder second;
    run_options both = output_to("/dev/full", -1);
    both.close_standard_error = true;
    const run_result full = run_tool(second.path, {"3", "2"}, both);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(messages_after_banner(read_file(second.path / "tvq.log")),
              (std::vector<std::string>{with_line_ends("Total 6 configurations\n"),
                                        with_line_ends("Cannot write standard output: No space left on device\n")}));
}

// tvq.txt that is also where the messages go: the lines and the messages
// would overwrite each other, and the run must not call that done.
TEST(RunEndings, OutputThatIsTheConsoleOrTheLogIsRefused)
{
    {
        // Emptied as a log, tvq.txt would be lost before the run refused
        // it: the console alone says so, and tvq.txt stays as it was.
        SCOPED_TRACE("tvq.log a link to tvq.txt");
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", "earlier output\n");
        fs::create_symlink("tvq.txt", folder.path / "tvq.log");
        const run_result run = run_tool(folder.path, {"3", "2"});
        EXPECT_EQ(run.status, 1);
        expect_messages(run, {"Cannot write tvq.txt: it is the same file as tvq.log\n"});
        EXPECT_EQ(read_file(folder.path / "tvq.txt"), "earlier output\n");
    }
    {
        SCOPED_TRACE("tvq 3 2 > tvq.txt");
        scratch_folder folder;
        const std::string output = (folder.path / "tvq.txt").string();
        const run_result run = run_tool(folder.path, {"3", "2"}, output_to(output.c_str(), -1));
        EXPECT_EQ(run.status, 1);
        const std::string console = read_file(folder.path / "tvq.txt");
        EXPECT_EQ(messages_after_banner(console),
                  std::vector<std::string>{with_line_ends("Cannot write tvq.txt: it is the same file as standard output\n")});
        EXPECT_EQ(console, read_file(folder.path / "tvq.log"));
    }
    if (windows_build()) {
        SCOPED_TRACE("cmd /c \"tvq.exe 3 2 > tvq.txt\": cmd holds the file, sharing it for reading alone");
        scratch_folder folder;
        std::string exe = "Z:" + fs::absolute(tool_under_test.windows_exe).string();
        std::replace(exe.begin(), exe.end(), '/', '\\');
        run_options through_cmd;
        through_cmd.executable = tool_under_test.wine;
        through_cmd.environment = {"WINEDEBUG=-all", "WINEPREFIX=" + tool_under_test.wine_prefix};
        const run_result run = run_tool(folder.path, {"cmd", "/c", exe + " 3 2 > tvq.txt"}, through_cmd);
        EXPECT_EQ(run.status, 1);
        const std::string console = read_file(folder.path / "tvq.txt");
        EXPECT_EQ(messages_after_banner(console),
                  std::vector<std::string>{with_line_ends("Cannot write tvq.txt: it is the same file as standard output\n")});
        EXPECT_EQ(console, read_file(folder.path / "tvq.log"));
    }
    {
        SCOPED_TRACE("tvq 3 2 2> tvq.txt");
        scratch_folder folder;
        run_options options;
        const std::string errors = (folder.path / "tvq.txt").string();
        options.standard_error = errors.c_str();
        const run_result run = run_tool(folder.path, {"3", "2"}, options);
        EXPECT_EQ(run.status, 1);
        expect_messages(run, {"Cannot write tvq.txt: it is the same file as standard error\n"});
        EXPECT_EQ(read_file(folder.path / "tvq.txt"), "");
    }
}

// tvq 3 2 > tvq.log: the console already writes tvq.log, which then holds
// every message once, not twice.
TEST(RunEndings, StandardOutputIntoTheLogHoldsEachMessageOnce)
{
    scratch_folder folder;
    const std::string log = (folder.path / "tvq.log").string();
    const run_result run = run_tool(folder.path, {"3", "2"}, output_to(log.c_str(), -1));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(messages_after_banner(read_file(log)), std::vector<std::string>{with_line_ends("Total 6 configurations\n")});
    EXPECT_TRUE(read_file(folder.path / "tvq.txt") == six_lines());
}

TEST(RunEndings, LogThatFailsIsToldOnTheConsole)
{
    {
        SCOPED_TRACE("tvq.log on a full disk");
        scratch_folder folder;
        fs::create_symlink("/dev/full", folder.path / "tvq.log");
        const run_result run = run_tool(folder.path, {"3", "2"});
        EXPECT_EQ(run.status, 1);
        // The first banner line fails to reach the log, which is written
        // first; the console tells so at once, then goes on.
        std::vector<std::string> lines = split_lines(run.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], with_line_ends("Cannot write tvq.log: No space left on device\n"));
        lines.erase(lines.begin());
        std::string rest;
        for (const std::string& line : lines)
            rest += line;
        EXPECT_EQ(messages_after_banner(rest), std::vector<std::string>{with_line_ends("Total 6 configurations\n")});
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == six_lines());
    }
    if (!windows_build()) {
        SCOPED_TRACE("tvq.log a FIFO that nobody reads");
        scratch_folder folder;
        ASSERT_EQ(mkfifo((folder.path / "tvq.log").c_str(), 0644), 0);
        const run_result run = finish_tool_within(folder.path, {"3", "2"});
        EXPECT_EQ(run.status, 0) << "a log that cannot be opened is left out, as one that cannot be created";
        expect_messages(run, {"Total 6 configurations\n"});
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == six_lines());
    }
    if (!windows_build()) {
        SCOPED_TRACE("tvq.log fails as it is closed");
        scratch_folder folder;
        const run_result run = run_tool(folder.path, {"3", "2"}, with_faults({"TVQ_FAIL_CLOSE=tvq.log"}));
        EXPECT_EQ(run.status, 1);
        expect_messages(run, {"Total 6 configurations\n", "Cannot write tvq.log: Input/output error\n"});
        EXPECT_TRUE(read_file(folder.path / "tvq.txt") == six_lines());
    }
}

}  // namespace
