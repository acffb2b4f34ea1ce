// The function registry: registration rules, lookup, calls and data evaluation order.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/values.hpp"
#include "script_test_support.hpp"

namespace {

using namespace kw::script;
using namespace kw::values;

// The handler captures its own copy of the text, so it stays valid after this call returns; it
// ignores its arguments.
TKwFunctionCallEvent returns(std::u16string text) {
    return [text](Sender, TKwFunctionInfo&, TKwValue& r) { r.Set(Value::Text(text)); };
}

// Calls a function by name with no arguments, through ExecuteData. A KwError comes back as "class:
// message", so a test compares success and failure as one string; any other exception passes
// through.
std::string call(TKwFunctionGroup& g, std::u16string name) {
    TKwCommandInfo info;
    info.group = &g;
    try {
        Value v = g.ExecuteData(info, Value::NewFunction(std::move(name)), false);
        return utf16ToUtf8(v.GetText());
    } catch (const KwError& e) {
        return e.className() + ": " + utf16ToUtf8(e.message());
    }
}

TEST(Registry, LookupIgnoresAsciiCaseOnly) {
    TKwFunctionGroup g;
    g.Register(u"LowerCase", returns(u"lc"));
    g.Register(u"Stra\u00dfe", returns(u"s"));
    for (auto n : {u"lowercase", u"LOWERCASE", u"LowerCase"}) EXPECT_TRUE(g.FunctionExists(n));
    EXPECT_EQ(call(g, u"LOWERCASE"), "lc");
    EXPECT_TRUE(g.FunctionExists(u"STRA\u00dfE"));
    // Folding covers ASCII letters only: the sharp s is neither folded nor expanded to two
    // letters, so this seven-letter spelling does not match the six-letter name.
    EXPECT_FALSE(g.FunctionExists(u"STRASSE"));
    EXPECT_EQ(call(g, u"nope"), "EKwBadFunctionName: Function 'nope' not found.");
}

TEST(Registry, FirstRegistrationWinsAndRenamingMoves) {
    TKwFunctionGroup g;
    TKwFunction a(u"Same", returns(u"first"), &g);
    // A duplicate name is accepted without an error; the second function joins the list but stays
    // hidden behind the first.
    TKwFunction b(u"Same", returns(u"second"), &g);
    EXPECT_EQ(call(g, u"same"), "first");
    EXPECT_FALSE(g.IndexDecidesAll());  // two functions, one index entry
    a.SetFunctionName(u"Other");
    EXPECT_EQ(call(g, u"Other"), "first");
    EXPECT_EQ(call(g, u"Same"), "second");  // found by the scan of the list
    ASSERT_EQ(g.Functions().size(), 2u);
    EXPECT_EQ(g.Functions().back(), &a);  // renamed: moved to the end
}

TEST(Registry, FunctionsLeaveTheirGroup) {
    TKwFunctionGroup g;
    {
        TKwFunction f(u"Temp", returns(u"t"), &g);
        EXPECT_TRUE(g.FunctionExists(u"temp"));
    }
    EXPECT_FALSE(g.FunctionExists(u"temp"));
    EXPECT_TRUE(g.Functions().empty());
    auto f = std::make_unique<TKwFunction>(u"Outlives", returns(u"o"));
    {
        // Here the group dies first: f lives on the heap past this block, and its group pointer
        // must be null afterwards, not left pointing at the dead group.
        TKwFunctionGroup inner;
        f->SetGroup(&inner);
    }
    EXPECT_EQ(f->Group(), nullptr);
}

TEST(Registry, NestedAndHelperGroupsAndCircularity) {
    TKwFunctionGroup top, nested, helper;
    nested.SetGroup(&top);
    top.SetHelperGroup(&helper);
    nested.Register(u"InNested", returns(u"n"));
    helper.Register(u"InHelper", returns(u"h"));
    EXPECT_EQ(call(top, u"innested"), "n");
    EXPECT_EQ(call(top, u"inhelper"), "h");
    // Gives the message of the KwError that f raises, or an empty string when nothing is raised,
    // so a link wrongly accepted shows as a mismatch.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const KwError& e) {
            return utf16ToUtf8(e.message());
        }
        return std::string();
    };
    // nested is already a child of top, so this link would close a loop, and a lookup that follows
    // the links might not end.
    EXPECT_EQ(message([&] { top.SetGroup(&nested); }), "Circular FunctionGroup reference!");
    EXPECT_EQ(message([&] { nested.SetHelperGroup(&top); }), "Can not use same Group as ParentGroup and HelperGroup.");
    EXPECT_EQ(message([&] { helper.SetHelperGroup(&top); }), "Circular FunctionGroup reference!");
    EXPECT_EQ(message([&] {
                  helper.SetGroup(&top);
                  top.SetHelperGroup(nullptr);
                  helper.SetHelperGroup(&top);
              }),
              "Circular FunctionGroup reference!");
    // The same rule met from the other side: the helper is set first and the parent second. Fresh
    // groups keep the links made above out of it.
    TKwFunctionGroup a, b;
    a.SetHelperGroup(&b);
    EXPECT_EQ(message([&] { a.SetGroup(&b); }), "Can not use same Group as ParentGroup and HelperGroup.");
}

