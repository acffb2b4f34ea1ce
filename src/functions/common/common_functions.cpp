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

namespace {

class TdmCommon final : public FunctionModule {
public:
    std::u16string_view name() const noexcept override { return u"TdmCommon"; }
    void registerFunctions(kw::script::TKwFunctionGroup& group) override { registerCommonFunctions(group); }
};

}  // namespace

std::unique_ptr<FunctionModule> makeCommonModule() { return std::make_unique<TdmCommon>(); }

}  // namespace kw::functions
