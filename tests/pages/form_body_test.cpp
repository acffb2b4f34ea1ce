/*
 * Feeds name/value lists from URL-encoded bodies, cookie headers and plain text, and checks the
 * items that come out. A list gets its item delimiter and its name/value separator at
 * construction; a parser or SetText fills it, and dump or Text() shows the result. Further checks
 * cover lookups and edits, the class a content type gives a body, and the refusal of line breaks.
 */
#include <gtest/gtest.h>

#include "kw/server/pages/form_body.hpp"
#include "kw/values/error.hpp"

using kw::server::NameValueList;

namespace {

// Brackets keep empty names and values visible, and the result does not depend on the list's own
// delimiters.
std::u16string dump(const NameValueList& l) {
    std::u16string out;
    for (const auto& [n, v] : l.items()) out += u"[" + n + u"=" + v + u"]";
    return out;
}

TEST(FormBody, UrlEncodedItems) {
    struct Row {
        const char* in;
        std::u16string want;
    };
    // Empty stretches between delimiters give no item, but an empty name or value is kept. The
    // first "=" splits, so "a=1=2" gives a and "1=2"; a broken escape such as %zz stays as
    // written.
    const Row rows[] = {
        {"a=1&b=x+y%21", u"[a=1][b=x y!]"},
        {"&&a=&=v&k", u"[a=][=v][k=]"},
        {"n%C3%A4me=%E4%B8%AD", u"[n\u00e4me=\u4e2d]"},
        {"a=1=2&bad=%zz", u"[a=1=2][bad=%zz]"},
        {"", u""},
    };
    for (const Row& r : rows) {
        NameValueList l(u"&", u"=");
        kw::server::appendUrlEncoded(l, r.in);
        EXPECT_EQ(dump(l), r.want) << r.in;
    }
}

TEST(FormBody, CookiesAndKinds) {
    NameValueList c(u"; ", u"=");
    // A ";" without a following space still ends a cookie, although the list itself joins with ";
    // ".
    kw::server::appendCookies(c, " sid=AB12 ; theme=dark;flag ;");
    EXPECT_EQ(dump(c), u"[sid=AB12][theme=dark][flag=]");
    EXPECT_EQ(c.Text(), u"sid=AB12; theme=dark; flag");
    using kw::server::BodyKind;
    EXPECT_EQ(kw::server::bodyKindOf(""), BodyKind::UrlEncoded);
    EXPECT_EQ(kw::server::bodyKindOf("Application/X-WWW-Form-Urlencoded; charset=utf-8"), BodyKind::UrlEncoded);
    EXPECT_EQ(kw::server::bodyKindOf("multipart/form-data; boundary=x"), BodyKind::Multipart);
    EXPECT_EQ(kw::server::bodyKindOf("multipart/form-data"), BodyKind::Raw);  // no boundary
    EXPECT_EQ(kw::server::bodyKindOf("application/json"), BodyKind::Raw);
}

TEST(NameValueList, TextFormsAndLookups) {
    NameValueList q(u"&", u"=");
    q.SetText(u"id=3&Name=x & flag");
    EXPECT_EQ(q.Count(), 3);
    EXPECT_EQ(q.Find(u"NAME"), u"x");
    EXPECT_EQ(q.Find(u"missing"), std::nullopt);
    // Lookup ignores case and keeps the stored spelling: ID changes the value of id, while an
    // unknown name is appended.
    q.Set(u"ID", u"4");
    q.Set(u"new", u"n");
    EXPECT_EQ(q.Text(), u"id=4&Name=x&flag&new=n");
    q.SetNameAt(2, u"renamed");
    // Indexes outside 0 to 3 are tolerated here: the write does nothing and the read gives an
    // empty text.
    q.SetValueAt(9, u"ignored");
    EXPECT_EQ(q.NameAt(2), u"renamed");
    EXPECT_EQ(q.ValueAt(-1), u"");

    NameValueList h(u"\r\n", u": ");
    h.SetText(u"Host: a.example\r\nX-Two:  2 \r\n\r\n");
    EXPECT_EQ(dump(h), u"[Host=a.example][X-Two=2]");
    EXPECT_EQ(h.Text(), u"Host: a.example\r\nX-Two: 2");
}

TEST(NameValueList, RefusesLineBreaksWhenAsked) {
    NameValueList h(u"\r\n", u": ");
    h.refuseLineBreaks(u"ES:no breaks");
    h.SetText(u"A: 1\r\nB: 2");  // line ends between items are the delimiter
    EXPECT_EQ(h.Count(), 2);
    // The explicit length 3 keeps the NUL; without it the literal would end after "a".
    for (std::u16string bad : {std::u16string(u"a\rb"), std::u16string(u"a\nb"), std::u16string(u"a\0b", 3)}) {
        EXPECT_THROW(h.Set(u"X", bad), kw::values::KwError);
        EXPECT_THROW(h.Set(bad, u"v"), kw::values::KwError);
        EXPECT_THROW(h.SetValueAt(0, bad), kw::values::KwError);
    }
    // A lone LF is not the delimiter, so it would land inside a value. The refused call leaves the
    // earlier items in place.
    EXPECT_THROW(h.SetText(u"A: 1\nB: 2"), kw::values::KwError);
    EXPECT_EQ(h.Text(), u"A: 1\r\nB: 2");
}

}  // namespace
