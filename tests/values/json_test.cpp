// JSON writer and reader: forms, typed strings, datasets, exact error texts.
#include <charconv>
#include <cmath>
#include <sstream>

#include "test_support.hpp"

namespace kw::values::test {
namespace {

// The reader has two entry points: UTF-8 bytes (files, request bodies) and
// UTF-16 text (what scripts hold). Every reader case runs through both; the
// cases are written in UTF-8 and widened for the second.
enum class ReaderInput { Utf8, Utf16 };

// The widened text is a named local because the reader gets a view, which must stay valid until
// the reader returns.
Value readAs(ReaderInput input, const std::string& json, JsonTop top = JsonTop::Value) {
    if (input == ReaderInput::Utf8) return readJSON(std::string_view(json), top);
    const std::u16string text = utf8ToUtf16(json);
    return readJSON(std::u16string_view(text), top);
}

// The test parameter picks the entry point, and these helpers hide that choice, so a test body is
// written once and runs for both. Tests that call the reader directly would cover one encoding
// only.
class JsonReader : public ::testing::TestWithParam<ReaderInput> {
protected:
    Value parse(const std::string& json) const { return readAs(GetParam(), json); }
    std::string parseError(const std::string& json, JsonTop top = JsonTop::Value) const {
        return errorOf([&] { readAs(GetParam(), json, top); });
    }
    std::string roundTrip(const std::string& json) const { return parse(json).toJSON(); }
    Ref<TKwRecord> recordFromJSON(const std::string& json) const {
        if (GetParam() == ReaderInput::Utf8) return TKwRecord::FromJSON(std::string_view(json));
        // The widened string is a temporary that lives until the end of the full expression, so
        // the view stays valid for the whole call.
        return TKwRecord::FromJSON(std::u16string_view(utf8ToUtf16(json)));
    }
    // LoadJSON of a record, array, dataset or holder through the entry point under test.
    template <class Target>
    void load(Target& target, const std::string& json) const {
        // LoadJSON is called on the target itself, so a second call shows whether a container
        // already in use is refused. Returning the call ends the UTF-8 path here, so the UTF-16
        // line below does not run as well.
        if (GetParam() == ReaderInput::Utf8) return target.LoadJSON(std::string_view(json));
        target.LoadJSON(std::u16string_view(utf8ToUtf16(json)));
    }
};

// Deriving two empty classes gives two suite names from one set of helpers. Each suite needs its
// own instantiation below, because GoogleTest runs a TEST_P only for suites that have one.
class JsonRead : public JsonReader {};
class JsonRoundTrip : public JsonReader {};

// GoogleTest finds this function through the namespace of its argument and uses it in failure
// output. inputName reuses the result as a test name suffix, so the text has to stay free of
// spaces and punctuation.
void PrintTo(ReaderInput input, std::ostream* os) { *os << (input == ReaderInput::Utf8 ? "Utf8" : "Utf16"); }
std::string inputName(const ::testing::TestParamInfo<ReaderInput>& info) {
    return ::testing::PrintToString(info.param);
}

// Each TEST_P of the suite runs once per listed value. Tests are collected at program start, so
// those defined after this line are included, also the one in the reopened namespace at the end.
INSTANTIATE_TEST_SUITE_P(BothInputs, JsonRead, ::testing::Values(ReaderInput::Utf8, ReaderInput::Utf16), inputName);
INSTANTIATE_TEST_SUITE_P(BothInputs, JsonRoundTrip, ::testing::Values(ReaderInput::Utf8, ReaderInput::Utf16),
                         inputName);

TEST(JsonWrite, RecordAndEscaping) {
    auto r = TKwRecord::create();
    r->SetInteger(u"a", 1);
    // A slash in ordinary text is written bare. The escaped form "\/" is reserved for marking
    // typed strings such as base64 data, so escaping it here would change how the reader
    // classifies the text.
    r->SetText(u"b", u"x/y");
    r->SetNull(u"c");
    r->SetBoolean(u"d", true);
    EXPECT_EQ(r->toJSON(), R"({"a":1,"b":"x/y","c":null,"d":true})");
    EXPECT_EQ(Value::Text(u"line\nnext \u00e9").toJSON(), R"("line\nnext \u00e9")");
    EXPECT_EQ(Value::Text(u"\"\\\b\t\f\r\x01\x7f\u4e2d").toJSON(), R"("\"\\\b\t\f\r\u0001\u007f\u4e2d")");
    // A character outside the 16-bit range is written as its two surrogate halves, each with its
    // own escape, which keeps the output pure ASCII. Names of fields get the same escaping as
    // values, as the next lines show.
    EXPECT_EQ(Value::Text(u"\U0001F600").toJSON(), R"("\ud83d\ude00")");
    auto odd = TKwRecord::create();
    odd->SetInteger(u"k\"\u00e9", 1);
    EXPECT_EQ(odd->toJSON(), R"({"k\"\u00e9":1})");
}

TEST(JsonWrite, SimpleKinds) {
    // Kinds without a JSON counterpart become strings that begin with an escaped slash and a tag,
    // so the reader can restore them. Non-finite floats are written as bare words, and attached
    // error data follows the message after a marker line, as JSON of its own.
    const std::pair<Value, const char*> cases[] = {
        {Value(), "null"},
        {Value::Integer(-5), "-5"},
        {Value::Cardinal(4294967295u), "4294967295"},
        {Value::LargeInt(-9223372036854775807LL - 1), "-9223372036854775808"},
        {Value::Float(0.1), "0.1"},
        {Value::Float(1e20), "1E20"},
        {Value::Float(1.5e-7), "1.5E-7"},
        {Value::Float(std::nan("")), "NAN"},
        {Value::Float(-INFINITY), "-INF"},
        {Value::Currency(KwCurrency{125000}), "12.5"},
        {Value::ByteArray("abc"), R"("\/base64\/YWJj")"},
        {Value::ByteStream(""), R"("\/base64\/")"},
        {Value::Exception(3, u"bad"), R"("\/error\/#3:bad")"},
        {Value::Exception(0, u"bad"), R"("\/error\/bad")"},
        {Value::Exception(0, u"e", Value::Integer(7)), R"("\/error\/e\r\n\r\n--=:eRr.dAtA:=--\r\n\r\n7")"},
        {Value::VarName(u"$v"), R"("$v")"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(v.toJSON(), want);
}

TEST(JsonWrite, DateTimes) {
    double d = 0, t = 0;
    ASSERT_TRUE(tryEncodeDate(2024, 3, 7, d));
    ASSERT_TRUE(tryEncodeTime(10, 5, 9, 0, t));
    // Parts that are zero are dropped: milliseconds when there are none, the time when the value
    // is a whole day, the date when the day is 0. Milliseconds are padded to three digits, so 5
    // becomes ".005", unlike the unpadded text form.
    EXPECT_EQ(Value::DateTime(d + t).toJSON(), R"("2024-03-07T10:05:09")");
    ASSERT_TRUE(tryEncodeTime(10, 5, 9, 5, t));
    EXPECT_EQ(Value::DateTime(d + t).toJSON(), R"("2024-03-07T10:05:09.005")");
    EXPECT_EQ(Value::DateTime(d).toJSON(), R"("2024-03-07")");
    EXPECT_EQ(Value::DateTime(t).toJSON(), R"("10:05:09.005")");
    EXPECT_EQ(Value::DateTime(0).toJSON(), R"("")");
    // The year is padded to four digits, so the year 33 is written as 0033.
    ASSERT_TRUE(tryEncodeDate(33, 1, 2, d));
    EXPECT_EQ(Value::DateTime(d).toJSON(), R"("0033-01-02")");
}

// The stored form keeps date-times and floats readable as their kinds and
// refuses what it cannot give back.
TEST(JsonWrite, StoredFormReadsBackAsTheSameKinds) {
    double d = 0, t = 0;
    ASSERT_TRUE(tryEncodeDate(2024, 3, 7, d));
    ASSERT_TRUE(tryEncodeTime(10, 5, 9, 5, t));
    const struct {
        Value v;
        std::string stored;
    } rows[] = {
        {Value::DateTime(d + t), R"("\/Date(1709805909005)\/")"},
        {Value::DateTime(0), R"("\/Date(-2209161600000)\/")"},
        {Value::Float(2), "2.0"},
        {Value::Float(-0.25), "-0.25"},
        {Value::Float(1e20), "1E20"},
        {Value::Text(u"x"), R"("x")"},
    };
    for (const auto& r : rows) {
        std::string out;
        writeStoredJSON(r.v, out);
        EXPECT_EQ(out, r.stored);
        Value back = readJSON(std::string_view(out));
        // This is why the float 2 is stored as "2.0": written as "2" it would come back as a
        // LargeInt. Kind and content are compared separately, since two kinds can share one JSON
        // text.
        EXPECT_EQ(back.kind(), r.v.kind()) << out;
        EXPECT_EQ(back.toJSON(), r.v.toJSON()) << out;
    }
    Value record = Value::NewRecord();
    // The function sits inside a record to show that the refusal also applies below the top level.
    record.mutRecord()->Put(FieldKey(u"f"), Value::NewFunction(u"Now"));
    std::string out;
    EXPECT_EQ(errorOf([&] { writeStoredJSON(record, out); }), "A code value has no stored form.");
    EXPECT_EQ(errorOf([&] { writeStoredJSON(Value::Float(std::nan("")), out); }),
              "A float that is not finite has no stored form.");
}

TEST(JsonWrite, DataSet) {
    auto ds = TKwDataSet::create();
    ds->SetFieldType(u"id", ft_Integer);
    ds->SetField(u"name", ft_String, 20, false);
    ds->Append();
    ds->SetInteger(u"id", 1);
    ds->SetText(u"name", u"x");
    const std::string want =
        R"({"\/dsfields":[{"name":"id","type":"I"},{"name":"name","type":"S","size":20}],"\/dsrows":[[1,"x"]]})";
    EXPECT_EQ(ds->toJSON(), want);
    // Reading back yields a dataset and not a record, because the reader recognises the
    // "\/dsfields" key with its escaped slash. Field size, types and rows are then checked on the
    // rebuilt object before its text is compared.
    Value back = readAs(ReaderInput::Utf8, want);
    ASSERT_EQ(back.kind(), kw_DataSet);
    const TKwDataSet* b = back.asDataSet();
    EXPECT_EQ(b->GetFieldCount(), 2u);
    EXPECT_EQ(b->GetFieldType(u"id"), ft_Integer);
    EXPECT_EQ(b->GetFieldSize(u"name"), 20);
    EXPECT_EQ(b->GetRowCount(), 1);
    EXPECT_EQ(b->GetLargeInt(u"id"), 1);
    EXPECT_EQ(back.toJSON(), want);

    auto sparse = TKwDataSet::create();
    sparse->SetFieldRequired(u"a", true);
    sparse->SetFieldType(u"b", ft_Float);
    // Writing starts at row 1, so row 0 exists but holds nothing and is written as null. In row 1
    // the unset last field is left out, giving [5] and not [5,null]. Field a gets no explicit
    // type; it is written as "I" after receiving an integer.
    sparse->SetRow(1);
    sparse->SetInteger(u"a", 5);
    EXPECT_EQ(sparse->toJSON(),
              R"({"\/dsfields":[{"name":"a","type":"I","req":true},{"name":"b","type":"F"}],"\/dsrows":[null,[5]]})");
    EXPECT_EQ(readAs(ReaderInput::Utf8, sparse->toJSON()).toJSON(), sparse->toJSON());
}

// The ASCII form with every \uXXXX escape turned into its character; an escaped
// backslash stays escaped, so "\\u0041" is left alone.
std::u16string withEscapesUndone(const std::string& ascii) {
    std::u16string out;
    for (size_t i = 0; i < ascii.size(); ++i) {
        if (ascii[i] == '\\' && i + 1 < ascii.size() && ascii[i + 1] == 'u') {
            // Surrogate halves are converted one at a time; two neighbouring escapes end up next
            // to each other and so form the pair again without special handling.
            out += char16_t(std::stoi(ascii.substr(i + 2, 4), nullptr, 16));
            // Skips the "u" and four digits; the loop's own increment covers the sixth character
            // of the escape.
            i += 5;
        } else if (ascii[i] == '\\') {
            out += u'\\';
            out += char16_t(ascii[++i]);
        } else {
            out += char16_t(ascii[i]);
        }
    }
    return out;
}

// The UTF-16 writer gives the byte writer's text; its envelope form differs only
// in writing the characters of \uXXXX escapes as themselves.
TEST(JsonWrite, Utf16TargetAndEnvelopeForm) {
    std::u16string odd = u"\u00e9\u4e2d\U0001F600 \x01\x1f\x7f\b\t\n\f\r\"\\ \\u0041 /";
    odd += char16_t(0xD800);  // a lone surrogate
    // The zero character is appended separately because building the string from a plain literal
    // would stop at it. Both it and the lone surrogate have to survive the writers.
    odd += char16_t(0);
    auto r = TKwRecord::create();
    r->SetText(u"t\u00e9xt", odd);
    r->SetFloat(u"f", 1.25e-9);
    r->SetByteArray(u"bin", std::string("\0\1\xff", 3));
    // The error data is JSON written inside a JSON string, so its backslashes are escaped a second
    // time. This checks that undoing one level of escapes leaves the inner level intact.
    r->SetException(u"err", 5, u"x\u00e9", Value::Text(u"d\u00e9ta \\u0041"));
    r->NewArray(u"arr")->SetBoolean(2, true);
    TKwDataSet* ds = r->NewDataSet(u"ds");
    ds->SetField(u"n\u00e4me", ft_String, 20, false);
    ds->SetRow(1);
    ds->SetText(u"n\u00e4me", u"\u00fc");
    // One value of several kinds is enough to compare the three outputs: the byte form widened
    // unit by unit must equal the ASCII form, which works because that form holds no bytes above
    // 127, and the envelope form must equal it with the escapes undone.
    for (const Value& v : {Value::fromObject(r), Value::Text(odd), Value::Float(1e20), Value::Integer(-5),
                           Value::Cardinal(4294967295u), Value::DateTime(45358.25), Value()}) {
        const std::string bytes = v.toJSON();
        std::u16string ascii, envelope;
        writeJSON(v, ascii);
        writeJSON(v, envelope, JsonEscapes::Envelope);
        EXPECT_EQ(ascii, std::u16string(bytes.begin(), bytes.end())) << bytes;
        EXPECT_EQ(envelope, withEscapesUndone(bytes)) << bytes;
    }
    std::u16string fromObject;
    // Writes through the overload that takes an object directly, without wrapping it in a Value
    // first; the text must be the same.
    writeJSON(static_cast<const Object&>(*r), fromObject, JsonEscapes::Envelope);
    EXPECT_EQ(fromObject, withEscapesUndone(r->toJSON()));
    // What the envelope form holds reads back as the same value.
    EXPECT_EQ(readJSON(fromObject).toJSON(), r->toJSON());
}

TEST_P(JsonRead, KindsOfTokens) {
    // Numbers that would lose their value keep their digits as a string: 12345678901234567890
    // exceeds the signed 64-bit range and 1e400 exceeds a double. 1E-400 is too small for a double
    // but still reads as a float, and -0 without a fraction is the integer 0.
    Value r = parse(R"({"n":12345678901234567890,"m":1234567890123456789012,"f":1.5,"z":-0,"e":1e400,"t":1E-400})");
    const TKwRecord* rec = r.asRecord();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->GetValueType(u"n"), kw_String);
    EXPECT_EQ(utf8(rec->GetText(u"n")), "12345678901234567890");
    EXPECT_EQ(rec->GetValueType(u"m"), kw_String);
    EXPECT_EQ(rec->GetValueType(u"f"), kw_Float);
    EXPECT_EQ(rec->GetValueType(u"z"), kw_LargeInt);
    EXPECT_EQ(rec->GetLargeInt(u"z"), 0);
    EXPECT_EQ(rec->GetValueType(u"e"), kw_String);
    EXPECT_EQ(rec->GetValueType(u"t"), kw_Float);
    Value a = parse("[1,[2,[3]],true,false,null,\"s\"]");
    ASSERT_EQ(a.kind(), kw_Array);
    EXPECT_EQ(a.asArray()->Count(), 6);
    EXPECT_EQ(a.asArray()->GetArray(1)->GetArray(1)->GetLargeInt(0), 3);
    EXPECT_TRUE(a.asArray()->GetNull(4));
    EXPECT_EQ(parse(" \t\r\n 7 \n").GetLargeInt(), 7);
}

TEST_P(JsonRead, RealNumbersAreTheNearestDouble) {
    // Short forms are scaled by exact powers of ten; the rest go through the full
    // parse. Both must give the double nearest to the text, its sign included.
    std::istringstream texts(
        "0.1 -0.0 0.0 4.35 123.25 -0.1234 45.5 1e0 7E-10 -1.5E+3 1e22 1e23 3e-22 3e-23 9007199254740992.5 "
        "9007199254740993.0 9007199254740991.5 1234567890123456.75 0.0000000000000000001 1e-21 12345678.87654321 "
        "1.797693134862315e308 2.22507385850720e-308 5e-324 8.98846567431158e307 1.0000000000000002 "
        "0.30000000000000004 2.5e+00021");
    for (std::string text; texts >> text;) {
        double expected = 0;
        // The standard parser returns the double nearest to the text, which makes it an
        // independent reference for the reader's result.
        std::from_chars(text.data(), text.data() + text.size(), expected);
        Value v = parse(text);
        ASSERT_EQ(v.kind(), kw_Float) << text;
        EXPECT_EQ(v.rawFloat(), expected) << text;
        // Compares the sign separately because -0.0 == 0.0 is true, so the check above would miss
        // a lost minus.
        EXPECT_EQ(std::signbit(v.rawFloat()), std::signbit(expected)) << text;
    }
}

TEST_P(JsonRead, KeysOfEveryShortLengthWhereverTheyEnd) {
    // Keys of 1 to 17 characters, alone and as the last thing of the input, read
    // twice (the second time as keys seen before), and keys that differ only
    // past their eighth character or only in length.
    const std::string letters = "abcdefghijklmnopq";
    for (size_t len = 1; len <= letters.size(); ++len) {
        const std::string key = letters.substr(0, len);
        // The first form puts the key close to the end of the input, the second keeps at least
        // twenty more characters after it. A reader that fetches keys in blocks has to handle both
        // without reading past the end.
        for (const std::string& json :
             {"{\"" + key + "\":" + std::to_string(len) + "}",
              "{\"x\":0,\"" + key + "\":" + std::to_string(len) + ",\"pad\":\"" + std::string(20, '-') + "\"}"}) {
            for (int pass = 0; pass < 2; ++pass) {
                Value v = parse(json);
                const TKwRecord* r = v.asRecord();
                ASSERT_NE(r, nullptr) << json;
                EXPECT_EQ(r->Get(utf8ToUtf16(key)).GetInteger(), int(len)) << json;
                EXPECT_EQ(r->Get(asciiUpper(utf8ToUtf16(key))).GetInteger(), int(len)) << json;
                // The key is the first field when it stands alone and the second after "x". The
                // stored name keeps the spelling of the input, while the lookup above finds it in
                // upper case too.
                EXPECT_EQ(utf8(r->GetFieldName(r->GetFieldCount() == 1 ? 0 : 1)), key) << json;
            }
        }
    }
    Value v = parse(R"({"abcdefgh1":1,"abcdefgh2":2,"abcdefgh":3,"abc":4,"abc\u0000":5,"ABC":6,"abcd\"":7})");
    const TKwRecord* r = v.asRecord();
    ASSERT_EQ(r->GetFieldCount(), 7u);
    EXPECT_EQ(r->Get(u"ABCDEFGH2").GetInteger(), 2);
    EXPECT_EQ(r->Get(u"abcdefgh").GetInteger(), 3);
    EXPECT_EQ(r->Get(u"Abc").GetInteger(), 4);  // the first of the duplicates
    // The length is given explicitly because the key contains a zero character that would
    // otherwise end it after three.
    EXPECT_EQ(r->Get(std::u16string(u"abc\0", 4)).GetInteger(), 5);
    EXPECT_EQ(utf8(r->GetFieldName(5)), "ABC");
    EXPECT_EQ(r->Get(u"abcd\"").GetInteger(), 7);
}

TEST_P(JsonRead, StringsAndEscapes) {
    EXPECT_EQ(utf8(*parse(R"("a\"\\\/\b\f\n\r\tz")").textPtr()), "a\"\\/\b\f\n\r\tz");
    EXPECT_EQ(*parse(R"("\u00E9\ud83d\ude00")").textPtr(), u"\u00e9\U0001F600");
    EXPECT_EQ(*parse("\"tab\there\"").textPtr(), u"tab\there");  // raw control characters are kept
    // Without the escaped slashes the same characters are ordinary text. Whether a string is typed
    // is therefore decided on its raw spelling, before escapes are resolved.
    EXPECT_EQ(parse(R"("/Date(0)/")").kind(), kw_Text);
    EXPECT_EQ(*parse("\"\xc3\xa9\"").textPtr(), u"\u00e9");
}

TEST_P(JsonRead, TypedStrings) {
    EXPECT_DOUBLE_EQ(parse(R"("\/Date(0)\/")").rawFloat(), 25569.0);
    // The number is one day after the epoch, day 25570. The offset +0100 is subtracted to get the
    // stored time, so the result lies one hour, or 1/24 of a day, earlier.
    EXPECT_DOUBLE_EQ(parse(R"("\/Date(86400000+0100)\/")").rawFloat(), 25570.0 - 1.0 / 24);
    EXPECT_DOUBLE_EQ(parse(R"("\/Date(-86400000)\/")").rawFloat(), 25568.0);
    EXPECT_EQ(parse(R"("\/Date(86400000)\/")").kind(), kw_DateTime);
    EXPECT_EQ(parseError(R"("\/Date(x)\/")"), "Invalid DateTime format.\r\nInvalid date format.");
    EXPECT_EQ(parseError(R"("\/Date(12\/")"), "Invalid DateTime format.\r\nInvalid date format.");
    Value d = parse(R"("\/date\/2024-03-07")");
    EXPECT_EQ(d.kind(), kw_DateTime);
    EXPECT_EQ(utf8(d.GetText()), "2024-3-7");
    Value b = parse(R"("\/base64\/YWJj")");
    EXPECT_EQ(b.kind(), kw_ByteStream);
    EXPECT_EQ(*b.bytesPtr(), "abc");
    Value e = parse(R"("\/error\/#12:went wrong")");
    // An error string has the form "#code:message", where the code may be negative and the message
    // may be missing altogether.
    EXPECT_EQ(e.kind(), kw_Exception);
    EXPECT_EQ(e.GetErrorCode(), 12);
    EXPECT_EQ(utf8(e.GetErrorMessage()), "went wrong");
    EXPECT_EQ(parse(R"("\/error\/#-3:x")").GetErrorCode(), -3);
    Value codeOnly = parse(R"("\/error\/#42")");
    EXPECT_EQ(codeOnly.GetErrorCode(), 42);
    EXPECT_EQ(utf8(codeOnly.GetErrorMessage()), "");
    // With no digits after "#" there is no code, so the whole text including "#:" is kept as the
    // message and the code is 0.
    Value plain = parse(R"("\/error\/#:x")");
    EXPECT_EQ(plain.GetErrorCode(), 0);
    EXPECT_EQ(utf8(plain.GetErrorMessage()), "#:x");
    // A message of code 0 that looks like a code form is written so that it reads
    // back whole (found by the JSON fuzz target: "#0:e" came back as "e").
    for (const char16_t* message : {u"#0:e", u"#42", u"#:x", u"#"}) {
        Value back = parse(Value::Exception(0, message).toJSON());
        EXPECT_EQ(back.GetErrorCode(), 0) << utf8(message);
        EXPECT_EQ(back.GetErrorMessage(), message) << utf8(message);
        EXPECT_EQ(back.toJSON(), Value::Exception(0, message).toJSON()) << utf8(message);
    }
    // The data is itself read from JSON, written inside the error string and read back, so it
    // passes through two layers of escaping.
    Value withData = Value::Exception(7, u"boom", parse(R"({"k":[1,"\u00e9"]})"));
    Value back = parse(withData.toJSON());
    EXPECT_EQ(back.GetErrorCode(), 7);
    EXPECT_EQ(back.GetErrorData().toJSON(), R"({"k":[1,"\u00e9"]})");
    EXPECT_EQ(parse(R"("\/other")").kind(), kw_Text);
}

TEST_P(JsonRead, RecordsKeepDuplicatesAndMethodKeys) {
    Value r = parse(R"({"k":{"\/method":"X"},"a":1,"A":2})");
    const TKwRecord* rec = r.asRecord();
    EXPECT_EQ(rec->GetFieldCount(), 3u);
    // A key with an escaped slash does not by itself turn an object into another kind; "\/method"
    // stays a plain field of a record.
    EXPECT_EQ(rec->GetValueType(u"k"), kw_Record);
    EXPECT_EQ(utf8(rec->GetRecord(u"k")->GetFieldName(0)), "/method");
    EXPECT_EQ(roundTrip(R"({"a":1,"A":2})"), R"({"a":1,"A":2})");
    // FromJSON of a record reads "\/dsrows" as a field name, whereas the general reader would
    // start a dataset and raise an error for the missing field definitions.
    auto top = recordFromJSON(R"( {"\/dsrows":[]} )");
    EXPECT_EQ(utf8(top->GetFieldName(0)), "/dsrows");  // the top level is always a record
}

TEST_P(JsonRead, KeysAreFoundIgnoringCaseWhateverTheirSpelling) {
    // Plain, escaped and non-ASCII keys, in a small record (scanned) and in one
    // past the index threshold (hashed), with a duplicate that must stay second.
    std::string big = "{";
    for (int i = 0; i < 20; ++i) big += "\"field" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // With the twenty numbered fields this makes 23. "FIELD3" comes after "field3", so a lookup
    // that ignores case has to return the earlier value 3 and not "dup", whether it scans or uses
    // the index.
    big += R"("Key\u0041":"escaped","naïve":"utf8","FIELD3":"dup"})";
    for (const std::string& json : {std::string(R"({"field3":3,"KeyA":"escaped","naïve":"utf8"})"), big}) {
        Value v = parse(json);
        const TKwRecord* r = v.asRecord();
        ASSERT_NE(r, nullptr) << json;
        EXPECT_EQ(r->Get(u"FIELD3").GetInteger(), 3) << json;
        EXPECT_EQ(utf8(r->Get(u"keya").GetText()), "escaped") << json;
        EXPECT_EQ(utf8(r->Get(u"NAÏVE").GetText()), "") << json;  // only ASCII letters fold
        EXPECT_EQ(utf8(r->Get(u"NAïVE").GetText()), "utf8") << json;
    }
    EXPECT_EQ(parse(big).asRecord()->GetFieldCount(), 23u);
}

TEST_P(JsonRoundTrip, SpecialCharactersAtEveryPositionOfLongStrings) {
    // A special character at each offset of strings longer than one machine word.
    const std::pair<char16_t, const char*> specials[] = {
        {u'"', R"(\")"},
        {u'\\', R"(\\)"},
        {u'\n', R"(\n)"},
        {u'\x01', R"(\u0001)"},
        {u'\x7f', R"(\u007f)"},
        {u'\u00e9', R"(\u00e9)"},
        {u'\u4e2d', R"(\u4e2d)"},
        {u'/', "/"},
        {u' ', " "},
    };
    for (const auto& [c, escaped] : specials) {
        for (size_t at = 0; at < 19; ++at) {
            std::u16string text(19, u'a');
            text[at] = c;
            // Of the 19 characters, the one at position "at" is replaced, so 18 - at letters
            // follow it. Moving it through each position covers the places inside a block of
            // characters and in the remainder.
            std::string want = "\"" + std::string(at, 'a') + escaped + std::string(18 - at, 'a') + "\"";
            EXPECT_EQ(Value::Text(text).toJSON(), want) << at;
            EXPECT_EQ(parse(want).GetText(), text) << want;
            std::string raw = "\"" + utf8(text) + "\"";  // unescaped UTF-8 where JSON allows it
            // A bare quote would end the string and a bare backslash would start an escape, so
            // these two have no unescaped form. The control characters are tried raw because the
            // reader keeps them.
            if (c != u'"' && c != u'\\') {
                EXPECT_EQ(parse(raw).GetText(), text) << at;
            }
        }
    }
}

TEST_P(JsonRead, ErrorMessages) {
    // The last member has a default, so rows that read any kind of value can leave it out; the
    // rows that need a record or array at the top name it.
    struct Case {
        const char* json;
        const char* msg;
        JsonTop top = JsonTop::Value;
    };
    // Positions count characters from 0, so in {"a":01} the bad number starts at 5. The excerpt
    // after "Found" is limited to 20 characters, as the row with the alphabet shows, ending at
    // "s". Messages depend on the required top level: the same trailing text is reported under
    // TKwValue or TKwRecord.
    const Case cases[] = {
        {R"({"a":01})", "JSON Error @5: Bad Number format --- Found     01}"},
        {R"([1.2.3])", "JSON Error @1: Bad Number format --- Found     1.2.3]"},
        {R"([1.])", "JSON Error @1: Bad Number format --- Found     1.]"},
        {R"([1e+])", "JSON Error @1: Bad Number format --- Found     1e+]"},
        {R"([12a])", "JSON Error @1: Bad Number format --- Found     12a]"},
        {R"([-x])", "JSON Error @2: Number expected"},
        {R"({"a":"\x"})", R"(JSON Error @6: Unknown escape sequence \x"})"},
        {R"(["\u12G4"])", R"(JSON Error: Bad Hex Char in escape sequence \u12G4)"},
        {"[\"abc\\", R"(JSON Error @5: Escape sequence broken \)"},
        {R"(["abc)", "JSON Error @1: String closing\" missing"},
        {R"({"a":1} x)", "TKwValue.FromJSON @8: String contains more data than expected."},
        {R"({"a":1} x)", "TKwRecord.FromJSON @8: String contains more data than expected.", JsonTop::Record},
        {R"({a:1})", "JSON Error @1: String opening\" expected --- Found     a:1}"},
        {R"({"a" 1})", "JSON Error @5: Tag   :   expected --- Found     1}"},
        {R"({"a")", "JSON Error @4: Tag   :   missing"},
        {R"({"a":1 "b":2})", "JSON Error @7: Tag   }   expected --- Found     \"b\":2}"},
        {R"([1 2])", "JSON Error @3: Tag   ]   expected --- Found     2]"},
        {R"([1,)", "JSON Error @3: JSON broken"},
        {"", "JSON Error @0: JSON broken"},
        {R"([tru])", "JSON Error @1: Data expected --- Found     tru]"},
        {R"(@abcdefghijklmnopqrstuvwxyz)", "JSON Error @0: Data expected --- Found     @abcdefghijklmnopqrs"},
        {R"([1])", "JSON Error @0: Tag   {   expected --- Found     [1]", JsonTop::Record},
        {R"({"a":1})", "JSON Error @0: Tag   [   expected --- Found     {\"a\":1}", JsonTop::Array},
        {R"({"":1})", "TKwRecord.SetObject: Fields without a name not allowed."},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.json, c.top), c.msg) << c.json;
}

TEST_P(JsonRead, DataSetErrors) {
    struct Case {
        const char* json;
        const char* msg;
    };
    // A "\/dsfields" or "\/dsrows" key commits the reader to a dataset, after which other keys are
    // refused. The position usually points at the offending token: in the first row the second key
    // starts at character 17. An unknown type letter is reported without a position.
    const Case cases[] = {
        {R"({"\/dsfields":[],"\/dsfields":[]})",
         "JSON Error @17: DataSet {/dsfields} already parsed, 2nd definition found"},
        {R"({"\/dsfields":[],"\/dsrows":[],"\/dsrows":[]})",
         "JSON Error @31: DataSet {/dsrows} already parsed, 2nd Rows definition found."},
        {R"({"\/dsfields":{}})", "JSON Error @14: DataSet Field definitions inside [] expected"},
        {R"({"\/dsfields":[1]})", "JSON Error @15: Dataset Field definition inside {} expected"},
        {R"({"\/dsrows":[]})", "JSON Error @1: DataSet Field definitions (/dsrows) missing."},
        {R"({"\/dsfields":[],"x":1})", "JSON Error @17: DataSet Missing }, object structure incomplete."},
        {R"({"\/dsfields":[{"name":"a","type":"ZZ"}]})", "Unknown Field Type specifier \"ZZ\"."},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.json), c.msg) << c.json;
    // Rows may come before the field definitions. The reader cannot match the values to fields
    // until the definitions arrive, so this order has to give the same dataset.
    Value ds = parse(R"({"\/dsrows":[[1]],"\/dsfields":[{"name":"a","type":"L"}]})");
    EXPECT_EQ(ds.asDataSet()->GetLargeInt(u"a"), 1);
}

std::string nested(int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); }

// The limit sits between 1001 and 1002 nested arrays. The number in the message is the position of
// the bracket that goes too far, which is 1001 when counting from 0.
TEST_P(JsonRead, NestingBudget) {
    EXPECT_EQ(parse(nested(1001)).kind(), kw_Array);
    EXPECT_EQ(parseError(nested(1002)), "TKwArray.from_JSON(1001): Exceeded max allowed Nesting Depth.");
    std::string recs;
    for (int i = 0; i < 1002; ++i) recs += "{\"a\":";
    recs += "1" + std::string(1002, '}');
    // Each level opens with the five characters {"a": so the 1002nd brace stands at 1001 * 5 =
    // 5005. Records are held to the same limit as arrays.
    EXPECT_EQ(parseError(recs), "TKwRecord.from_JSON(5005): Exceeded max allowed Nesting Depth.");
    // The dataset is the 1002nd level here, which shows that mixed kinds share one depth count;
    // the message names the kind that exceeded it.
    std::string ds = std::string(1001, '[') + R"({"\/dsfields":[]})" + std::string(1001, ']');
    EXPECT_EQ(parseError(ds), "TKwDataSet.from_JSON(1001): Exceeded max allowed Nesting Depth.");
}

TEST_P(JsonRead, TruncatedAndBinaryInputNeverSucceedsWrongly) {
    const std::string doc =
        R"({"a":[1,2.5,"x\u00e9",{"b":null}],"c":"\/base64\/YWJj","d":{"\/dsfields":[{"name":"f","type":"I"}],"\/dsrows":[[1],null]}})";
    ASSERT_NO_THROW(parse(doc));
    // The document is one object that closes with its last character, so each shorter prefix, the
    // empty one included, is incomplete and must raise an error and not return a partial value.
    // The cuts fall inside numbers, escapes, base64 data and dataset rows.
    for (size_t cut = 0; cut < doc.size(); ++cut) {
        std::string part = doc.substr(0, cut);
        EXPECT_THROW(parse(part), KwError) << part;
    }
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += char(i);
    EXPECT_THROW(parse(binary), KwError);
    // The invalid bytes are followed by the end of the input, so the missing closing quote still
    // has to be noticed. With the quote present, as below, the same kind of byte is accepted and
    // replaced.
    EXPECT_THROW(parse("\"\xff\xfe"), KwError);
    EXPECT_EQ(*parse("\"\xff\"").textPtr(), u"\ufffd");  // invalid UTF-8 becomes U+FFFD
}

TEST_P(JsonRoundTrip, WriterOutputReadsBack) {
    auto r = TKwRecord::create();
    r->SetText(u"text", u"\u4e2d\u6587 \"q\" \\ /");
    r->SetFloat(u"f", 1.25e-9);
    r->SetLargeInt(u"big", -9223372036854775807LL);
    // The length is passed explicitly since the data begins with a zero byte. Zero and 0xFF check
    // that bytes survive base64 unchanged.
    r->SetByteArray(u"bin", std::string("\0\1\2\xff", 4));
    r->SetException(u"err", 5, u"x", Value::Text(u"data"));
    TKwArray* a = r->NewArray(u"arr");
    a->SetBoolean(2, true);
    std::string json = r->toJSON();
    Value back = parse(json);
    // Comparing the second output with the first covers the kinds that change on the way, such as
    // bytes that return as a stream, since both write the same text.
    EXPECT_EQ(back.toJSON(), json);
    const TKwRecord* b = back.asRecord();
    EXPECT_EQ(b->GetValueType(u"bin"), kw_ByteStream);  // bytes come back as a stream
    EXPECT_EQ(b->GetByteArray(u"bin"), std::string("\0\1\2\xff", 4));
    EXPECT_EQ(utf8(b->GetText(u"text")), utf8(u"\u4e2d\u6587 \"q\" \\ /"));
}

}  // namespace
}  // namespace kw::values::test

namespace kw::values::test {
namespace {

TEST_P(JsonRead, LoadIntoExistingContainersRefusesToMerge) {
    auto r = TKwRecord::create();
    load(*r, R"({"a":1})");
    EXPECT_EQ(r->GetLargeInt(u"a"), 1);
    // Even an empty object is refused, so the check concerns the target's state and not whether
    // the new data would collide with it. The array, dataset and holder below follow the same
    // rule, each with its own message.
    EXPECT_EQ(errorOf([&] { load(*r, "{}"); }), "Can not merge Record data. TKwRecord object is already in use.");
    auto a = TKwArray::create();
    load(*a, "[1,2]");
    EXPECT_EQ(a->Count(), 2);
    EXPECT_EQ(errorOf([&] { load(*a, "[]"); }), "Can not merge Array data. TKwArray object is already in use.");
    auto ds = TKwDataSet::create();
    load(*ds, R"({"\/dsfields":[{"name":"x","type":"S"}],"\/dsrows":[["v"]]})");
    EXPECT_EQ(utf8(ds->GetText(u"x")), "v");
    EXPECT_EQ(errorOf([&] { load(*ds, "{}"); }), "Can not merge DataSet data. TKwDataSet object is already in use.");
    TKwValue h;
    load(h, "5");
    EXPECT_EQ(h.GetInteger(), 5);
    EXPECT_EQ(errorOf([&] { load(h, "6"); }), "Can not merge data. TKwValue object is already in use.");
}

}  // namespace
}  // namespace kw::values::test
