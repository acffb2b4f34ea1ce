/*
 * Runs another script file on behalf of a running script and returns its output as the function's
 * result. The handler finds its ScriptRuntime through the state pointer given at registration, so
 * that runtime has to live as long as the handler is set. A call checks the name, the folder and
 * the nesting depth in that order, then goes through runFile with the caller's own run. Refusals
 * and failures are raised as texts beginning with ES:, the mark by which the page code finds the
 * message to show.
 */
#include "kw/server/pages/include_function.hpp"

#include <sys/stat.h>

#include "kw/host/paths.hpp"
#include "kw/script/connection.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::server {

namespace {

thread_local int tIncludeDepth = 0;

struct DepthGuard {
    DepthGuard() { ++tIncludeDepth; }
    ~DepthGuard() { --tIncludeDepth; }
};

bool isRegularFile(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool blank(std::u16string_view s) {
    for (char16_t c : s)
        if (c > u' ') return false;
    return true;
}

}  // namespace

void FnIncludeExecute(ScriptRuntime& runtime, kw::script::TKwCommandInfo& info, kw::values::TKwFunctionInfo& param,
                      kw::values::TKwValue& result) {
    std::u16string name = param.Get(kw::values::FieldKey(u"params")).GetText();
    kw::script::Sender connection = info.sender;
    if (blank(name)) kw::values::raiseUtf8("ES:Include:Script file name is not allowed to be empty!");

    std::u16string host = connection ? connection->Request().GetText(kw::script::KwRequestText::Host) : u"";
    std::u16string folder = runtime.scriptFolderFor(host);
    // The path is normalised before the folder test, so that "a/../../x" is judged by where it
    // ends up and not by how it begins.
    std::filesystem::path file =
        std::filesystem::path(kw::values::utf16ToUtf8(folder + backslashToSlash(name))).lexically_normal();
    bool inside = false;
    for (const auto& allowed : runtime.scriptFolders())
        if (pathWithin(file, kw::values::utf16ToUtf8(allowed))) inside = true;
    if (!inside || !isRegularFile(file)) kw::values::raiseUtf8("ES:Include:The referenced script file does not exist!");

    if (tIncludeDepth >= kMaxIncludeDepth) kw::values::raiseUtf8("ES:Include:Script inclusion nested too deeply!");
    // Made only after the depth test, so a refused call leaves the count alone; the destructor
    // lowers it again when runFile throws.
    DepthGuard depth;
    std::u16string out;
    try {
        out = runtime.runFile(file, info.sender, info.run);
    } catch (const std::exception& e) {
        kw::values::raise(u"ES:Include:Referenced script execution error:" + reworkErrorMessage(errorText(e), true));
    }
    result.SetText(std::move(out));
}

namespace {

void invokeInclude(const void*, void* state, kw::script::TKwCommandInfo& info, kw::values::TKwFunctionInfo& param,
                   kw::values::TKwValue& result) {
    FnIncludeExecute(*static_cast<ScriptRuntime*>(state), info, param, result);
}

}  // namespace

kw::script::TKwFunction& registerInclude(kw::script::TKwFunctionGroup& group, ScriptRuntime& runtime) {
    kw::script::TKwNativeHandler handler{invokeInclude, nullptr, &runtime};
    if (kw::script::TKwFunction* existing = group.FindIndexed(u"Include")) {
        // A group that already has Include keeps its entry and is pointed at the new runtime
        // instead of getting a second one.
        existing->SetNativeHandler(handler);
        return *existing;
    }
    return group.Register(u"Include", handler);
}

}  // namespace kw::server
