// Slot rules, records, arrays, datasets, call records and the holder.
#include "test_support.hpp"

namespace kw::values::test {
namespace {

// Compared for equality, so the spelling and the CRLF are part of what the tests fix.
const char* const kRecordRefusal =
    "Value of type TKwRecord allready assigned.\r\nSet to NULL before assigning a different object.";

TEST(Holder, ReplacementRule) {
    TKwValue h;
    h.SetText(u"a");
    h.SetInteger(5);  // a simple value is replaced by any kind
    EXPECT_EQ(h.GetType(), kw_Integer);
    h.NewRecord();
    EXPECT_EQ(errorOf([&] { h.SetText(u"x"); }), kRecordRefusal);
    EXPECT_EQ(h.GetType(), kw_Record);  // unchanged after the failure
    Value same = h.Get();
    h.Set(same);  // the object it already holds: nothing happens
    h.SetNull();
    h.SetText(u"x");
    EXPECT_EQ(utf8(h.GetText()), "x");
}

TEST(Holder, UnableMessagesAndCopyFrom) {
    TKwValue h;
    h.NewArray()->SetInteger(0, 1);
    EXPECT_EQ(errorOf([&] { h.GetInteger(); }), "Unable to convert TKwArray to Integer.");
    EXPECT_EQ(errorOf([&] { h.GetDateTime(); }), "Unable to convert TKwArray to TDateTime.");
    EXPECT_EQ(errorOf([&] { h.GetRecord(); }), "Unable to convert TKwArray to TKwRecord.");
    // Text is the one conversion here that an array allows: it gives the text of its elements, "1"
    // for the single integer.
    EXPECT_EQ(utf8(h.GetText()), "1");
    TKwValue other;
    other.CopyFrom(h);
    other.GetArray()->SetInteger(0, 2);
    EXPECT_EQ(h.Get().asArray()->GetInteger(0), 1);  // the copy is independent
    // The refusal depends on the target: other was empty at its first CopyFrom and holds an array
    // now.
    EXPECT_EQ(errorOf([&] { other.CopyFrom(h); }), "Can not merge objects. This Value Object already has data.");
    TKwValue empty;
    EXPECT_TRUE(empty.TypeCheck(kw_Null));
    EXPECT_FALSE(empty.TypeCheck(kw_Text));
}

// Lookup ignores case while the stored name stays as first written: the write to NAME lands in
// Name and replaces "a", so the count remains 1. An index past the end reads as "" and an unknown
// name as null, without an error.
TEST(Record, NamesIgnoreCaseAndKeepFirstSpelling) {
    auto r = TKwRecord::create();
    r->SetText(u"Name", u"a");
    r->SetText(u"NAME", u"b");
    EXPECT_EQ(r->GetFieldCount(), 1u);
    EXPECT_EQ(utf8(r->GetFieldName(0)), "Name");
    EXPECT_EQ(utf8(r->GetText(u"name")), "b");
    EXPECT_EQ(utf8(r->GetFieldName(5)), "");
    EXPECT_TRUE(r->GetNull(u"missing"));
    EXPECT_EQ(r->GetValueType(u"missing"), kw_Null);
    EXPECT_TRUE(r->CheckType(u"missing", kw_Null));
    // The field was written with SetText, and CheckType is expected to accept kw_String for it
    // too, although equality further down tells Text and String apart.
    EXPECT_TRUE(r->CheckType(u"name", kw_String));
}

TEST(Record, NullFieldsStayInPlace) {
    auto r = TKwRecord::create();
    r->SetInteger(u"a", 1);
    r->SetText(u"b", u"x");
    EXPECT_EQ(utf8(r->TextForm()), "(a=1; b=x)");
    // Null empties the field but keeps its place: the count stays 2 and the JSON shows a as null,
    // while the text form leaves null fields out, so "(a=1; b=x)" becomes "(b=x)".
    r->SetNull(u"a");
    EXPECT_EQ(r->GetFieldCount(), 2u);
    EXPECT_EQ(utf8(r->TextForm()), "(b=x)");
    EXPECT_EQ(r->toJSON(), "{\"a\":null,\"b\":\"x\"}");
    r->SetNull(u"c");  // null to a missing field creates it empty
    EXPECT_EQ(r->GetFieldCount(), 3u);
    EXPECT_EQ(utf8(TKwRecord::create()->TextForm()), "()");
}

TEST(Record, Messages) {
    auto r = TKwRecord::create();
    EXPECT_EQ(errorOf([&] { r->SetText(u"", u"x"); }), "TKwRecord.SetObject: Fields without a name not allowed.");
    // Created as Sub but written as sub below, and the message quotes sub: it shows the name the
    // caller passed, not the stored one.
    r->NewRecord(u"Sub");
    EXPECT_EQ(errorOf([&] { r->SetInteger(u"sub", 1); }),
              "Value of type TKwRecord allready assigned to \"sub\".\r\nSet [sub] to NULL before assigning a different "
              "object.");
    r->SetText(u"t", u"x");
    EXPECT_EQ(errorOf([&] { r->GetRecord(u"t"); }), "Can not convert TKwTextValue to TKwRecord.");
    EXPECT_EQ(errorOf([&] { r->GetInteger(u"sub"); }), "Can not convert TKwRecord to Integer.");
    auto filled = TKwRecord::create();
    filled->SetInteger(u"x", 1);
    EXPECT_EQ(errorOf([&] { filled->CopyFrom(*r); }), "Can not merge objects. This Record already has data.");
}

TEST(Record, NestedWritesGoToTheFieldAndCopiesStayIndependent) {
    auto r = TKwRecord::create();
    r->NewRecord(u"inner")->SetInteger(u"v", 1);
    // Held to the end of the test, so that the outer record is shared as well when the inner one
    // is written. That write must then separate what r sees (2) from what snapshot sees (1).
    Value copy = Value::fromObject(r);  // shares the record
    Value snapshot = r->Get(u"inner");  // shares the inner record
    r->GetRecord(u"inner")->SetInteger(u"v", 2);
    EXPECT_EQ(r->GetRecord(u"inner")->GetInteger(u"v"), 2);
    EXPECT_EQ(snapshot.asRecord()->GetInteger(u"v"), 1);  // copy-on-write: the reader saw no change
    // The copy reaches down to nested records: writing 3 through other must leave the 2 in r.
    auto other = TKwRecord::create();
    other->CopyFrom(*r);
    other->GetRecord(u"inner")->SetInteger(u"v", 3);
    EXPECT_EQ(r->GetRecord(u"inner")->GetInteger(u"v"), 2);
}

TEST(Record, LargeRecordLookup) {
    auto r = TKwRecord::create();
    for (int i = 0; i < 1000; ++i) r->SetInteger(u"f" + intToText(i), i);
    // Names were written with a small f and are read with a capital one. Steps of 37 run from 0 to
    // 999 (27 * 37), so both the first and the last field are read.
    for (int i = 0; i < 1000; i += 37) EXPECT_EQ(r->GetInteger(u"F" + intToText(i)), i);
    EXPECT_EQ(r->IndexOf(FieldKey(u"F999")), 999);
    EXPECT_EQ(r->Find(FieldKey(u"nope")), nullptr);
    r->AppendField(u"F5", Value::Integer(-1));  // a duplicate: the first one is found
    EXPECT_EQ(r->GetInteger(u"f5"), 5);
}

// Without auto-create a missing record field reads as nullptr. With it the getter creates the
// record and hands the setting on, which is why GetArray can create "list" one level further down.
TEST(Record, AutoCreate) {
    auto r = TKwRecord::create();
    EXPECT_EQ(r->GetRecord(u"x"), nullptr);
    r->SetAutoCreate(true);
    TKwRecord* x = r->GetRecord(u"x");
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->GetAutoCreate());
    EXPECT_NE(x->GetArray(u"list"), nullptr);
    EXPECT_EQ(r->toJSON(), "{\"x\":{\"list\":[]}}");
}

TEST(Array, GrowthAndNullRules) {
    auto a = TKwArray::create();
    // Writing index 3 of an empty array makes it 4 long, with nulls at 0 to 2.
    a->SetInteger(3, 7);
    EXPECT_EQ(a->Count(), 4);
    EXPECT_TRUE(a->GetNull(0));
    // Null to the last element shortens the array by that one element: 4 becomes 3, although the
    // elements before it are null as well. Null to index 0 leaves the length alone, and null to
    // index 10, past the end, does not grow the array.
    a->SetNull(3);
    EXPECT_EQ(a->Count(), 3);
    a->SetNull(0);
    EXPECT_EQ(a->Count(), 3);
    a->SetNull(10);
    EXPECT_EQ(a->Count(), 3);
    // Reading outside the range gives null on either side, whereas writing below 0 is an error.
    EXPECT_TRUE(a->Get(-1).isNull());
    EXPECT_TRUE(a->Get(99).isNull());
    EXPECT_EQ(errorOf([&] { a->SetInteger(-1, 1); }), "TKwArray.SetObject: index lower than 0 (zero) not allowed.");
}

TEST(Array, TextFormAndMessages) {
    auto a = TKwArray::create();
    a->SetInteger(0, 1);
    a->SetText(1, u"a");
    a->SetFloat(2, 2.5);
    // Elements are joined with nothing between them: 1, "a" and 2.5 give "1a2.5".
    EXPECT_EQ(utf8(a->TextForm()), "1a2.5");
    a->NewArray(3);
    EXPECT_EQ(
        errorOf([&] { a->SetText(3, u"x"); }),
        "Value of type TKwArray allready assigned at index 3.\r\nSet [3] to NULL before assigning a different object.");
    // The source is empty, so it is the content of the target that causes the refusal.
    EXPECT_EQ(errorOf([&] { a->CopyFrom(*TKwArray::create()); }),
              "Can not merge Arrays. Data already assigned to this Array.");
}

TEST(DataSet, AppendWriteNavigate) {
    auto ds = TKwDataSet::create();
    // Append also makes the new row the current one, so the writes below need no SetRow.
    ds->Append();
    EXPECT_EQ(ds->GetRowCount(), 1);
    EXPECT_EQ(ds->GetRow(), 0);
    EXPECT_FALSE(ds->Eof());
    ds->SetText(u"name", u"x");
    ds->SetInteger(u"id", 1);
    // Writing to an unknown name adds the field and takes its type from the value, and later
    // lookups of the field ignore case.
    EXPECT_EQ(ds->GetFieldType(u"name"), ft_String);
    EXPECT_EQ(ds->GetFieldType(u"ID"), ft_Integer);
    ds->SetFloat(u"id", 2.5);  // the type is set once, from the first value
    EXPECT_EQ(ds->GetFieldType(u"id"), ft_Integer);
    // Moves from row 0 to row 1, one past the end. That is a valid position: Eof is true and reads
    // give null.
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->Get(u"name").isNull());
    ds->Prior();
    // The current row stays 0 after the delete. With no rows left that is the position past the
    // end, hence Eof. The fields outlive their rows, so the count is still 2.
    ds->Delete();
    EXPECT_EQ(ds->GetRow(), 0);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->GetFieldCount(), 2u);
}

