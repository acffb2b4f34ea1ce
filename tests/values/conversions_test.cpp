// Kinds, kind checks, combination, and reading values as other representations.
#include <cmath>
#include <limits>
#include <utility>

#include "test_support.hpp"

namespace kw::values::test {
namespace {

// The type name and the class name of a kind are separate texts that can't be derived from each
// other: kw_Function reads as FunctionCall in one and TKwFunctionInfo in the other. The class name
// is also the text that the refused conversions further down quote in their messages.
TEST(Kinds, NamesAndClassNames) {
    EXPECT_EQ(utf8(std::u16string(kwTypeName(kw_Function))), "FunctionCall");
    EXPECT_EQ(utf8(std::u16string(kwTypeName(kw_ByteArray))), "ByteArray");
    EXPECT_EQ(utf8(std::u16string(kwTypeName(kw_Variant))), "Variant");
    EXPECT_EQ(kwClassName(kw_Boolean), "TKwBooleanValue");
    EXPECT_EQ(kwClassName(kw_Function), "TKwFunctionInfo");
    // The number itself is pinned because the next test addresses kinds by number. A kind inserted
    // before this one would shift the run of simple kinds that ends at 19.
    EXPECT_EQ(int(kw_ByteArray), 19);
}

TEST(Kinds, SimpleKinds) {
    for (int k = 0; k <= 20; ++k) {
        // Over the 21 numbers tried, this leaves 2, 4, 5, 6 and 20 as the kinds that are not
        // simple. The failure output adds k, since the two booleans alone would not tell which
        // kind went wrong.
        bool expected = k == 0 || k == 1 || k == 3 || (k >= 7 && k <= 19);
        EXPECT_EQ(isSimpleKind(Kind(k)), expected) << k;
    }
}

TEST(Kinds, CombineTypes) {
    struct Case {
        Kind a, b, want;
    };
    // No single ranking by kind number explains these rows, so they are spelled out. Null gives
    // way to the other kind on either side, text kinds win over numbers, and a float wins over an
    // integer. Variant absorbs DateTime and Exception but loses to Array, and Array in turn loses
    // to Record and DataSet.
    const Case cases[] = {
        {kw_Integer, kw_Float, kw_Float},
        {kw_Text, kw_Integer, kw_Text},
        {kw_Null, kw_Record, kw_Record},
        {kw_Record, kw_Array, kw_Record},
        {kw_Record, kw_Null, kw_Record},
        {kw_String, kw_WideString, kw_WideString},
        {kw_String, kw_Text, kw_Text},
        {kw_String, kw_Integer, kw_String},
        {kw_Boolean, kw_Integer, kw_Integer},
        {kw_DateTime, kw_Currency, kw_DateTime},
        {kw_Variant, kw_DateTime, kw_Variant},
        {kw_Array, kw_DataSet, kw_DataSet},
        {kw_Array, kw_Variant, kw_Array},
        {kw_Exception, kw_Variant, kw_Variant},
        {kw_Exception, kw_ByteArray, kw_Exception},
    };
    for (const auto& c : cases) EXPECT_EQ(kwCombineTypes(c.a, c.b), c.want) << int(c.a) << "," << int(c.b);
}

// TypeCheck looks at the stored kind and does not ask whether the content could be converted. Text
// "5" is refused as an integer here, although GetInteger on digits in a text succeeds in the tests
// below.
TEST(Kinds, TypeCheckByKindNotContent) {
    EXPECT_FALSE(Value::Integer(5).TypeCheck(kw_Float));
    EXPECT_FALSE(Value::Float(5.0).TypeCheck(kw_Integer));
    EXPECT_FALSE(Value::Text(u"5").TypeCheck(kw_Integer));
    EXPECT_FALSE(Value::Text(u"5").TypeCheck(kw_Float));
    // String and ByteArray accept each other in both directions, while Text and ByteArray refuse
    // each other in both directions. Code that branches on one of these checks must not treat the
    // string kinds as interchangeable.
    EXPECT_TRUE(Value::String(u"x").TypeCheck(kw_ByteArray));
    EXPECT_TRUE(Value::ByteArray("x").TypeCheck(kw_String));
    EXPECT_FALSE(Value::ByteArray("x").TypeCheck(kw_Text));
    EXPECT_FALSE(Value::Text(u"x").TypeCheck(kw_ByteArray));
    // Some kinds pass as the kind they are based on: an OID as an integer, a date-time as a float.
    // Integer and Float themselves do not pass as each other.
    EXPECT_TRUE(Value::OID(1).TypeCheck(kw_Integer));
    EXPECT_TRUE(Value::DateTime(1).TypeCheck(kw_Float));
    // A check against Variant accepts a simple value such as a boolean but refuses a record. The
    // null value at the end of this test is refused as well and passes as kw_Null instead.
    EXPECT_TRUE(Value::Boolean(true).TypeCheck(kw_Variant));
    EXPECT_FALSE(Value::NewRecord().TypeCheck(kw_Variant));
    EXPECT_TRUE(Value::NewRecord().TypeCheck(kw_Record));
    EXPECT_FALSE(Value::NewFunction().TypeCheck(kw_Record));
    EXPECT_TRUE(Value::NewFunction().TypeCheck(kw_Function));
    EXPECT_TRUE(Value().TypeCheck(kw_Null));
    EXPECT_FALSE(Value().TypeCheck(kw_Variant));
}

// A short list of texts reads as false, the empty text among them, and other text reads as true
// instead of raising an error. Spaces are not trimmed, so " 0" is true although "0" is false, and
// "off" has no special meaning.
TEST(Conversions, BooleanFromText) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},   {"0", false}, {"f", false}, {"N", false}, {"false", false}, {"No", false},
        {"yes", true}, {"1", true},  {"x", true},  {" 0", true}, {"off", true},    {"FALSE ", true},
    };
    for (auto [text, want] : cases) EXPECT_EQ(Value::Text(u16(text)).GetBoolean(), want) << text;
}

