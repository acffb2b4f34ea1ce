// URLencode, UnicodeToAnsi and DecodeUnicode as scripts call them, under a GBK or
// a Western ANSI code page set by each test.
#include "kw/host/ansi_codepage.hpp"
#include "module_fixture.hpp"

namespace kw::functions::http::testing {
namespace {

class TextFunctions : public HttpModuleTest {};

// One call and its outcome; encode false means the content is decoded.
struct UrlCase {
    const char* content;
    int codePage;
    bool encode;
    const char* expected;  // result, or the message raised
};

TEST_F(TextFunctions, UrlEncodeAndDecodeByCodePage) {
    kw::server::setAnsiCodePage(936);
    // The code page decides both the bytes and which characters stay bare: "中" is three bytes in
    // UTF-8 but D6 D0 in 936, and "~" is escaped under 65001 but not under 936. When decoding, "+"
    // becomes a space, malformed escapes such as "%zz" stay as they are, and 1252 still reads E4
    // B8 AD as UTF-8. The last row cuts that sequence short, which raises.
    const UrlCase cases[] = {
        {"a b&c", 65001, true, "a%20b%26c"},
        {"a b&c", 936, true, "a%20b%26c"},
        {"a b&c", 1252, true, "a%20b%26c"},
        {"~", 65001, true, "%7E"},
        {"~", 936, true, "~"},
        {",", 65001, true, "%2C"},
        {",", 1252, true, ","},
        {"!$'()*-.@_+", 65001, true, "!$'()*-.@_%2B"},
        {"中", 65001, true, "%E4%B8%AD"},
        {"中", 936, true, "%D6%D0"},
        {"😀", 65001, true, "%F0%9F%98%80"},
        {"a+b%20c", 65001, false, "a b c"},
        {"a+b%20c", 936, false, "a b c"},
        {"a+b%20c", 1252, false, "a b c"},
        {"%D6%D0", 936, false, "中"},
        {"中%E4%B8%AD", 65001, false, "中中"},
        {"100%", 65001, false, "100%"},
        {"%zz", 65001, false, "%zz"},
        {"%e4%b8%ad", 1252, false, "中"},
        {"%E4%B8", 65001, false, "No mapping for the Unicode character exists in the target multi-byte code page"},
    };
    for (const UrlCase& c : cases) {
        Outcome out = call(u"URLencode", {T(c.content), I(c.codePage), B(c.encode)});
        // Raised text and results share one column; the message expected here carries no
        // "ES:URLencode:" prefix.
        EXPECT_EQ(out.raised ? out.error : out.text(), c.expected) << c.content << " " << c.codePage;
    }
    // Leaving out the last argument, or the last two, still encodes.
    EXPECT_EQ(call(u"URLencode", {T("a b")}).text(), "a%20b");
    EXPECT_EQ(call(u"URLencode", {T("~"), I(936)}).text(), "~");
}

TEST_F(TextFunctions, UnicodeEscapes) {
    kw::server::setAnsiCodePage(936);
    EXPECT_EQ(call(u"DecodeUnicode", {T("\\u4e2d\\u6587")}).text(), "中文");
    // The script text holds two backslashes before u4e2d: the pair collapses to one and the rest
    // is not expanded.
    EXPECT_EQ(call(u"DecodeUnicode", {T("\\\\u4e2d")}).text(), "\\u4e2d");
    EXPECT_EQ(call(u"DecodeUnicode", {T("\\uZZZZ")}).text(), "\\uZZZZ");
    EXPECT_EQ(call(u"UnicodeToAnsi", {T("\\u4e2d")}).text(), "中");
    kw::server::setAnsiCodePage(1252);
    // U+4E2D has no character in 1252 and becomes "?", whereas U+00E9 has one and survives.
    EXPECT_EQ(call(u"UnicodeToAnsi", {T("\\u4e2d")}).text(), "?");
    EXPECT_EQ(call(u"UnicodeToAnsi", {T("\\u00e9")}).text(), "é");
}

TEST_F(TextFunctions, ParameterErrors) {
    const std::string urlMessage =
        "ES:URLencode:Parameter error! format:urlencode(content[,encode 65001|936[,encoding true|false]]); "
        "example:urlencode('123456',65001,true);";
    // In order: no arguments, content that is not text, a code page given as text, a flag given as
    // an integer, and one argument too many.
    for (const auto& args : std::vector<std::vector<Value>>{
             {}, {I(1)}, {T("a"), T("65001")}, {T("a"), I(65001), I(1)}, {T("a"), I(1), B(true), B(true)}}) {
        EXPECT_EQ(call(u"URLencode", args).error, urlMessage);
    }
    EXPECT_EQ(
        call(u"UnicodeToAnsi", {T("a"), T("b")}).error,
        "ES:UnicodeToAnsi:Parameter error! format:UnicodeToAnsi(unicode); example:UnicodeToAnsi('unicode string');");
    EXPECT_EQ(
        call(u"DecodeUnicode", {I(5)}).error,
        "ES:DecodeUnicode:Parameter error! format:DecodeUnicode(unicode); example:DecodeUnicode('unicode string');");
}

}  // namespace
}  // namespace kw::functions::http::testing