TEST(DataSet, BofAndMessages) {
    auto ds = TKwDataSet::create();
    ds->Prior();
    // Row -1 is a position of its own before the first row: moving there is allowed, writing or
    // deleting there is not, and -2 is already out of bounds.
    EXPECT_EQ(ds->GetRow(), -1);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(errorOf([&] { ds->SetText(u"a", u"x"); }), "TKwDataSet.SetObject: Row index beyond Bof.");
    EXPECT_EQ(errorOf([&] { ds->Delete(); }), "Can not delete a row before first row.");
    EXPECT_EQ(errorOf([&] { ds->SetRow(-2); }), "Can not move to a Row beyond Bof, index out of bounds.");
    // Row 0 of an empty set lies past the last row. Delete is refused there with its own message,
    // while SetInteger further down works from the same position.
    ds->SetRow(0);
    EXPECT_EQ(errorOf([&] { ds->Delete(); }), "Can not delete a row after last row.");
    EXPECT_EQ(errorOf([&] { ds->SetText(u"", u"x"); }),
              "TKwDataSet.SetObject: Fields without a name not allowed. Set Field Data by using a Field Name.");
    EXPECT_EQ(errorOf([&] { ds->SetFieldType(u"", ft_String); }), "Can not set field type without field name.");
    EXPECT_EQ(errorOf([&] { ds->SetFieldSize(u"", 1); }), "Can not set field size without field name.");
    EXPECT_EQ(errorOf([&] { ds->SetFieldRequired(u"", true); }),
              "Can not set required property for field without a field name.");
    ds->SetInteger(u"a", 1);
    EXPECT_EQ(errorOf([&] { ds->CopyFrom(*TKwDataSet::create()); }),
              "Can not merge DataSets. This DataSet already has data assigned.");
}

