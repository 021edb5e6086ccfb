// tvq.exe killed under Wine while it names tvq.txt.
//
// On Windows the hidden file is a .partial name, opened with delete access
// and marked to be deleted when its last handle closes, so that the system
// removes it if the process dies. At the end it is renamed over tvq.txt
// through its handle while still marked, then the mark is cleared, then it
// is closed. A kill at any instant of that must leave no .partial behind
// and no incomplete tvq.txt: the folder holds tvq.log and nothing else, the
// earlier tvq.txt, or the whole new one.
//
// The instants are found by watching the folder (inotify), not guessed:
// the hidden file reaching its final size (its last write), then a delay
// spread across the naming (it takes about a millisecond under Wine); the
// rename to tvq.txt; the close of the written file. After each kill the
// test waits for the Wine server to let go of the folder's files: it closes
// a dead process's files once it sees it gone, and removes those marked to
// be deleted as it closes them. Each test prints how often each outcome
// came.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "reference_walk.h"
#include "tool_runner.h"

namespace {

// 100,000 lines, 2,200,000 bytes with CR LF: written in a few chunks.
const std::vector<std::string> counts = {"1000", "100"};
const std::string earlier = "earlier output\r\n";

enum class moment { after_last_write, at_rename, at_close };

struct aim {
    moment when;
    int delay_us;   // after the moment, before the signal
};

// Every 100 us across the naming after the last write, and at once at the
// rename and at the close.
std::vector<aim> aims()
{
    std::vector<aim> all;
    for (int delay = 0; delay <= 2400; delay += 100)
        all.push_back({moment::after_last_write, delay});
    for (int i = 0; i < 6; ++i) {
        all.push_back({moment::at_rename, 0});
        all.push_back({moment::at_close, 0});
    }
    return all;
}

const char* name_of(moment when)
{
    switch (when) {
    case moment::after_last_write: return "after the last write";
    case moment::at_rename: return "at the rename";
    case moment::at_close: return "at the close";
    }
    return "";
}

// Waits, at most a minute, for the folder's first event that is the
// moment or comes after it: the .partial file of `size` bytes modified,
// tvq.txt renamed into place, a written file other than tvq.log closed.
// (Events read late may find the .partial file renamed already.)
bool wait_for(int watch, const fs::path& folder, moment when, std::uintmax_t size)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    alignas(inotify_event) char events[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = read(watch, events, sizeof events);
        for (char* at = events; got > 0 && at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            const std::string name = event->len > 0 ? event->name : "";
            std::error_code gone;
            const bool written = (event->mask & IN_MODIFY) && name.ends_with(".partial") &&
                                 fs::file_size(folder / name, gone) == size && !gone;
            const bool renamed = (event->mask & IN_MOVED_TO) && name == "tvq.txt";
            const bool closed = (event->mask & IN_CLOSE_WRITE) && name != "tvq.log";
            if ((when == moment::after_last_write && (written || renamed || closed)) ||
                (when == moment::at_rename && (renamed || closed)) || (when == moment::at_close && closed))
                return true;
        }
    }
    return false;
}

