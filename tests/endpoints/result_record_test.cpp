// The result envelope: R's JSON written once in its envelope form, passed
// through the ANSI code page.
#include <gtest/gtest.h>

#include "kw/host/ansi_codepage.hpp"
#include "kw/host/codecs.hpp"
#include "kw/server/endpoints/result_record.hpp"
#include "kw/values/json.hpp"
#include "kw/values/record.hpp"
#include "kw/values/utf.hpp"

using namespace kw::server;
using kw::values::utf16ToUtf8;
using kw::values::utf8ToUtf16;

namespace {

// Restores the process code page when a test ends.
struct CodePage {
    int saved = ansiCodePage();
    explicit CodePage(int codePage) { setAnsiCodePage(codePage); }
    ~CodePage() { setAnsiCodePage(saved); }
};

// The same bytes as the ASCII JSON with its \u escapes turned back into
// characters by UnicodeToAnsi, for every character outside ASCII and every
// control character, in both code pages.
TEST(ResultEnvelope, SameBytesAsTheUnescapedAsciiForm) {
    std::u16string lone(1, char16_t(0xDC00));
    std::u16string controls;
    for (char16_t c = 0; c < 0x20; ++c) controls += c;
    controls += u'\x7f';
    for (int codePage : {65001, 936}) {
        CodePage scope(codePage);
        for (const std::u16string& msg : {std::u16string(u"caf\u00e9 \u4e2d\u6587 \U0001F600 Gr\u00f6\u00dfe"),
                                          controls, u"\"quoted\" / slash" + lone, std::u16string()}) {
            kw::values::Value r = newResultRecord();
            setResultText(r, u"msg", msg);
            std::string before = utf16ToUtf8(UnicodeToAnsi(utf8ToUtf16(r.toJSON())));
            EXPECT_EQ(resultEnvelope(r), before) << codePage << " " << utf16ToUtf8(msg);
        }
    }
    CodePage gbk(936);
    kw::values::Value r = newResultRecord();
    setResultText(r, u"msg", u"\u4e2d \u00eb");  // ë has no GBK form
    EXPECT_EQ(resultEnvelope(r), "{\"result\":\"error\",\"msg\":\"\xE4\xB8\xAD ?\"}");
}

// A backslash in the text stays escaped: the text "\u0041" is not turned into
// a character (the old unescaping made it "\A", and the envelope invalid JSON).
TEST(ResultEnvelope, EscapedBackslashesStayEscaped) {
    CodePage scope(65001);
    kw::values::Value r = newResultRecord();
    setResultText(r, u"msg", u"path C:\\u0041\\new");
    std::string envelope = resultEnvelope(r);
    EXPECT_EQ(envelope, "{\"result\":\"error\",\"msg\":\"path C:\\\\u0041\\\\new\"}");
    EXPECT_EQ(kw::values::readJSON(envelope).asRecord()->GetText(u"msg"), u"path C:\\u0041\\new");
}

}  // namespace
