#include "loopback_socket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace kw::test {

LoopbackSocket::LoopbackSocket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval stalled{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stalled, sizeof stalled);
  // Set last, so after a failed socket or connect fd_ stays -1 and connected() is false.
  fd_ = fd;
}

LoopbackSocket::~LoopbackSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackSocket::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the
    // process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

LoopbackSocket::Got LoopbackSocket::receiveSome(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Got::nothing;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Got::nothing;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset (-1) counts like an orderly close (0).
    if (n <= 0) return Got::closed;
    received_.append(chunk, std::size_t(n));
    return Got::bytes;
  }
}

std::optional<std::string> LoopbackSocket::receiveUntilClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  Got got;
  while ((got = receiveSome(deadline)) == Got::bytes) {
  }
  if (got == Got::nothing) return std::nullopt;
  return received_;
}

bool LoopbackSocket::receiveResponses(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts from the first byte received, so responses from earlier calls count too.
  while (splitResponses(received_).size() < count)
    if (receiveSome(deadline) != Got::bytes) return false;
  return true;
}

bool WireResponse::closes() const { return head.find("\r\nConnection: close\r\n") != std::string::npos; }

std::vector<WireResponse> splitResponses(std::string_view bytes) {
  std::vector<WireResponse> out;
  for (;;) {
    std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos || !bytes.starts_with("HTTP/1.1 ") || bytes.size() < 12) return out;
    WireResponse r;
    // Keeps the last field's CRLF, which closes() needs to match when "Connection: close" comes
    // last.
    r.head.assign(bytes.substr(0, end + 2));
    r.status = std::stoi(r.head.substr(9, 3));
    std::size_t length = 0;
    std::size_t at = r.head.find("\r\nContent-Length: ");
    // 18 is the length of "\r\nContent-Length: ".
    if (at != std::string::npos) length = std::stoul(r.head.substr(at + 18));
    if (r.status == 100) length = 0;
    if (bytes.size() < end + 4 + length) return out;
    r.body.assign(bytes.substr(end + 4, length));
    bytes.remove_prefix(end + 4 + length);
    out.push_back(std::move(r));
  }
}

}  // namespace kw::test
