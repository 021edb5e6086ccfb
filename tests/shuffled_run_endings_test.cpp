// A shuffled run of many chunks is made by two threads (the run's and a
// helper, on Linux), and ends as any run does: asked to stop while its
// write waits, or when a write fails. Each case ends a real run of tvq
// --shuffle and checks the folder, the console and the status.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <sched.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// The threads of a running process (/proc/PID/task).
std::size_t threads_of(pid_t pid)
{
    std::size_t threads = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != fs::directory_iterator(); ++it)
        ++threads;
    return threads;
}

// tvq.txt a FIFO whose reader never reads: the write of the first chunk
// waits, the helper with the next chunk made, and SIGTERM ends both the
// wait and the run, by the signal, having said how many whole lines went.
TEST(ShuffledRunEndings, RequestToStopEndsAWriteThatIsBlocked)
{
    if (windows_build())
        GTEST_SKIP() << "a Linux process ending";
    scratch_folder folder;
    const fs::path fifo = folder.path / "tvq.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    handshake talk;
    run_options options = with_faults(talk.settings());
    running_tool tool = start_tool(folder.path, {"--shuffle=5", "1000", "1000"}, options);
    ASSERT_TRUE(talk.wait_for("pipe-full") && wait_until_in_call(tool.pid, SYS_write));
    const std::size_t threads = threads_of(tool.pid);
    kill(tool.pid, SIGTERM);
    const run_result run = finish_tool(tool, std::chrono::seconds(60));
    int waiting = 0;
    ioctl(reader, FIONREAD, &waiting);
    close(reader);

    EXPECT_EQ(run.signal, SIGTERM) << "still blocked in its write: killed after a minute";
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(threads, CPU_COUNT(&mine) >= 2 ? 2u : 1u) << "the run's thread, and a helper where two processors are";
    const std::vector<std::string> messages = messages_after_banner(run.out);
    ASSERT_EQ(messages.size(), 2u) << run.out;
    EXPECT_EQ(messages[0], "Shuffled with seed 5\n");
    EXPECT_EQ(messages[1], "Interrupted by SIGTERM after " + std::to_string(waiting / 21) +
                               " of 1000000 configurations\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Stopped (SIGINT) or failed (the file-size limit) in the middle of a
// shuffled run into a file: no tvq.txt, and the run says why.
TEST(ShuffledRunEndings, StopOrFailureInTheMiddleLeavesNoFile)
{
    if (windows_build())
        GTEST_SKIP() << "a Linux process ending";
    {
        SCOPED_TRACE("SIGINT");
        scratch_folder folder;
        running_tool tool = start_tool(folder.path, {"--shuffle=5", "1000", "1000", "1000"});
        ASSERT_TRUE(wait_for_writes(tool.pid, 10000000)) << "no chunks were written";
        kill(tool.pid, SIGINT);
        const run_result run = finish_tool(tool, std::chrono::seconds(60));
        EXPECT_EQ(run.signal, SIGINT);
        const std::vector<std::string> messages = messages_after_banner(run.out);
        ASSERT_EQ(messages.size(), 3u) << run.out;
        EXPECT_EQ(messages[1].rfind("Interrupted by SIGINT after ", 0), 0u) << messages[1];
        EXPECT_EQ(messages[2], "No tvq.txt was written\n");
        EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"tvq.log"});
    }
    {
        SCOPED_TRACE("file-size limit");
        scratch_folder folder;
        run_options options;
        options.file_size = 5000000;
        const run_result run = run_tool(folder.path, {"--shuffle=5", "1000", "1000"}, options);
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> messages = messages_after_banner(run.out);
        ASSERT_EQ(messages.size(), 3u) << run.out;
        EXPECT_EQ(messages[1], "Cannot write tvq.txt: File too large\n");
        EXPECT_EQ(messages[2], "No tvq.txt was written\n");
        EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"tvq.log"});
    }
}

}  // namespace
