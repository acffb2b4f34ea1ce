// Now, FormatDateTime, StrToDatetime, Timestamp and TimestampToDateTime.
#include "date_parse.hpp"
#include "kw/functions/common/common_functions.hpp"
#include "kw/functions/common/datetime_format.hpp"
#include "kw/functions/support/results.hpp"
#include "kw/values/datetime.hpp"
#include "kw/values/error.hpp"
#include "kw/values/text_forms.hpp"
#include "local_time.hpp"

namespace kw::functions {
namespace {

// The formatter needs a weekday besides the decoded date and time parts, so it is worked out
// separately from the same value. It counts from 1, which the locale tables take as Sunday.
CalendarStamp stampOf(double value) {
    kw::values::DateTimeParts p = kw::values::decodeDateTime(value);
    CalendarStamp s;
    s.year = p.date.year;
    s.month = p.date.month;
    s.day = p.date.day;
    s.hour = p.time.hour;
    s.minute = p.time.minute;
    s.second = p.time.second;
    s.millisecond = p.time.millisecond;
    s.dayOfWeek = kw::values::dayOfWeek(value);
    return s;
}

void now(Call& call) { call.setDateTime(localNow()); }

// FormatDateTime(format, datetime[, lang]): the locale is the third argument's
// when it is a text, else zh-CN.
void formatDateTimeFn(Call& call) {
    // textView is handed scratch to work with, so scratch must stay alive and unchanged for as
    // long as format is in use.
    std::u16string scratch;
    std::u16string_view format = call.textView(0, scratch);
    double value = call.dateTime(1);
    // The argument count is tested first, so the third argument is looked at just when it was
    // passed. Both branches return constants with static storage, so holding a reference is
    // enough.
    const DateLocale& locale = call.count() >= 3 && call.is(2, kText) ? dateLocale(call.text(2)) : defaultDateLocale();
    kw::values::TextBuilder out;
    formatDateTime(out, format, stampOf(value), locale);
    call.set(out.take());
}

void strToDatetime(Call& call) {
    std::u16string scratch;
    std::u16string_view text = call.textView(0, scratch);
    // An empty text means the current time and is not treated as a parse failure.
    if (text.empty()) return call.setDateTime(localNow());
    double value = 0;
    // The current year completes M-D texts and places short years: in 2024, "5-14" is read as
    // 2024-05-14.
    int year = kw::values::decodeDate(localNow()).year;
    if (!parseSettingsDateTime(text, year, value))
        kw::values::raise(kw::values::kErrConvert, u"'" + std::u16string(text) + u"' is not a valid date and time");
    call.setDateTime(value);
}

void presetNow(TKwValue& result) {
    result.SetNull();
    result.Set(Value::DateTime(localNow()));
}

void timestamp(Call& call) { call.setLargeInt(unixNowSeconds()); }

// TimestampToDateTime(t): seconds since 1970-01-01 UTC as a local date-time.
void timestampToDateTime(Call& call) {
    std::u16string text = call.wholeText();
    // As in strToDatetime, an empty text gives the current time.
    if (text.empty()) return call.setDateTime(localNow());
    int64_t seconds = kw::values::textToLargeInt(text);
    double value = 0;
    if (!unixSecondsToLocal(seconds, value)) kw::values::raise(u"'" + text + u"' is not a valid date and time");
    call.setDateTime(value);
}

// The checks of FormatDateTime cover its first two arguments, so the handler tests the kind of the
// optional third one itself. StrToDatetime pairs its Absorbed failure style with presetNow as the
// fallback.
constexpr FunctionSpec kTable[] = {
    {.name = u"Now", .style = ArgStyle::WholeText, .handler = now},
    {.name = u"FormatDateTime",
     .arity = atLeast(2),
     .checks = {kText, kDateTime},
     .signature = u"formatdatetime(format,datetime[,lang])",
     .example = u"formatdatetime('yyyy-MM-dd HH:nn:ss.zzz',now)",
     .failure = FailureStyle::Wrapped,
     .handler = formatDateTimeFn},
    {.name = u"StrToDatetime",
     .arity = exactly(1),
     .checks = {kText | kNull},
     .signature = u"strtodatetime(string)",
     .example = u"strtodatetime('2019-05-14 22:29:00')",
     .failure = FailureStyle::Absorbed,
     .handler = strToDatetime,
     .fallback = presetNow},
    {.name = u"Timestamp", .style = ArgStyle::WholeText, .handler = timestamp},
    {.name = u"TimestampToDateTime",
     .style = ArgStyle::WholeText,
     .failure = FailureStyle::Wrapped,
     .handler = timestampToDateTime},
};

}  // namespace

// The span points into a static table, so callers may keep it.
std::span<const FunctionSpec> dateFunctions() { return kTable; }

}  // namespace kw::functions
