#include "namespaces.hpp"

#include "connection.hpp"
#include "script_errors.hpp"

namespace kw::script {

using kw::values::Value;

Value readNamespace(RunContext& ctx, std::u16string_view word, std::u16string_view upperRest) {
    if (!ctx.sender) raiseScript(u"No connection object, can not access \"-" + std::u16string(word) + u"\"");
    raiseScript(u"Unable to read variable \"-" + std::u16string(word) + u"\"");
}

void writeNamespace(RunContext& ctx, std::u16string_view word, std::u16string_view rest, const Value& v) {
    if (!ctx.sender) raiseScript(u"Connection unassigned, can not access \"-" + std::u16string(word) + u"\"");
    raiseScript(u"Error assigning data to variable");
}

}  // namespace kw::script
