// The script compiler: cuts a script text into literal segments and code blocks and
// compiles each block by recursive descent into the immutable tree of tree.hpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tree.hpp"

namespace kw::script {

class TKwFunctionGroup;

// Deepest nesting of brackets, statements and operators the compiler accepts; deeper
// source fails with "Maximum nesting depth exceeded." at the position reached.
inline constexpr uint32_t kMaxNestingDepth = 1000;

struct CompileOptions {
    const TKwFunctionGroup* group = nullptr;  // checks built-in names; may be null
    bool denyKWFunctionCalls = false;
    bool denyScriptFunctionCalls = false;
    std::u16string fileName;            // name part only; quoted in error messages
    std::u16string scriptOpen = u"<?";  // exactly two characters each
    std::u16string scriptClose = u"?>";
};

// Compiles `text`. Errors: EKwScript "[row:column] <class> compiling <file>:\r\n<message>"
// where class is the class name of the error met ("EKwScript" for the compiler's own
// messages, "EConvertError" for a malformed number).
std::shared_ptr<const CompiledScript> compileScript(std::u16string_view text, const CompileOptions& options);

}  // namespace kw::script
