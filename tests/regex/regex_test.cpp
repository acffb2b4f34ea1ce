/*
 * Pins down the behaviour of the regex wrapper: searching, capture groups, error texts, the match
 * cursor and the pattern cache. A pattern is either compiled directly as a CompiledPattern or
 * fetched through cachedPattern with a Retention, and is then used by search, by firstMatch or by
 * a MatchCursor that steps from match to match. Subjects and patterns are UTF-16, and positions
 * count UTF-16 units. The cache tests compare addresses, since the same address means the same
 * compiled pattern.
 */
#include "kw/regex/regex.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::regex {
namespace {

// Takes a plain function pointer, so only lambdas without captures fit. Exceptions of other types
// are not caught here and fail the test.
std::string errorOf(void (*f)()) {
    try {
        f();
    } catch (const values::KwError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(RegexSearch, Unanchored) {
    struct Case {
        std::u16string pattern, subject;
        bool found;
    };
    const Case cases[] = {
        {u"^api\\.", u"api.example.com:8833", true},
        {u"^api\\.", u"www.api.example", false},
        {u"\\.cn", u"shop.example.cn", true},
        {u"^10\\.", u"192.168.10.1", false},
        {u"10\\.", u"192.168.10.1", true},
        {u".*", u"", true},
        {u"中", u"a中b", true},
        {u"(?i)ABC", u"xabcx", true},
        {u"ABC", u"xabcx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(search(c.pattern, c.subject), c.found) << values::utf16ToUtf8(c.pattern);
}

// "x*" matches the empty text at offset 0. For search that is a match, but the cursor passes over
// empty matches and so finds nothing.
TEST(RegexSearch, EmptyMatchCountsButNotForTheCursor) {
    EXPECT_TRUE(search(u"x*", u""));
    CompiledPattern p(u"x*");
    MatchCursor m(p, u"");
    EXPECT_FALSE(m.next());
}

TEST(RegexSearch, CaselessOption) {
    CompiledPattern caseless(u"ABC", Options{.caseless = true});
    EXPECT_TRUE(caseless.search(u"xabcx"));
    EXPECT_FALSE(CompiledPattern(u"ABC").search(u"xabcx"));
    // Both calls use the same text and retention and differ only in the options. If the key left
    // these out, the second call would get the caseless pattern and the last check would fail.
    auto a = cachedPattern(u"q+Z", Retention::Process, Options{.caseless = true});
    auto b = cachedPattern(u"q+Z", Retention::Process);
    EXPECT_NE(a.get(), b.get());  // the options are part of the key
    EXPECT_TRUE(a->search(u"qz"));
    EXPECT_FALSE(b->search(u"qz"));
}

TEST(RegexFirstMatch, Groups) {
    auto p = cachedPattern(u"(.*?)_(.*?)\\.html?", Retention::Process);
    auto m = p->firstMatch(u"list_page_2_size_10.htm");
    ASSERT_TRUE(m);
    // Element 0 is the whole match. The first lazy group stops at the first "_", giving "list";
    // the second must run up to ".htm", giving "page_2_size_10".
    EXPECT_EQ(*m, (std::vector<std::u16string>{u"list_page_2_size_10.htm", u"list", u"page_2_size_10"}));
    EXPECT_FALSE(p->firstMatch(u"about.html"));
    auto unset = cachedPattern(u"(a)|(b)", Retention::Process)->firstMatch(u"b");
    ASSERT_TRUE(unset);
    // A group that took no part is an empty string here and keeps its place, so "b" stays at index
    // 2. Only the cursor's groupSet can tell such a group from one that matched nothing.
    EXPECT_EQ(*unset, (std::vector<std::u16string>{u"b", u"", u"b"}));
    auto trailing = CompiledPattern(u"(a)(x)?(y)?").firstMatch(u"ab");
    ASSERT_TRUE(trailing);
    // Groups at the end that were not set are filled in as well: three groups always give four
    // elements, so callers can index by group number.
    EXPECT_EQ(*trailing, (std::vector<std::u16string>{u"a", u"a", u"", u""}));
}

TEST(RegexErrors, CompileErrorsCarryTheLibraryMessage) {
    // The offset counts from 0 and may lie just past the end: "(abc" has 4 units and the
    // parenthesis is missed at 4. Both retentions report the same text.
    EXPECT_EQ(errorOf([] { cachedPattern(u"(abc", Retention::Process); }), "missing closing parenthesis at offset 4");
    EXPECT_EQ(errorOf([] { cachedPattern(u"(abc", Retention::Bounded); }), "missing closing parenthesis at offset 4");
    EXPECT_EQ(errorOf([] { CompiledPattern(u"a[b"); }), "missing terminating ] for character class at offset 3");
    EXPECT_EQ(errorOf([] { CompiledPattern(u"*x"); }), "quantifier does not follow a repeatable item at offset 0");
    // A pattern that did not compile is not cached: it fails again.
    EXPECT_EQ(errorOf([] { search(u"(abc", u"abc"); }), "missing closing parenthesis at offset 4");
}

TEST(RegexErrors, LoneSurrogateInPatternIsRejected) {
    std::u16string pattern = u"a";
    pattern.push_back(char16_t(0xD800));
    EXPECT_THROW(CompiledPattern{pattern}, values::KwError);
    // The pattern has no special character, yet it does not count as literal because it is not
    // valid UTF-16.
    EXPECT_FALSE(isLiteralPattern(pattern));
}

TEST(RegexErrors, BacktrackingIsBounded) {
    // The 40 letters can be split into groups in 2 to the power 39 ways, and the "!" makes each of
    // them fail. Without a limit the search would in practice never return.
    std::u16string subject(40, u'a');
    subject += u'!';
    try {
        search(u"^(a+)+$", subject);
        FAIL() << "no error";
    } catch (const values::KwError& e) {
        EXPECT_EQ(std::string(e.what()), "match limit exceeded");
    }
    CompiledPattern p(u"(a+)+$");
    MatchCursor m(p, subject);
    EXPECT_THROW(m.next(), values::KwError);
    // After the exception the cursor reports the end and does not try again, so a loop that
    // catches the error and goes on still stops.
    EXPECT_FALSE(m.next());  // a failed cursor is finished
}

// The subject has "a" at 0, the lone surrogate at 1 and "b" at 2. Matching goes on behind the bad
// unit, and positions still count it, so the second match starts at 2.
TEST(RegexSubject, MalformedUtf16IsMatchedAroundTheBadUnit) {
    std::u16string lone = u"a";
    lone += char16_t(0xD800);
    lone += u"b";
    EXPECT_TRUE(search(u"b", lone));
    EXPECT_FALSE(search(u"a.b", lone));  // a lone surrogate is no character
    CompiledPattern p(u"[ab]");
    MatchCursor m(p, lone);
    ASSERT_TRUE(m.next());
    EXPECT_EQ(m.group(0), u"a");
    ASSERT_TRUE(m.next());
    EXPECT_EQ(m.group(0), u"b");
    EXPECT_EQ(m.start(), 2u);
    EXPECT_FALSE(m.next());
}

// In "a1b2xc" the first match is "1" from 1 to 2, with the optional group unset; the second is
// "2x". The end position is the one after the last unit.
TEST(RegexCursor, GroupsAndPositions) {
    CompiledPattern p(u"(\\d)(x)?");
    MatchCursor m(p, u"a1b2xc");
    ASSERT_TRUE(m.next());
    EXPECT_EQ(m.start(), 1u);
    EXPECT_EQ(m.end(), 2u);
    EXPECT_TRUE(m.groupSet(1));
    EXPECT_FALSE(m.groupSet(2));
    EXPECT_EQ(m.group(2), u"");
    EXPECT_EQ(m.highestSetGroup(), 1u);
    ASSERT_TRUE(m.next());
    EXPECT_EQ(m.group(0), u"2x");
    EXPECT_EQ(m.highestSetGroup(), 2u);
    EXPECT_FALSE(m.next());
    // Asking again after the end must stay false and not start over from the beginning.
    EXPECT_FALSE(m.next());
}

// Cursor `a` stands on a match while other matching is done on the same thread by a second cursor,
// by search and by firstMatch. If these shared its result memory, the later read of its group
// would give their text.
TEST(RegexCursor, NestedCursorsOnOneThreadKeepTheirOwnGroups) {
    CompiledPattern outer(u"(o+)");
    CompiledPattern inner(u"(i+)(j)");
    MatchCursor a(outer, u"xooy");
    ASSERT_TRUE(a.next());
    {
        MatchCursor b(inner, u"iij");
        ASSERT_TRUE(b.next());
        EXPECT_EQ(b.group(1), u"ii");
        EXPECT_TRUE(inner.search(u"ij"));
        EXPECT_EQ(*outer.firstMatch(u"o"), (std::vector<std::u16string>{u"o", u"o"}));
    }
    EXPECT_EQ(a.group(1), u"oo");
    MatchCursor c(inner, u"ij");  // the thread's block is free again
    ASSERT_TRUE(c.next());
    EXPECT_EQ(c.group(2), u"j");
}

// "\K" moves the reported start behind what was matched before it: the matches begin at 0 and 2 in
// "abab" but are reported at 1 and 3.
TEST(RegexCursor, KeepOutMovesTheReportedStart) {
    CompiledPattern p(u"a\\Kb");
    MatchCursor m(p, u"abab");
    std::vector<size_t> starts;
    while (m.next()) {
        EXPECT_EQ(m.group(0), u"b");
        starts.push_back(m.start());
    }
    EXPECT_EQ(starts, (std::vector<size_t>{1, 3}));
    CompiledPattern keepOnly(u"a\\K");
    MatchCursor empty(keepOnly, u"aa");
    EXPECT_FALSE(empty.next());  // what \K leaves empty is no match either
}

TEST(RegexPattern, GroupNumbers) {
    auto a = cachedPattern(u"(x)(?<name>y)", Retention::Bounded);
    EXPECT_EQ(a->captureCount(), 2u);
    // Named groups are numbered in line with the unnamed ones, so "name" is 2. An unknown or empty
    // name gives -1, which is no valid group number.
    EXPECT_EQ(a->groupNumber(u"name"), 2);
    EXPECT_EQ(a->groupNumber(u"other"), -1);
    EXPECT_EQ(a->groupNumber(u""), -1);
}

// Commas, spaces and characters made of a proper surrogate pair count as literal. The empty
// pattern does not, although it has no special character.
TEST(RegexLiteral, Classification) {
    struct Case {
        std::u16string pattern;
        bool literal;
    };
    const Case cases[] = {{u"abc", true},  {u"a b,c", true}, {u"😀张", true},   {u"", false},
                          {u"a.c", false}, {u"a\\c", false}, {u"a{2}", false}, {u"(a)", false},
                          {u"a|b", false}, {u"^a", false},   {u"a$", false},   {u"[a]", false}};
    for (const auto& c : cases) EXPECT_EQ(isLiteralPattern(c.pattern), c.literal) << values::utf16ToUtf8(c.pattern);
    std::u16string lowFirst;
    lowFirst.push_back(char16_t(0xDC00));
    lowFirst += u"a";
    EXPECT_FALSE(isLiteralPattern(lowFirst));
}

TEST(RegexCache, SameTextGivesTheSameCompiledPattern) {
    // Both returned pointers live until the end of the statement, so equal addresses cannot come
    // from memory that was freed and used again.
    EXPECT_EQ(cachedPattern(u"x+y", Retention::Process).get(), cachedPattern(u"x+y", Retention::Process).get());
    EXPECT_NE(cachedPattern(u"x+y", Retention::Process).get(), cachedPattern(u"x+z", Retention::Process).get());
    EXPECT_EQ(cachedPattern(u"x+y", Retention::Bounded).get(), cachedPattern(u"x+y", Retention::Bounded).get());
}

TEST(RegexCache, OtherThreadsGetTheSameCompiledPattern) {
    auto mine = cachedPattern(u"shared+thread", Retention::Process);
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed. The join below has to come before the elements are read.
    std::vector<const CompiledPattern*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = cachedPattern(u"shared+thread", Retention::Process).get(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, mine.get());
}

TEST(RegexCache, BoundedPatternsAreDroppedWhenFullAndProcessPatternsStay) {
    auto kept = cachedPattern(u"kept(\\d)", Retention::Process);
    // The weak pointer watches the pattern without keeping it alive. The shared pointer it is made
    // from ends with this statement, so from then on only the cache can own the pattern.
    std::weak_ptr<const CompiledPattern> first = cachedPattern(u"first(\\d)", Retention::Bounded);
    ASSERT_FALSE(first.expired());  // held by the cache
    // More distinct patterns than the cache holds: every one still compiles and matches.
    for (size_t i = 0; i < kCacheCapacity * 2 + 3; ++i) {
        std::u16string p = u"x" + values::intToText(int64_t(i)) + u"(y)";
        ASSERT_TRUE(cachedPattern(p, Retention::Bounded)->search(u"ax" + values::intToText(int64_t(i)) + u"yb"));
    }
    // Neither the shared store nor this thread's index keeps the first one.
    EXPECT_TRUE(first.expired());
    // `kept` only keeps the object alive; the equal address shows that the cache still hands out
    // this one and did not compile another.
    EXPECT_EQ(cachedPattern(u"kept(\\d)", Retention::Process).get(), kept.get());
}

TEST(RegexCache, LongBoundedPatternsAreCompiledButNotKept) {
    // Each "." needs one character, so the pattern matches a subject of its own length but not one
    // that is a single character shorter.
    std::u16string pattern(kCacheMaxPattern + 10, u'.');
    std::u16string subject(kCacheMaxPattern + 10, u'z');
    auto p = cachedPattern(pattern, Retention::Bounded);
    EXPECT_TRUE(p->search(subject));
    EXPECT_FALSE(p->search(subject.substr(1)));
    // Both results exist at the same time here, so different addresses prove two separate
    // compilations.
    EXPECT_NE(cachedPattern(pattern, Retention::Bounded).get(), cachedPattern(pattern, Retention::Bounded).get());
}

}  // namespace
}  // namespace kw::regex
