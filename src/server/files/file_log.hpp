#pragma once
// Log lines of the file provider. Every line starts with a four-letter tag and
// the request's head, e.g.
//   SEND 10.0.0.7 > example.com "GET /a.css" 812 REF "" AGENT "curl/8" TYPE "text/css"
#include <cstdint>
#include <string>
#include <string_view>

#include "kw/server/http/http_message.hpp"

namespace kw::server {

struct FileLogContext {
    std::string head;  // client > Host "METHOD URI"
    std::string tail;  //  REF "referer" AGENT "user agent"
};

FileLogContext makeFileLogContext(const HttpRequest& request, std::string_view clientAddress);

std::string denyLine(const FileLogContext& c, std::string_view fullPath);
std::string failLine(const FileLogContext& c, std::string_view lookedFor);
std::string emptySendLine(const FileLogContext& c);
std::string sendLine(const FileLogContext& c, std::uint64_t size, std::string_view contentType);
std::string partLine(const FileLogContext& c, std::uint64_t size, std::string_view range, std::string_view contentRange,
                     std::string_view contentType);
std::string badHostLine(const FileLogContext& c, std::string_view host);
std::string readErrorLine(const FileLogContext& c, std::string_view file);
std::string bodyTooLargeLine(const FileLogContext& c, std::uint64_t bodyLength);
std::string receiveBreakLine(const FileLogContext& c, std::uint64_t received, std::uint64_t declared);
std::string rangeBreakLine(const FileLogContext& c, std::uint64_t sent, std::uint64_t due, std::int64_t elapsedMs);
std::string sendBreakLine(const FileLogContext& c, std::uint64_t sent, std::uint64_t due, std::int64_t elapsedMs);

}  // namespace kw::server
