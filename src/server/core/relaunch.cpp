/*
 * Builds the argument vector for the next instance: the executable, the start time cut to whole
 * seconds (12.9 s becomes "12"), then the options in their given order.
 */
#include "kw/server/core/relaunch.hpp"

namespace kw::server {

std::vector<std::string> relaunchArguments(const std::string& executable,
                                           std::chrono::system_clock::time_point startTime,
                                           const std::vector<std::string>& options) {
    std::vector<std::string> args{
        executable,
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(startTime.time_since_epoch()).count())};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

}  // namespace kw::server
