// The JSON reader's arena and inline texts: values outlive the read, survivors
// pin no more than their chunks, chunks go back whichever thread frees them,
// and texts read from JSON change like any other text.
#include <thread>

#include "test_support.hpp"

namespace kw::values::test {
namespace {

// About 400 KB of JSON: several arena chunks of records, arrays and texts.
std::string bigDocument() {
    std::string s = "[";
    for (int i = 0; i < 4000; ++i) {
        if (i) s += ',';
        s += "{\"id\":" + std::to_string(i) + ",\"name\":\"a name longer than seven #" + std::to_string(i) +
             "\",\"tags\":[\"alpha\",\"beta\"],\"sub\":{\"city\":\"\xc3\x86r\xc3\xb8sk\xc3\xb8"
             "bing\"}}";
    }
    return s + "]";
}

TEST(ObjectArena, ReadValuesOutliveTheReadAndPinOnlyTheirChunks) {
    const size_t before = ObjectArena::bytesHeld();
    Value doc = readJSON(std::string_view(bigDocument()));
    const size_t whole = ObjectArena::bytesHeld() - before;
    EXPECT_GT(whole, 4 * kArenaChunkBytes);

    // One text and one record from the middle survive the document.
    Value name = doc.asArray()->Get(2000).asRecord()->Get(u"name");
    Value sub = doc.asArray()->Get(3999).asRecord()->Get(u"sub");
    doc = Value();
    EXPECT_LE(ObjectArena::bytesHeld() - before, 3 * kArenaChunkBytes);  // the chunks they span
    EXPECT_EQ(utf8(*name.textPtr()), "a name longer than seven #2000");
    EXPECT_EQ(sub.toJSON(), R"({"city":"\u00c6r\u00f8sk\u00f8bing"})");

    name = Value();
    sub = Value();
    EXPECT_EQ(ObjectArena::bytesHeld(), before);
}

TEST(ObjectArena, ChunksGoBackWhenAnotherThreadFreesTheTreeOrTheReadFails) {
    const size_t before = ObjectArena::bytesHeld();
    Value doc = readJSON(std::string_view(bigDocument()));
    std::thread([v = std::move(doc)]() mutable { v = Value(); }).join();
    EXPECT_EQ(ObjectArena::bytesHeld(), before);

    std::string broken = bigDocument();
    broken.back() = ',';
    EXPECT_NE(errorOf([&] { readJSON(std::string_view(broken)); }), "");
    EXPECT_EQ(ObjectArena::bytesHeld(), before);
}

TEST(ObjectArena, ChunksAreChargedToTheRunsBudgetWhileTheyLive) {
    MemoryBudget budget;
    MemoryBudgetUse use(budget);
    const size_t before = ObjectArena::bytesHeld();
    Value doc = readJSON(std::string_view(bigDocument()));
    EXPECT_GE(budget.charged(), ObjectArena::bytesHeld() - before);
    doc = Value();
    EXPECT_EQ(budget.charged(), 0u);
}

TEST(ObjectArena, TextsReadFromJsonChangeLikeOtherTexts) {
    Value doc = readJSON(std::string_view(R"(["a text of more than seven units", "x"])"));
    Value copy = doc.asArray()->Get(0);
    copy.appendToText(u"!");
    for (int i = 0; i < 1000; ++i) copy.appendToText(u"y");
    EXPECT_EQ(utf8(*copy.textPtr()), "a text of more than seven units!" + std::string(1000, 'y'));
    EXPECT_EQ(utf8(*doc.asArray()->Get(0).textPtr()), "a text of more than seven units");

    // Unshared: the text itself is changed.
    Value only = doc.mutArray()->Take(1);
    *only.mutText() += u"yz";
    EXPECT_EQ(utf8(only.GetText()), "xyz");
    EXPECT_TRUE(doc.asArray()->Get(1).isNull());
}

}  // namespace
}  // namespace kw::values::test
