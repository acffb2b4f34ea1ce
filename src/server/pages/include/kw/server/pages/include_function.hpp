// The built-in function Include: runs another script file of the script
// folders with the caller's connection (request, response, session) and a fresh
// engine, and returns its output text.
//
// Folder: the script folder chosen for the caller's Host header, as for pages.
// The file is that folder followed by the argument (relative steps allowed),
// and it must lie inside one of the script folders (the default Script folder
// or one named in [Script]); anything else is reported as not existing.
// Messages:
//   "ES:Include:Script file name is not allowed to be empty!"
//   "ES:Include:The referenced script file does not exist!"
//   "ES:Include:Referenced script execution error:" + the reworked message
//   "ES:Include:Script inclusion nested too deeply!"   (past kMaxIncludeDepth)
#pragma once

#include "kw/server/pages/script_runtime.hpp"

namespace kw::server {

// Registers "Include" in group, or points an Include registered before at
// runtime. Returns the function; its handler's state is runtime, so the owner of
// runtime clears the handler when runtime goes (see ScriptPages). The included
// script runs as part of the caller's run (same cancel flag, deadline, budget and
// held resources).
kw::script::TKwFunction& registerInclude(kw::script::TKwFunctionGroup& group, ScriptRuntime& runtime);

// The handler itself (for tests and other hosts).
void FnIncludeExecute(ScriptRuntime& runtime, kw::script::TKwCommandInfo& info, kw::values::TKwFunctionInfo& param,
                      kw::values::TKwValue& result);

}  // namespace kw::server
