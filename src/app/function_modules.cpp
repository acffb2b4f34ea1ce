#include "function_modules.hpp"

#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/crypto/crypto_functions.hpp"

namespace kw::app {

void registerAllFunctions(kw::script::TKwFunctionGroup& group) {
  // Each function module adds its registration call here as it joins the build.
  kw::functions::registerCryptoFunctions(group);
  kw::functions::registerCommonFunctions(group);
  (void)group;
}

}  // namespace kw::app
