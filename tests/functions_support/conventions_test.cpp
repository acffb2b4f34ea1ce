/*
 * Exercises the layer that runs a function from its FunctionSpec: argument checks first, then the
 * handler, then the treatment of whatever the handler throws. Most tests build a small spec around
 * a handler defined here and pass it to run(), which makes a call record and returns the result or
 * the raised message. Further tests send the same arguments as a span instead of a record and
 * expect the same text. The rest cover the kind checks, the message format, the ready-made results
 * and presets, and registration in a function group.
 */
#include <gtest/gtest.h>

#include <array>
#include <new>
#include <stdexcept>

#include "kw/functions/support/conventions.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/values/values.hpp"

namespace kw::functions {
namespace {

using kw::values::Value;

// value is filled even when the call raised, so a test can see what a refused call left in the
// result.
struct Outcome {
    Value value;
    std::string error;
    bool raised = false;
};

// Runs one spec on a fresh call record. withParams false leaves the PARAMS array out entirely,
// which differs from an array with no elements.
Outcome run(const FunctionSpec& spec, std::vector<Value> args, bool withParams = true) {
    auto call = TKwFunctionInfo::create(std::u16string(spec.name));
    if (withParams) {
        auto* p = call->NewArray(u"PARAMS");
        for (auto& v : args) p->Add(v);
    }
    TKwValue result;
    Outcome o;
    // Only KwError is caught: a std::exception from a handler has to arrive already converted, or
    // it escapes and fails the test.
    try {
        runFunction(spec, nullptr, *call, result);
    } catch (const kw::values::KwError& e) {
        o.raised = true;
        o.error = e.what();
    }
    o.value = result.Get();
    return o;
}

Value T(const char* s) { return Value::Text(kw::values::u16(s)); }

TEST(KindSet, ChecksOfTheValueModel) {
    struct Row {
        KindSet set;
        Value value;
        bool passes;
    };
    // The checks go by family rather than exact type: kInteger takes a Cardinal, kFloat takes a
    // DateTime and kDateTime takes a Currency. Nothing is converted to fit, so the text "1" is not
    // a number, a Boolean is not a number either, and empty text is not null.
    const Row rows[] = {
        {kText, T("x"), true},
        {kText, Value::String(u"x"), true},
        {kText, Value::LargeInt(1), false},
        {kInteger, Value::LargeInt(1), true},
        {kInteger, Value::Cardinal(1), true},
        {kInteger, Value::Float(1), false},
        {kFloat, Value::Float(1), true},
        {kFloat, Value::DateTime(1), true},
        {kFloat, Value::LargeInt(1), false},
        {kDateTime, Value::Currency({10000}), true},
        {kNumber, Value::LargeInt(1), true},
        {kNumber, Value::Float(1), true},
        {kNumber, Value::Currency({1}), true},
        {kNumber, Value::DateTime(1), true},  // the Float check passes date-times too
        {kNumber, T("1"), false},
        {kNumber, Value::Boolean(true), false},
        {kBoolean, Value::Boolean(false), true},
        {kRecord, Value::NewRecord(), true},
        {kRecord, Value::NewArray(), false},
        {kArray, Value::NewArray(), true},
        {kNull, Value(), true},
        {kNull, T(""), false},
        {kText, Value(), false},
        {kText | kNull, Value(), true},
        {kAnything, Value::NewDataSet(), true},
        {kAnything, Value(), true},
    };
    for (const Row& r : rows) EXPECT_EQ(r.set.accepts(r.value), r.passes) << r.value.toJSON();
}

// Positions count from 0: 1 is the explicit null, 2 is the integer 5, and 7 lies past the end. A
// missing argument therefore looks the same as a null one to the check.
TEST(KindSet, AbsentArgumentsPassOnlyTheNullCheck) {
    auto call = TKwFunctionInfo::create(u"f");
    auto* p = call->NewArray(u"PARAMS");
    p->Add(T("x"));
    p->Add(Value());
    p->Add(Value::LargeInt(5));
    EXPECT_TRUE(kNull.accepts(*call, 1));
    EXPECT_TRUE(kInteger.accepts(*call, 2));
    EXPECT_FALSE(kFloat.accepts(*call, 2));
    EXPECT_FALSE(kText.accepts(*call, 7));
    EXPECT_TRUE(kNull.accepts(*call, 7));
}

TEST(Messages, ParameterErrorShape) {
    // A quote inside the text is doubled, as in a script literal, so the example in a message can
    // be pasted back as code.
    EXPECT_EQ(quoted(u"O'Neil"), u"'O''Neil'");
    EXPECT_EQ(quoted(u""), u"''");
    EXPECT_EQ(parameterErrorMessage(u"Copy", u"copy(content,loc,count)", u"copy(" + quoted(u"123456") + u",2,3)"),
              u"ES:Copy:Parameter error! format:copy(content,loc,count); example:copy('123456',2,3);");
    // A spec with its own message gets exactly that text; nothing is built from a signature or
    // example.
    FunctionSpec own{.name = u"F", .message = u"ES:F:own text"};
    EXPECT_EQ(parameterErrorMessage(own), u"ES:F:own text");
    // The label replaces the name in the prefix, so "Pos" is reported as "ES:POS:".
    FunctionSpec labelled{.name = u"Pos", .label = u"POS", .signature = u"pos(a,b)", .example = u"pos('3','1')"};
    EXPECT_EQ(parameterErrorMessage(labelled), u"ES:POS:Parameter error! format:pos(a,b); example:pos('3','1');");
}

// ---- failure styles --------------------------------------------------------------

void throwsKw(Call&) { kw::values::raiseUtf8("inner"); }
// Not a KwError, so it shows how foreign exceptions are turned into messages.
void throwsStd(Call&) { throw std::runtime_error("std inner"); }
// The message already looks prefixed, which shows whether wrapping inspects the text it wraps.
void throwsNested(Call&) { kw::values::raiseUtf8("ES:Other:deep"); }
void setsOne(Call& c) { c.setInteger(1); }
void passesTheBudget(Call&) { kw::values::budgetError(); }
void failsSpecifically(Call& c) { c.fail(u"Specific thing!"); }
// The second set replaces the first, so "b" is the sole element left, not a merged list.
void writesTwice(Call& c) {
    c.set(listRecord({u"a"}));
    c.set(listRecord({u"b"}));
}

TEST(FailureStyles, PlainWrappedAbsorbed) {
    struct Row {
        FunctionSpec spec;
        bool raised;
        const char* text;  // error, or the result's JSON
    };
    // With no failure style given, a KwError passes through unchanged but a std::exception still
    // gains the "ES:P:" prefix. Wrapped prefixes both, using the label if there is one: "inner"
    // becomes "ES:WL:inner". Absorbed raises nothing and leaves the fallback's value, "0" as text
    // here, or null when the spec has no fallback.
    const Row rows[] = {
        {{.name = u"P", .style = ArgStyle::WholeText, .handler = throwsKw}, true, "inner"},
        {{.name = u"P", .style = ArgStyle::WholeText, .handler = throwsStd}, true, "ES:P:std inner"},
        {{.name = u"W",
          .label = u"WL",
          .style = ArgStyle::WholeText,
          .failure = FailureStyle::Wrapped,
          .handler = throwsKw},
         true,
         "ES:WL:inner"},
        {{.name = u"W", .style = ArgStyle::WholeText, .failure = FailureStyle::Wrapped, .handler = throwsNested},
         true,
         "ES:W:ES:Other:deep"},  // the caught text follows unchanged, once prefixed
        {{.name = u"W", .style = ArgStyle::WholeText, .failure = FailureStyle::Wrapped, .handler = throwsStd},
         true,
         "ES:W:std inner"},
        {{.name = u"A",
          .style = ArgStyle::WholeText,
          .failure = FailureStyle::Absorbed,
          .handler = throwsKw,
          .fallback = presetZeroText},
         false,
         "\"0\""},
        {{.name = u"A", .style = ArgStyle::WholeText, .failure = FailureStyle::Absorbed, .handler = throwsStd},
         false,
         "null"},
        // The memory budget's error ends the run: no style wraps or absorbs it.
        {{.name = u"W", .style = ArgStyle::WholeText, .failure = FailureStyle::Wrapped, .handler = passesTheBudget},
         true,
         "Maximum script memory exceeded."},
        {{.name = u"A", .style = ArgStyle::WholeText, .failure = FailureStyle::Absorbed, .handler = passesTheBudget},
         true,
         "Maximum script memory exceeded."},
        {{.name = u"S", .style = ArgStyle::WholeText, .handler = failsSpecifically}, true, "ES:S:Specific thing!"},
        {{.name = u"OK", .style = ArgStyle::WholeText, .failure = FailureStyle::Wrapped, .handler = setsOne},
         false,
         "1"},
        {{.name = u"R", .style = ArgStyle::WholeText, .handler = writesTwice, .preset = presetEmptyList},
         false,
         "{\"r\":[\"b\"]}"},
    };
    for (const Row& r : rows) {
        Outcome o = run(r.spec, {});
        EXPECT_EQ(o.raised, r.raised) << r.text;
        // One column serves both outcomes: the message for a raised row, the result's JSON
        // otherwise.
        EXPECT_EQ(o.raised ? o.error : o.value.toJSON(), r.text);
    }
}

TEST(Checks, ArityKindsAndCustomChecksComeBeforeAnyWork) {
    // Static, so the lambda below can count its runs without capturing anything.
    static int calls = 0;
    auto counting = [](Call& c) {
        ++calls;
        c.setInteger(7);
    };
    // The preset is false and the handler writes 7, so the result alone tells whether the handler
    // got to run.
    const FunctionSpec exact{.name = u"E",
                             .arity = exactly(2),
                             .checks = {kText, kInteger},
                             .signature = u"e(a,b)",
                             .example = u"e('x',1)",
                             .handler = counting,
                             .preset = presetFalse};
    const char* msg = "ES:E:Parameter error! format:e(a,b); example:e('x',1);";
    struct Row {
        std::vector<Value> args;
        bool ok;
    };
    // After the accepted row come one argument too few, one too many, a wrong first kind, a Float
    // where an integer is required, and none at all.
    const Row rows[] = {
        {{T("x"), Value::LargeInt(1)}, true},
        {{T("x")}, false},
        {{T("x"), Value::LargeInt(1), T("extra")}, false},
        {{Value::LargeInt(1), Value::LargeInt(1)}, false},
        {{T("x"), Value::Float(1)}, false},
        {{}, false},
    };
    for (const Row& r : rows) {
        // Remembered per row, because accepted rows raise the counter; a refused row must leave it
        // where it was.
        int before = calls;
        Outcome o = run(exact, r.args);
        EXPECT_EQ(!o.raised, r.ok);
        if (!r.ok) {
            EXPECT_EQ(o.error, msg);
            EXPECT_EQ(calls, before);
            EXPECT_EQ(o.value.toJSON(), "false");  // the preset stays
        } else {
            EXPECT_EQ(o.value.toJSON(), "7");
        }
    }
    // One check is listed, and it covers the first argument. The integer and the null after it
    // have no check of their own and pass; with no arguments the minimum of one is missed.
    const FunctionSpec atLeastOne{.name = u"L", .arity = atLeast(1), .checks = {kText}, .handler = counting};
    EXPECT_FALSE(run(atLeastOne, {T("a"), Value::LargeInt(3), Value()}).raised);
    EXPECT_TRUE(run(atLeastOne, {}).raised);
    // A custom check returns true to accept, so this one refuses exactly one argument and lets an
    // empty call through.
    const FunctionSpec custom{.name = u"C", .check = [](const Call& c) { return c.count() != 1; }, .handler = counting};
    EXPECT_TRUE(run(custom, {T("a")}).raised);
    EXPECT_FALSE(run(custom, {}).raised);
    // Other styles make no checks.
    const FunctionSpec whole{.name = u"W", .style = ArgStyle::WholeText, .arity = exactly(5), .handler = counting};
    EXPECT_FALSE(run(whole, {}).raised);
}

void readWhole(Call& c) { c.setText(c.wholeText()); }
// Returns -1 for a missing PARAMS array, so that it can be told from an empty one, which would
// give 0.
void readArray(Call& c) {
    const kw::values::TKwArray* a = c.paramsArray();
    c.setInteger(a ? int32_t(a->Count()) : -1);
}

TEST(ArgumentStyles, WholeTextAndParamsArray) {
    const FunctionSpec whole{.name = u"W", .style = ArgStyle::WholeText, .handler = readWhole};
    // The arguments are joined with no separator and the null adds nothing: "a", 1, null, "b" give
    // "a1b".
    EXPECT_EQ(run(whole, {T("a"), Value::LargeInt(1), Value(), T("b")}).value.GetText(), u"a1b");
    EXPECT_EQ(run(whole, {}, false).value.GetText(), u"");
    const FunctionSpec array{.name = u"A", .style = ArgStyle::ParamsArray, .handler = readArray};
    EXPECT_EQ(run(array, {T("a"), Value()}).value.GetInteger(), 2);
    EXPECT_EQ(run(array, {}, false).value.GetInteger(), -1);
}

// Everything a handler can read of its arguments, in one text: the count, each
// argument, the whole text, the PARAMS array's size (-1: none), the record's name and
// argument 1 once more (read after the record exists).
void describeArguments(Call& c) {
    // For "a", 1, null, "b" this builds "4:a,1,,b,|a1b|4|D|1". The null leaves an empty place
    // between two commas, and the last field is argument 1, the second one. Without PARAMS it
    // builds "0:||-1|D|", since reading argument 1 past the end gives empty text.
    auto number = [](int64_t n) { return kw::values::u16(std::to_string(n)); };
    std::u16string s = number(c.count()) + u":";
    for (const Value& v : c.args()) s += v.GetText() + u",";
    s += u"|" + c.wholeText() + u"|";
    const kw::values::TKwArray* a = c.paramsArray();
    s += number(a ? a->Count() : -1) + u"|" + c.param().GetFunctionName() + u"|" + c.arg(1).GetText();
    c.setText(s);
}

TEST(ArgumentStyles, SpanCallsReadAsTheirCallRecords) {
    const FunctionSpec spec{.name = u"D", .style = ArgStyle::WholeText, .handler = describeArguments};
    const std::vector<Value> args = {T("a"), Value::LargeInt(1), Value(), T("b")};
    const char* expected[] = {"4:a,1,,b,|a1b|4|D|1", "0:||-1|D|"};
    for (bool withParams : {true, false}) {
        // The last member says whether the call has a PARAMS array at all. An empty span cannot
        // express that by itself, and the -1 in the second expected text depends on it.
        kw::script::TKwCallArgs spanCall{u"D", withParams ? std::span<const Value>(args) : std::span<const Value>(),
                                         withParams};
        kw::script::TKwCommandInfo info;
        TKwValue viaSpan;
        runFunction(spec, info, spanCall, viaSpan);
        // Comparing the two paths would miss a mistake they share, so the span result is also held
        // against a literal.
        EXPECT_EQ(viaSpan.GetText(), run(spec, withParams ? args : std::vector<Value>{}, withParams).value.GetText());
        EXPECT_EQ(kw::values::utf16ToUtf8(viaSpan.GetText()), expected[withParams ? 0 : 1]);
    }
}

// The whole text a span call gives (made from its arguments) is the text of the
// PARAMS array its call record would hold, whatever the arguments hold.
TEST(ArgumentStyles, WholeTextOfASpanCallIsTheTextOfItsParamsArray) {
    const FunctionSpec spec{.name = u"W", .style = ArgStyle::WholeText, .handler = readWhole};
    Value record = Value::NewRecord();
    record.mutRecord()->Set(u"a", Value::LargeInt(1));
    record.mutRecord()->Set(u"b", T("x"));
    // Nesting is the hard case: this array holds a text and a null and goes inside another array,
    // next to a record and a Float.
    Value inner = Value::NewArray();
    inner.mutArray()->Add(T("y"));
    inner.mutArray()->Add(Value());
    Value array = Value::NewArray();
    array.mutArray()->Add(inner);
    array.mutArray()->Add(record);
    array.mutArray()->Add(Value::Float(2.5));
    // Covers no arguments, a lone null, simple values, a record alone, containers around a text,
    // and empty containers.
    const std::vector<std::vector<Value>> cases = {
        {},
        {Value()},
        {T("a"), Value::Boolean(true), Value::Float(-0.5), Value::Integer(7)},
        {record},
        {array, T("z"), record},
        {Value::NewArray(), Value::NewRecord()},
    };
    for (const auto& args : cases) {
        kw::script::TKwCallArgs spanCall{u"W", std::span<const Value>(args), true};
        kw::script::TKwCommandInfo info;
        TKwValue viaSpan;
        runFunction(spec, info, spanCall, viaSpan);
        EXPECT_EQ(viaSpan.GetText(), run(spec, args).value.GetText()) << kw::values::utf16ToUtf8(viaSpan.GetText());
    }
}

TEST(Results, Shapes) {
    EXPECT_EQ(listRecord(std::vector<std::u16string>{u"a", u"张"}).toJSON(), R"({"r":["a","\u5f20"]})");
    EXPECT_EQ(listRecord(std::vector<std::u16string>{}).toJSON(), R"({"r":[]})");
    // The keys are the positions as text, starting at "0".
    EXPECT_EQ(numberedRecord({u"x", u"y"}).toJSON(), R"({"0":"x","1":"y"})");
    EXPECT_EQ(numberedRecord({}).toJSON(), "{}");
    TKwValue v;
    const std::pair<ResultSetter, const char*> presets[] = {
        {presetFalse, "false"},    {presetZeroInteger, "0"},  {presetZeroFloat, "0"},          {presetMinusOne, "-1"},
        {presetZeroText, "\"0\""}, {presetEmptyRecord, "{}"}, {presetEmptyList, "{\"r\":[]}"}, {presetNull, "null"},
    };
    // All presets write to the same holder in turn, so a record left by one must be gone after the
    // next.
    for (auto [preset, json] : presets) {
        preset(v);  // each replaces whatever the holder had, records included
        EXPECT_EQ(v.Get().toJSON(), json);
    }
    presetZeroDateTime(v);
    // Checked by its type, since the point is that the zero is a date-time and not a plain number.
    EXPECT_EQ(v.GetType(), kw::values::kw_DateTime);
}

TEST(Registration, EveryRowIsCallableByNameIgnoringCase) {
    static const FunctionSpec table[] = {
        {.name = u"First", .style = ArgStyle::WholeText, .handler = setsOne},
        {.name = u"Second", .style = ArgStyle::WholeText, .handler = readWhole},
    };
    kw::script::TKwFunctionGroup group;
    registerFunctions(group, table);
    // A fatal check: with the wrong number of rows registered, the lookups below would say little.
    ASSERT_EQ(group.Functions().size(), 2u);
    EXPECT_TRUE(group.FunctionExists(u"FIRST"));
    EXPECT_TRUE(group.FunctionExists(u"second"));
    // The spelling matches neither the table nor the lookups above. Getting "hi" back shows that
    // the second row ran, since the first would have given 1.
    auto call = TKwFunctionInfo::create(u"sEcOnD");
    call->NewArray(u"PARAMS")->Add(T("hi"));
    kw::script::TKwCommandInfo info;
    TKwValue result;
    EXPECT_TRUE(group.Call_Execute(info, *call, result));
    EXPECT_EQ(result.GetText(), u"hi");
}

}  // namespace
}  // namespace kw::functions
