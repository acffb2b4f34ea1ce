// A blocking HTTP/1.1 client on a raw loopback socket, for tests of a real
// listener: it sends exactly the bytes it is given and reads replies with the
// strict parser of http_reply.hpp.
//
// Contract: one object is one TCP connection to 127.0.0.1, opened by the
// constructor (connected() tells whether it succeeded). send() writes every
// byte, across partial writes. read() returns the next whole reply and keeps
// bytes that came after it for the next read (pipelining and keep-alive), so a
// reply is never split or merged. Every wait has a deadline: a reply that does
// not arrive in time, a connection that closes before the reply is whole, and
// bytes that do not parse all give nullopt, never a hang. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kw/test_support/http_reply.hpp"

namespace kw::test_support {

// How long a read waits unless told otherwise.
inline constexpr std::chrono::milliseconds kReplyTimeout{5000};

class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port);
    // The same from a loopback source address of its own (such as "127.0.3.7"), so
    // that a client opening connections by the thousand does not run out of source
    // ports while the closed ones wait out TIME_WAIT.
    LoopbackClient(std::uint16_t port, const std::string& sourceAddress);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Sends all bytes; false when the connection failed or was closed by the peer.
    bool send(std::string_view bytes);
    // Half-closes the connection: the server reads the end of the stream after
    // what was sent, while replies can still be read.
    void finishSending();

    // The next reply; nullopt when it did not arrive whole in time or does not parse.
    std::optional<HttpReply> read(ReplyTo to = ReplyTo::request, std::chrono::milliseconds timeout = kReplyTimeout);

    // Waits until the server closes the connection. Returns the bytes not yet
    // read that came before the close, or nullopt when it stayed open past timeout.
    std::optional<std::string> readUntilClosed(std::chrono::milliseconds timeout = kReplyTimeout);

    // send(request), then read().
    std::optional<HttpReply> exchange(std::string_view request, ReplyTo to = ReplyTo::request);

private:
    enum class Fill { data, closed, timedOut };
    // Appends what arrives before the deadline to buffer_.
    Fill fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool closed_ = false;  // the peer closed (or reset) the connection
    std::string buffer_;
};

// One request on a connection of its own, which the request should ask the
// server to close: sends it (a send that fails part-way still reads the answer),
// reads the reply, then waits for the close. nullopt as for read().
std::optional<HttpReply> exchangeOnce(std::uint16_t port, std::string_view request,
                                      std::chrono::milliseconds timeout = kReplyTimeout);

// The same, but returns every byte the server sent before it closed, unparsed:
// "" when the connection failed or stayed open past timeout.
std::string exchangeBytes(std::uint16_t port, std::string_view request,
                          std::chrono::milliseconds timeout = kReplyTimeout);

// The head of a request: "<method> <target> HTTP/1.1", a Host line, the extra
// header lines (each ending in CRLF) and the blank line. A body goes after it.
std::string requestHead(std::string_view target, std::string_view extraHeaders = {}, std::string_view method = "GET",
                        std::string_view host = "test.local");

// A loopback port that was free a moment ago (bound on port 0, then released).
std::uint16_t freeLoopbackPort();

}  // namespace kw::test_support
