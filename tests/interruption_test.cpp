#include "interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Each case runs in a child process of its own (a death test): signal
// dispositions are process-wide.

TEST(Interruption, SecondCtrlCEndsAtOnce)
{
    for (int first : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                catch_interruptions();
                std::raise(first);
                if (!interrupted())
                    std::_Exit(3);
                std::raise(SIGINT);   // during the cleanup of the first
                std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGINT), "");
    }
}

// A second Ctrl-C while an incomplete tvq.txt is being removed waits for
// the removal, then ends the process.
TEST(Interruption, SecondCtrlCWaitsForTheFileToGo)
{
    EXPECT_EXIT(
        {
            catch_interruptions();
            std::raise(SIGINT);
            begin_cleanup();
            std::raise(SIGINT);
            std::fputs("removed\n", stderr);
            end_cleanup();
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "removed");
}

// A closing terminal sends SIGHUP more than once; a second SIGTERM is no
// more urgent than the first. The cleanup goes on.
TEST(Interruption, RepeatedHangUpOrTerminateWaitsForTheCleanup)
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
            catch_interruptions();
            std::raise(SIGHUP);
            std::_Exit(interrupted() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
