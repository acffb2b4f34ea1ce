// Arbitrary text through the name-value lists a script sees. Input: a selector
// byte (which list: query, cookies or header lines; whether writes refuse line
// breaks), then the text. Checked:
//   - only the designed error type leaves the lists;
//   - a list's text form is a fixed point: setting it again gives the same items;
//   - a Cookie header's items write as a cookie text that reads back to them;
//   - a form body's items are at most one per "&"-separated piece;
//   - Set, Find and Remove agree; a list that refuses line breaks never holds one.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kw/fuzz/require.hpp"
#include "kw/server/pages/form_body.hpp"
#include "kw/server/pages/name_value_list.hpp"
#include "kw/values/error.hpp"
#include "kw/values/utf.hpp"

namespace {

using kw::fuzz::require;

using kw::server::NameValueList;
using kw::values::KwError;

NameValueList makeList(std::uint8_t selector) {
    switch (selector % 3) {
        case 0: return NameValueList(u"&", u"=");
        case 1: return NameValueList(u"; ", u"=");
        default: return NameValueList(u"\r\n", u": ");
    }
}

bool holdsBreak(std::u16string_view s) { return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) != s.npos; }

void checkNoBreaks(const NameValueList& list) {
    for (const auto& [name, value] : list.items())
        require(!holdsBreak(name) && !holdsBreak(value), "a list that refuses line breaks holds one");
}

// An item with an empty name and value writes as nothing: the text form cannot
// show it, so the comparison leaves it out.
std::vector<NameValueList::Item> shownItems(const NameValueList& list) {
    std::vector<NameValueList::Item> items = list.items();
    std::erase_if(items, [](const NameValueList::Item& i) { return i.first.empty() && i.second.empty(); });
    return items;
}

void checkFixedPoint(std::uint8_t selector, const NameValueList& list) {
    NameValueList again = makeList(selector);
    again.SetText(list.Text());
    require(shownItems(again) == shownItems(list), "a list's text does not read back to its items");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    const bool refuse = selector & 0x80;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::u16string text = kw::values::utf8ToUtf16(bytes);

    NameValueList list = makeList(selector);
    if (refuse) list.refuseLineBreaks(u"ES:RESPONSE:line break");
    try {
        list.SetText(text);
    } catch (const KwError&) {
        require(refuse, "SetText failed on a list that takes line breaks");
        return 0;
    }
    if (refuse) checkNoBreaks(list);
    NameValueList normal = makeList(selector);
    normal.SetText(list.Text());
    checkFixedPoint(selector, normal);

    // Set, Find and Remove on the names the text brought.
    for (int i = 0; i < std::min(list.Count(), 8); ++i) {
        std::u16string name = list.NameAt(i);
        auto found = list.Find(name);
        require(found.has_value(), "a listed name is not found");
        list.Set(name, u"v");
        require(list.Find(name) == u"v", "Set did not change what Find returns");
        list.Remove(name);
        require(!list.Find(name), "a removed name is still found");
    }

    // The Cookie header parser: its items write as cookie text that reads back.
    NameValueList cookies(u"; ", u"=");
    if (refuse) cookies.refuseLineBreaks(u"ES:RESPONSE:line break");
    try {
        kw::server::appendCookies(cookies, bytes);
        if (refuse) checkNoBreaks(cookies);
        checkFixedPoint(1, cookies);
    } catch (const KwError&) {
        require(refuse, "appendCookies failed on a list that takes line breaks");
    }

    // Form bodies: one item at most per piece between "&".
    NameValueList params(u"&", u"=");
    kw::server::appendUrlEncoded(params, bytes);
    require(std::size_t(params.Count()) <= std::size_t(std::count(bytes.begin(), bytes.end(), '&')) + 1,
            "more form items than pieces");
    (void)kw::server::bodyKindOf(bytes);
    return 0;
}
