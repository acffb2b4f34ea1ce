#include "kw/test_support/loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kw::test_support {

namespace {

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// After a connect that a signal interrupted (EINTR) the connection goes on being
// made: waits for it and tells whether it succeeded. False for any other failure.
bool connectFinished(int fd) {
    // Reads the errno of the failed connect, so no other call may come between the two.
    if (errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&p, 1, int(kReplyTimeout.count()))) < 0 && errno == EINTR) {
    }
    // A wake-up from poll does not mean success, as a refused connection also ends the wait;
    // SO_ERROR tells them apart, 0 meaning connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    errno = error;
    return error == 0;
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port) : LoopbackClient(port, std::string()) {}

LoopbackClient::LoopbackClient(std::uint16_t port, const std::string& sourceAddress) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (!sourceAddress.empty()) {
        sockaddr_in source = loopbackAddress(0);
        int one = 1;  // the source port is chosen by connect, for this address and the destination
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        if (::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return;
        }
    }
    sockaddr_in address = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && !connectFinished(fd)) {
        ::close(fd);
        return;
    }
    // Without this, Nagle's algorithm could hold back a small second send until the first is
    // acknowledged, slowing tests that send a request in pieces.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set last, so every early return leaves fd_ at -1 and connected() false. Those returns close
    // the socket themselves, since the destructor looks at fd_ alone.
    fd_ = fd;
}

LoopbackClient::~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool LoopbackClient::send(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which
        // by default ends the whole test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

void LoopbackClient::finishSending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

LoopbackClient::Fill LoopbackClient::fill(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || closed_) return Fill::closed;
    for (;;) {
        // Worked out anew on each pass, so that an interrupted poll does not restart the wait. The
        // cast cuts to whole milliseconds: 0.4 ms left becomes 0 and times out, and poll is not
        // given a negative value, which would mean waiting without end.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Fill::timedOut;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Fill::timedOut;
        char chunk[65536];
        ssize_t n = ready < 0 ? -1 : ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // closed, reset or failed: nothing more will come
            closed_ = true;
            return Fill::closed;
        }
        buffer_.append(chunk, std::size_t(n));
        return Fill::data;
    }
}

std::optional<HttpReply> LoopbackClient::read(ReplyTo to, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Parsing first returns a pipelined reply already in buffer_ without touching the socket.
        // After a close the loop comes back once more, now with closed_ true.
        ReplyParse parsed = parseReply(buffer_, to, closed_);
        if (parsed.outcome == ReplyParse::Outcome::complete) {
            // Only a complete reply is removed; after a timeout the partial bytes stay, so a later
            // read can go on from them.
            buffer_.erase(0, parsed.consumed);
            return std::move(parsed.reply);
        }
        if (parsed.outcome == ReplyParse::Outcome::invalid || closed_) return std::nullopt;
        if (fill(deadline) == Fill::timedOut) return std::nullopt;
    }
}

std::optional<std::string> LoopbackClient::readUntilClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (fill(deadline)) {
            case Fill::data: break;
            case Fill::closed: return std::exchange(buffer_, {});
            case Fill::timedOut: return std::nullopt;
        }
    }
}

std::optional<HttpReply> LoopbackClient::exchange(std::string_view request, ReplyTo to) {
    if (!send(request)) return std::nullopt;
    return read(to);
}

std::optional<HttpReply> exchangeOnce(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
    LoopbackClient client(port);
    if (!client.connected()) return std::nullopt;
    client.send(request);  // the server may answer and close before it has read everything
    auto reply = client.read(ReplyTo::request, timeout);
    // The result is not used: a server that stays open costs up to a second timeout but does not
    // change the reply.
    if (reply) client.readUntilClosed(timeout);
    return reply;
}

std::string exchangeBytes(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
    LoopbackClient client(port);
    if (!client.connected()) return {};
    client.send(request);
    return client.readUntilClosed(timeout).value_or("");
}

std::string requestHead(std::string_view target, std::string_view extraHeaders, std::string_view method,
                        std::string_view host) {
    std::string head(method);
    head += ' ';
    head += target;
    head += " HTTP/1.1\r\nHost: ";
    head += host;
    head += "\r\n";
    head += extraHeaders;
    head += "\r\n";
    return head;
}

std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // Still 0 when any of the calls failed.
    return port;
}

}  // namespace kw::test_support
