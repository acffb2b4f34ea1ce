// The main thread's loop in service mode (and until a window exists): waits for
// SIGTERM, SIGINT or SIGHUP and ticks the server module once a second.
//
// SIGTERM and SIGINT end the loop (a graceful stop follows); SIGHUP asks for a
// restart, which the next tick carries out by ending the loop. The three signals
// must be blocked in every thread, so blockControlSignals() runs first in main,
// before any thread exists; the loop then takes them synchronously.
#pragma once

#include <chrono>
#include <functional>

namespace kw::server {

inline constexpr std::chrono::milliseconds kTickInterval{1000};
inline constexpr std::chrono::milliseconds kTimer2Delay{1500};

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (and in the threads it
// creates afterwards); SIGPIPE is ignored.
void blockControlSignals();

enum class LoopEnd { Stop, Restart };

// Runs until SIGTERM or SIGINT arrives (Stop) or tick returns false, which it
// does once a restart is pending (Restart). requestRestart is called for SIGHUP.
// `once` (Timer2) runs a single time, `onceAfter` after the loop began.
LoopEnd runMainLoop(const std::function<bool()>& tick, const std::function<void()>& requestRestart,
                    std::chrono::milliseconds interval = kTickInterval, const std::function<void()>& once = {},
                    std::chrono::milliseconds onceAfter = kTimer2Delay);

}  // namespace kw::server
