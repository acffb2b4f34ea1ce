#include "refusal.hpp"

#include <string>

namespace kw::server {

namespace {

const char* reasonOf(int status) {
    switch (status) {
        case 408: return "Request Timeout";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Bad Request";
    }
}

}  // namespace

HttpResponse refusal(int status) {
    std::string reason = reasonOf(status);
    std::string body = "Status " + std::to_string(status) + ": " + reason;
    HttpResponse r = HttpResponse::text(status, std::move(reason), std::move(body));
    r.closeAfter = true;
    return r;
}

}  // namespace kw::server
