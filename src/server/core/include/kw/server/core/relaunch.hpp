// Replacing the process with a new instance of the same executable (same PID,
// so a service manager sees one process): argument 1 is the start time of this
// instance in Unix seconds, the options are carried over.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kw::server {

// The argument vector of the relaunch (argv[0] first).
std::vector<std::string> relaunchArguments(const std::string& executable,
                                           std::chrono::system_clock::time_point startTime,
                                           const std::vector<std::string>& options);

}  // namespace kw::server
