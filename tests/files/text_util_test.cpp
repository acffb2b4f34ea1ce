/*
 * Tests the text helpers with small tables of input and expected output: percent decoding of
 * paths, repair of broken UTF-8, trimming and upper case.
 */
#include "text_util.hpp"

#include <gtest/gtest.h>

namespace kw::server {
namespace {

TEST(PercentDecodePath, Table) {
    struct Case {
        const char* in;
        std::string out;
    };
    // "+" stays a plus sign, since it means a blank only in form data. Incomplete or invalid
    // escapes are kept as written. "%00" becomes a real zero byte, hence the explicit length of 2.
    for (const Case& c :
         {Case{"/a%20b", "/a b"}, Case{"/a+b", "/a+b"}, Case{"%2e%2E", ".."}, Case{"%zz%4", "%zz%4"}, Case{"%", "%"},
          Case{"%4", "%4"}, Case{"%00x", std::string("\0x", 2)}, Case{"%c3%a9", "\xC3\xA9"}})
        EXPECT_EQ(percentDecodePath(c.in), c.out) << c.in;
}

TEST(SanitizeUtf8, KeepsWellFormedAndReplacesTheRest) {
    // This is U+FFFD in UTF-8. One stands in for each rejected byte, so a three byte surrogate
    // gives three.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    for (const Case& c : {Case{"plain", "plain"}, Case{"\xC3\xA9", "\xC3\xA9"}, Case{"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
                          Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, Case{"\xC0\xAE", r + r},  // overlong "."
                          Case{"\xE0\x80\xAE", r + r + r},          // overlong "." in three bytes
                          Case{"\xED\xA0\x80", r + r + r},          // a surrogate
                          Case{"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
                          Case{"a\x80z", "a" + r + "z"}, Case{"\xC3", r}})
        EXPECT_EQ(sanitizeUtf8(c.in), c.out);
}

TEST(TrimAndUpper, Basics) {
    EXPECT_EQ(trimBlanks(" \t a b \r\n"), "a b");
    EXPECT_EQ(trimBlanks("   "), "");
    // Just a to z change; the bytes of "é" stay as they are.
    EXPECT_EQ(upperAscii("/cAché.Txt"), "/CACHé.TXT");
}

}  // namespace
}  // namespace kw::server
