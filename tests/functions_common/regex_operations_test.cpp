/*
 * Checks replacing, matching, testing and splitting text with patterns, on UTF-16 subjects. Most
 * tests write their cases as UTF-8 or UTF-16 literals, call one operation and compare the result
 * as UTF-8, so that a failure prints readable text. The cache tests work differently: they compare
 * the addresses of compiled patterns, where an equal address means a cache hit. A randomised test
 * then runs all four operations twice per round, once by plain search and once through the
 * library, and requires equal answers.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kw/functions/common/regex_operations.hpp"
#include "kw/functions/common/regex_replace.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace kw::functions {
namespace {

using kw::values::u16;
using kw::values::utf16ToUtf8;

std::vector<std::string> utf8All(const std::vector<std::u16string>& v) {
    std::vector<std::string> out;
    for (auto& s : v) out.push_back(utf16ToUtf8(s));
    return out;
}

// Takes a plain function pointer, so only lambdas without captures fit. The "(no error)" result
// makes a missing throw fail the comparison with a readable text; an exception of another type
// passes through and fails the test.
std::string errorOf(void (*f)()) {
    try {
        f();
    } catch (const kw::values::KwError& e) {
        return e.what();
    }
    return "(no error)";
}

struct ReplaceCase {
    const char* subject;
    const char* pattern;
    const char* replacement;
    const char* expected;
};

class RegexReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(RegexReplaceTest, Expands) {
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(utf16ToUtf8(regexReplace(u16(c.subject), u16(c.pattern), u16(c.replacement))), c.expected)
        << c.subject << " / " << c.pattern << " / " << c.replacement;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, RegexReplaceTest,
    ::testing::Values(ReplaceCase{"abcdefg", "b", "k", "akcdefg"}, ReplaceCase{"aaa", "a", "$0$0", "aaaaaa"},
                      ReplaceCase{"John Smith", "(\\w+) (\\w+)", "$2 $1", "Smith John"},
                      ReplaceCase{"John Smith", "(\\w+) (\\w+)", "\\2-\\1", "Smith-John"},
                      ReplaceCase{"John Smith", "(\\w+) (\\w+)", "${2}${1}", "SmithJohn"},
                      ReplaceCase{"John Smith", "(?<first>\\w+) (?<last>\\w+)", "${last}, \\g<first>", "Smith, John"},
                      ReplaceCase{"ab", "b", "[$&]", "a[b]"}, ReplaceCase{"abc", "b", "[$`|$']", "a[a|c]c"},
                      ReplaceCase{"abc", "b", "[$_]", "a[abc]c"}, ReplaceCase{"a1b", "(\\d)(x)?", "[$+]", "a[1]b"},
                      ReplaceCase{"a1xb", "(\\d)(x)?", "[$+]", "a[x]b"}, ReplaceCase{"ab", "b", "$$1", "a$1"},
                      ReplaceCase{"ab", "b", "\\$1", "a$1"}, ReplaceCase{"ab", "b", "\\\\", "a\\"},
                      ReplaceCase{"ab", "(b)", "$9", "a"},                // no such group: nothing
                      ReplaceCase{"ab", "(b)", "$12", "ab2"},             // two digits only when that group exists
                      ReplaceCase{"ab", "(b)", "$x\\n\\q", "a$x\\n\\q"},  // other $ and \ stay
                      ReplaceCase{"ab", "(b)", "${1", "a${1"}, ReplaceCase{"ab", "(b)", "${nope}", "a"},
                      ReplaceCase{"ab", "(b)", "\\g<x", "a\\g<x"}, ReplaceCase{"ab", "(b)", "$", "a$"},
                      ReplaceCase{"ab", "(b)", "\\", "a\\"},
                      ReplaceCase{"hello world", "(\\w+) (\\w+)", "\\U$1 \\L$2", "HELLO world"},
                      ReplaceCase{"hELLO", "(\\w+)", "\\F1", "Hello"},
                      ReplaceCase{"hELLO wORLD", "(.+)", "\\I$1", "Hello World"},
                      ReplaceCase{"ab", "(?<n>b)", "\\U\\g<n>", "aB"}, ReplaceCase{"ab", "b", "\\U$&", "aB"},
                      ReplaceCase{"ab", "b", "\\Ux", "a\\Ux"}, ReplaceCase{"张三", "(\\S)", "<$1>", "<张><三>"},
                      ReplaceCase{"abc", "x*", "-", "abc"}));  // matches are never empty

TEST(RegexReplace, SimpleCaseMappingKeepsLength) {
    // Case mapping is code point by code point: ß has no single upper-case letter.
    EXPECT_EQ(regexReplace(u"straße", u"(.+)", u"\\U$1"), u"STRAßE");
    // Letters outside ASCII are mapped too, unlike in the script functions UpperCase and
    // LowerCase.
    EXPECT_EQ(regexReplace(u"ÉMILE", u"(.+)", u"\\L$1"), u"émile");
}

TEST(RegexMatches, WholeMatchesInOrder) {
    EXPECT_EQ(utf8All(regexMatches(u"a1b22", u"[0-9]+")), (std::vector<std::string>{"1", "22"}));
    EXPECT_TRUE(regexMatches(u"abc", u"[0-9]+").empty());
    // After the whole text has matched, .* could match once more, emptily, at the end; the single
    // result shows that this is dropped.
    EXPECT_EQ(utf8All(regexMatches(u"I am 18 years old forever", u".*")),
              (std::vector<std::string>{"I am 18 years old forever"}));
    // The lookbehind needs the text before the search position: the second X matches only because
    // the b ahead of it is still visible after the first match.
    EXPECT_EQ(utf8All(regexMatches(u"aXbX", u"(?<=a|b)X")), (std::vector<std::string>{"X", "X"}));
}

TEST(RegexMatches, InvalidUtf16SubjectIsMatchedAroundTheBadUnit) {
    std::u16string subject = u"a";
    subject.push_back(char16_t(0xD800));  // lone surrogate
    subject += u"b";
    EXPECT_EQ(utf8All(regexMatches(subject, u"[ab]")), (std::vector<std::string>{"a", "b"}));
    // The emoji takes two UTF-16 units, yet the dot takes it whole: four units give three matches.
    EXPECT_EQ(regexMatches(u"x😀y", u"."), (std::vector<std::u16string>{u"x", u"😀", u"y"}));
}

TEST(RegexCheck, Answers) {
    EXPECT_TRUE(regexCheck(u"abc", u"b"));
    EXPECT_FALSE(regexCheck(u"abc", u"B"));  // case-sensitive
    EXPECT_FALSE(regexCheck(u"", u"x*"));    // an empty match does not count
}

TEST(RegexSplit, Pieces) {
    auto split = [](const char* s, const char* p) { return utf8All(regexSplit(u16(s), u16(p))); };
    using V = std::vector<std::string>;
    EXPECT_EQ(split("123,456", ","), (V{"123", "456"}));
    EXPECT_EQ(split("a,b,", ","), (V{"a", "b", ""}));
    EXPECT_EQ(split(",a", ","), (V{"", "a"}));
    // An empty subject has no pieces at all, whereas "abc" without a separator gives itself as one
    // piece.
    EXPECT_EQ(split("", ","), V{});
    EXPECT_EQ(split("abc", ","), (V{"abc"}));
    // Text caught by a group in the separator is kept as a piece of its own between its
    // neighbours.
    EXPECT_EQ(split("a1b2c", "(\\d)"), (V{"a", "1", "b", "2", "c"}));
    EXPECT_EQ(split("a1b", "(x)?\\d"), (V{"a", "b"}));       // the group took no part
    EXPECT_EQ(split("a12b", "(1)(2)"), (V{"a", "2", "b"}));  // the highest group only
}

TEST(RegexErrors, InvalidPatternGivesTheLibraryMessage) {
    // Offsets count from zero within the pattern. "(abc" is four units long, so offset 4 is its
    // end, where the parenthesis is missed; the stray * below is reported at 0.
    EXPECT_EQ(errorOf([] { regexCheck(u"x", u"(abc"); }), "missing closing parenthesis at offset 4");
    EXPECT_EQ(errorOf([] { regexMatches(u"x", u"a[b"); }), "missing terminating ] for character class at offset 3");
    EXPECT_EQ(errorOf([] { regexSplit(u"x", u"*x"); }), "quantifier does not follow a repeatable item at offset 0");
}

TEST(RegexErrors, CatastrophicBacktrackingHitsTheLimit) {
    // The $ cannot match before the final b, so the nested quantifiers try every way to divide the
    // 40 letters, about 2^39 for the full run. Only a limit ends this in reasonable time.
    std::u16string subject(40, u'a');
    subject += u"b";
    std::u16string pattern = u"(a+)+$";
    try {
        regexCheck(subject, pattern);
        FAIL() << "no error";
    } catch (const kw::values::KwError& e) {
        EXPECT_EQ(std::string(e.what()), "match limit exceeded");
    }
}

TEST(RegexCache, ScriptPatternsUseTheBoundedCache) {
    // Holding the result keeps the pattern alive while its address is compared, so a different
    // address really means a different object.
    auto a = compilePattern(u"(x)(?<name>y)");
    EXPECT_EQ(a.get(), compilePattern(u"(x)(?<name>y)").get());
    EXPECT_EQ(a.get(), regex::cachedPattern(u"(x)(?<name>y)", regex::Retention::Bounded).get());
    EXPECT_NE(a.get(), regex::cachedPattern(u"(x)(?<name>y)", regex::Retention::Process).get());
}

TEST(RegexCache, StaysBoundedUnderManyPatterns) {
    // More distinct patterns than the cache holds: every one still compiles and matches.
    for (size_t i = 0; i < regex::kCacheCapacity * 2 + 3; ++i) {
        // The number makes each pattern distinct, and the subject below carries the same number,
        // so a pattern mixed up with another one would fail to match.
        std::u16string p = u"x" + kw::values::intToText(int64_t(i)) + u"b+";  // not literal: compiled
        ASSERT_TRUE(regexCheck(u"ax" + kw::values::intToText(int64_t(i)) + u"b", p));
    }
}

}  // namespace
}  // namespace kw::functions

namespace kw::functions {
namespace {

// Literal patterns take a plain search; wrapping the same text in a group sends
// it through the library. Both must agree on random subjects.
TEST(RegexLiteralPath, AgreesWithTheLibrary) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(12345);
    const std::u16string alphabet = u"ab,😀张";
    auto randomText = [&](size_t maxLen) {
        std::u16string s;
        size_t n = rng() % (maxLen + 1);
        for (size_t i = 0; i < n; ++i) {
            // Only indexes 0 to 2 read the alphabet, giving a, b or the comma. Index 3 there is
            // half of the emoji's surrogate pair, so the emoji is appended as a whole string
            // instead.
            size_t k = rng() % 5;
            if (k == 3) s += u"😀";
            else s.push_back(k == 4 ? u'张' : alphabet[k]);
        }
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        std::u16string subject = randomText(12);
        std::u16string literal = randomText(3);
        // The length is drawn from 0 to 3, so about a quarter of the rounds stop here and some
        // 1500 make the comparison.
        if (literal.empty()) continue;
        // The group must not capture, or regexSplit would add the separators as pieces and differ
        // from the literal path. The alphabet has no character with a special meaning in patterns,
        // so the text needs no escaping.
        std::u16string grouped = u"(?:" + literal + u")";
        ASSERT_EQ(regexCheck(subject, literal), regexCheck(subject, grouped));
        ASSERT_EQ(regexMatches(subject, literal), regexMatches(subject, grouped));
        ASSERT_EQ(regexSplit(subject, literal), regexSplit(subject, grouped));
        ASSERT_EQ(regexReplace(subject, literal, u"<x>"), regexReplace(subject, grouped, u"<x>"));
    }
}

}  // namespace
}  // namespace kw::functions

namespace kw::functions {
namespace {

TEST(RegexCache, LongPatternsAreCompiledButNotKept) {
    std::u16string pattern(regex::kCacheMaxPattern + 10, u'.');
    std::u16string subject(regex::kCacheMaxPattern + 10, u'z');
    EXPECT_TRUE(regexCheck(subject, pattern));
    // Each dot takes one character, so a subject that is one shorter cannot match. This shows that
    // the long pattern is applied in full.
    EXPECT_FALSE(regexCheck(subject.substr(1), pattern));
    // Both temporaries live until the comparison is done, so the second cannot reuse the address
    // of the first.
    EXPECT_NE(compilePattern(pattern).get(), compilePattern(pattern).get());
}

}  // namespace
}  // namespace kw::functions