TEST(Conversions, IntegerFromText) {
    // Hexadecimal is accepted after "$" or "0x". Its digits give a 32-bit pattern, so $FFFFFFFF
    // becomes -1, whereas the decimal text 2147483648, one above the signed maximum, is among the
    // refused texts below.
    const std::pair<const char*, int32_t> ok[] = {
        {"12", 12},
        {"-7", -7},
        {"+3", 3},
        {"$1F", 31},
        {"0x10", 16},
        {"0XfF", 255},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"$FFFFFFFF", -1},
    };
    for (auto [text, want] : ok) EXPECT_EQ(Value::Text(u16(text)).GetInteger(), want) << text;
    EXPECT_EQ(Value::Text(u"").GetInteger(), 0);
    // Surrounding spaces, a bare prefix, a doubled sign and a fraction are refused, unlike the
    // empty text, which reads as 0. The message quotes the text unchanged, spaces included.
    for (const char* bad : {"abc", "2147483648", " 5", "5 ", "1.5", "$", "0x", "--1"}) {
        EXPECT_EQ(errorOf([&] { Value::Text(u16(bad)).GetInteger(); }),
                  std::string("'") + bad + "' is not a valid integer value")
            << bad;
    }
    EXPECT_EQ(errorClassOf([] { Value::Text(u"abc").GetInteger(); }), "EConvertError");
    EXPECT_EQ(Value::String(u"9223372036854775807").GetLargeInt(), std::numeric_limits<int64_t>::max());
    // The text is 2^32 + 1, so 1 remains after the cut. GetInteger raises an error for a decimal
    // that is too large, while this getter wraps silently.
    EXPECT_EQ(Value::Text(u"4294967297").GetCardinal(), 1u);  // low 32 bits of a 64-bit parse
}

