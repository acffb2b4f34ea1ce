/*
 * Fills a function group from seven tables, text first and system last, and offers the same step
 * as a module.
 */
#include "kw/functions/common/common_functions.hpp"

namespace kw::functions {

void registerCommonFunctions(kw::script::TKwFunctionGroup& group) {
    registerFunctions(group, textFunctions());
    registerFunctions(group, numberFunctions());
    registerFunctions(group, dateFunctions());
    registerFunctions(group, regexFunctions());
    registerFunctions(group, jsonFunctions());
    registerFunctions(group, fileFunctions());
    registerFunctions(group, systemFunctions());
}

// Reuses the function above, so both routes register the same tables in the same order.
std::unique_ptr<FunctionModule> makeCommonModule() { return statelessModule(u"TdmCommon", registerCommonFunctions); }

}  // namespace kw::functions
