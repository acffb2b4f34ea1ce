// The command line of the kwelbrix executable.
//
//   kwelbrix [START_TIME [up [PATH]]] [--root DIR] [--port N] [--listen ADDR] [--service] [--script FILE [--no-limits]]
//            [--check] [--help]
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
    std::string port;                     // --port (empty: KWELBRIX_PORT or [Srv] SrvPort)
    std::string listen;                   // --listen (empty: [Srv] SrvAddr)
    bool service = false;                 // --service
    std::string script;                   // --script FILE
    bool noLimits = false;                // --no-limits
    bool check = false;                   // --check
    bool help = false;                    // --help or -h
    std::string error;                    // set when the command line is invalid
    std::vector<std::string> options;     // the options as given, for a relaunch
};

CommandLine parseCommandLine(int argc, const char* const* argv);
// The port that replaces [Srv] SrvPort: --port, else the variable KWELBRIX_PORT,
// else empty (the configured one).
std::string portOverride(const CommandLine& cl);
// The text that --help prints.
std::string usageText();

}  // namespace kw::server
