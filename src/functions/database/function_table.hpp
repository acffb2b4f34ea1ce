// The module's function table and settings, for the module and for tests that
// register the functions with a state of their own.
#pragma once

#include <span>

#include "functions/database/connection_pool.hpp"
#include "kw/functions/support/conventions.hpp"
#include "kw/host/settings_file.hpp"

namespace kw::functions::database {

std::span<const FunctionSpec> databaseFunctionTable();
// The pool settings of a settings file ([Database]; a missing or non-positive value
// keeps the default).
PoolSettings poolSettings(const kw::server::SettingsFile& settings);

}  // namespace kw::functions::database