TEST(Conversions, FloatFromText) {
    EXPECT_DOUBLE_EQ(Value::Text(u"1.5").GetFloat(), 1.5);
    EXPECT_DOUBLE_EQ(Value::Text(u"-2.5E3").GetFloat(), -2500);
    EXPECT_DOUBLE_EQ(Value::Text(u".5").GetFloat(), 0.5);
    EXPECT_DOUBLE_EQ(Value::Text(u"").GetFloat(), 0);
    // "1,5" belongs in this list just as long as the decimal separator is a dot. The next test
    // changes that setting, so this one depends on it being put back.
    for (const char* bad : {"1.2.3", "abc", "1e", "e5", "1,5"})
        EXPECT_EQ(errorOf([&] { Value::Text(u16(bad)).GetFloat(); }),
                  std::string("'") + bad + "' is not a valid floating point value")
            << bad;
}

TEST(Conversions, LocaleSeparatorIsAcceptedBesidesDot) {
    // The separator is shared state outside the Value objects, so it affects conversions made
    // after this call. A comma is then accepted in addition to the dot, for floats and for
    // currency alike.
    setLocaleDecimalSeparator(u',');
    EXPECT_DOUBLE_EQ(Value::Text(u"1,5").GetFloat(), 1.5);
    EXPECT_DOUBLE_EQ(Value::Text(u"2.25").GetFloat(), 2.25);
    EXPECT_EQ(Value::Text(u"0,1").GetCurrency().scaled, 1000);
    EXPECT_EQ(utf8(Value::Float(0.1).GetText()), "0.1");  // output never follows the locale
    // Puts the dot back for the tests that run later; with the comma left in place, FloatFromText
    // would see "1,5" succeed. A failed EXPECT does not leave the test early, so this line is
    // still reached after one.
    setLocaleDecimalSeparator(u'.');
}

// A currency is held as a scaled integer in units of 1/10000, so 12.5 is stored as 125000. Digits
// beyond the fourth decimal are rounded: 0.00005 is 0.5 units and goes to 0, 0.00015 is 1.5 units
// and goes to 2, and -1.23456 is -12345.6 units and goes to -12346.
TEST(Conversions, CurrencyFromText) {
    EXPECT_EQ(Value::Text(u"12.5").GetCurrency().scaled, 125000);
    EXPECT_EQ(Value::Text(u"0.00005").GetCurrency().scaled, 0);  // tie to even
    EXPECT_EQ(Value::Text(u"0.00015").GetCurrency().scaled, 2);  // tie to even
    EXPECT_EQ(Value::Text(u"0.00016").GetCurrency().scaled, 2);
    EXPECT_EQ(Value::Text(u"-1.23456").GetCurrency().scaled, -12346);
    EXPECT_EQ(Value::Text(u"1E2").GetCurrency().scaled, 1000000);
    EXPECT_EQ(errorOf([] { Value::Text(u"x").GetCurrency(); }), "'x' is not a valid floating point value");
    // The text is a well-formed number but too large for a currency. It is reported with the same
    // wording as text that is no number at all.
    EXPECT_EQ(errorOf([] { Value::Text(u"1E30").GetCurrency(); }), "'1E30' is not a valid floating point value");
}

