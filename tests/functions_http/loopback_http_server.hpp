// A small HTTP/1.1 server of the tests' own on a loopback port: it records the
// exact bytes of every request it reads and answers through a handler given by
// the test, which writes whatever bytes it likes (or nothing, or slowly).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kw::functions::http::testing {

struct ReceivedRequest {
    std::string raw;          // request line, headers and body as they arrived
    std::string requestLine;  // "GET /a?b HTTP/1.1"
    std::string head;         // the header lines (without the request line)
    std::string body;
    std::string method, target;
    // The value of the first header of that name (ignoring case), "" when none.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

class PeerConnection {
public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    // Writes all bytes; false once the client has gone.
    bool send(std::string_view bytes);
    int fd() const { return fd_; }

private:
    int fd_;
};

// A complete response with Content-Length and Connection: close.
std::string response(int status, std::string_view body, std::string_view extraHeaders = "",
                     std::string_view reason = "OK");

class LoopbackHttpServer {
public:
    using Handler = std::function<void(const ReceivedRequest&, PeerConnection&)>;
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(std::string_view path = "/") const;
    std::vector<ReceivedRequest> requests() const;
    ReceivedRequest lastRequest() const;

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> openFds_;
};

}  // namespace kw::functions::http::testing
