/*
 * Runs the main loop with very short ticks and sends the process real signals, to check which
 * LoopEnd each signal or tick result produces.
 */
#include "kw/server/core/main_loop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace kw::server {
namespace {

// Signals must be blocked before any thread of the test process exists.
const bool kSignalsBlocked = (blockControlSignals(), true);

// Keeps the pause between ticks small, so a test of several ticks ends quickly.
constexpr std::chrono::milliseconds kFast{5};

TEST(MainLoop, StopSignalsEndTheLoop) {
    for (int sig : {SIGTERM, SIGINT}) {
        int ticks = 0;
        LoopEnd end = runMainLoop(
            [&] {
                // The signal is sent from inside the third tick and must end the loop before a
                // fourth.
                if (++ticks == 3) ::kill(::getpid(), sig);
                return true;
            },
            [] { ADD_FAILURE() << "no restart expected"; }, kFast);
        EXPECT_EQ(end, LoopEnd::Stop);
        EXPECT_EQ(ticks, 3);
    }
}

TEST(MainLoop, HangupRequestsARestartThatTheTickCarriesOut) {
    bool pending = false;
    int ticks = 0;
    LoopEnd end = runMainLoop(
        [&] {
            ++ticks;
            if (ticks == 2) ::kill(::getpid(), SIGHUP);
            // Tick 2 sends the hangup, the callback merely sets pending, and tick 3 sees it and
            // returns false: three ticks in all.
            return !pending;
        },
        [&] { pending = true; }, kFast);
    EXPECT_EQ(end, LoopEnd::Restart);
    EXPECT_TRUE(pending);
    EXPECT_EQ(ticks, 3);
}

TEST(MainLoop, TickFalseEndsWithRestart) {
    int ticks = 0;
    // The restart callback may be empty when no hangup arrives.
    EXPECT_EQ(runMainLoop([&] { return ++ticks < 4; }, {}, kFast), LoopEnd::Restart);
    EXPECT_EQ(ticks, 4);
}

}  // namespace
}  // namespace kw::server