TEST(Conversions, NumbersBetweenKinds) {
    // Floats are rounded to the nearest integer with ties going to the even neighbour, so 2.5
    // gives 2 and 3.5 gives 4. Currency follows the same rule below: 25000 units are 2.5 and give
    // 2.
    EXPECT_EQ(Value::Float(2.5).GetInteger(), 2);
    EXPECT_EQ(Value::Float(3.5).GetInteger(), 4);
    EXPECT_EQ(Value::Float(-2.5).GetLargeInt(), -2);
    // A date-time drops its fraction towards zero instead of rounding, so 2.9 gives 2 where a
    // float of 2.9 would give 3. A shared code path for the two kinds would break one of them.
    EXPECT_EQ(Value::DateTime(2.9).GetInteger(), 2);
    EXPECT_EQ(Value::DateTime(-2.9).GetInteger(), -2);
    EXPECT_EQ(Value::Currency(KwCurrency{25000}).GetInteger(), 2);
    EXPECT_EQ(Value::Currency(KwCurrency{35000}).GetInteger(), 4);
    EXPECT_EQ(Value::Integer(7).GetCurrency().scaled, 70000);
    // The input is 2^-11, which a double holds exactly, so the expected result depends on the
    // rounding step alone and not on an inexact literal. The negative case checks that the sign
    // does not change the outcome.
    EXPECT_EQ(Value::Float(0.00048828125).GetCurrency().scaled, 5);  // 4.8828125 rounds to 5
    EXPECT_EQ(Value::Float(-0.00048828125).GetCurrency().scaled, -5);
    EXPECT_EQ(Value::Float(0.25).GetCurrency().scaled, 2500);
    EXPECT_DOUBLE_EQ(Value::Currency(KwCurrency{12345}).GetFloat(), 1.2345);
    EXPECT_EQ(Value::LargeInt(0x100000005LL).GetInteger(), 5);  // low 32 bits
    EXPECT_EQ(Value::Boolean(true).GetInteger(), 1);
    EXPECT_EQ(Value::Boolean(true).GetCurrency().scaled, 10000);
    EXPECT_DOUBLE_EQ(Value::Integer(3).GetDateTime(), 3.0);
    // Truth is decided on the value itself and not on its integer reading, since 0.1 rounded to an
    // integer would be 0 and therefore false.
    EXPECT_TRUE(Value::Float(0.1).GetBoolean());
    EXPECT_FALSE(Value::Currency(KwCurrency{0}).GetBoolean());
    // The value lies above the signed 32-bit maximum, so widening it through int32_t would turn it
    // negative.
    EXPECT_EQ(Value::Cardinal(4000000000u).GetLargeInt(), 4000000000LL);
}

TEST(Conversions, NullReadsAsNullOfEveryRepresentation) {
    Value n;
    EXPECT_FALSE(n.GetBoolean());
    EXPECT_EQ(n.GetInteger(), 0);
    EXPECT_EQ(n.GetFloat(), 0.0);
    EXPECT_EQ(n.GetCurrency().scaled, 0);
    EXPECT_EQ(n.GetDateTime(), 0.0);
    EXPECT_TRUE(n.GetText().empty());
    EXPECT_TRUE(n.GetByteArray().empty());
    // Reading a null as a container raises no error but yields a null pointer, so a caller has to
    // test the result. A value of another non-container kind raises an error instead, as the next
    // test shows for text.
    EXPECT_EQ(n.GetRecord(), nullptr);
    EXPECT_EQ(n.GetArray(), nullptr);
}

// Each message joins the class name of the source with a name for the target, and the same type
// can be spelled differently on the two sides: bytes are TKwByteArray as source and KwByteArray as
// target. A boolean is refused as a date-time although it converts to integer and currency.
TEST(Conversions, RefusedConversionsCarryTheDesignedMessage) {
    struct Case {
        Value v;
        // The reader returns nothing because the converted value is irrelevant here. What counts
        // is the error raised while reading, which errorOf turns into the text compared in the
        // loop.
        std::function<void(const Value&)> read;
        const char* msg;
    };
    const Case cases[] = {
        {Value::Boolean(true), [](const Value& v) { v.GetDateTime(); },
         "Can not convert TKwBooleanValue to TDateTime."},
        {Value::ByteArray("a"), [](const Value& v) { v.GetInteger(); }, "Can not convert TKwByteArray to Integer."},
        {Value::ByteStream("a"), [](const Value& v) { v.GetBoolean(); }, "Can not convert TKwByteStream to Boolean."},
        {Value::VarName(u"x"), [](const Value& v) { v.GetFloat(); }, "Can not convert TKwVariableName to Float."},
        {Value::Exception(1, u"m"), [](const Value& v) { v.GetCurrency(); },
         "Can not convert TKwExceptionValue to Currency."},
        {Value::Integer(1), [](const Value& v) { v.GetByteArray(); },
         "Can not convert TKwIntegerValue to KwByteArray."},
        {Value::Float(1), [](const Value& v) { v.GetVarName(); }, "Can not convert TKwFloatValue to TKwVariableName."},
        {Value::Text(u"x"), [](const Value& v) { v.GetErrorCode(); },
         "Can not convert TKwTextValue to TKwExceptionValue."},
        {Value::NewRecord(), [](const Value& v) { v.GetInteger(); }, "Can not convert TKwRecord to Integer."},
        {Value::NewArray(), [](const Value& v) { v.GetRecord(); }, "Can not convert TKwArray to TKwRecord."},
        {Value::Text(u"x"), [](const Value& v) { v.GetArray(); }, "Can not convert TKwTextValue to TKwArray."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { c.read(c.v); }), c.msg);
}

