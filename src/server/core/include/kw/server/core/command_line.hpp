// The command line of the kwelbrix executable.
//
//   kwelbrix [START_TIME [up [PATH]]] [--root DIR] [--service] [--script FILE [--no-limits]] [--check] [--help]
//
// Positional arguments keep their positions whatever options are mixed in:
// 1 the start time of the launching instance, 2 "up" for update mode, 3 the
// executable to replace. Options take "--name value" or "--name=value".
#pragma once

#include <string>
#include <vector>

namespace kw::server {

struct CommandLine {
    std::vector<std::string> positional;  // arguments 1..3 in order
    std::string root;                     // --root (empty: KWELBRIX_ROOT or the executable's folder)
    bool service = false;                 // --service
    std::string script;                   // --script FILE
    bool noLimits = false;                // --no-limits
    bool check = false;                   // --check
    bool help = false;                    // --help or -h
    std::string error;                    // set when the command line is invalid
    std::vector<std::string> options;     // the options as given, for a relaunch
};

CommandLine parseCommandLine(int argc, const char* const* argv);
// The text that --help prints.
std::string usageText();

}  // namespace kw::server