void wait_microseconds(int delay_us)
{
    // A sleep this short oversleeps by more than it lasts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Runs tvq.exe once per aim, with and without an earlier tvq.txt, sends
// `signal` to the Wine process at the aimed instant, and checks what is
// left once the Wine server has let go of the folder. (Under Wine a run
// that SIGQUIT ends may end with status 0 and no Total: see
// RunEndings.SigquitUnderWineLeavesNothingPartial.)
void aim_at_the_naming(int signal)
{
    const std::string whole = reference_walk({1000, 100}, false, "\r\n");
    std::map<std::string, int> outcomes;
    std::map<std::string, int> by_moment[3];
    int trial = 0;
    for (const aim& a : aims()) {
        // Every other pair: the rename and close aims alternate.
        const bool with_earlier = trial++ / 2 % 2 == 0;
        SCOPED_TRACE(::testing::Message() << strsignal(signal) << " " << name_of(a.when) << " + " << a.delay_us
                                          << " us" << (with_earlier ? ", an earlier tvq.txt there" : ""));
        scratch_folder folder;
        if (with_earlier)
            write_file(folder.path / "tvq.txt", earlier);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.path.c_str(), IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
        running_tool tool = start_tool(folder.path, counts);
        const bool seen = wait_for(watch, folder.path, a.when, whole.size());
        wait_microseconds(a.delay_us);
        kill(tool.pid, signal);
        close(watch);
        const run_result run = finish_tool(tool, std::chrono::seconds(60));
        ASSERT_TRUE(seen) << "the moment never came; the run said:\n" << run.out << run.err;
        EXPECT_FALSE(signal != SIGKILL && run.signal == SIGKILL) << "still running a minute after the signal";
        ASSERT_TRUE(wait_until_let_go(folder.path)) << "the Wine server still holds the folder's files";

        std::string outcome = "left nothing";
        for (const std::string& name : folder_entries(folder.path)) {
            if (name == "tvq.log")
                continue;
            if (name != "tvq.txt") {
                ADD_FAILURE() << "left behind: " << name << ", " << fs::file_size(folder.path / name) << " bytes";
                outcome = "left a stray file";
                continue;
            }
            const std::string there = read_file(folder.path / name);
            if (there == whole) {
                outcome = "left the whole new tvq.txt";
            } else if (there == earlier && with_earlier) {
                outcome = "left the earlier tvq.txt";
            } else {
                ADD_FAILURE() << "an incomplete tvq.txt of " << there.size() << " bytes";
                outcome = "left an incomplete tvq.txt";
            }
        }
        const bool said_total = read_file(folder.path / "tvq.log").find("Total") != std::string::npos;
        if (said_total) {
            EXPECT_EQ(outcome, "left the whole new tvq.txt") << "said Total";
        }
        ++outcomes[outcome + (said_total ? ", after Total" : "")];
        ++by_moment[static_cast<int>(a.when)][outcome];
    }
    std::printf("%s, %d times, aimed at the naming:\n", strsignal(signal), trial);
    for (const auto& [outcome, times] : outcomes)
        std::printf("  %-45s %d\n", outcome.c_str(), times);
    for (moment when : {moment::after_last_write, moment::at_rename, moment::at_close}) {
        std::printf("  %s:", name_of(when));
        for (const auto& [outcome, times] : by_moment[static_cast<int>(when)])
            std::printf(" %s %d;", outcome.c_str(), times);
        std::printf("\n");
    }
}

#define SKIP_UNLESS_WINDOWS()   \
    if (!windows_build())       \
    GTEST_SKIP() << "the Windows build killed under Wine"

TEST(WindowsNaming, SigkillAtTheNamingLeavesTheWholeFileOrNone)
{
    SKIP_UNLESS_WINDOWS();
    aim_at_the_naming(SIGKILL);
}

// Wine ends the thread SIGQUIT reaches, and with it tvq.exe, whose only
// thread it is.
TEST(WindowsNaming, SigquitAtTheNamingLeavesTheWholeFileOrNone)
{
    SKIP_UNLESS_WINDOWS();
    aim_at_the_naming(SIGQUIT);
}

// Another program holds tvq.txt open as the run names its file (under
// Wine even one that only reads it forbids renaming over it): the run
// tries again for about a second, then fails and removes its file. A kill
// during those tries leaves no partial file either: it waits with its
// delete mark set. Killed every 100 ms across the tries.
TEST(WindowsNaming, SigkillWhileTvqTxtIsHeldLeavesNoPartialFile)
{
    SKIP_UNLESS_WINDOWS();
    ASSERT_FALSE(tool_under_test.windows_holder.empty()) << "no --windows-holder to hold tvq.txt open";
    const std::string whole = reference_walk({1000, 100}, false, "\r\n");
    for (int delay_ms = 100; delay_ms <= 800; delay_ms += 100) {
        SCOPED_TRACE(::testing::Message() << "SIGKILL " << delay_ms << " ms after the last write");
        scratch_folder folder;
        write_file(folder.path / "tvq.txt", earlier);
        scratch_folder holder_home;
        run_options holding;
        holding.windows_program = tool_under_test.windows_holder;
        running_tool holder =
            start_tool(holder_home.path, {"../" + folder.path.filename().string() + "/tvq.txt"}, holding);
        wait_until([&] { return read_file(holder.out_path) == "held\n"; }, std::chrono::seconds(60),
                   std::chrono::milliseconds(10));
        ASSERT_EQ(read_file(holder.out_path), "held\n") << "tvq.txt was not held";

        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.path.c_str(), IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
        running_tool tool = start_tool(folder.path, counts);
        const bool seen = wait_for(watch, folder.path, moment::after_last_write, whole.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(tool.pid, SIGKILL);
        close(watch);
        const run_result run = finish_tool(tool, std::chrono::seconds(60));
        kill(holder.pid, SIGKILL);
        finish_tool(holder, std::chrono::seconds(60));
        ASSERT_TRUE(seen) << "the last write never came";
        EXPECT_EQ(run.signal, SIGKILL) << "the run ended before the kill:\n" << run.out;
        ASSERT_TRUE(wait_until_let_go(folder.path)) << "the Wine server still holds the folder's files";
        // The earlier tvq.txt, removed when the writing began, went when
        // the holder let go of it.
        for (const std::string& name : folder_entries(folder.path)) {
            EXPECT_EQ(name, "tvq.log") << "left behind: " << name << ", " << fs::file_size(folder.path / name)
                                       << " bytes";
        }
    }
}

}  // namespace
