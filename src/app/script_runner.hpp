#pragma once
// Command-line runner: `kwelbrix --script FILE` compiles and runs one script file
// with the full function group, without opening a listener.
#include <string>

namespace kw::app {

struct ScriptRunOptions {
    std::string scriptFile;  // path of the script file (UTF-8 text)
    std::string serverRoot;  // folder holding SrvConfig.ini (read, never written back)
    bool noLimits = false;   // --no-limits: lift the engine's four run limits
};

// Compiles and runs the script; writes its output to standard output, or the error
// text to standard error. Returns the process exit status: 0 on success, 1 on error.
int runScriptFile(const ScriptRunOptions& options);

}  // namespace kw::app
