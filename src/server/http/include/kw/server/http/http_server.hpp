#pragma once
// The HTTP/1.1 listener: a multi-threaded, keep-alive, pipelining server that
// offers each request to its providers in order and closes requests nobody
// takes. The socket library stays inside this library's sources.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kw/server/http/request_provider.hpp"

namespace kw::server {

// Limits and time-outs of the listener. The defaults are the production values;
// tests shorten them.
struct HttpLimits {
    static constexpr std::size_t kMaxRequestLine = 128000;  // bytes of the request line
    static constexpr std::size_t kMaxHeaderFields = 16000;  // bytes of the header fields
    static constexpr std::chrono::milliseconds kIdleTimeout{60000};
    static constexpr std::chrono::milliseconds kHeaderTimeout{20000};
    static constexpr std::chrono::milliseconds kBodyTimeout{60000};
    static constexpr std::chrono::milliseconds kStopGrace{60000};
    static constexpr std::size_t kMaxSendBlock = 64240;        // largest single file block
    static constexpr std::size_t kReadSize = 65536;            // largest single read
    static constexpr std::size_t kMaxChunkLine = 4096;         // chunk size and extensions of one chunk
    static constexpr std::size_t kMaxChunkExtensions = 16384;  // chunk extensions of one body in all
    static constexpr std::size_t kMaxChunkSizeDigits = 16;     // hex digits of a chunk size
    static constexpr unsigned kMaxPipelined = 1000;
    static constexpr unsigned kMaxWorkerThreads = 30000;
    static constexpr unsigned kIdleWorkerThreads = 32;

    // The request line, and the header fields (also the trailer fields of a
    // chunked body). A request past either is closed without an answer, a
    // trailer past the fields limit is answered 431. A connection never buffers
    // more than the two together and one read, whatever it is sent.
    std::size_t maxRequestLine = kMaxRequestLine;
    std::size_t maxHeaderFields = kMaxHeaderFields;
    // The longest each step that waits for the client may take: a request header
    // arriving whole (so a client dribbling bytes is cut off too), a body, an
    // answer being taken off the socket. A connection past it is closed (checked
    // a few times per time-out). No limit applies while a worker runs a handler.
    std::chrono::milliseconds idleTimeout = kIdleTimeout;
    // From the first byte of a request to the end of its head (within the idle
    // time-out as well); past it the connection is closed without an answer.
    std::chrono::milliseconds headerTimeout = kHeaderTimeout;
    // A buffered body must arrive whole within it, a streamed body must keep
    // coming (each piece within it); past it the answer is 408 and the
    // connection closes.
    std::chrono::milliseconds bodyTimeout = kBodyTimeout;
    // Requests answered in a row from bytes that had already arrived (a client
    // that keeps pipelining without ever waiting): the answer to the last one
    // closes the connection, and the client sends the rest again elsewhere.
    unsigned maxPipelinedRequests = kMaxPipelined;
    // Open connections in all (0: the descriptor limit less a reserve) and per
    // client address (0: no cap). A connection over either cap is closed at
    // once; a trusted proxy's connection is counted for the client it speaks for
    // while one of its requests is in progress, and a request over the cap is
    // answered 503.
    std::size_t maxConnections = 0;
    std::size_t maxConnectionsPerClient = 0;
    unsigned maxWorkerThreads = kMaxWorkerThreads;
    unsigned idleWorkerThreads = kIdleWorkerThreads;
};

// How the per-client cap finds a connection's client: the trusted-proxy rule.
struct ClientAddressRule {
    // True when the socket's peer is a proxy whose requests name their client;
    // empty: no peer is.
    std::function<bool(std::string_view peer)> peerIsProxy;
    // The client a proxy's request speaks for (its peer address when it names none).
    std::function<std::string(const HttpRequest& request)> clientOf;
};

// Optional notifications. They run on I/O threads, many at once, and must not
// block; any of them may be empty.
struct HttpServerEvents {
    std::function<void(std::uint64_t bytes)> dataIn;   // bytes just received
    std::function<void(std::uint64_t bytes)> dataOut;  // bytes just sent
    std::function<void(std::string_view peer)> connectionOpened;
    std::function<void(std::string_view peer)> connectionClosed;
    // An answer about to be sent: the index of the provider whose handler made
    // it, or kListenerAnswer for the listener's own refusals; and its status.
    std::function<void(std::size_t provider, int status)> answered;
};
inline constexpr std::size_t kListenerAnswer = std::size_t(-1);

// A second listener that speaks TLS (1.2 and 1.3 only, modern cipher suites,
// ALPN "http/1.1") on the same address, sharing the providers, limits, caps,
// time-outs and counters of the plain one. The files are read at start.
struct TlsListenerOptions {
    std::uint16_t port = 0;            // 0: any free port (see HttpServer::tlsPort())
    std::string certificateChainFile;  // PEM: the server's certificate, then its intermediates
    std::string keyFile;               // PEM: the certificate's private key
};

struct HttpServerOptions {
    std::string address = "0.0.0.0";                          // IPv4 address to bind
    std::uint16_t port = 0;                                   // 0: any free port (see HttpServer::port())
    std::optional<TlsListenerOptions> tls;                    // none: plain HTTP only
    unsigned ioThreads = 0;                                   // 0: one per processor the process may run on
    std::vector<std::shared_ptr<RequestProvider>> providers;  // asked in this order
    HttpLimits limits;
    ClientAddressRule clients;  // used by the per-client cap only
    HttpServerEvents events;
};

// Totals since start; each counter is updated by atomic additions.
struct HttpCounters {
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    std::int64_t connections = 0;       // open now
    std::int64_t connectionsTotal = 0;  // accepted since start
    std::int64_t requests = 0;          // requests parsed since start
    // The worker pool: threads started, those of them waiting for work, and the
    // jobs queued that no thread has taken yet.
    std::int64_t workerThreads = 0;
    std::int64_t workerThreadsIdle = 0;
    std::int64_t workerJobsQueued = 0;
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer();  // stops with no grace period when still running
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts the I/O threads. Ignores SIGPIPE process-wide
    // (file bodies are sent with sendfile, which cannot suppress it per call) and
    // raises the process's descriptor limit to its hard limit. Throws
    // std::runtime_error with the system's reason when an address cannot be bound,
    // and naming the file when a TLS certificate or key is missing, unreadable or
    // the two do not match; nothing listens then.
    void start(HttpServerOptions options);

    // Graceful stop: the listener closes at once, idle keep-alive connections are
    // closed at once, requests in flight get up to `grace` to finish; whatever is
    // left then is closed. Returns when every I/O thread has ended. Safe to call
    // more than once.
    void stop(std::chrono::milliseconds grace = HttpLimits::kStopGrace);

    bool listening() const;
    std::uint16_t port() const;     // the bound port, once started
    std::uint16_t tlsPort() const;  // the TLS listener's bound port; 0: none
    HttpCounters counters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kw::server