TEST(Registry, MissingHandlerAndHandlerErrors) {
    TKwFunctionGroup g;
    // A null handler is accepted here and becomes an error only when called. The message shows the
    // name as registered, not the lower-case spelling of the call.
    TKwFunction f(u"NoHandler", nullptr, &g);
    EXPECT_EQ(call(g, u"nohandler"), "Exception: OnExecute event missing for function \"NoHandler\".");
    g.Register(u"Boom", [](Sender, TKwFunctionInfo&, TKwValue&) { throw KwError(kErrException, u"ES:Boom:bad"); });
    EXPECT_EQ(call(g, u"Boom"), "Exception: ES:Boom:bad");
    g.Register(u"Empty", [](Sender, TKwFunctionInfo&, TKwValue&) {});
    TKwCommandInfo info;
    info.group = &g;
    // The handler leaves r untouched, which gives null; ExecuteData is used directly because
    // call() returns text and would hide the kind.
    EXPECT_TRUE(g.ExecuteData(info, Value::NewFunction(u"Empty"), false).isNull());
}

TEST(Registry, ExecuteDataOrder) {
    TKwFunctionGroup g;
    std::u16string order;
    g.Register(u"Mark", [&order](Sender, TKwFunctionInfo& p, TKwValue& r) {
        order += p.GetParText(0);
        r.Set(p.GetPar(0));
    });
    // Builds a call to Mark as data without running it; the tag is its first positional argument.
    auto mark = [](std::u16string tag) {
        Value c = Value::NewFunction(u"Mark");
        c.mutFunction()->SetParText(0, std::move(tag));
        return c;
    };
    // Named arguments (record fields) from the last to the first.
    Value outer = Value::NewFunction(u"Mark");
    outer.mutFunction()->Set(u"a", mark(u"a"));
    outer.mutFunction()->Set(u"b", mark(u"b"));
    outer.mutFunction()->Set(u"c", mark(u"c"));
    Value params = Value::NewArray();
    params.mutArray()->Add(mark(u"1"));
    params.mutArray()->Add(mark(u"2"));
    params.mutArray()->Add(mark(u"3"));
    outer.mutFunction()->Set(u"PARAMS", params);
    TKwCommandInfo info;
    info.group = &g;
    Value result = g.ExecuteData(info, outer, false);
    // PARAMS is the last field: its elements first to last, then c, b, a, then the call.
    EXPECT_EQ(utf16ToUtf8(order), "123cba1");
    // By the time the outer Mark runs, its PARAMS hold results, the first being "1"; that gives
    // the last mark in the order and the returned text.
    EXPECT_EQ(utf16ToUtf8(result.GetText()), "1");
    // The value handed in is not changed.
    EXPECT_EQ(outer.asFunction()->Get(u"a").kind(), kw_Function);
}

