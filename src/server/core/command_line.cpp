/*
 * Turns the program's arguments into a CommandLine and supplies the port override and the help
 * text. Parsing neither throws nor prints: a problem is left as text in the error field, which
 * also ends the loop, so callers must look at it before using the other fields. Values are kept as
 * strings and not checked beyond being non-empty.
 */
#include "kw/server/core/command_line.hpp"

#include <cstdlib>
#include <string_view>

namespace kw::server {

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    // Tries one option that takes a value, written as "--port 8080" or "--port=8080". True means
    // the argument was consumed, even if it set an error; false lets the caller try the next name.
    auto takeValue = [&](int& i, std::string_view arg, std::string_view name, std::string& out) -> bool {
        if (arg == name) {
            if (i + 1 >= argc) {
                cl.error = "option " + std::string(name) + " needs a value";
                return true;
            }
            // Advances the loop's own index, so the value is not parsed again as an argument. It
            // is taken as it stands, even when it begins with dashes.
            out = argv[++i];
            if (out.empty()) cl.error = "option " + std::string(name) + " needs a value";
            cl.options.push_back(std::string(name));
            cl.options.push_back(out);
            return true;
        }
        // The character after the name must be "=": "--port=8080" has it at index 6 and yields
        // "8080", while "--portable" does not match and ends up as an unknown option.
        if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
            out = std::string(arg.substr(name.size() + 1));
            if (out.empty()) cl.error = "option " + std::string(name) + " needs a value";
            // This form is recorded as one entry, the separate form above as two, so the list
            // repeats the arguments as they were typed.
            cl.options.push_back(std::string(arg));
            return true;
        }
        return false;
    };
    for (int i = 1; i < argc && cl.error.empty(); ++i) {
        std::string_view arg = argv[i];
        if (takeValue(i, arg, "--root", cl.root) || takeValue(i, arg, "--script", cl.script)) continue;
        if (takeValue(i, arg, "--port", cl.port) || takeValue(i, arg, "--listen", cl.listen)) continue;
        if (arg == "--service") {
            cl.service = true;
            cl.options.emplace_back(arg);
        } else if (arg == "--no-limits") {
            cl.noLimits = true;
            cl.options.emplace_back(arg);
        } else if (arg == "--check") {
            // Unlike the service and limits switches, this one and the help switch are not added
            // to the options list.
            cl.check = true;
        } else if (arg == "--help" || arg == "-h") {
            cl.help = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg.substr(0, 2) == "--") {
            // Only a double dash is refused; an argument such as "-x" counts as positional.
            cl.error = "unknown option " + std::string(arg);
        } else if (cl.positional.size() < 3) {
            // Three places, for START_TIME, up and PATH in the usage text; their content is not
            // examined here.
            cl.positional.emplace_back(arg);
        } else {
            cl.error = "too many arguments";
        }
    }
    return cl;
}

std::string portOverride(const CommandLine& cl) {
    if (!cl.port.empty()) return cl.port;
    // The environment is consulted only when no port was given on the command line. An empty
    // result means that neither source names one.
    const char* env = std::getenv("KWELBRIX_PORT");
    return env ? env : "";
}

std::string usageText() {
    return "Usage: kwelbrix [START_TIME [up [PATH]]] [options]\n"
           "\n"
           "Runs the Kwelbrix web application server on the server root: the folder that\n"
           "holds SrvConfig.ini and the folders Script, res, cache, upload, task and LOG.\n"
           "\n"
           "Arguments:\n"
           "  START_TIME       start time of the launching instance, in Unix seconds\n"
           "  up               update mode: this process is the updater copy\n"
           "  PATH             in update mode, the executable to replace\n"
           "\n"
           "Options:\n"
           "  --root DIR       server root (default: $KWELBRIX_ROOT, else the executable's folder)\n"
           "  --port N         listen on port N (default: $KWELBRIX_PORT, else [Srv] SrvPort)\n"
           "  --listen ADDR    bind the IPv4 address ADDR (default: [Srv] SrvAddr, else every address)\n"
           "  --service        service mode even on a terminal: window lines go to standard output\n"
           "  --script FILE    compile and run one script file and exit; no listener is opened\n"
           "  --no-limits      with --script: lift the engine's run limits\n"
           "  --check          check SrvConfig.ini and compile every script and task file, then exit:\n"
           "                   status 0 when nothing was found\n"
           "  --help, -h       show this text\n"
           "\n"
           "In service mode a port that cannot be listened on ends the process with status 1.\n"
           "SIGTERM and SIGINT (Ctrl-C) stop the server gracefully; SIGHUP restarts it.\n";
}

}  // namespace kw::server