TEST(DataSet, InsertRowsAndTextForm) {
    auto ds = TKwDataSet::create();
    ds->SetRow(2);
    ds->SetInteger(u"a", 3);  // rows 0 and 1 are appended absent
    EXPECT_EQ(ds->GetRowCount(), 3);
    ds->First();
    ds->SetInteger(u"a", 1);
    ds->SetText(u"b", u"x");
    // An absent row prints as "()". The last row shows only a, because b was added later and has
    // no value there.
    EXPECT_EQ(utf8(ds->TextForm()), "(a=1; b=x)\r\n()\r\n(a=3)");
    ds->SetRow(1);
    // Inserting at row 1 pushes the old rows 1 and 2 to 2 and 3, so the value 3 is now found in
    // rows()[3]; cells[0] belongs to a, the first field added.
    ds->Insert();
    EXPECT_EQ(ds->GetRowCount(), 4);
    EXPECT_EQ(ds->rows()[3].cells[0].GetInteger(), 3);
    ds->Last();
    EXPECT_EQ(ds->GetRow(), 3);
    EXPECT_EQ(ds->GetInteger(u"a"), 3);
    // A record differs here: there a null creates the missing field.
    ds->SetNull(u"zzz");  // null to a missing field: nothing
    EXPECT_EQ(ds->GetFieldCount(), 2u);
    // Clear drops the fields together with the rows, unlike Delete, which keeps them.
    ds->Clear();
    EXPECT_EQ(ds->GetFieldCount(), 0u);
    EXPECT_TRUE(ds->Empty());
    EXPECT_EQ(utf8(ds->TextForm()), "");
}

