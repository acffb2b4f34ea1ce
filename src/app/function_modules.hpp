#pragma once
// The built-in function modules that join the one function group of the process.

namespace kw::script { class TKwFunctionGroup; }

namespace kw::app {

// Registers every built-in function of every module that is part of this build into
// `group`, in module order. Called once at start, before any script runs.
void registerAllFunctions(kw::script::TKwFunctionGroup& group);

}  // namespace kw::app
