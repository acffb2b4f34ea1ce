#pragma once
// A raw loopback socket for hostile clients: it sends exactly the bytes it is
// given, however the server reacts, and collects everything the server answers
// until it closes the connection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::test {

class LoopbackSocket {
 public:
  explicit LoopbackSocket(std::uint16_t port);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends the bytes; stops early, and says so, once the server has closed or
  // reset the connection (or took nothing for ten seconds).
  bool sendAll(std::string_view bytes);

  // Everything received until the server closed or reset the connection;
  // nullopt when it was still open after `timeout`.
  std::optional<std::string> receiveUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Receives until `count` whole responses have arrived; false on close or time-out.
  bool receiveResponses(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  const std::string& received() const { return received_; }

 private:
  // One receive into received_.
  enum class Got { bytes, closed, nothing };  // closed: by the server, or reset
  Got receiveSome(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string received_;
};

struct WireResponse {
  int status = 0;
  std::string head;  // status line and fields
  std::string body;

  bool closes() const;  // it carries "Connection: close"
};

// The whole responses at the start of `bytes` (bodies framed by Content-Length),
// in order; a trailing partial response is left out.
std::vector<WireResponse> splitResponses(std::string_view bytes);

}  // namespace kw::test
