#include "kw/server/core/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kw/host/paths.hpp"

namespace kw::server {

std::vector<std::string> relaunchArguments(const std::string& executable,
                                           std::chrono::system_clock::time_point startTime,
                                           const std::vector<std::string>& options) {
    std::vector<std::string> args{executable,
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                     startTime.time_since_epoch())
                                                     .count())};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

std::string relaunchProcess(std::chrono::system_clock::time_point startTime, const std::vector<std::string>& options) {
    std::string exe = executablePath().string();
    std::vector<std::string> args = relaunchArguments(exe, startTime, options);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace kw::server
