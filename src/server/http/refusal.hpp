#pragma once
// The listener's own answers, for requests it refuses before or instead of any
// provider: the status, its reason, the body "Status <status>: <reason>", and
// the connection closed after it.
#include "kw/server/http/http_message.hpp"

namespace kw::server {

// status: 400, 408, 431, 501 or 503.
HttpResponse refusal(int status);

}  // namespace kw::server