TEST(TextForms, Float) {
    // Floats are written with up to 15 significant digits. That is why 1.0000000000000002 becomes
    // "1", and 999999999999999.9 first rounds up to 10^15 and then takes the exponent form.
    // 123456789012345 still fits as plain digits, and small values switch to an exponent between
    // 0.0001 and 0.00001.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {1e15, "1E15"},
        {123456789012345.0, "123456789012345"},
        {0.00001, "1E-5"},
        {0.0001, "0.0001"},
        {1e20, "1E20"},
        {1.5e-7, "1.5E-7"},
        {1.23456789012346e17, "1.23456789012346E17"},
        {0, "0"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {100, "100"},
        {999999999999999.9, "1E15"},
        {std::nan(""), "NAN"},
        {INFINITY, "INF"},
        {-INFINITY, "-INF"},
        {1.0000000000000002, "1"},
        {12345.678, "12345.678"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(utf8(Value::Float(v).GetText()), want) << want;
}

TEST(TextForms, OtherSimpleKinds) {
    EXPECT_EQ(utf8(Value::Currency(KwCurrency{125000}).GetText()), "12.5");
    EXPECT_EQ(utf8(Value::Currency(KwCurrency{1000000}).GetText()), "100");
    EXPECT_EQ(utf8(Value::Currency(KwCurrency{-1}).GetText()), "-0.0001");
    EXPECT_EQ(utf8(Value::Boolean(true).GetText()), "T");
    EXPECT_EQ(utf8(Value::Boolean(false).GetText()), "F");
    EXPECT_EQ(utf8(Value::Integer(-42).GetText()), "-42");
    EXPECT_EQ(utf8(Value::Cardinal(4294967295u).GetText()), "4294967295");
    // Each byte becomes the character with the same code, so byte 0xFF turns into U+00FF, which
    // takes the two bytes C3 BF once the result is shown as UTF-8.
    EXPECT_EQ(utf8(Value::ByteArray(std::string("a\xff", 2)).GetText()), "a\xc3\xbf");
    EXPECT_EQ(utf8(Value::Exception(5, u"boom").GetText()), "#5:boom");
    // A code of 0 is left out of the text together with its "#" and ":", so the message stands
    // alone.
    EXPECT_EQ(utf8(Value::Exception(0, u"boom").GetText()), "boom");
    EXPECT_EQ(utf8(Value::VarName(u"$x").GetText()), "$x");
}

// Decimal texts at the digit-pair and 32-bit boundaries the writer switches on.
TEST(TextForms, IntegerDigits) {
    // The smallest 64-bit value has no positive counterpart in the same type, so a writer that
    // simply negated it would overflow. The rows around 4294967296 cover the step from 32-bit to
    // 64-bit digits for both signs.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {99, "99"},
        {100, "100"},
        {-5, "-5"},
        {-100, "-100"},
        {4294967295, "4294967295"},
        {4294967296, "4294967296"},
        {-4294967296, "-4294967296"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(utf8(intToText(v)), text);
        // The target starts out non-empty to show that the append form keeps what is there and
        // writes its digits after it.
        std::u16string appended = u"k";
        appendIntText(appended, v);
        EXPECT_EQ(utf8(appended), std::string("k") + text);
    }
    EXPECT_EQ(utf8(uintToText(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(utf8(Value::LargeInt(-1234567890123).GetText()), "-1234567890123");
}

// Case-insensitive equality over blocks of four code units and the rest.
TEST(TextForms, AsciiCaseInsensitiveEquality) {
    // Seven units make one block of four and a rest of three; the nine units of the next line make
    // two blocks and a rest of one. The mismatch in the third case sits in that last unit, so
    // skipping the rest would go unnoticed without it.
    EXPECT_TRUE(asciiIEquals(u"key12345", u"KEY12345"));
    EXPECT_TRUE(asciiIEquals(u"abcdefghi", u"abcdEFGHi"));
    EXPECT_FALSE(asciiIEquals(u"abcdefghi", u"abcdefghj"));
    EXPECT_FALSE(asciiIEquals(u"abcd", u"abcde"));
    EXPECT_FALSE(asciiIEquals(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));  // letters outside ASCII keep their case
    // These pairs differ just in bit 0x20, exactly like upper and lower case letters: "`" is 0x60
    // and "@" is 0x40. A comparison that masked this bit without checking for a letter would call
    // them equal.
    EXPECT_FALSE(asciiIEquals(u"`{`{`", u"@[@[@"));                  // the neighbours of the letters have no case
    EXPECT_TRUE(asciiIEquals(u"", u""));
}

TEST(Bytes, GetByteArrayPerKind) {
    // A String is narrowed to one byte per character: the euro sign becomes 0x80, as in
    // Windows-1252, and the Chinese character, which has no such byte, becomes "?". A Text is
    // written as UTF-8 instead, so the choice of kind decides the bytes.
    EXPECT_EQ(Value::String(u"A\u00ff\u20ac\u4e2d").GetByteArray(), std::string("A\xff\x80?"));
    EXPECT_EQ(Value::Text(u"\u00e9").GetByteArray(), "\xc3\xa9");
    EXPECT_EQ(Value::Exception(2, u"x").GetByteArray(), "#2:x");
    EXPECT_EQ(Value::Boolean(true).GetByteArray(), std::string(1, '\1'));
    EXPECT_EQ(Value::ByteStream("xyz", 2).GetByteArray(), "xyz");
    EXPECT_EQ(errorOf([] { Value::DateTime(1).GetByteArray(); }), "Can not convert TKwDateTimeValue to KwByteArray.");
}

TEST(Variants, MappingAndErrors) {
    EXPECT_EQ(Value::FromVariant(KwVariant::integer(KwVariant::SmallInt, 5)).kind(), kw_Integer);
    // The kind follows the variant's type and not the size of the number: 5 would fit an Integer,
    // but an unsigned 32-bit type can hold values that do not.
    EXPECT_EQ(Value::FromVariant(KwVariant::integer(KwVariant::LongWord, 5)).kind(), kw_LargeInt);
    EXPECT_EQ(Value::FromVariant(KwVariant::text(KwVariant::OleStr, u"a")).kind(), kw_WideString);
    EXPECT_EQ(Value::FromVariant(KwVariant::text(KwVariant::UnicodeString, u"a")).kind(), kw_Text);
    EXPECT_EQ(Value::FromVariant(KwVariant::ansi("a")).kind(), kw_String);
    EXPECT_EQ(Value::FromVariant(KwVariant::real(KwVariant::Date, 2)).kind(), kw_DateTime);
    EXPECT_EQ(Value::FromVariant(KwVariant::null()).kind(), kw_Null);
    // Built by hand with a type that has no matching kind, to reach the error path. FromVariant
    // raises an error here and does not fall back to null.
    KwVariant other;
    other.type = KwVariant::Other;
    EXPECT_EQ(errorOf([&] { Value::FromVariant(other); }), "Unsupported Variant type.");
    EXPECT_EQ(Value::ByteArray("ab").GetVariant().s8, "ab");
    EXPECT_EQ(Value::Text(u"t").GetVariant().type, KwVariant::UnicodeString);
}

}  // namespace
}  // namespace kw::values::test