TEST(Registry, ScriptCallsAndCompileChecks) {
    TKwFunctionGroup g;
    g.Register(u"Hello", returns(u"hi"));
    TKwScriptEngine e;
    e.FunctionGroup = &g;
    EXPECT_EQ(utf16ToUtf8(e.ExecuteToText(nullptr, *e.Compile(u"<? hello ?>"))), "hi");
    // Both switches act in Compile, so the script is refused before any of it runs. Column 10 is
    // where the closing delimiter starts, just after the name.
    e.DenyKWFunctionCalls = true;
    try {
        e.Compile(u"<? Hello ?>");
        ADD_FAILURE();
    } catch (const KwError& ex) {
        EXPECT_EQ(utf16ToUtf8(ex.message()),
                  "[1:10] EKwScript compiling :\r\nCan not call KW Function \"Hello\" (KW Function calls denied).");
    }
    e.DenyKWFunctionCalls = false;
    e.DenyScriptFunctionCalls = true;
    try {
        e.Compile(u"<? FUNCTION $f 1 ?>");
        ADD_FAILURE();
    } catch (const KwError& ex) {
        EXPECT_EQ(utf16ToUtf8(ex.message()),
                  "[1:13] EKwScript compiling :\r\nLocal script Functions denied (see Script Compiler properties).");
    }
    TKwScriptEngine none;
    try {
        none.ExecuteToText(nullptr, *none.Compile(u"x"));
        ADD_FAILURE();
    } catch (const KwError& ex) {
        EXPECT_EQ(utf16ToUtf8(ex.message()), "Need a FunctionGroup to execute a Script.");
    }
}

TEST(Engine, CompiledScriptRunsAgainAndInParallel) {
    TKwScriptEngine e;
    e.FunctionGroup = &kw::script::test::testGroup();
    e.UseHostLimits();
    // $t starts as text, so += appends. Each of the 200 rounds adds one digit, since a remainder
    // by 7 is 0 to 6, and the final '!' makes 201 characters.
    auto compiled = e.Compile(
        u"<? FUNCTION $sq $RESULT := $PARAMS.0 * $PARAMS.0; $t := ''; FOR $i := 1 TO 200 DO $t += $sq($i) % 7; "
        u"$c := CODE $t + '!'; $c ?>");
    std::u16string first = e.ExecuteToText(nullptr, *compiled);
    EXPECT_EQ(e.ExecuteToText(nullptr, *compiled), first);
    // Sized before the threads start and not resized, so each reference to an element stays valid;
    // each thread writes its own element and needs no lock.
    std::vector<std::u16string> outs(4);
    std::vector<std::thread> threads;
    for (auto& o : outs)
        threads.emplace_back([&e, &compiled, &o] {
            for (int i = 0; i < 20; ++i) o = e.ExecuteToText(nullptr, *compiled);
        });
    for (auto& t : threads) t.join();
    for (const auto& o : outs) EXPECT_TRUE(o == first);
    EXPECT_EQ(first.size(), 201u);
}

TEST(Engine, DelimitersMustBeTwoCharacters) {
    TKwScriptEngine e;
    e.FunctionGroup = &kw::script::test::testGroup();
    e.SetScriptOpen(u"{{");
    e.SetScriptClose(u"}}");
    // Once the delimiters are changed, the earlier pair is plain text and passes through unrun.
    EXPECT_EQ(utf16ToUtf8(e.ExecuteToText(nullptr, *e.Compile(u"a{{ 1 + 1 }}b<? x ?>"))), "a2b<? x ?>");
    try {
        e.SetScriptOpen(u"<");
        ADD_FAILURE();
    } catch (const KwError& ex) {
        EXPECT_EQ(utf16ToUtf8(ex.message()), "Need 2 characters for Script opening");
    }
}

}  // namespace
