// A shuffled run of many chunks is made by two threads (the run's and a
// helper, on Linux), and ends as any run does: asked to stop while it
// writes, or when a write fails. Each case ends a real run of tvq
// --shuffle and checks the folder, the console and the status.

#include <gtest/gtest.h>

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

// The first write held (TVQ_HOLD_WRITES) while the helper makes the next
// chunk: SIGTERM is taken in the wait of the writing thread, the run's
// (the preload tells), and ends the run, by the signal, with no tvq.txt.
TEST(ShuffledRunEndings, RequestToStopIsTakenByTheWritingThread)
{
    if (windows_build())
        GTEST_SKIP() << "a Linux process ending";
    scratch_folder folder;
    handshake talk;
    running_tool tool =
        start_tool(folder.path, {"--shuffle=5", "1000", "1000"}, with_faults(talk.settings("TVQ_HOLD_WRITES")));
    ASSERT_TRUE(talk.wait_for("write-held"));
    ASSERT_TRUE(wait_until_in_call(tool.pid, SYS_read)) << "not held in its first write";
    const std::size_t threads = threads_of(tool.pid);
    kill(tool.pid, SIGTERM);
    const bool taken = talk.wait_for("signal-in-wait");
    talk.let_go();
    const run_result run = finish_tool(tool, std::chrono::seconds(60));

    EXPECT_TRUE(taken) << "the signal did not reach the thread that writes";
    EXPECT_EQ(run.signal, SIGTERM);
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(threads, CPU_COUNT(&mine) >= 2 ? 2u : 1u) << "the run's thread, and a helper where two processors are";
    const std::vector<std::string> messages = messages_after_banner(run.out);
    ASSERT_EQ(messages.size(), 3u) << run.out;
    EXPECT_EQ(messages[0], "Shuffled with seed 5\n");
    EXPECT_EQ(messages[1].rfind("Interrupted by SIGTERM after ", 0), 0u) << messages[1];
    EXPECT_EQ(messages[2], "No tvq.txt was written\n");
    EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"tvq.log"});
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
