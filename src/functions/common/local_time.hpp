// Local date-times of the machine's clock and time zone, as day counts.
#pragma once

#include <cstdint>

namespace kw::functions {

// The current local date-time, milliseconds included.
double localNow();
// Seconds since 1970-01-01 UTC as a local date-time; false when the system
// cannot convert the number (far outside the calendar).
bool unixSecondsToLocal(int64_t seconds, double& out);
// The current time as whole seconds since 1970-01-01 UTC.
int64_t unixNowSeconds();

}  // namespace kw::functions