TEST(DataSet, FieldProperties) {
    auto ds = TKwDataSet::create();
    ds->SetField(u"name", ft_String, 20, true);
    EXPECT_EQ(ds->GetFieldType(u"NAME"), ft_String);
    EXPECT_EQ(ds->GetFieldSize(u"name"), 20);
    EXPECT_TRUE(ds->GetFieldRequired(u"name"));
    EXPECT_EQ(ds->GetFieldType(u"none"), ft_Unknown);
    EXPECT_EQ(fieldTypeCode(ft_Single), "SN");
    EXPECT_EQ(fieldTypeCode(ft_Largeint), "L");
    EXPECT_EQ(fieldTypeFromCode(u"DT"), ft_TimeStamp);
    // An unknown code gives nullopt, whereas the type of an unknown field above is ft_Unknown.
    EXPECT_EQ(fieldTypeFromCode(u"ZZ"), std::nullopt);
    EXPECT_EQ(fieldTypeForKind(kw_ByteStream), ft_Blob);
    EXPECT_EQ(fieldTypeForKind(kw_Record), ft_ADT);
}

// Adds no overrides, so the calls below reach what TKwDataRow itself does; they are refused even
// though the kind passed is kw_DataSet.
struct BareRow : TKwDataRow {
    BareRow() : TKwDataRow(kw_DataSet) {}
};

