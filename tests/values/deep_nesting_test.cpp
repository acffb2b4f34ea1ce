// Values nested a million levels deep: destroying, copying, comparing, writing
// JSON and text forms must not recurse.
#include "test_support.hpp"

namespace kw::values::test {
namespace {

constexpr int kLevels = 1'000'001;

Value deepArrays(int levels, Value leaf) {
    Value cur = std::move(leaf);
    for (int i = 0; i < levels; ++i) {
        Value next = Value::NewArray();
        next.mutArray()->Add(std::move(cur));
        cur = std::move(next);
    }
    return cur;
}

Value deepRecords(int levels) {
    Value cur = Value::Integer(1);
    for (int i = 0; i < levels; ++i) {
        Value next = Value::NewRecord();
        next.mutRecord()->Set(u"a", std::move(cur));
        cur = std::move(next);
    }
    return cur;
}

TEST(DeepNesting, DestroyCopyCompareWrite) {
    Value a = deepArrays(kLevels, Value::Integer(7));
    Value b = deepArrays(kLevels, Value::Integer(7));
    Value copy = a;  // shared
    TKwValue holder;
    holder.CopyFrom(TKwValue(a));  // "deep copy"
    EXPECT_TRUE(a.codeEquals(b));
    EXPECT_TRUE(copy.codeEquals(holder.Get()));
    EXPECT_EQ(a.toCode(), b.toCode());
    std::string json = a.toJSON();
    EXPECT_EQ(json.size(), size_t(kLevels) * 2 + 1);
    EXPECT_EQ(json.substr(kLevels - 2, 5), "[[7]]");
    EXPECT_EQ(a.GetText(), u"7");
    // Change the innermost element of b (b is not shared: no level is cloned).
    Value* slot = &b;
    while (slot->kind() == kw_Array) slot = slot->mutArray()->FindMut(0);
    *slot = Value::Integer(8);
    EXPECT_FALSE(a.codeEquals(b));
    EXPECT_NE(a.toCode(), b.toCode());
    // Writing into the shared copy unshares the top level only.
    copy.mutArray()->Set(1, Value::Integer(2));
    EXPECT_EQ(a.asArray()->Count(), 1);
    EXPECT_FALSE(copy.codeEquals(a));
    a = Value();  // releases a million arrays in a loop
    b = Value();
    holder.SetNull();
    EXPECT_EQ(copy.asArray()->Count(), 2);
    EXPECT_EQ(copy.toJSON().size(), size_t(kLevels) * 2 + 3);
}

TEST(DeepNesting, RecordsAndTheirTextForm) {
    Value r = deepRecords(kLevels);
    std::u16string text = r.GetText();
    EXPECT_EQ(text.size(), size_t(kLevels) * 4 + 1);  // "(a=" ... "1" ... ")"
    EXPECT_EQ(r.toJSON().size(), size_t(kLevels) * 6 + 1);
}

}  // namespace
}  // namespace kw::values::test
