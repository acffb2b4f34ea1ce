// Script text -> output, for the grammar, precedence, operators through the engine,
// variables, scopes, functions, CODE values and paths.
#include <gtest/gtest.h>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"
#include "script_test_support.hpp"

namespace {

using kw::script::test::run;

struct Case {
    const char* script;
    const char* expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows, each with
// its script text.
void checkAll(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(run(cases[i].script), cases[i].expected) << cases[i].script;
}
// The argument must be a real array in the calling scope. For a pointer the sizeof division would
// give a wrong row count.
#define CHECK_CASES(table) checkAll(table, sizeof(table) / sizeof(table[0]))

// Adjacent values are written one after the other, so 'it''s' is two texts and not an escaped
// quote. A line comment runs to the end of its line, past a "?>", and literal text between blocks
// acts as a statement that IF and BEGIN can govern.
TEST(Output, LiteralTextAndBlocks) {
    const Case cases[] = {
        {"", ""},
        {"plain text, no code", "plain text, no code"},
        {"a<? 'b' ?>c", "abc"},
        {"?> outside a block stays", "?> outside a block stays"},
        {"<? ; ?>x", "x"},
        {"<? $a := 1 ?>[<? $a ?>]", "[1]"},
        {"<? 'x' 'y' ?>", "xy"},
        {"<? 'it''s' ?>", "its"},
        {"<? \"q'q\" ?>", "q'q"},
        {"<? 'a' // comment ?> still comment\n 'b' ?>", "ab"},
        {"<? (* block\n comment *) 'c' ?>", "c"},
        {"<? {1} ?>", "1"},
        {"text\n<? 12 ?>", "text\n12"},
        {"<? 12. ?>|<? 1.5 ?>", "12|1.5"},
        {"<? 'x' ; ; 'y' ?>", "xy"},
        {"<? IF TRUE THEN ?>yes<? ; ?>", "yes"},
        {"<? IF FALSE THEN ?>yes<? ELSE ?>no<? ; ?>", "no"},
        {"<? BEGIN ?>a<? 1 ?>b<? END ?>", "a1b"},
        {"<?x?>", "ERROR: [1:4] EKwScript compiling :\r\nKW Function \"x\" not found in FunctionGroup."},
    };
    CHECK_CASES(cases);
}

// The symbol and the word for a shift bind differently: 1 << 2 + 3 is 1 << 5 = 32, while 1 SHL 2 +
// 3 is 4 + 3 = 7. NOT takes in the whole AND expression, so NOT TRUE AND FALSE is T. A text
// operand makes + a join and > a text comparison, hence 1 + '1' is 11 and 10 > '9' is F.
TEST(Output, Precedence) {
    const Case cases[] = {
        {"<? 1 + 2 * 3 ?>", "7"},
        {"<? 2 * 3 + 4 * 5 ?>", "26"},
        {"<? (1 + 2) * 3 ?>", "9"},
        {"<? - 2 * 3 ?>", "-6"},
        {"<? 1 << 2 + 3 ?>", "32"},
        {"<? 1 SHL 2 + 3 ?>", "7"},
        {"<? 10 - 2 - 3 ?>", "5"},
        {"<? 1 = 1 ?>", "T"},
        {"<? 1 + 2 = 3 ?>", "T"},
        {"<? 3 = 1 + 2 ?>", "T"},
        {"<? 1 < 2 and 0 ?>", "F"},
        {"<? NOT 1 = 2 ?>", "T"},
        {"<? NOT TRUE AND FALSE ?>", "T"},
        {"<? 7 / 2 ?>|<? 7 DIV 2 ?>|<? 7 \\ 2 ?>|<? -7 MOD 2 ?>", "3.5|3|3|-1"},
        {"<? 'a' + 1 ?>|<? 1 + '1' ?>|<? 1 + 2.5 ?>", "a1|11|3.5"},
        {"<? 'a' - 'b' ?>|<? - 'x' ?>", "a-b|-x"},
        {"<? 5 :< 9 ?>|<? 9 :< 5 ?>|<? 9 :> 5 ?>", "5||9"},
        {"<? #65 ?><? 'x' # 66 ?>", "AxB"},
        {"<? 'A' < 'a' ?>|<? 10 > '9' ?>", "T|F"},
        {"<? NULL + 5 ?>|<? NULL * 5 ?>|<? NULL - 5 ?>", "5||-5"},
        {"<? 2 * 3 MOD 4 ?>", "2"},
        {"<? 1 + 1 IN 2 ?>", "ERROR: [1:13] EKwScript in Function \"IN\":\r\nFunction \"IN\" not found"},
    };
    CHECK_CASES(cases);
}

// NULL items keep their place and are counted, though they print nothing. A one-item list
// collapses to its item, so [5] + 1 is 6. An argument without a name is labelled with its
// zero-based position, which is why the 2 in Named(a: 1, 2) appears as 1=2.
TEST(Output, Lists) {
    const Case cases[] = {
        {"<? $a := (1, NULL, 3); $a.count ?>", "3"},
        {"<? $a := (NULL, 3); $a ?>", "3"},
        {"<? $a := [5]; $a + 1 ?>", "6"},
        {"<? $r := (a: 1, b: 'x'); $r ?>", "(a=1; b=x)"},
        {"<? Named(a: 1, 2) ?>", "a=1;1=2;"},
        {"<? Args(1, 'x', 2.5, TRUE, NULL) ?>", "n:5[LargeInt][Text][Float][Boolean][Null]"},
        {"<? Args() ?>|<? Args ?>", "n:0|n:0"},
        {"<? Upper('a', 'b') ?>", "AB"},
        {"<? upper('q') ?><? UPPER('r') ?>", "QR"},
        {"<? Nothing() ?>-", "-"},
        {"<? (1, 2, 3) ?>", "123"},
    };
    CHECK_CASES(cases);
}

// After a FOR loop the variable holds the last value used, 3 and not 4; a loop that makes no pass
// leaves it unset. Rows with several blocks carry the variable on from block to block: 3 * 4 = 12,
// 12 - 2 = 10, 10 / 4 = 2.5.
TEST(Output, VariablesAndScopes) {
    const Case cases[] = {
        {"<? $undefined ?>-", "-"},
        {"<? $X := 1; $x ?>", "1"},
        {"<? $a := 1; $b := $a; $b := 2; $a ?>", "1"},
        {"<? $a := (1, NULL); $b := $a; $b ?>", "1"},
        {"<? FOR $i := 1 TO 3 DO $i; '|' $i ?>", "123|3"},
        {"<? FOR $i := 3 TO 1 DO $i; '|' $i ?>", "|"},
        {"<? FOR $i := 3 DOWNTO 1 DO $i ?>", "321"},
        {"<? $i := 0; WHILE $i < 3 DO $i := $i + 1; $i ?>", "3"},
        {"<? $i := 0; REPEAT $i := $i + 1; $i UNTIL $i >= 3 ?>", "123"},
        {"<? $s := ''; FOR $i := 1 TO 3 DO $s += $i; $s ?>", "123"},
        {"<? $n := 3; $n *= 4; $n ?>|<? $n -= 2; $n ?>|<? $n /= 4; $n ?>", "12|10|2.5"},
        {"<? $n := 7; $n %= 4; $n ?>|<? $n ^= 1; $n ?>|<? $n \\= 2; $n ?>", "3|2|1"},
        {"<? $n := 6; $n &= 3; $n ?>|<? $n |= 8; $n ?>", "2|10"},
        {"<? $t := 'a'; $t := $t + $t; $t := $t + $t ?><? $t ?>", "aaaa"},
        {"<? IF 1 THEN 'a' ELSE 'b' ?><? IF 0 THEN 'a' ?>.", "a."},
    };
    CHECK_CASES(cases);
}

// A call yields $RESULT, and texts written in the body are dropped. Assigning to a variable that
// exists outside changes that one, while a new name stays local. The upper-case $RESULT is
// distinct from an outer $result: the body sets the outer one to 'x' and returns 'r', giving "rx".
TEST(Output, ScriptFunctions) {
    const Case cases[] = {
        {"<? FUNCTION $f $RESULT := 5; $f ?>", "5"},
        {"<? FUNCTION $f 'out'; $f ?>-", "-"},
        {"<? $f; FUNCTION $f $RESULT := 1 ?>-", "-"},
        {"<? FUNCTION $add $RESULT := $PARAMS.0 + $PARAMS.1; $add(2, 3) ?>", "5"},
        {"<? FUNCTION $g $RESULT := $a * 2; $g(a: 21) ?>", "42"},
        {"<? $g := 1; FUNCTION $f $g := 2; $f; $g ?>", "2"},
        {"<? FUNCTION $f BEGIN $new := 2; $RESULT := $new END; $f; '|' $new ?>", "2|"},
        {"<? $result := 'g'; FUNCTION $f BEGIN $result := 'x'; $RESULT := 'r' END; $f; $result ?>", "rx"},
        {"<? FUNCTION $fib IF $PARAMS.0 < 2 THEN $RESULT := $PARAMS.0 ELSE $RESULT := $fib($PARAMS.0 - 1) + "
         "$fib($PARAMS.0 - 2); $fib(15) ?>",
         "610"},
        {"<? FUNCTION $f BEGIN FUNCTION $inner $RESULT := 'i'; $RESULT := $inner END; $f; $inner ?>", "i"},
    };
    CHECK_CASES(cases);
}

// Code runs in the scope of whoever runs it, whatever function it was written in;
// named arguments and code can give a call names its own body never uses.
TEST(Output, ScopesOfCodeAndCalls) {
    // In the second row the code is made inside $mk before $z exists, yet gives 7 * 2 = 14 because
    // $z is looked up when the code runs. In the first, $y is local to the call, so the same name
    // prints nothing after it. A named argument called result supplies the call's result, here 4.
    const Case cases[] = {
        {"<? $c := CODE $y; FUNCTION $f BEGIN $y := 'local'; $RESULT := $c END; $f; '|' $y ?>", "local|"},
        {"<? FUNCTION $mk $RESULT := CODE $z * 2; $c := $mk; $z := 7; $c ?>", "14"},
        {"<? $c := CODE $q + 1; FUNCTION $g $RESULT := $c; $g(q: 5) ?>", "6"},
        {"<? $c := CODE $w := 'set'; FUNCTION $f BEGIN $c; $RESULT := $w END; $f; '|' $w ?>", "set|"},
        {"<? FUNCTION $f BEGIN FOR $i := 1 TO 3 DO $s := $i; $RESULT := $i END; $f; '|' $i ?>", "3|"},
        {"<? FUNCTION $inc $n := $n + 1; $n := 1; $inc; $inc; $n ?>", "3"},
        {"<? FUNCTION $f $RESULT := $params.1 + $PARAMS.count; $f('a', 'b') ?>", "b2"},
        {"<? FUNCTION $f $x := 1; $f(result: 4) ?>", "4"},
        // A variable without a name can not be written, as a record field without one.
        {"<? FOR $ := 1 TO 2 DO 1 ?>",
         "ERROR: [1:8] Exception in \"FOR\" loop:\r\nTKwRecord.SetObject: Fields without a name not allowed."},
        {"<? FUNCTION $ 1; 2 ?>",
         "ERROR: [1:13] Exception in Script \"FUNCTION\":\r\nTKwRecord.SetObject: Fields without a name not allowed."},
    };
    CHECK_CASES(cases);
}

// A hundred calls deep, forty variables each: every call keeps its own variables
// across the calls it makes, however many slots the run holds at once.
TEST(Output, DeepCallsKeepTheirOwnVariables) {
    std::string script = "<? FUNCTION $deep BEGIN ";
    for (int i = 0; i < 40; ++i) script += "$v" + std::to_string(i) + " := $PARAMS.0 + " + std::to_string(i) + "; ";
    // The recursive call comes after the forty assignments and before $v0 and $v39 are read, so a
    // callee that overwrote its caller's variables would change the sum.
    script += "IF $PARAMS.0 > 0 THEN $inner := $deep($PARAMS.0 - 1) ELSE $inner := 0; ";
    script += "$RESULT := $v0 + $v39 - 39 + $inner END; $deep(100) ?>";
    // A call with argument n adds n + (n + 39) - 39 = 2n to what the inner call returned. Over n =
    // 0 to 100 that is 2 * 5050 = 10100.
    EXPECT_EQ(run(script, true), "10100");
}

// An assignment to @x goes to the variable that the code in $x names, so $y becomes 5 and $x keeps
// its code. A plain value in $x and an unset variable are refused with two different messages, so
// both have a row.
TEST(Output, CodeValuesAndReferences) {
    const Case cases[] = {
        {"<? $c := CODE 1 + 2; $c ?>", "3"},
        {"<? $n := 1; $c := CODE $n * 10; $n := 4; $c ?>", "40"},
        {"<? $y := 1; $x := CODE $y; @x := 5; $y ?>", "5"},
        {"<? $x := 3; @x := 5 ?>",
         "ERROR: [1:19] EKwScript Setting variable \"@x\"\r\nLeft side can not be assigned to"},
        {"<? @nothing := 5 ?>",
         "ERROR: [1:16] EKwScript Setting variable \"@nothing\"\r\nLeft side is NULL. Can not assign to NULL"},
        {"<? $a := (CODE 'k', 2); $a ?>", "k2"},
    };
    CHECK_CASES(cases);
}

// Field names match in any case and keep their first spelling, hence (Name=y). Writing element 3
// of an empty array makes the count 4. On assignment to an array .COUNT is taken as the property
// and refused, while .count is tried as an index and fails as an integer.
TEST(Output, Paths) {
    const Case cases[] = {
        {"<? $r := NEW RECORD; $r.Name := 'x'; $r.NAME := 'y'; $r.count ?>|<? $r ?>", "1|(Name=y)"},
        {"<? $r := NEW RECORD; $r.a := NEW RECORD; $r.a.b := 5; $r.a.b ?>|<? $r.A.B ?>", "5|5"},
        {"<? $a := NEW ARRAY; $a.3 := 'x'; $a.count ?>|<? $a.COUNT ?>", "4|4"},
        {"<? $a := NEW ARRAY; $a.0 := 1; $a.1 := 2; $a.1 ?>", "2"},
        {"<? $a := NEW ARRAY; $a.COUNT := 1 ?>",
         "ERROR: [1:33] Exception Setting variable \"$a\"\r\nCan not assign to \".COUNT\""},
        {"<? $a := NEW ARRAY; $a.count := 1 ?>",
         "ERROR: [1:33] EConvertError Setting variable \"$a\"\r\n'count' is not a valid integer value"},
        {"<? $r := NEW RECORD; $r.k('key' + 1) := NEW RECORD ?>",
         "ERROR: [1:41] EKwScript Setting variable \"$r\"\r\nCan not get \".key1\" from NULL"},
        {"<? $r := NEW RECORD; $r.k := NEW RECORD; $r.k('x' + 1) := 7; $r.k('X1') ?>", "7"},
        {"<? $r := NEW RECORD; $r.v := 3; $r('V') ?>", "3"},
        {"<? $x.a ?>", "ERROR: [1:9] EKwScript in Function \".\":\r\nCan not get \".A\" from NULL"},
        {"<? $x := 5; $x.a ?>",
         "ERROR: [1:18] EKwScript in Function \".\":\r\nCan not get \".A\" from a simple data type"},
        {"<? (NULL).a ?>-", "-"},
        {"<? $d := NEW DATASET; $d.append; $d.f := 'v'; $d.count ?>|<? $d.f ?>|<? $d.0 ?>|<? $d.eof ?>", "1|v|v|F"},
        {"<? $d := NEW DATASET; $d.append; $d.f := 1; $d.append; $d.f := 2; $d.first; $d.f ?><? $d.next ?><? $d.f ?>",
         "12"},
        {"<? $d := NEW DATASET; $d.ROW.x := 1 ?>",
         "ERROR: [1:35] EKwScript Setting variable \"$d\"\r\nProperty \"ROW\" has no sub-properties"},
        {"<? $r := (a: (b: 'deep')); $r.a.b ?>", "deep"},
        {"<? $n := NEW INTEGER; $n ?>|<? NEW BOOLEAN ?>|<? NEW TEXT ?>|", "0|F||"},
    };
    CHECK_CASES(cases);
}

// A property index joined from a text and a plain value (built straight into the path)
// reads and writes as the text the join makes: dots in it separate segments, an empty
// one adds no segment, non-text joins go the general way.
TEST(Output, PropertyIndexesJoinedFromTexts) {
    // Each script is appended to this text, so its 63 characters are part of the columns in the
    // expected errors: 1:68 is the fifth character of the case. Changing the setup shifts those
    // numbers.
    const std::string setup = "<? $r := NEW RECORD; $r.k := NEW RECORD; $r.k.a := NEW RECORD; ";
    // 'x' + 1.5 joins to "x1.5", which splits into x1 and 5; x1 does not exist, hence the error
    // about ".5". With '' + '' no segment is added, so the write is aimed at $r.k itself, which
    // holds a record and refuses the 1.
    const Case cases[] = {
        {"$r.k('a.' + 'b') := 5; $r.k.a.b ?>", "5"},
        {"$r.k.a.b := 6; $r.k('A.' + 'B') ?>", "6"},
        {"$r.k('n' + 12) := 'x'; $r.k.N12 ?>", "x"},
        {"$t := 'p'; $r.k($t + 7) := 'q'; $r.k.p7 ?>", "q"},
        {"$n := 7; $r.k('a' + $n + 'b') := 1; $r.k.a7b ?>", "1"},
        {"$r.v := 3; $r.v('' + '') ?>", "3"},
        {"$r.k('n' + NULL) := 2; $r.k.n ?>", "2"},
        {"$r.k('x' + 1.5) ?>", "ERROR: [1:68] EKwScript in Function \".\":\r\nCan not get \".5\" from NULL"},
        {"$r.k('' + '') := 1 ?>",
         "ERROR: [1:81] Exception Setting variable \"$r\"\r\nValue of type TKwRecord allready assigned to \"k\".\r\n"
         "Set [k] to NULL before assigning a different object."},
    };
    for (const Case& c : cases) EXPECT_EQ(run(setup + c.script), c.expected) << c.script;
}

// Paths built at run time: words match in any case, the messages show the segment
// upper-cased, a navigation word moves the cursor of the stored dataset, and a path
// longer than the executor's own path buffer reads and writes the same field.
TEST(Output, PathsBuiltAtRunTime) {
    // Leaves one element in the array and two rows in the dataset, with the cursor on the second.
    // The cases rely on those counts, and the error columns include the length of this text.
    const std::string setup =
        "<? $r := NEW RECORD; $r.k := NEW RECORD; $r.a := NEW ARRAY; $r.a.0 := 1; $r.d := NEW DATASET; "
        "$r.d.append; $r.d.f := 1; $r.d.append; $r.d.f := 2; ";
    // The last case builds names of 1 + 30 * 8 = 241 characters, one in lower and one in upper
    // case. Each field is written under one spelling and read under the other, so the values 4 and
    // 5 and a count of 2 show that two fields exist and not four.
    const Case cases[] = {
        {"$r.k('x' + 1) := 2; $r.k('count') ?>|<? $r.k('Count') ?>|<? $r.a('count') ?>|<? $r.a('FieldCount') ?>",
         "1|1|1|1"},
        {"$r.k('abc' + 1).x ?>", "ERROR: [1:165] EKwScript in Function \".\":\r\nCan not get \".X\" from NULL"},
        {"$r.k('n' + 1) := 5; $r.k('n' + 1).x ?>",
         "ERROR: [1:183] EKwScript in Function \".\":\r\nCan not get \".X\" from a simple data type"},
        {"$r.a('q' + 1) ?>", "ERROR: [1:151] EConvertError in Function \".\":\r\n'Q1' is not a valid integer value"},
        {"$r.d('first'); $r.d('next'); $r.d('f') ?>|<? $r.d('Eof') ?>|<? $r.d('Count') ?>", "2|F|2"},
        {"$t := 'x'; $u := 'X'; FOR $i := 1 TO 30 DO $t := $t + 'abcdefgh'; FOR $i := 1 TO 30 DO $u := $u + "
         "'ABCDEFGH'; $r.k($t) := 4; $r.k($u + 1) := 5; $r.k($u) ?>|<? $r.k($t + 1) ?>|<? $r.k.count ?>",
         "4|5|2"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(setup + c.script), c.expected) << c.script;
}

}  // namespace

namespace {

// Each pass puts the previous array in element 0 and an 'x' in element 1. The path $a.0.0.1 steps
// two levels in and reads one 'x'; printing $c then gives one 'x' per level, and the empty
// innermost array adds nothing.
TEST(Output, DeepValuesBuiltByAScript) {
    // 100,000 nested arrays: reading, copying, printing and freeing them stays off the stack.
    std::string out =
        run("<? $a := NEW ARRAY; FOR $i := 1 TO 100000 DO BEGIN $b := NEW ARRAY; $b.0 := $a; $b.1 := 'x'; $a := $b END;"
            " $c := $a; $a.0.0.1; '|'; $c ?>");
    // The 2 stands for the "x|" printed before the nested value. The assertion ends the test on a
    // wrong size, so substr below works on a text of known length, and the message is cut to 200
    // characters to keep a failure readable.
    ASSERT_EQ(out.size(), 2u + 100000u) << out.substr(0, 200);
    EXPECT_EQ(out.substr(0, 2), "x|");
}

// Changing $n between storing and reading shows when the code runs: 2 * 10 gives 20 and 5 + 1
// gives 6. Evaluation at the time of storing would have given 10 and 2.
TEST(Output, CodeStoredInContainersRunsOnRead) {
    EXPECT_EQ(run("<? $n := 1; $a := (CODE $n * 10, 'b'); $n := 2; $a ?>"), "20b");
    EXPECT_EQ(run("<? $n := 1; $r := NEW RECORD; $r.c := CODE $n + 1; $n := 5; $r.c ?>"), "6");
    EXPECT_EQ(run("<? FUNCTION $f $RESULT := 'called'; $r := NEW RECORD; $r.f := $f; $r.f ?>-"), "called-");
}

}  // namespace

namespace {

// The reference may sit in a record field, and its target may itself be a path: @x := 3 writes
// through CODE $t.v into the field v. A field with a plain 5 is refused just as a plain variable
// is.
TEST(Output, ReferencesInsideContainers) {
    EXPECT_EQ(run("<? $y := 1; $r := NEW RECORD; $r.ref := CODE $y; @r.ref := 9; $y ?>"), "9");
    EXPECT_EQ(run("<? $t := NEW RECORD; $t.v := 1; $x := CODE $t.v; @x := 3; $t.v ?>"), "3");
    EXPECT_EQ(run("<? $r := NEW RECORD; $r.n := 5; @r.n := 1 ?>"),
              "ERROR: [1:41] EKwScript Setting variable \"@r\"\r\nLeft side can not be assigned to");
}

TEST(Output, WithoutAutoCollapse) {
    // A loop with one non-null iteration gives a one-element array; with the collapse on,
    // assignments and operands take the element itself.
    auto runWith = [](bool collapse, const char16_t* script) {
        // The flag belongs to the engine, so each call builds its own and sets the flag before
        // compiling. A setting from one call can not reach the next.
        kw::script::TKwScriptEngine e;
        e.FunctionGroup = &kw::script::test::testGroup();
        e.AutoCollapseArrays = collapse;
        try {
            return kw::values::utf16ToUtf8(e.ExecuteToText(nullptr, *e.Compile(script)));
        } catch (const kw::values::KwError& err) {
            // The message is returned without a prefix here, so the expected texts below start
            // directly with the position.
            return kw::values::utf16ToUtf8(err.message());
        }
    };
    // With the collapse on, $x receives the number 1 itself, and asking it for .count fails. With
    // it off, $x keeps the one-element array and the count is 1.
    const char16_t* count = u"<? $x := FOR $i := 1 TO 1 DO $i; $x.count ?>";
    const char16_t* add = u"<? 1 + (FOR $i := 1 TO 1 DO 5) ?>";
    EXPECT_EQ(runWith(true, count),
              "[1:43] EKwScript in Function \".\":\r\nCan not get \".COUNT\" from a simple data type");
    EXPECT_EQ(runWith(false, count), "1");
    EXPECT_EQ(runWith(true, add), "6");
    // A find result of 0 means the message begins with this text; the rest of it is left open.
    // With the collapse on, the same script adds 1 and 5.
    EXPECT_EQ(runWith(false, add).find("[1:8] EKwScript in Function \"+\":\r\nCan not add"), 0u) << runWith(false, add);
}

}  // namespace
