// The operators reached from script text: each row is a script and its output, or
// the last line of its error text. Trace(x) records that an operand was evaluated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kw/script/engine.hpp"
#include "kw/script/registry.hpp"
#include "kw/values/values.hpp"

namespace kw::script {
namespace {

using namespace kw::values;

// Written by Trace and not cleared by run(), so a test that reads it must clear it first.
std::u16string gTrace;

TKwFunctionGroup& group() {
    static TKwFunctionGroup g;
    // The static initialiser runs once however often group() is called; a plain Register call here
    // would add another Trace each time.
    static const bool registered = [] {
        g.Register(u"Trace", [](Sender, TKwFunctionInfo& p, TKwValue& r) {
            gTrace += p.GetParText(0);
            r.Set(p.GetPar(0));
        });
        return true;
    }();
    (void)registered;
    return g;
}

// The output, or "ERROR: " and the error message.
std::string run(const std::string& script) {
    try {
        return utf16ToUtf8(runScriptText(u16(script), group()));
    } catch (const KwError& e) {
        return std::string("ERROR: ") + e.what();
    }
}

// The part of an error text after its last line break (the caught message under
// the position labels).
std::string lastLine(const std::string& text) {
    // The break is two characters long, hence at + 2. Text without a break comes back whole, so an
    // error with no position label would keep its "ERROR: " and not match a bare message.
    const size_t at = text.rfind("\r\n");
    return at == std::string::npos ? text : text.substr(at + 2);
}

struct ScriptCase {
    const char* script;
    const char* output;
};

TEST(OperatorsInScripts, Results) {
    // A row may hold several script parts with plain "|" between them. 10 > '9' is false because
    // the two compare as text. << binds looser than + and SHL tighter: 1 << 2 + 3 is 1 << 5, or
    // 32, while 1 SHL 2 + 3 is 4 + 3, or 7. "0.511.5" is 0.5, 1 and 1.5 written with nothing
    // between them.
    const std::vector<ScriptCase> cases = {
        {"<? 'a' + 1 ?>", "a1"},
        {"<? 1 + '1' ?>", "11"},
        {"<? 1 + 2.5 ?>", "3.5"},
        {"<? 7 / 2 ?>", "3.5"},
        {"<? 7 DIV 2 ?>|<? 7 div 2 ?>|<? 7 \\ 2 ?>", "3|3|3"},
        {"<? -7 MOD 2 ?>|<? -7 % 2 ?>", "-1|-1"},
        {"<? 'a' - 'b' ?>|<? - 'x' ?>", "a-b|-x"},
        {"<? TRUE + FALSE ?>|<? TRUE - TRUE ?>", "T|F"},
        {"<? null + 5 ?>|<? null * 5 ?>|<? null - 5 ?>", "5||-5"},
        {"<? $undefined + 5 ?>|<? $undefined * 5 ?>", "5|"},
        {"<? 5 :< 9 ?>|<? 9 :< 5 ?>|<? 9 :> 5 ?>", "5||9"},
        {"<? 'A' < 'a' ?>|<? 10 > '9' ?>", "T|F"},
        {"<? null < 1 ?>|<? 1 < null ?>|<? null = null ?>|<? null <> 0 ?>", "T|F|T|T"},
        {"<? # 65 ?><? 'x' # 66 # 67 ?>", "AxBC"},
        {"<? NOT TRUE ?>|<? ! 5 ?>|<? ^ 'k' ?>", "F|-6|k"},
        {"<? 12 AND 10 ?>|<? 12 or 10 ?>|<? 12 XOR 10 ?>|<? 12 & 10 ?>|<? 12 | 10 ?>|<? 12 ^ 10 ?>", "8|14|6|8|14|6"},
        {"<? 1 << 2 + 3 ?>|<? 1 SHL 2 + 3 ?>|<? 256 SHR 4 ?>|<? 256 >> 4 ?>", "32|7|16|16"},
        {"<? FOR $i := 1 TO 3 DO $i * 2 ?>", "246"},
        {"<? FOR $i := 1 TO 3 DO $i / 2 ?>", "0.511.5"},
        {"<? $a := (1, 2); $b := (1, 2); $a = $b ?>|<? $a <> (2, 1) ?>", "T|T"},
        {"<? $r := NEW RECORD; $r.x := 1; $q := NEW RECORD; $q.x := 1; $r = $q ?>", "T"},
        // An empty array operand collapses to null, so the null rules apply.
        {"<? 1 SHL NEW ARRAY ?>|<? NEW ARRAY + 2 ?>", "1|2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), c.output);
    }
}

// Each compound assignment applies its own operation, not the one of "+=".
TEST(OperatorsInScripts, CompoundAssignmentsApplyTheirOwnOperation) {
    // Adding would give another result in the rows for the other operators: 7 ^= 3 is 4 and 6 &= 3
    // is 2, where += gives 10 and 9. An unset variable counts as null, so += 5 gives 5, *= 5 gives
    // nothing and -= 5 gives -5.
    const std::vector<ScriptCase> cases = {
        {"<? $x := 7; $x += 3; $x ?>", "10"},
        {"<? $x := 7; $x -= 3; $x ?>", "4"},
        {"<? $x := 7; $x *= 3; $x ?>", "21"},
        {"<? $x := 7; $x /= 2; $x ?>", "3.5"},
        {"<? $x := 7; $x \\= 2; $x ?>", "3"},
        {"<? $x := 7; $x %= 4; $x ?>", "3"},
        {"<? $x := 7; $x ^= 3; $x ?>", "4"},
        {"<? $x := 6; $x &= 3; $x ?>", "2"},
        {"<? $x := 6; $x |= 3; $x ?>", "7"},
        {"<? $s := 'a'; $s += 'b'; $s *= 'c'; $s -= 'd'; $s ?>", "ab*c-d"},
        {"<? $u += 5; $u ?>|<? $v *= 5; $v ?>|<? $w -= 5; $w ?>", "5||-5"},
        {"<? $r := NEW RECORD; $r.n := 2; $r.n *= 5; $r.n ?>", "10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), c.output);
    }
}

TEST(OperatorsInScripts, WordsWithoutAnOperationFailBeforeTheirOperandsRun) {
    // An empty trace shows that the failure came before Trace('x'), the right or sole operand, was
    // evaluated.
    const std::vector<ScriptCase> cases = {
        {"<? 1 IN Trace('x') ?>", "Function \"IN\" not found"},
        {"<? 1 is Trace('x') ?>", "Function \"IS\" not found"},
        {"<? RAISE Trace('x') ?>", "Function \"RAISE\" not found"},
        {"<? 1 =< Trace('x') ?>", "Function \"=<\" not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        gTrace.clear();
        EXPECT_EQ(lastLine(run(c.script)), c.output);
        EXPECT_EQ(gTrace, u"");
    }
    // An operator that exists evaluates its left operand first.
    gTrace.clear();
    EXPECT_EQ(run("<? Trace('a') + Trace('b') ?>"), "ab");
    // The output reads "ab" whichever side runs first; the trace shows the order.
    EXPECT_EQ(gTrace, u"ab");
}

TEST(OperatorsInScripts, ErrorTexts) {
    // SHL names its right operand first, as in Record SHL LargeInt for 1 SHL NEW RECORD. Division
    // by zero has two texts: one for DIV and \=, another for the real division of /.
    const std::vector<ScriptCase> cases = {
        {"<? 'x' XOR 'y' ?>", "Can not execute Text XOR Text"},
        {"<? NOT null ?>", "Can not negate Null"},
        {"<? NEW RECORD + 1 ?>", "Can not add Record to LargeInt"},
        {"<? 1 SHL NEW RECORD ?>", "Can not execute Record SHL LargeInt"},
        {"<? NEW RECORD < NEW RECORD ?>", "Can not compare Record and Record"},
        {"<? # 'abc' ?>", "'abc' is not a valid integer value"},
        {"<? 'a' # null ?>", "Can not get Integer from Null"},
        {"<? 7 DIV 0 ?>", "Division by zero"},
        {"<? 7 / 0 ?>", "Floating point division by zero"},
        {"<? $x := 1; $x \\= 0 ?>", "Division by zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string out = run(c.script);
        // rfind from position 0 tests for a prefix. It is checked on the whole text because
        // lastLine() drops the prefix, and a plain output with the same words would otherwise
        // pass.
        EXPECT_EQ(out.rfind("ERROR: ", 0), 0u) << out;
        EXPECT_EQ(lastLine(out), c.output);
    }
    // The operation's label names the operator upper-cased.
    EXPECT_NE(run("<? 'x' xor 'y' ?>").find("in Function \"XOR\":"), std::string::npos);
}

}  // namespace
}  // namespace kw::script
