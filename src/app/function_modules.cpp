#include "function_modules.hpp"

namespace kw::app {

void registerAllFunctions(kw::script::TKwFunctionGroup& group) {
  // Each function module adds its registration call here as it joins the build.
  (void)group;
}

}  // namespace kw::app
