// Feeds arbitrary bytes, read as UTF-8, to the compiler and runs what compiles, with
// short limits and a group of harmless functions. Errors are expected; crashes, leaks
// and hangs are findings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kw/functions/support/conventions.hpp"
#include "kw/script/engine.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/values.hpp"

namespace {

using namespace kw::values;
using kw::script::Sender;
namespace fn = kw::functions;

// Two functions of the module form, whose handlers read their arguments through Call:
// Pick(i, ...) gives argument i (constants among them are lent from the tree), and
// Whole(...) the whole-argument text (its call record is built on demand).
void pick(fn::Call& call) { call.set(call.arg(call.integer(0))); }
void whole(fn::Call& call) { call.setText(call.wholeText() + u"|" + call.param().GetFunctionName()); }
const fn::FunctionSpec kModuleRows[] = {
    {.name = u"Pick",
     .arity = fn::atLeast(1),
     .checks = {fn::kNumber},
     .signature = u"pick(i,...)",
     .example = u"pick(1,'a')",
     .handler = pick},
    {.name = u"Whole", .style = fn::ArgStyle::WholeText, .handler = whole},
};

kw::script::TKwFunctionGroup& fuzzGroup() {
    static kw::script::TKwFunctionGroup* group = [] {
        static kw::script::TKwFunctionGroup g;
        g.Register(u"Upper", [](Sender, TKwFunctionInfo& p, TKwValue& r) {
            r.Set(Value::Text(asciiUpper(p.GetText(u"PARAMS"))));
        });
        g.Register(u"Count", [](Sender, TKwFunctionInfo& p, TKwValue& r) { r.Set(Value::LargeInt(p.parCount())); });
        g.Register(u"First", [](Sender, TKwFunctionInfo& p, TKwValue& r) { r.Set(p.GetPar(0)); });
        g.Register(u"Fail", [](Sender, TKwFunctionInfo& p, TKwValue&) {
            throw KwError(kErrException, u"ES:Fail:" + p.GetParText(0));
        });
        g.Register(u"Json", [](Sender, TKwFunctionInfo& p, TKwValue& r) {
            std::string j = p.GetPar(0).toJSON();
            if (j.size() < 4096) r.Set(Value::Text(utf8ToUtf16(j)));
        });
        fn::registerFunctions(g, kModuleRows);
        return &g;
    }();
    return *group;
}

constexpr uint64_t kMemoryBudget = 256ull << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text = utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    kw::script::TKwScriptEngine engine;
    engine.FunctionGroup = &fuzzGroup();
    engine.MaxCodeDepth = 200;
    engine.MaxRecursion = 40;
    engine.MaxLoopCount = 200;
    engine.MaxExecutionTime = 2;
    // The hosts' memory budget, smaller: a script that grows without bound (a text
    // doubled in a loop) ends with the budget's error instead of exhausting memory.
    kw::script::RunScope run;
    run.setMemoryBudget(kMemoryBudget);
    try {
        auto compiled = engine.Compile(text);
        engine.ExecuteToText(nullptr, *compiled, &run);
    } catch (const KwError&) {
    }
    return 0;
}
