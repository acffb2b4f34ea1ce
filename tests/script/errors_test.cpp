// Compile errors (exact texts and positions) and run-time error label chains.
#include <gtest/gtest.h>

#include "script_test_support.hpp"

namespace {

using kw::script::test::compileError;
using kw::script::test::run;

// A script and the complete text that run() must give for it, with the "ERROR: " in front that
// run() puts before compile errors as well.
struct Case {
    const char* script;
    const char* expected;
};

// Builds the text for errors of class EKwScript only. Messages with another class name, such as
// EConvertError, are written out in full where they are expected.
std::string compiling(const char* pos, const char* message) {
    return std::string(pos) + " EKwScript compiling :\r\n" + message;
}

// Positions are line and column, both from 1, and point at the place where reading stopped. "<?
// $a" has 5 characters and fails at 6, just past its end; in "<? END ?>" the error is at 8, the
// token after the keyword, and not at 4.
TEST(CompileErrors, MessagesAndPositions) {
    struct Row {
        const char* script;
        const char* pos;
        const char* message;
    };
    const Row rows[] = {
        {"<?"
         "?>",
         "[1:3]", "Script Error! Terminated with \"?\""},
        {"<? $a", "[1:6]", "Malformed Name, ending with a"},
        {"<? 12", "[1:6]", "Malformed Number, ending with 2"},
        {"<? 'abc\n' ?>", "[1:8]",
         "Unterminated short KwWideString (starts with ').\r\nShort strings have to be closed before the end of line."},
        {"<? (* never closed ?>", "[1:21]", "Comment started with \"(*\", but not closed with \"*)\""},
        {"<? $ ?>", "[1:6]", "Parameter expected after $"},
        {"<? @ ?>", "[1:6]", "Parameter expected after @"},
        {"<? $a $b ?>", "[1:7]", "Command separator or script closing expected"},
        {"<? IF 1 2 ?>", "[1:9]", "\"IF\" statement: \"THEN\" expected"},
        {"<? BEGIN IF 1 THEN 2 END ?>", "[1:22]", "\"IF\" statement: \"ELSE\" or \";\" expected"},
        {"<? WHILE 1 2 ?>", "[1:12]", "\"WHILE\" statement: \"DO\" expected"},
        {"<? FOR 1 ?>", "[1:8]", "\"FOR\" statement: Variable name expected"},
        {"<? FOR i := 1 ?>", "[1:9]", "\"FOR\" statement: Variable name has to start with \"$\""},
        {"<? FOR $i = 1 ?>", "[1:11]", "\"FOR\" statement: \":=\" expected"},
        {"<? FOR $i := 1 UPTO 3 ?>", "[1:16]", "\"FOR\" statement: \"TO\" or \"DOWNTO\" expected"},
        {"<? FUNCTION f ?>", "[1:14]", "\"FUNCTION\" declaration: Script Function names have to start with \"$\""},
        {"<? REPEAT 1 2 UNTIL 1 ?>", "[1:13]", "\"REPEAT\" statement: Command separator or \"UNTIL\" expected"},
        {"<? AND 1 ?>", "[1:8]", "\"AND\" without Left-side parameter"},
        {"<? else ?>", "[1:9]", "\"ELSE\" without \"IF\""},
        {"<? UNTIL ?>", "[1:10]", "\"UNTIL\" without \"REPEAT\""},
        {"<? DO ?>", "[1:7]", "\"DO\" without \"WHILE\", \"FOR\" or \"FOREACH\""},
        {"<? downto ?>", "[1:11]", "\"DOWNTO\" without \"FOR\""},
        {"<? END ?>", "[1:8]", "\"END\" without \"BEGIN\""},
        {"<? THEN ?>", "[1:9]", "\"THEN\" without \"IF\""},
        {"<? NEW 5 ?>", "[1:8]", "Type name expected after NEW"},
        {"<? NEW thing ?>", "[1:13]", "Type \"THING\" not supported in NEW"},
        {"<? (1, 2] ?>", "[1:9]", "Opened with \"(\", closing with \"]\"?"},
        {"<? (1 2) ?>", "[1:7]", "List separator or closing expected"},
        {"<? 1 := 2 ?>", "[1:6]", "Left side can not be assigned to"},
        {"<? $a.b(1 ?>", "[1:11]", "Closing expected"},
        {"<? REQUEST ?>", "[1:12]", "Parameter expected after REQUEST"},
        {"<? Missing(1) ?>", "[1:11]", "KW Function \"Missing\" not found in FunctionGroup."},
        {"<? IF 0 THEN Missing ?>", "[1:22]", "KW Function \"Missing\" not found in FunctionGroup."},
        {"<? 1 ~ 2 ?>", "[1:6]", "Command separator or script closing expected"},
        {"line one\nline two <? $a 1 ?>", "[2:16]", "Command separator or script closing expected"},
        {"<? 1e3 ?>", "[1:5]", "Command separator or script closing expected"},
    };
    for (const Row& r : rows) EXPECT_EQ(compileError(r.script), compiling(r.pos, r.message)) << r.script;
}

TEST(CompileErrors, ConversionKeepsItsClassName) {
    // The column is the one after the number: "1.2.3" fills columns 4 to 8 and the error is at 9.
    // The second number has 20 digits, too many for a 64-bit integer.
    EXPECT_EQ(compileError("<? 1.2.3 ?>"),
              "[1:9] EConvertError compiling :\r\n'1.2.3' is not a valid floating point value");
    EXPECT_EQ(compileError("<? 99999999999999999999 ?>"),
              "[1:24] EConvertError compiling :\r\n'99999999999999999999' is not a valid integer value");
}

TEST(CompileErrors, DeepNestingStopsAtTheLimit) {
    // Nesting this deep could use up the stack of a compiler that calls itself for each level, so
    // the limit must be reached first and give an ordinary error.
    std::string deep = "<? " + std::string(100000, '(') + "1" + std::string(100000, ')') + " ?>";
    std::string err = compileError(deep);
    EXPECT_NE(err.find("EKwScript compiling :\r\nMaximum nesting depth exceeded."), std::string::npos)
        << err.substr(0, 80);
    EXPECT_EQ(err.rfind("[1:", 0), 0u);
    // Long operator chains and prefix runs are bounded the same way.
    std::string chain = "<? 1";
    // The chain has no brackets, yet it counts towards the same depth limit.
    for (int i = 0; i < 5000; ++i) chain += " + 1";
    EXPECT_NE(compileError(chain + " ?>").find("Maximum nesting depth exceeded."), std::string::npos);
    EXPECT_NE(compileError("<? " + std::string(50000, '-') + "1 ?>").find("Maximum nesting depth exceeded."),
              std::string::npos);
    // Moderate nesting is fine.
    EXPECT_EQ(run("<? " + std::string(200, '(') + "7" + std::string(200, ')') + " ?>"), "7");
}

// Each enclosing node puts its label in front as the error moves outward, so the text reads from
// the outermost node to the original message. The position is that of the token after the
// operator: in "<? 1 / 0 ?>" the "/" is at column 6 and the label says 8.
TEST(RunErrors, LabelChains) {
    // An operator that fails by itself names the error class, as in "EZeroDivide in Function"; one
    // that only passes on an error from its operand says "Exception in Function".
    const Case cases[] = {
        // A built-in error straight in a block passes unchanged.
        {"<? Fail('x') ?>", "ERROR: ES:Fail:x"},
        // Inside an assignment it gets the assignment's label.
        {"<? $a := Fail('x') ?>", "ERROR: [1:10] Exception Assignment\r\nES:Fail:x"},
        {"<? 1 + Fail('x') ?>", "ERROR: [1:8] Exception in Function \"+\":\r\nES:Fail:x"},
        {"<? $i := 0; WHILE $i < 3 DO BEGIN $i := $i + 1; IF $i = 2 THEN 1 + Fail('x'); END ?>",
         "ERROR: [1:19] \"WHILE\" loop\r\n[1:52] \"IF\" statement\r\n[1:68] Exception in Function \"+\":\r\nES:Fail:x"},
        {"<? FOREACH 1 DO 2 ?>",
         "ERROR: [1:12] EKwScript in \"FOREACH\" loop:\r\n\"FOREACH\" loops are not yet implemented."},
        {"<? 1 / 0 ?>", "ERROR: [1:8] EZeroDivide in Function \"/\":\r\nFloating point division by zero"},
        {"<? 'x' XOR 'y' ?>", "ERROR: [1:12] EKwScript in Function \"XOR\":\r\nCan not execute Text XOR Text"},
        {"<? NOT NULL ?>", "ERROR: [1:8] EKwScript in Function \"NOT\":\r\nCan not negate Null"},
        {"<? 1 RAISE 2 ?>", "ERROR: [1:6] EKwScript compiling :\r\nCommand separator or script closing expected"},
        {"<? QUERY.id ?>",
         "ERROR: [1:13] EKwScript in Function \".\":\r\nNo connection object, can not access \"-QUERY\""},
        {"<? QUERY.id := 1 ?>",
         "ERROR: [1:16] EKwScript Setting variable \"$-QUERY.id\"\r\nConnection unassigned, can not access \"-QUERY\""},
        {"<? FUNCTION $f $RESULT := 1 + Fail('in'); $f ?>",
         "ERROR: [1:46] Calling Function \"$f\"\r\n[1:27] Assignment\r\n[1:31] Exception in Function "
         "\"+\":\r\nES:Fail:in"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

TEST(RunErrors, RepeatedNodesInRecursion) {
    // The same call node seen again on the way up gets the ">[r:c]" form.
    std::string out = run("<? FUNCTION $f IF $PARAMS.0 = 0 THEN Fail('deep') ELSE $f($PARAMS.0 - 1); $f(3) ?>");
    EXPECT_NE(out.find("ES:Fail:deep"), std::string::npos) << out;
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the text and leaves the rest open.
    EXPECT_EQ(out.rfind("ERROR: [1:80] Calling Function \"$f\"\r\n>[1:19] >[1:73] >[1:19] >[1:73]\r\n"
                        "[1:19] \"IF\" statement\r\n[1:73] Calling Function \"$f\"\r\n",
                        0),
              0u)
        << out;
}

// Covers the separate bounds for loops, recursion and code depth. The loop tests sit on both sides
// of the limit, so a shift by one pass would be noticed.
TEST(RunErrors, Limits) {
    EXPECT_EQ(run("<? WHILE TRUE DO 1 ?>"),
              "ERROR: [1:10] EKwScript in \"WHILE\" loop:\r\nMaximum Loop count exceeded");
    // 100001 iterations run; the loop that would need one more stops.
    EXPECT_EQ(run("<? $i := 0; WHILE $i < 100001 DO $i := $i + 1; $i ?>"), "100001");
    // The condition would need 200001 passes, so REPEAT is stopped by the same count as WHILE.
    EXPECT_EQ(run("<? $i := 0; REPEAT $i := $i + 1 UNTIL $i > 200000 ?>"),
              "ERROR: [1:20] EKwScript in \"REPEAT\" loop:\r\nMaximum Loop count exceeded");
    // Both ends are included, so 0 to 100000 is 100001 passes with one character printed in each.
    // One pass more, as in the next check, is an error.
    EXPECT_EQ(run("<? FOR $i := 0 TO 100000 DO 1 ?>").size(), 100001u);
    EXPECT_EQ(run("<? FOR $i := 0 TO 100001 DO 1 ?>"),
              "ERROR: [1:8] EKwScript in \"FOR\" loop:\r\nMaximum Loop count exceeded");
    // A function whose body is only a call of itself: the recursion limit.
    std::string r = run("<? FUNCTION $f $f; $f ?>");
    EXPECT_NE(r.find("Maximum allowed Recursion Depth exceeded."), std::string::npos) << r.substr(0, 200);
    // Two nodes per call: the code-depth limit comes first.
    std::string d = run("<? FUNCTION $f IF TRUE THEN $f; $f ?>");
    EXPECT_NE(d.find("Maximum Script code depth exceeded."), std::string::npos) << d.substr(0, 200);
    // Without limits the hard depth bound still stops runaway recursion.
    std::string n = run("<? FUNCTION $f $f; $f ?>", true);
    EXPECT_NE(n.find("Maximum Script code depth exceeded."), std::string::npos) << n.substr(0, 200);
}

}  // namespace
