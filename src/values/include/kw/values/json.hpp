// JSON form of values.
//
// Writer: compact, pure ASCII (every character outside printable ASCII as a
// lower-case \uXXXX escape; the UTF-16 writer's envelope mode leaves those
// characters as they are), "/" not escaped; date-times as plain strings
// (YYYY-MM-DDTHH:NN:SS[.mmm]); bytes as "\/base64\/..."; exceptions as
// "\/error\/#code:message" plus the data marker and the data's JSON; datasets as
// {"\/dsfields":[{"name":..,"type":..[,"size":n][,"req":true]}],"\/dsrows":[[..]]}.
//
// Reader: strict JSON numbers (22+ characters or beyond 64 bits -> String),
// typed strings \/Date(ms[+-zone])\/, \/date\/, \/base64\/, \/error\/, datasets,
// nesting budget 1000, trailing data rejected; positions are 0-based UTF-16
// offsets. Errors are KwError("Exception", message).
#pragma once

#include <string>
#include <string_view>

#include "kw/values/value.hpp"

namespace kw::values {

inline constexpr int kJsonMaxNesting = 1000;
// The marker between an exception's text and its data inside "\/error\/...".
inline constexpr std::u16string_view kErrorDataMarker = u"\r\n\r\n--=:eRr.dAtA:=--\r\n\r\n";

// Appends the JSON text of v (iterative: any depth).
void writeJSON(const Value& v, std::string& out);
// Appends the JSON text of a container or other heap object (which need not be
// held by any value).
void writeJSON(const Object& obj, std::string& out);

// How the UTF-16 writer treats the characters that the ASCII form escapes as
// \uXXXX (controls other than \b \t \n \f \r, DEL and everything beyond ASCII).
enum class JsonEscapes {
    Ascii,     // escaped: the same text as the byte writer, as UTF-16
    Envelope,  // written as themselves; the short escapes (\" \\ \b \t \n \f \r)
               // stay. The result envelope is sent this way.
};
// The same texts appended to a UTF-16 buffer.
void writeJSON(const Value& v, std::u16string& out, JsonEscapes escapes = JsonEscapes::Ascii);
void writeJSON(const Object& obj, std::u16string& out, JsonEscapes escapes = JsonEscapes::Ascii);
// The stored form, for values kept outside the process and read back with
// readJSON (sessions in a shared store): the same text except that date-times
// are written as "\/Date(ms)\/" and floats always with a "." or an exponent, so
// that they come back as DateTime and Float. Throws KwError ("A code value has
// no stored form.", "A float that is not finite has no stored form.") for a call
// record or a NaN / infinity anywhere inside v; out then holds a partial text.
void writeStoredJSON(const Value& v, std::string& out);
// Appends a JSON string literal (with quotes) of text.
void writeJSONString(std::u16string_view text, std::string& out);
// The ISO form used inside JSON ("" for 0).
std::string dateTimeToJSONText(double v);

// Which top-level form a read expects.
enum class JsonTop { Value, Record, Array };
// Parses a whole JSON text. Value: any value; Record: must start with "{" and is
// read as a record (never a dataset); Array: must start with "[".
Value readJSON(std::u16string_view text, JsonTop top = JsonTop::Value);
// UTF-8 input is converted to UTF-16 first (invalid sequences -> U+FFFD), so
// positions in messages are UTF-16 offsets.
Value readJSON(std::string_view utf8, JsonTop top = JsonTop::Value);

}  // namespace kw::values
