#pragma once
// A blocking HTTP/1.1 client on a raw socket, for tests: it sends exactly the
// bytes it is given and parses responses strictly enough to check framing.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kw::test {

struct RawResponse {
  int status = 0;
  std::string reason;
  std::string head;  // status line and headers, as received
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // Value of the first header with this (lower-case) name, or nullopt.
  std::optional<std::string> header(const std::string& lowerName) const;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends all bytes; false when the connection failed.
  bool send(std::string_view bytes);

  // Reads one response. A HEAD response (headOnly) has no body whatever its
  // Content-Length says. nullopt when the connection closed or the time ran out
  // before a whole response arrived.
  std::optional<RawResponse> read(bool headOnly = false,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Waits until the server closes the connection. Returns the bytes that came
  // before the close, or nullopt when the connection stayed open past timeout.
  std::optional<std::string> readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Sends a request and reads its response.
  std::optional<RawResponse> exchange(std::string_view request, bool headOnly = false);

 private:
  // Appends to buffer_; false on close, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

// "GET <target> HTTP/1.1" with a Host header and the extra header lines.
std::string getRequest(std::string_view target, std::string_view extraHeaders = {},
                       std::string_view method = "GET");

}  // namespace kw::test
