/*
 * Gives the script tests a shared function group and two entry points, one that runs a script and
 * one that only compiles it. The group is built on first use and then shared by each caller.
 * Functions in it write to one trace text, which a run clears at its start, so a script can report
 * its own evaluation order.
 */
#include "script_test_support.hpp"

#include "kw/values/values.hpp"

namespace kw::script::test {

using namespace kw::values;

namespace {
// Plain shared text without a lock: scripts that call Trace or TraceText must not run in parallel.
std::u16string gTrace;
}

void resetTrace() { gTrace.clear(); }

TKwFunctionGroup& testGroup() {
    // The lambda runs once, on the first call, so the functions are registered a single time.
    static TKwFunctionGroup* group = [] {
        static TKwFunctionGroup g;
        g.Register(u"Upper", [](Sender, TKwFunctionInfo& p, TKwValue& r) {
            r.Set(Value::Text(asciiUpper(p.GetText(u"PARAMS"))));
        });
        g.Register(u"Args", [](Sender, TKwFunctionInfo& p, TKwValue& r) {
            std::u16string s = u"n:" + intToText(p.parCount());
            for (int64_t i = 0; i < p.parCount(); ++i) {
                s += u"[";
                s += kwTypeName(p.GetPar(i).kind());
                s += u"]";
            }
            r.Set(Value::Text(s));
        });
        g.Register(u"Named", [](Sender, TKwFunctionInfo& p, TKwValue& r) {
            std::u16string s;
            for (const auto& f : p.fields()) s += f.name + u"=" + f.value.GetText() + u";";
            r.Set(Value::Text(s));
        });
        g.Register(u"Fail", [](Sender, TKwFunctionInfo& p, TKwValue&) {
            throw KwError(kErrException, u"ES:Fail:" + p.GetParText(0));
        });
        g.Register(u"Trace", [](Sender, TKwFunctionInfo& p, TKwValue& r) {
            gTrace += p.GetParText(0);
            r.Set(p.GetPar(0));
        });
        g.Register(u"TraceText", [](Sender, TKwFunctionInfo&, TKwValue& r) { r.Set(Value::Text(gTrace)); });
        g.Register(u"Nothing", [](Sender, TKwFunctionInfo&, TKwValue&) {});
        return &g;
    }();
    return *group;
}

std::string run(std::string_view script, bool noLimits) {
    resetTrace();
    try {
        return utf16ToUtf8(runScriptText(utf8ToUtf16(script), testGroup(), noLimits));
    } catch (const KwError& e) {
        return "ERROR: " + utf16ToUtf8(e.message());
    }
}

std::string compileError(std::string_view script) {
    TKwScriptEngine engine;
    engine.FunctionGroup = &testGroup();
    try {
        engine.Compile(utf8ToUtf16(script));
        // Empty means the text compiled; nothing is executed.
        return "";
    } catch (const KwError& e) {
        return utf16ToUtf8(e.message());
    }
}

}  // namespace kw::script::test
