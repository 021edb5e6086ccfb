#include "interruption.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

TEST(Interruption, SecondCtrlCEndsAtOnceAfterTheLastResort)
{
    for (int first : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(first);
        partial_file partial("tvq-last-resort");
        EXPECT_EXIT(
            {
                catch_interruptions();
                const last_resort resort(partial.path.c_str(), -1);
                std::raise(first);
                if (!interrupted())
                    std::_Exit(3);
                std::raise(SIGINT);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGINT), "");
        EXPECT_FALSE(fs::exists(partial.path)) << "the partial file outlived the second Ctrl-C";
    }
}

TEST(Interruption, LastResortEmptiesAFileWrittenInPlace)
{
    partial_file written("tvq-in-place");
    EXPECT_EXIT(
        {
            catch_interruptions();
            const last_resort resort(nullptr, open(written.path.c_str(), O_WRONLY));
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EQ(fs::file_size(written.path), 0u);
}

// SIGQUIT, SIGUSR1 and their kind end tvq at once, as they would end any
// process; but not before the last resort.
TEST(Interruption, OutrightSignalsRunTheLastResortAndEnd)
{
    for (int signal_number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(signal_number);
        partial_file partial("tvq-outright");
        EXPECT_EXIT(
            {
                catch_interruptions();
                const last_resort resort(partial.path.c_str(), -1);
                std::raise(signal_number);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal_number), "");
        EXPECT_FALSE(fs::exists(partial.path));
    }
}

// Once tvq.txt is whole under its name, a second Ctrl-C lets the run say
// its last messages; one that came while it was being named is held back
// until then.
TEST(Interruption, SecondCtrlCWaitsOnceTheWorkIsDone)
{
    partial_file named("tvq-named");
    EXPECT_EXIT(
        {
            catch_interruptions();
            std::raise(SIGINT);
            {
                requests_held held;
                const last_resort resort(named.path.c_str(), -1);
                std::raise(SIGINT);   // held
                held.work_done = true;
            }
            std::_Exit(interrupted() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(named.path));
}

TEST(Interruption, RequestHeldWhileNamingIsDeliveredAfter)
{
    EXPECT_EXIT(
        {
            catch_interruptions();
            {
                const requests_held held;
                std::raise(SIGTERM);
                if (interrupted())
                    std::_Exit(3);   // came through the hold
            }
            std::_Exit(interrupted() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// A closing terminal sends SIGHUP more than once; a second SIGTERM is no
// more urgent than the first. The run goes on to say what it has to.
TEST(Interruption, RepeatedHangUpOrTerminateWaits)
{
    for (int again : {SIGHUP, SIGTERM}) {
        EXPECT_EXIT(
            {
                catch_interruptions();
                std::raise(SIGHUP);
                std::raise(again);
                std::_Exit(interrupted() ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(Interruption, EndsTheWayTheSignalWould)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                catch_interruptions();
                std::raise(signal_number);
                end_by_interruption();
            },
            ::testing::KilledBySignal(signal_number), "");
    }
}

TEST(Interruption, FailedWritesDoNotKill)
{
    EXPECT_EXIT(
        {
            catch_interruptions();
            std::raise(SIGPIPE);
            std::raise(SIGXFSZ);
            std::_Exit(interrupted() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Interruption, SignalIgnoredAtTheStartStaysIgnored)
{
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);   // as nohup starts a command
            std::signal(SIGUSR1, SIG_IGN);
            catch_interruptions();
            std::raise(SIGHUP);
            std::raise(SIGUSR1);
            std::_Exit(interrupted() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
