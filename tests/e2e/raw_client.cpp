/*
 * Sends raw bytes to a loopback port and cuts the incoming stream into HTTP responses. Received
 * bytes collect in buffer_, which fill() extends and read() consumes one response at a time, so
 * pipelined answers that arrive together stay there for later calls. Each reading call turns its
 * timeout into one fixed deadline, so slow pieces or interrupted waits do not prolong it. A failed
 * connect leaves fd_ at -1, which callers can see through connected().
 */
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kw::test {

std::optional<std::string> RawResponse::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

RawClient::RawClient(std::uint16_t port) {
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
  // Without Nagle's algorithm small sends go out at once instead of waiting for earlier data to be
  // acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The remaining time is worked out anew after each interruption; less than a millisecond
    // truncates to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, std::size_t(n));
    return true;
  }
}

std::optional<RawResponse> RawClient::read(bool headOnly, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(deadline)) return std::nullopt;
  RawResponse r;
  // Keeping the CRLF of the last header means that every line in head ends with one, so the search
  // for next in the loop below always succeeds.
  r.head = buffer_.substr(0, end + 2);
  std::size_t lineEnd = r.head.find("\r\n");
  std::string statusLine = r.head.substr(0, lineEnd);
  // Twelve characters are the least that hold a status, as in "HTTP/1.1 200": the code is at 9 to
  // 11 and the reason starts at 13.
  if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return std::nullopt;
  r.status = std::stoi(statusLine.substr(9, 3));
  r.reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
  for (std::size_t at = lineEnd + 2; at < r.head.size();) {
    std::size_t next = r.head.find("\r\n", at);
    std::string line = r.head.substr(at, next - at);
    at = next + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace(name, value);
  }
  // Drops the head with its blank line, so that buffer_ now begins with the body.
  buffer_.erase(0, end + 4);
  std::size_t length = 0;
  // The body is framed by Content-Length alone; without that header it is taken as empty.
  if (auto cl = r.header("content-length")) length = std::stoull(*cl);
  if (headOnly || r.status == 100) length = 0;
  while (buffer_.size() < length)
    if (!fill(deadline)) return std::nullopt;
  r.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return r;
}

std::optional<std::string> RawClient::readUntilClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // The result includes bytes left over from earlier reads, and buffer_ is emptied. A reset
    // counts as a close too.
    if (n <= 0) return std::exchange(buffer_, {});  // closed (or reset)
    buffer_.append(chunk, std::size_t(n));
  }
}

std::optional<RawResponse> RawClient::exchange(std::string_view request, bool headOnly) {
  if (!send(request)) return std::nullopt;
  return read(headOnly);
}

std::string getRequest(std::string_view target, std::string_view extraHeaders, std::string_view method) {
  std::string r(method);
  r += ' ';
  r += target;
  r += " HTTP/1.1\r\nHost: test.local\r\n";
  r += extraHeaders;
  r += "\r\n";
  return r;
}

}  // namespace kw::test
