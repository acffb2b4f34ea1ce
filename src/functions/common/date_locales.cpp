/*
 * Holds two constant sets of date names, patterns and separators and picks one by locale name. The
 * sets have static storage, so the returned references stay valid. The lookup cannot fail: a name
 * that does not match en-US gets zh-CN.
 */
#include "kw/functions/common/datetime_format.hpp"

namespace kw::functions {
namespace {

// Day names must start at Sunday, because the formatter indexes them with dayOfWeek minus 1.
constexpr DateLocale kZhCN{
    u"zh-CN",
    {u"1月", u"2月", u"3月", u"4月", u"5月", u"6月", u"7月", u"8月", u"9月", u"10月", u"11月", u"12月"},
    {u"一月", u"二月", u"三月", u"四月", u"五月", u"六月", u"七月", u"八月", u"九月", u"十月", u"十一月", u"十二月"},
    {u"周日", u"周一", u"周二", u"周三", u"周四", u"周五", u"周六"},
    {u"星期日", u"星期一", u"星期二", u"星期三", u"星期四", u"星期五", u"星期六"},
    u"yyyy/M/d",
    u"yyyy'年'M'月'd'日'",
    u"H:mm",
    u"H:mm:ss",
    u"上午",
    u"下午",
    u'/',
    u':',
};

constexpr DateLocale kEnUS{
    u"en-US",
    {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"},
    {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September", u"October",
     u"November", u"December"},
    {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"},
    {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"},
    u"M/d/yyyy",
    u"dddd, MMMM d, yyyy",
    u"h:mm AMPM",
    u"h:mm:ss AMPM",
    u"AM",
    u"PM",
    u'/',
    u':',
};

bool sameLocaleName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The underscore is turned into a hyphen in the first name alone, so the caller's name
        // must be passed first: "EN_us" then matches "en-US".
        char16_t x = a[i] == u'_' ? u'-' : a[i];
        char16_t y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

const DateLocale& defaultDateLocale() { return kZhCN; }

const DateLocale& dateLocale(std::u16string_view name) {
    if (sameLocaleName(name, kEnUS.name)) return kEnUS;
    return kZhCN;
}

}  // namespace kw::functions
