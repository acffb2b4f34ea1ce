// RunCMD's process: "/bin/sh -c" with the command's lines joined by line feeds.
// Standard output and standard error share one pipe, read as UTF-8 until it
// reports its end; then the child is reaped. Standard input is /dev/null, so a
// command that reads it sees its end at once. The child inherits no descriptor
// of the server beyond the three standard ones.
#pragma once

#include <string>
#include <string_view>

#include "kw/script/run_scope.hpp"

namespace kw::functions {

// The command's lines (split at CR, LF or CR LF) joined by LF.
std::u16string commandLines(std::u16string_view command);
// Runs the command and returns its output. Throws KwError
// ("Failed to execute <command> : <errno>") when the process cannot be started.
std::u16string runShellCommand(std::u16string_view command, kw::script::RunScope& run);

}  // namespace kw::functions
