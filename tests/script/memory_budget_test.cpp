// The run's memory budget as the engine applies it: scripts that grow a text, an
// array, a record or their output without end stop with the budget's error while
// the process stays far below what they asked for; a run that makes and drops more
// than its budget, holding little at any time, is not stopped.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "kw/script/engine.hpp"
#include "kw/script/run_scope.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "script_test_support.hpp"

namespace kw::script {
namespace {

constexpr uint64_t kBudget = 32 << 20;

// The process's peak resident memory in bytes.
uint64_t peakResident() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) * 1024;
}

std::string runWithin(std::string_view text, RunScope& scope) {
    TKwScriptEngine engine;
    engine.FunctionGroup = &test::testGroup();
    engine.UseHostLimits();
    try {
        return kw::values::utf16ToUtf8(
            engine.ExecuteToText(nullptr, *engine.Compile(kw::values::utf8ToUtf16(text)), &scope));
    } catch (const kw::values::KwError& e) {
        return "ERROR: " + kw::values::utf16ToUtf8(e.message());
    }
}

TEST(MemoryBudgetRuns, RunawayGrowthStopsAtTheBudget) {
    struct Case {
        const char* what;
        const char* script;
    } const cases[] = {
        {"a text doubled", "<? $s := 'x'; FOR $i := 1 TO 40 DO $s := $s + $s ?>"},
        {"a text grown by a character",
         "<? $s := ''; FOR $i := 0 TO 100000 DO FOR $j := 0 TO 100000 DO $s := $s # 65 ?>"},
        {"an array", "<? $a := NEW ARRAY; FOR $i := 0 TO 100000 DO FOR $j := 0 TO 100 DO $a[$i * 101 + $j] := $j ?>"},
        {"an array far out", "<? $a := NEW ARRAY; $a[2000000000] := 1 ?>"},
        {"a record",
         "<? $r := NEW RECORD; $r.k := NEW RECORD; "
         "FOR $i := 0 TO 100000 DO FOR $j := 0 TO 100 DO $r.k('f' + ($i * 101 + $j)) := $j ?>"},
        {"the output", "<? FOR $i := 0 TO 100000 DO FOR $j := 0 TO 100000 DO 'twenty-four characters..' ?>"},
        {"texts kept in a script function's array",
         "<? FUNCTION $keep BEGIN $a := NEW ARRAY; "
         "FOR $i := 0 TO 100000 DO $a[$i] := Upper('text of forty characters, upper-cased.'); $RESULT := $a END; "
         "$all := NEW ARRAY; FOR $k := 0 TO 100000 DO $all[$k] := $keep ?>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t peakBefore = peakResident();
        RunScope scope;
        scope.setMemoryBudget(kBudget);
        std::string result = runWithin(c.script, scope);
        EXPECT_TRUE(result.starts_with("ERROR: ")) << result.substr(0, 200);
        EXPECT_TRUE(result.ends_with("Maximum script memory exceeded.")) << result.substr(0, 400);
        // What the script asked for is many times the budget; the process grew by a
        // small multiple of it at most.
        EXPECT_LT(peakResident(), peakBefore + 4 * kBudget);
        EXPECT_LE(scope.charged(), kBudget);
    }
}

TEST(MemoryBudgetRuns, ARunHoldingLittleAtATimeIsNotStopped) {
    RunScope scope;
    scope.setMemoryBudget(kBudget);
    // 300 texts of 2 MiB made and dropped in turn: 600 MiB in all, 4 MiB at a time.
    EXPECT_EQ(runWithin("<? FOR $i := 1 TO 300 DO BEGIN $s := 'x'; FOR $j := 1 TO 20 DO $s := $s + $s END; "
                        "$a := NEW ARRAY; FOR $i := 0 TO 100000 DO $a[$i] := $i; $a := 0; 'done' ?>",
                        scope),
              "done");
    EXPECT_LT(scope.charged(), uint64_t(64 << 10));  // the run's values were given back
    // Without a budget nothing is refused, and nothing is left charged either.
    RunScope unlimited;
    EXPECT_EQ(runWithin("<? $s := 'x'; FOR $i := 1 TO 24 DO $s := $s + $s; 'big' ?>", unlimited), "big");
    EXPECT_LT(unlimited.charged(), uint64_t(64 << 10));
}

}  // namespace
}  // namespace kw::script
