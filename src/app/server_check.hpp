#pragma once
// `kwelbrix --check`: checks a server root before it serves. Reports what the
// configuration check finds in SrvConfig.ini, then compiles every file below the
// script folders and every task file's script, each compile error in the
// engine's "[row:column]" form with its file. Starts nothing: no listener, no
// module, no task.
#include <filesystem>

namespace kw::app {

// Prints each finding on standard output, one a line, then a one-line summary.
// Returns the process exit status: 0 when nothing was found, else 1.
int runServerCheck(const std::filesystem::path& root);

}  // namespace kw::app