TEST(DataSet, BareRowViewRefusesWholeSetOperations) {
    BareRow r;
    EXPECT_EQ(errorOf([&] { r.Clear(); }), "Clear method not available for TKwDataRow");
    EXPECT_EQ(errorOf([&] { r.GetType(); }), "GetType method not available for TKwDataRow");
    EXPECT_EQ(errorOf([&] { r.TypeCheck(kw_DataSet); }), "TypeCheck method not available for TKwDataRow");
}

// Builds a call named F with args as its parameters, in order. A null argument must take a place
// too, as the next test counts 3 with a null in the middle.
Ref<TKwFunctionInfo> callWith(std::initializer_list<Value> args) {
    auto f = TKwFunctionInfo::create(u"F");
    TKwArray* p = f->Par();
    for (const auto& a : args) p->Add(a);
    return f;
}

TEST(FunctionInfo, Parameters) {
    auto f = callWith({Value::Text(u"x"), Value(), Value::Integer(5)});
    EXPECT_EQ(f->parCount(), 3);
    EXPECT_TRUE(f->parCheckType(1, kw_Null));
    EXPECT_TRUE(f->parCheckType(2, kw_Integer));
    EXPECT_FALSE(f->parCheckType(2, kw_Float));
    // The parameters live in an ordinary field, so its text is the joined text of the array: "x",
    // nothing for the null, then 5.
    EXPECT_EQ(utf8(f->GetText(u"params")), "x5");
    EXPECT_EQ(utf8(f->GetParText(0)), "x");
    EXPECT_EQ(f->GetParInteger(2), 5);
    EXPECT_EQ(f->GetParInteger(9), 0);
    EXPECT_EQ(utf8(f->fields()[0].name), "PARAMS");
    auto none = TKwFunctionInfo::create(u"G");
    EXPECT_EQ(none->parCount(), 0);
    EXPECT_EQ(utf8(none->GetParText(0)), "");
    EXPECT_FALSE(none->parCheckType(0, kw_Text));
    // A parameter that is not there passes as kw_Null and fails the check for kw_Text.
    EXPECT_TRUE(none->parCheckType(0, kw_Null));
    // Writing parameter 2 of a call that has none grows the list to 3.
    none->SetParText(2, u"z");
    EXPECT_EQ(none->parCount(), 3);
}

TEST(FunctionInfo, SingleNonArrayParamsValue) {
    auto f = TKwFunctionInfo::create(u"F");
    // A value that is not an array counts as parameter 0 alone, so the count is 1 and index 1 is
    // missing.
    f->SetText(u"Params", u"only");
    EXPECT_EQ(f->parCount(), 1);
    EXPECT_EQ(utf8(f->GetParText(0)), "only");
    EXPECT_EQ(f->GetParObject(1), nullptr);
    // The old value must survive the change as element 0, with the 4 placed after it.
    f->SetParInteger(1, 4);  // turns "params" into an array first
    EXPECT_EQ(f->GetValueType(u"params"), kw_Array);
    EXPECT_EQ(f->parCount(), 2);
    EXPECT_EQ(utf8(f->GetParText(0)), "only");
    auto rec = callWith({Value::NewRecord()});
    EXPECT_NE(rec->GetParRecord(0), nullptr);
    EXPECT_EQ(utf8(rec->GetParText(0)), "()");
    EXPECT_EQ(errorOf([&] { rec->GetParInteger(0); }), "Can not convert TKwRecord to Integer.");
}

TEST(Values, TextAppendInPlace) {
    Value v = Value::Text(u"");
    // Copying the whole text on each append would move about 5 billion characters in all, so
    // growing in place keeps this loop short.
    for (int i = 0; i < 100000; ++i) v.appendToText(u"x");
    EXPECT_EQ(v.textPtr()->size(), 100000u);
    // From here the text has two holders, so the next append must leave the one in shared at
    // 100000 characters.
    Value shared = v;
    v.appendToText(u"y");
    EXPECT_EQ(shared.textPtr()->size(), 100000u);
    EXPECT_EQ(errorOf([] { Value::Integer(1).appendToText(u"x"); }), "Can not convert TKwIntegerValue to Text.");
}

