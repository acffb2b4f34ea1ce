#include "script_runner.hpp"

#include <cstdio>

namespace kw::app {

// Placeholder until the script engine lands: the runner reports that it cannot run scripts.
int runScriptFile(const ScriptRunOptions& options) {
  std::fprintf(stderr, "kwelbrix: the script engine is not part of this build yet\n");
  return 1;
}

}  // namespace kw::app
