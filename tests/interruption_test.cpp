#include "interruption.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each case runs in a child process of its own (a death test): signal
// dispositions are process-wide. The files a case leaves are looked at
// afterwards, from here.

// A file of some bytes, as a partial output stands.
struct partial_file {
    fs::path path;
    explicit partial_file(const char* name) : path(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid())))
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs("incomplete lines\n", file);
        std::fclose(file);
    }
    ~partial_file() { fs::remove(path); }
};

// How each sequence of signals ends a process: by which signal, or with
// which code; and whether the partial file the last resort knows of stays.
struct signal_case {
    std::string name;
    std::vector<int> ignored_at_start;   // as nohup or a background job starts a command
    std::function<void(const char* partial)> steps;   // _Exit(3) where a step goes wrong
    int killed_by;                       // 0: exits with code 0
    bool partial_stays;
};

std::vector<signal_case> signal_cases()
{
    std::vector<signal_case> cases;
    for (int first : {SIGINT, SIGTERM, SIGHUP}) {
        cases.push_back({"a second Ctrl-C after " + std::string(strsignal(first)) + " ends at once, after the last resort",
                         {},
                         [first](const char* partial) {
                             const last_resort resort(partial);
                             std::raise(first);
                             if (!interrupted())
                                 std::_Exit(3);
                             std::raise(SIGINT);
                         },
                         SIGINT, false});
        cases.push_back({strsignal(first) + std::string(" ends the process the way the signal would"),
                         {},
                         [first](const char*) {
                             std::raise(first);
                             end_by_interruption();
                         },
                         first, true});
    }
    // SIGQUIT, SIGUSR1 and their kind end tvq at once, as they would end
    // any process; but not before the last resort.
    for (int outright : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
        cases.push_back({strsignal(outright) + std::string(" runs the last resort and ends"),
                         {},
                         [outright](const char* partial) {
                             const last_resort resort(partial);
                             std::raise(outright);
                         },
                         outright, false});
    // A closing terminal sends SIGHUP more than once; a second SIGTERM is
    // no more urgent than the first. The run goes on to say what it has to.
    for (int again : {SIGHUP, SIGTERM})
        cases.push_back({"SIGHUP, then " + std::string(strsignal(again)) + ", waits for the run's end",
                         {},
                         [again](const char*) {
                             std::raise(SIGHUP);
                             std::raise(again);
                             if (!interrupted())
                                 std::_Exit(3);
                         },
                         0, true});
    // Once tvq.txt is whole under its name, a second Ctrl-C lets the run say
    // its last messages; one that came while it was being named is held
    // back until then.
    cases.push_back({"a second Ctrl-C waits once the work is done",
                     {},
                     [](const char* partial) {
                         std::raise(SIGINT);
                         requests_held held;
                         const last_resort resort(partial);
                         std::raise(SIGINT);   // held
                         held.work_done = true;
                     },
                     0, true});
    cases.push_back({"a request held while the file is named comes after",
                     {},
                     [](const char*) {
                         {
                             const requests_held held;
                             std::raise(SIGTERM);
                             if (interrupted())
                                 std::_Exit(3);   // came through the hold
                         }
                         if (!interrupted())
                             std::_Exit(3);
                     },
                     0, true});
    cases.push_back({"a closed pipe or a file-size limit is a failed write, not a death",
                     {},
                     [](const char*) {
                         std::raise(SIGPIPE);
                         std::raise(SIGXFSZ);
                         if (interrupted())
                             std::_Exit(3);
                     },
                     0, true});
    cases.push_back({"a signal ignored at the start stays ignored",
                     {SIGHUP, SIGUSR1},
                     [](const char*) {
                         std::raise(SIGHUP);
                         std::raise(SIGUSR1);
                         if (interrupted())
                             std::_Exit(3);
                     },
                     0, true});
    return cases;
}

TEST(Interruption, EachSequenceOfSignalsEndsAsItShould)
{
    for (const signal_case& c : signal_cases()) {
        SCOPED_TRACE(c.name);
        partial_file partial("tvq-partial");
        const auto ends = [&](int status) {
            return c.killed_by == 0 ? WIFEXITED(status) && WEXITSTATUS(status) == 0
                                    : WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by;
        };
        EXPECT_EXIT(
            {
                for (int ignored : c.ignored_at_start)
                    std::signal(ignored, SIG_IGN);
                catch_interruptions();
                c.steps(partial.path.c_str());
                std::_Exit(0);
            },
            ends, "");
        EXPECT_EQ(fs::exists(partial.path), c.partial_stays);
    }
}

}  // namespace