TEST(Values, CanonicalFormDecidesEquality) {
    // Builds a record with the integer 1 under name and inner under x, so that the two sides of a
    // case differ in one point at most.
    auto make = [](std::u16string name, Value inner) {
        auto r = TKwRecord::create();
        r->SetInteger(name, 1);
        r->Set(u"x", std::move(inner));
        return Value::fromObject(r);
    };
    struct Case {
        Value a, b;
        bool equal;
    };
    // Null and empty text are different values, while 0.0 and -0.0 count as the same. The last
    // case compares bare values without a record around them.
    const Case cases[] = {
        {make(u"a", Value::Text(u"t")), make(u"a", Value::Text(u"t")), true},
        {make(u"a", Value::Text(u"t")), make(u"A", Value::Text(u"t")), false},    // spelling counts
        {make(u"a", Value::Text(u"t")), make(u"a", Value::String(u"t")), false},  // kinds count
        {make(u"a", Value()), make(u"a", Value()), true},
        {make(u"a", Value()), make(u"a", Value::Text(u"")), false},
        {make(u"a", Value::Float(0.0)), make(u"a", Value::Float(-0.0)), true},
        {make(u"a", Value::NewArray()), make(u"a", Value::NewRecord()), false},
        {Value::Text(u"ab"), Value::Text(u"ab"), true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The direct comparison and the comparison of the two codes must agree in each case; the
        // streamed index names the case that fails.
        EXPECT_EQ(c.a.codeEquals(c.b), c.equal) << i;
        EXPECT_EQ(c.a.toCode() == c.b.toCode(), c.equal) << i;
    }
}

}  // namespace
}  // namespace kw::values::test

namespace kw::values::test {
namespace {

TEST(Variants, SlotWrites) {
    auto r = TKwRecord::create();
    r->SetWideString(u"w", u"old");
    r->SetVariant(u"w", KwVariant::text(KwVariant::UnicodeString, u"new"));
    EXPECT_EQ(r->GetValueType(u"w"), kw_WideString);  // a text slot takes string variants in place
    EXPECT_EQ(utf8(r->GetText(u"w")), "new");
    // An integer does not fit a text slot, so here the kind changes with the value. The array
    // below is not given up in the same way.
    r->SetVariant(u"w", KwVariant::integer(KwVariant::Integer, 4));
    EXPECT_EQ(r->GetValueType(u"w"), kw_Integer);
    r->NewArray(u"a");
    EXPECT_EQ(errorOf([&] { r->SetVariant(u"a", KwVariant::boolean(true)); }),
              "Value already assigned. Set to NULL before assigning another value.");
    TKwValue h;
    h.SetVariant(KwVariant::real(KwVariant::Double, 1.5));
    EXPECT_EQ(h.GetType(), kw_Float);
    auto ds = TKwDataSet::create();
    ds->Append();
    // The ANSI variant is stored as kw_String, and the new field takes its type from that.
    ds->SetVariant(u"v", KwVariant::ansi("ab"));
    EXPECT_EQ(ds->GetValueType(u"v"), kw_String);
    EXPECT_EQ(ds->GetFieldType(u"v"), ft_String);
}

TEST(Values, StreamsAreCopiedWithTheirPosition) {
    Value s = Value::ByteStream("abcdef", 4);
    auto r = TKwRecord::create();
    // The record gets a stream of its own, position included: rewinding s to 0 afterwards leaves
    // the 4 in the record. The text form covers all six bytes, whatever the position.
    r->SetByteStream(u"s", *s.asStream());
    s.mutStream()->position = 0;
    EXPECT_EQ(r->Get(u"s").asStream()->position, 4u);
    EXPECT_EQ(utf8(r->GetText(u"s")), "abcdef");
    // Null and streams count as simple values, a data set does not.
    EXPECT_TRUE(isSimpleValue(s));
    EXPECT_TRUE(isSimpleValue(Value()));
    EXPECT_FALSE(isSimpleValue(Value::NewDataSet()));
}

}  // namespace
}  // namespace kw::values::test
