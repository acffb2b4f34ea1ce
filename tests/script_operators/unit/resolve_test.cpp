// Resolving operator and assignment texts to operations, and the run-time error
// of an operator that names none.
#include <string>
#include <vector>

#include "operator_cases.hpp"

namespace kw::script::testing {
namespace {

using namespace kw::values;

// Word operators match in any letter case, and the whole text has to match: "DIVX" is not taken as
// DIV. The order of symbols matters, so "<=" resolves and "=<" does not. Assignment texts such as
// "+=" give Unknown here, since resolveAssignment handles them.
TEST(ResolveOperator, EveryOperatorTextInAnyCase) {
    const std::vector<std::pair<std::u16string, Op>> cases = {
        {u"+", Op::Plus},
        {u"-", Op::Minus},
        {u"*", Op::Multiply},
        {u"/", Op::Divide},
        {u"\\", Op::IntDivide},
        {u"DIV", Op::IntDivide},
        {u"div", Op::IntDivide},
        {u"%", Op::Modulo},
        {u"Mod", Op::Modulo},
        {u"&", Op::And},
        {u"&&", Op::And},
        {u"and", Op::And},
        {u"|", Op::Or},
        {u"||", Op::Or},
        {u"oR", Op::Or},
        {u"^", Op::Xor},
        {u"xor", Op::Xor},
        {u"!", Op::Not},
        {u"not", Op::Not},
        {u"#", Op::Character},
        {u"<<", Op::ShiftLeft},
        {u"shl", Op::ShiftLeft},
        {u">>", Op::ShiftRight},
        {u"Shr", Op::ShiftRight},
        {u"<", Op::Less},
        {u"<=", Op::LessEqual},
        {u">", Op::Greater},
        {u">=", Op::GreaterEqual},
        {u"=", Op::Equal},
        {u"==", Op::Equal},
        {u"!=", Op::NotEqual},
        {u"<>", Op::NotEqual},
        {u":<", Op::KeepNotGreater},
        {u":>", Op::KeepNotLess},
        {u".", Op::Property},
        {u"new", Op::New},
        // Texts that compile but name no operation.
        {u":", Op::Unknown},
        {u"IN", Op::Unknown},
        {u"is", Op::Unknown},
        {u"RAISE", Op::Unknown},
        {u"=<", Op::Unknown},
        {u"=>", Op::Unknown},
        {u"><", Op::Unknown},
        {u"#=", Op::Unknown},
        {u"", Op::Unknown},
        {u"DIVX", Op::Unknown},
        {u":=", Op::Unknown},
        {u"+=", Op::Unknown},
    };
    for (const auto& [text, op] : cases) {
        // The pairs carry no label, so the operator text itself identifies a failing row.
        SCOPED_TRACE(utf16ToUtf8(text));
        EXPECT_EQ(resolveOperator(text), op);
    }
}

// Assignment has its own table: "=" means Equal to resolveOperator but is Unknown here, and a bare
// "+" is no assignment. A compound form resolves to the plain binary operation, which lets
// applyOperator compute the new value.
TEST(ResolveAssignment, EachCompoundFormAppliesItsOwnOperation) {
    const std::vector<std::pair<std::u16string, Op>> cases = {
        {u":=", Op::Assign},  {u"+=", Op::Plus},       {u"-=", Op::Minus},  {u"*=", Op::Multiply},
        {u"/=", Op::Divide},  {u"\\=", Op::IntDivide}, {u"%=", Op::Modulo}, {u"&=", Op::And},
        {u"|=", Op::Or},      {u"^=", Op::Xor},        {u"=", Op::Unknown}, {u"==", Op::Unknown},
        {u"<=", Op::Unknown}, {u"#=", Op::Unknown},    {u"+", Op::Unknown}, {u"+==", Op::Unknown},
    };
    for (const auto& [text, op] : cases) {
        SCOPED_TRACE(utf16ToUtf8(text));
        EXPECT_EQ(resolveAssignment(text), op);
    }
    // The compound forms compute with their own operation: 7 *= 3 is 21, not 10.
    EXPECT_EQ(applyOperator(resolveAssignment(u"*="), L(7), L(3)).GetText(), u"21");
    EXPECT_EQ(applyOperator(resolveAssignment(u"\\="), L(7), L(3)).GetText(), u"2");
    // In bits, 111 XOR 011 leaves 100, which is 4.
    EXPECT_EQ(applyOperator(resolveAssignment(u"^="), L(7), L(3)).GetText(), u"4");
}

// Resolving yields Unknown without failing; the error comes from this separate call, which puts
// the operator's text into the message in upper case. Symbols such as "=<" stay as they are.
TEST(RaiseUnknownOperator, NamesTheUpperCasedText) {
    for (const auto& [text, message] : std::vector<std::pair<std::u16string, std::string>>{
             {u"in", "Function \"IN\" not found"},
             {u"Raise", "Function \"RAISE\" not found"},
             {u"=<", "Function \"=<\" not found"},
         }) {
        try {
            raiseUnknownOperator(text);
            // Reached only if the call returns, which counts as a failure.
            ADD_FAILURE() << "no error";
        } catch (const KwError& e) {
            EXPECT_EQ(e.className(), "EKwScript");
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A prefix operator gives what applyOperator gives with null on the left, so the null rules of
// each operation decide the result: minus negates, XOR returns its operand, "#" yields the bare
// character.
TEST(ApplyPrefix, IsTheBinaryFormWithoutALeftOperand) {
    EXPECT_EQ(applyPrefix(Op::Minus, L(3)).GetText(), u"-3");
    EXPECT_EQ(applyPrefix(Op::Xor, T("x")).GetText(), u"x");
    EXPECT_EQ(applyPrefix(Op::Not, B(false)).GetText(), u"T");
    EXPECT_EQ(applyPrefix(Op::Character, L(97)).GetText(), u"a");
    // Minus passes a null operand through as null, whereas NOT of null is an error.
    EXPECT_TRUE(applyPrefix(Op::Minus, N()).isNull());
}

}  // namespace
}  // namespace kw::script::testing
