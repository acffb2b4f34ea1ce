// The date-time text reader of StrToDatetime, under the process-wide settings:
// date separator "-", time separator ":", dates in year-month-day order.
//
//   date:  Y-M-D, or M-D (the current year); a year of one or two digits is read
//          in the century window of the current year (at most 50 years ahead)
//   time:  H:N, H:N:S or H:N:S.Z (Z is the millisecond number), optionally followed
//          by AM or PM (any case)
//   a date alone, a time alone (date part 0), or a date, blanks and a time;
//   blanks around the text are ignored.
#pragma once

#include <string_view>

namespace kw::functions {

// False when the text is not a date-time of that shape or names a date or
// time that does not exist. currentYear feeds the short forms.
bool parseSettingsDateTime(std::u16string_view text, int currentYear, double& out);

}  // namespace kw::functions
