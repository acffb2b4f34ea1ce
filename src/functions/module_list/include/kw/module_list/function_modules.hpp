// The function modules this build links, as the build lists them (one factory per
// module library, in the modules' registration order).
#pragma once

#include <memory>
#include <vector>

#include "kw/functions/support/function_module.hpp"

namespace kw::functions {

// A new instance of every function module of the build, in registration order.
std::vector<std::unique_ptr<FunctionModule>> makeFunctionModules();

}  // namespace kw::functions
