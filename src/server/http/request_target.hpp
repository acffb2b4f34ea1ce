#pragma once
// The forms of a request target (RFC 9112 §3.2) that the listener tells apart
// before the providers see the request:
//   origin-form    "/path?query"                 passed on as it is
//   absolute-form  "http://host:port/path?query"  served as "/path?query", with
//                                                 the authority as its Host
//   asterisk-form  "*"                           only for OPTIONS
// Anything else is passed on as it is, for the providers to judge.
#include <string>
#include <string_view>

namespace kw::server {

struct RequestTarget {
    enum class Form { origin, absolute, asterisk, invalid };
    Form form = Form::origin;
    std::string originForm;  // absolute: the path (at least "/") and query
    std::string authority;   // absolute: host and port as sent
};

// invalid: an absolute-form whose scheme is not http or https, whose authority
// is empty or carries user information.
RequestTarget classifyTarget(std::string_view target);

}  // namespace kw::server
