// Parameter markers :p1 .. :pn in a statement's SQL, turned into the driver's own
// placeholders so that every argument reaches the server as a bound value and never
// as part of the SQL text.
//
// A marker is ":p" (lower-case p) followed by digits and not by a further letter,
// digit or "_"; it is looked for outside quoted texts ('...', "...", `...`) and
// comments (-- ..., /* ... */), and "::" (a type cast) is never a marker. Markers
// are numbered densely in the order of their first appearance, so ":p2 ... :p1"
// becomes "$1 ... $2" with the values of p2 and p1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/database/driver.hpp"

namespace kw::functions::database {

struct MarkedSql {
    std::string sql;                     // UTF-8, with the driver's placeholders
    std::vector<uint32_t> placeholders;  // marker number of each placeholder value, in order
};

MarkedSql rewriteMarkers(std::u16string_view sql, PlaceholderStyle style);

// The statement for the driver: `values[n - 1]` is the value of marker pn (absent
// when the call gave no argument for it). A marker without a value raises
// DatabaseError "No value for parameter pN".
DriverStatement bindMarkers(const MarkedSql& marked, std::span<const std::optional<BoundText>> values);

}  // namespace kw::functions::database
