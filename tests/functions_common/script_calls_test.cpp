// The functions called from script text: literals as the compiler makes them
// (numbers without a point are integers, with one floats, quoted texts Text).
#include <gtest/gtest.h>

#include "call_helpers.hpp"
#include "kw/script/engine.hpp"

namespace kw::functions::testing {
namespace {

// For an error case, output needs to hold only the start of the message, so a row can leave out
// the long usage text.
struct ScriptCase {
    const char* script;
    const char* output;  // expected output, or the start of the error message
    bool error = false;
};

class ScriptCalls : public ::testing::TestWithParam<ScriptCase> {};

// Runs the script with the common functions inside a fresh temporary server root. Both outcomes
// are checked against the error flag: output where an error was due fails, and so does an error
// where output was due.
TEST_P(ScriptCalls, Run) {
    const ScriptCase& c = GetParam();
    TempServerRoot root;
    try {
        std::string out = kw::values::utf16ToUtf8(kw::script::runScriptText(kw::values::u16(c.script), commonGroup()));
        EXPECT_FALSE(c.error) << c.script << " gave " << out;
        EXPECT_EQ(out, c.output) << c.script;
    } catch (const kw::values::KwError& e) {
        EXPECT_TRUE(c.error) << c.script << " raised " << e.what();
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(e.what()).rfind(c.output, 0), 0u) << c.script << " raised " << e.what();
    }
}

// Text outside the tags is copied to the output, so a "|" separates several calls in one row. The
// literal's type matters: copy(123456, 2, 3) passes an integer and is refused, while the quoted
// form works. Trunc keeps the low 32 bits: 10000000000 less twice 4294967296 is 1410065408. Record
// members made by Regex or from a JSON array count from zero, so $r.a.b.1 of [5,6] is 6.
// FormatCapacity uses decimal units: 1536000 is 1.536 million, shown as 1.54 MB.
INSTANTIATE_TEST_SUITE_P(
    Literals, ScriptCalls,
    ::testing::Values(
        ScriptCase{"<? Copy('abcdef', 2, 3) ?>", "bcd"},
        ScriptCase{"<? copy(123456, 2, 3) ?>",
                   "ES:Copy:Parameter error! format:copy(content,loc,count); example:copy('123456',2,3);", true},
        ScriptCase{"<? ABS(2) ?>|<? ABS(-2.5) ?>|<? abs(-5) ?>", "2|2.5|5"},
        ScriptCase{"<? Random(2.5) ?>", "ES:Random:Parameter error!", true},
        ScriptCase{"<? Trunc(-2.7) ?>|<? Trunc(10000000000.0) ?>", "-2|1410065408"},
        ScriptCase{"<? Length() ?>|<? Length('ab', 'cd') ?>|<? UPPERCASE('straße') ?>", "0|4|STRAßE"},
        ScriptCase{"<? FormatFloat('#,##0.#0', 9999.99) ?>", "9,999.99"},
        ScriptCase{"<? FormatDateTime('yyyy/mm/dd', StrToDatetime('2019-05-14 22:29:00')) ?>", "2019/05/14"},
        ScriptCase{"<? FormatDateTime('yyyy', '2024-01-01') ?>", "ES:FormatDateTime:Parameter error!", true},
        ScriptCase{"<? Replace('abcdefg', 'b', 'k') ?>|<? Replace('aaa', 'a', '$0$0') ?>", "akcdefg|aaaaaa"},
        ScriptCase{"<? RecordToJson(Split('123,456', ',')) ?>", "{\"r\":[\"123\",\"456\"]}"},
        ScriptCase{"<? $r := Regex('a1b22', '[0-9]+'); $r.0 + '-' + $r.1 ?>", "1-22"},
        ScriptCase{"<? RecordToJson(Sort('b', 'A', 'a')) ?>", "{\"r\":[\"A\",\"b\"]}"},
        ScriptCase{"<? JsonCheck('{\"a\":1}') ?>|<? JsonCheck('[1]') ?>", "T|F"},
        ScriptCase{"<? $r := JsonToRecord('{\"a\":{\"b\":[5,6]}}'); $r.a.b.1 ?>", "6"},
        ScriptCase{"<? FormatCapacity(1536000) ?>|<? FormatCapacity() ?>", "1.54 MB|0"},
        ScriptCase{"<? FileExists('/up/none.txt') ?>|<? FileSize('/up/none.txt') ?>", "F|-1"},
        ScriptCase{"<? Sleep(-1) ?>x", "x"}, ScriptCase{"<? Error('stop') ?>", "ES:stop", true},
        ScriptCase{"<? Exit('done') ?>", "ER:done", true},
        ScriptCase{"<? RunCMD('echo hi') ?>x", "x"},  // safe mode: nothing
        ScriptCase{"<? QuotedStr(\"O'Neil\") ?>", "'O''Neil'"}));

}  // namespace
}  // namespace kw::functions::testing
