#include "kw/host/codecs.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kw/host/ansi_codepage.hpp"
#include "kw/values/error.hpp"

namespace kw::server {
namespace {

struct BytesCase {
    std::string in, out;
};

TEST(UrlEncode, Table) {
    // A space becomes %20 and not a plus sign. The second row gives its length explicitly, since
    // the zero byte at which encoding stops would otherwise end the literal itself.
    const BytesCase cases[] = {
        {"a b&c~", "a%20b%26c~"},
        {std::string("ab\0cd", 5), "ab"},
        {"AZaz09!$'()*-.@_~", "AZaz09!$'()*-.@_~"},
        {"/?#%+=:", "%2F%3F%23%25%2B%3D%3A"},
        {"\xE4\xB8\xAD", "%E4%B8%AD"},
        {"\x7F\xFF", "%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

TEST(UrlDecode, Table) {
    // In "%%41" the first percent sign is not followed by two hex digits and stays; the second one
    // starts %41, which gives "%A".
    const BytesCase cases[] = {
        {"a+b%20c", "a b c"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"%4g%41", "%4gA"},
        {"%e4%B8%aD", "\xE4\xB8\xAD"},
        {"%00x", std::string("\0x", 2)},
        {"%%41", "%A"},
        {"%2e%2E", ".."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

TEST(UrlCodec, EncodeThenDecodeRoundTripsAnyBytes) {
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(42);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(rng() % 40, '\0');
        for (auto& b : bytes) b = static_cast<char>(1 + rng() % 255);  // no zero byte: it ends the input
        EXPECT_EQ(UrlDecode(UrlEncode(bytes)), bytes);
    }
}

TEST(URLDecodeMixedUTF8, Table) {
    // Unlike in UrlDecode, a plus sign stays a plus sign here.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"%E4%B8%AD", u"中"},
        {u"中%E4%B8%AD", u"中中"},
        {u"a+b", u"a+b"},
        {u"100%", u"100%"},
        {u"%zz%41", u"%zzA"},
        {u"%F0%9F%98%80", u"\U0001F600"},
        {u"\U0001F600%41", u"\U0001F600A"},
        {u"", u""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(URLDecodeMixedUTF8(in), out);
}

TEST(URLDecodeMixedUTF8, InvalidUtf8FailsWithTheMappingMessage) {
    // In turn: a sequence cut short, an overlong form of the dot, a byte that UTF-8 does not use,
    // a surrogate, a value above U+10FFFF, and a continuation byte without a lead.
    const std::u16string bad[] = {u"%E4%B8", u"%C0%AE", u"%FF", u"%ED%A0%80", u"%F4%90%80%80", u"%80"};
    for (const auto& in : bad) {
        try {
            URLDecodeMixedUTF8(in);
            ADD_FAILURE() << "no error";
        } catch (const values::KwError& e) {
            EXPECT_STREQ(e.what(), kNoMappingMessage);
        }
    }
}

TEST(DecodeUnicode, Table) {
    // A doubled backslash shrinks to one and protects the u after it from being decoded. Other
    // escapes such as \n pass through unchanged.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"\\u4e2d\\u6587", u"中文"}, {u"\\\\u4e2d", u"\\u4e2d"},
        {u"\\uZZZZ", u"\\uZZZZ"},     {u"\\u4E2", u"\\u4E2"},
        {u"a\\nb", u"a\\nb"},         {u"\\", u"\\"},
        {u"\\u00e9x", u"\u00e9x"},    {u"", u""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(DecodeUnicode(in), out);
}

TEST(UnicodeToAnsi, DependsOnTheCodePage) {
    struct Case {
        int codePage;
        std::u16string in, out;
    };
    // Here a doubled backslash protects nothing: the first one stays and the second starts the
    // escape. A surrogate pair that cannot be held gives one question mark, not two.
    const Case cases[] = {
        {936, u"\\u4e2d", u"中"},
        {1252, u"\\u4e2d", u"?"},
        {1252, u"\\u00e9", u"\u00e9"},
        {936, u"\\\\u4e2d", u"\\中"},
        {936, u"\\uZZZZ", u"\\uZZZZ"},
        {936, u"x\\u12", u"x\\u12"},
        {1252, u"\u20ac\U0001F600", u"\u20ac?"},
    };
    // Restored after the loop, because the next test expects the default 65001.
    const int before = ansiCodePage();
    for (const auto& c : cases) {
        setAnsiCodePage(c.codePage);
        EXPECT_EQ(UnicodeToAnsi(c.in), c.out) << c.codePage;
    }
    setAnsiCodePage(before);
}

// The default code page is UTF-8: letters outside GBK and characters outside the
// BMP survive every round trip through the process code page.
TEST(AnsiCodePage, TheDefaultKeepsEveryCharacter) {
    const std::u16string text = u"\u00eb \u00f6 \U0001F600";
    EXPECT_EQ(ansiCodePage(), 65001);
    EXPECT_EQ(toAnsi(text), "\xC3\xAB \xC3\xB6 \xF0\x9F\x98\x80");
    EXPECT_EQ(fromAnsi(toAnsi(text)), text);
    // Two escapes that form a surrogate pair are joined into one character.
    EXPECT_EQ(UnicodeToAnsi(u"\\u00eb \\u00f6 \\ud83d\\ude00"), text);
    EXPECT_EQ(toCodePage(text, 936), "? ? ?");  // GBK stays available and holds none of them
}

TEST(AnsiCodePage, ConversionsReplaceWhatTheCodePageCannotHold) {
    EXPECT_EQ(toCodePage(u"A中€", 936), "A\xD6\xD0\x80");
    EXPECT_EQ(fromCodePage("A\xD6\xD0\x80", 936), u"A中€");
    EXPECT_EQ(toCodePage(u"A中é", 1252), "A?\xE9");
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    // Byte 0x81 has no character in this code page.
    EXPECT_EQ(fromCodePage("a\x81"
                           "b",
                           1252),
              u"a?b");
    // 0xD6 is the first half of a two-byte character.
    EXPECT_EQ(fromCodePage("\xD6", 936), u"?");      // cut short
    EXPECT_EQ(toCodePage(u"x\xD800y", 936), "x?y");  // lone surrogate
    EXPECT_EQ(toCodePage(u"中", 65001), "\xE4\xB8\xAD");
    EXPECT_EQ(codePageName(936), "CP936");
    EXPECT_EQ(codePageName(28591), "ISO-8859-1");
    EXPECT_EQ(toCodePage(u"a中", 99999), "a?");  // unknown code page: ASCII only
}

}  // namespace
}  // namespace kw::server
