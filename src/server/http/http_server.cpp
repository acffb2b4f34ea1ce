// The listener: one io_context per I/O thread, each connection living on one of
// them (so its handlers never run concurrently and need no locks), an acceptor
// that hands new sockets round-robin to the contexts, and an elastic worker
// pool for handlers that may block.
//
// Per connection the flow is a loop of named steps:
//   readHeader -> scanHead (strict syntax, read on) -> onHead (framing rules,
//   parser) -> onHeader (limits, target, caps, providers) -> [readBody -> onBody]
//   -> dispatch (inline or on a worker) -> sendResponse -> [sendFile] -> onSent
//   -> readHeader (the next, possibly pipelined, request) or close.
// A request refused on the way gets the listener's own answer (refuse) and the
// connection closes after it; one that is no HTTP at all is closed at once.
// A connection of the TLS listener first completes its handshake; its bytes
// then go through the TLS stream, file bodies in blocks instead of sendfile,
// and a connection that closes after its answer ends with close_notify.
// Nothing a client sends is buffered past the limits: the read buffer holds a
// head and one read, a chunked body's pending line or trailer their bounds.
#include "kw/server/http/http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "connection_caps.hpp"
#include "framing_rules.hpp"
#include "head_scanner.hpp"
#include "refusal.hpp"
#include "request_target.hpp"
#include "tls_context.hpp"
#include "worker_pool.hpp"

namespace kw::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using Socket = tcp::socket::rebind_executor<Executor>::other;
using TlsStream = asio::ssl::stream<Socket&>;

namespace {

struct SharedCounters {
    std::atomic<std::int64_t> bytesIn{0};
    std::atomic<std::int64_t> bytesOut{0};
    std::atomic<std::int64_t> connections{0};
    std::atomic<std::int64_t> connectionsTotal{0};
    std::atomic<std::int64_t> requests{0};
};

struct ServerShared {
    HttpServerOptions options;
    SharedCounters counters;
    std::unique_ptr<ConnectionCaps> caps;
    std::unique_ptr<WorkerPool> workers;
    std::optional<asio::ssl::context> tls;  // the TLS listener's settings, if it runs

    void countIn(std::size_t n) {
        counters.bytesIn.fetch_add(std::int64_t(n), std::memory_order_relaxed);
        if (options.events.dataIn) options.events.dataIn(n);
    }
    void countOut(std::size_t n) {
        counters.bytesOut.fetch_add(std::int64_t(n), std::memory_order_relaxed);
        if (options.events.dataOut) options.events.dataOut(n);
    }
};

// The connection's socket, or the TLS stream over it, as an asynchronous
// stream that counts the bytes of HTTP it really moves (not what the parser
// consumes). Time-outs are not its business: the lane's sweep closes
// connections whose deadline has passed (cancelling the socket ends a pending
// TLS operation as well).
class CountingSocket {
public:
    using executor_type = Executor;
    CountingSocket(Socket socket, ServerShared* shared, asio::ssl::context* tls)
        : socket_(std::move(socket)), shared_(shared) {
        if (tls) tls_.emplace(socket_, *tls);
    }

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    Socket& socket() { return socket_; }
    bool tls() const { return tls_.has_value(); }

    template <class Handler>
    void async_handshake(Handler&& handler) {
        tls_->async_handshake(asio::ssl::stream_base::server, std::forward<Handler>(handler));
    }

    template <class Handler>
    void async_shutdown(Handler&& handler) {
        tls_->async_shutdown(std::forward<Handler>(handler));
    }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        auto counted = [shared = shared_, h = std::forward<Handler>(handler)](boost::system::error_code ec,
                                                                              std::size_t n) mutable {
            if (n) shared->countIn(n);
            std::move(h)(ec, n);
        };
        if (tls_) tls_->async_read_some(buffers, std::move(counted));
        else socket_.async_read_some(buffers, std::move(counted));
    }

    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        auto counted = [shared = shared_, h = std::forward<Handler>(handler)](boost::system::error_code ec,
                                                                              std::size_t n) mutable {
            if (n) shared->countOut(n);
            std::move(h)(ec, n);
        };
        if (tls_) tls_->async_write_some(buffers, std::move(counted));
        else socket_.async_write_some(buffers, std::move(counted));
    }

private:
    Socket socket_;
    ServerShared* shared_;
    std::optional<TlsStream> tls_;  // over socket_
};

using Clock = std::chrono::steady_clock;

// An owned file descriptor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A listening IPv4 socket, close-on-exec and non-blocking from the start.
// Throws std::runtime_error with the system's reason. Stores the bound port.
FileDescriptor openListenSocket(std::uint32_t address, std::uint16_t port, std::uint16_t* boundPort) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) throw std::runtime_error(std::string("Cannot create a socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
        throw std::runtime_error("Cannot listen on " + asio::ip::address_v4(address).to_string() + ":" +
                                 std::to_string(port) + ": " + std::strerror(errno));
    socklen_t len = sizeof sa;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    *boundPort = ntohs(sa.sin_port);
    return fd;
}

class Connection;

// One I/O thread's context and the connections living on it. The list is only
// touched from that thread.
//
// Requests for workers and the answers they hand back travel in batches: the
// jobs that the lane's ready handlers make are queued in the pool together once
// those handlers have run, and the answers that workers hand back meanwhile are
// taken up together by one handler, posted (waking the lane) only by the first.
struct IoLane {
    std::list<Connection*> connections;  // declared first: outlives the context's handlers
    bool stopping = false;
    std::vector<char> scratch;  // one file block, lent to one connection at a time
    asio::io_context context{1};
    // Closes the connections whose deadline has passed, a few times per time-out.
    asio::steady_timer sweep{context};
    void startSweep(std::chrono::milliseconds every);

    // On the lane's thread: a job for the pool, queued with the others of this round.
    void queueJob(WorkerPool& pool, WorkerPool::Job job);
    // On a worker: the connection's answer is ready. Dropped once the lane has
    // stopped for good.
    void handBack(std::shared_ptr<Connection> connection);
    // After the stop: no more answers are taken.
    void closeHandBack();

    // The lane's thread: runs the handlers until the context stops or runs out
    // of work. When nothing is ready while workers hold answers of this lane
    // queued within the last stall tick, it watches for their hand-back a moment
    // before it sleeps in the reactor, so that an answer that comes back soon
    // costs no wake on either side (and pages that run long cost no watching).
    void run();

private:
    void takeHandedBack();
    std::vector<WorkerPool::Job> outgoing_;
    std::size_t inWorkers_ = 0;  // jobs of this lane not handed back yet
    Clock::time_point lastQueued_;
    std::mutex handBackMutex_;
    std::vector<std::shared_ptr<Connection>> handedBack_;  // under the mutex
    std::vector<std::shared_ptr<Connection>> resuming_;    // the batch being taken up
    std::atomic<bool> handBackPosted_{false};              // written under the mutex
    bool handBackClosed_ = false;                          // under the mutex
};

// Bytes a connection keeps between requests; a larger buffer or text that one
// request needed is given back when it ends.
constexpr std::size_t kKeptBetweenRequests = 16384;

void clearKeepingSmall(std::string& s) {
    if (s.capacity() > kKeptBetweenRequests) std::string().swap(s);
    else s.clear();
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<ServerShared> shared, std::shared_ptr<IoLane> lane, Socket socket, bool tls)
        : shared_(std::move(shared)),
          laneOwner_(std::move(lane)),
          lane_(*laneOwner_),
          stream_(std::move(socket), shared_.get(), tls ? &*shared_->tls : nullptr),
          buffer_(bufferLimit()),
          scanner_(limits().maxRequestLine, limits().maxHeaderFields),
          chunkGuard_{this} {}

    ~Connection() {
        if (registered_) lane_.connections.erase(listEntry_);
        if (!closed_) shared_->counters.connections.fetch_sub(1, std::memory_order_relaxed);
        leavePlaces();
    }

    void start() {
        boost::system::error_code ec;
        auto peer = stream_.socket().remote_endpoint(ec);
        if (!ec) {
            peerAddress_ = peer.address().to_string();
            peerPort_ = peer.port();
        }
        if (!takePlaces()) {
            closed_ = true;  // never counted as open
            leavePlaces();
            stream_.socket().close(ec);
            return;
        }
        stream_.socket().set_option(tcp::no_delay(true), ec);
        stream_.socket().non_blocking(true, ec);
        lane_.connections.push_front(this);
        listEntry_ = lane_.connections.begin();
        registered_ = true;
        shared_->counters.connections.fetch_add(1, std::memory_order_relaxed);
        shared_->counters.connectionsTotal.fetch_add(1, std::memory_order_relaxed);
        if (shared_->options.events.connectionOpened) shared_->options.events.connectionOpened(peerAddress_);
        if (stream_.tls()) return handshake();
        readHeader();
    }

    // The lane's sweep: a connection that made no progress in time is closed,
    // or, in the middle of a body, answered 408 once the pending read is cancelled.
    bool overdue(Clock::time_point now) const { return now >= deadline_; }
    void onDeadline() {
        if (phase_ != Phase::body) return close();
        timedOut_ = true;
        deadline_ = Clock::time_point::max();
        boost::system::error_code ec;
        stream_.socket().cancel(ec);
    }

    // Graceful stop: a connection waiting for a new request closes now; one in
    // the middle of an exchange closes after it.
    void stopWhenIdle() {
        if (idle_) close();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        reportFinished();
        boost::system::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
        if (registered_) {
            lane_.connections.erase(listEntry_);
            registered_ = false;
        }
        leavePlaces();
        shared_->counters.connections.fetch_sub(1, std::memory_order_relaxed);
        if (shared_->options.events.connectionClosed) shared_->options.events.connectionClosed(peerAddress_);
    }

private:
    // What the connection waits for, which decides what its deadline ends.
    enum class Phase { head, body, write, linger };

    const HttpLimits& limits() const { return shared_->options.limits; }

    std::size_t headLimit() const { return limits().maxRequestLine + limits().maxHeaderFields + 4; }
    // The read buffer: a whole head and one read.
    std::size_t bufferLimit() const { return headLimit() + HttpLimits::kReadSize; }
    // While a chunked body is read, what waits unparsed is a chunk-size line or
    // the trailer: the buffer holds the longest of each (or what came with the
    // head), so that a line that never ends is refused at that size.
    void limitBufferForChunks() {
        if (request_.chunked)
            buffer_.max_size(std::max(buffer_.size(), HttpLimits::kMaxChunkLine + limits().maxHeaderFields + 8));
    }

    // Each step that waits for the client to send or to take bytes must make
    // progress within the idle time-out.
    void armDeadline(Phase phase) {
        phase_ = phase;
        deadline_ = Clock::now() + limits().idleTimeout;
    }

    // The TLS handshake counts as the start of the first request's head: it must
    // end within the header time-out.
    void handshake() {
        armDeadline(Phase::head);
        startHeadClock();
        stream_.async_handshake([self = shared_from_this()](beast::error_code ec) {
            if (self->closed_) return;
            if (ec) return self->close();
            self->readHeader();
        });
    }

    // The next request: its head is scanned from whatever has arrived already
    // (pipelined bytes) and read on until it is complete.
    void readHeader() {
        if (closed_) return;
        handler_.reset();
        answerer_ = kListenerAnswer;
        reported_ = false;
        resetRequest();
        response_ = HttpResponse{};
        outcome_ = ExchangeOutcome{};
        headerParser_.reset();
        bodyParser_.reset();
        streamParser_.reset();
        timedOut_ = false;
        chunkGuard_.extensionBytes = 0;
        idle_ = buffer_.size() == 0;
        if (idle_ && lane_.stopping) return close();
        if (idle_ && buffer_.capacity() > kKeptBetweenRequests) buffer_.shrink_to_fit();
        buffer_.max_size(bufferLimit());
        // A burst of pipelined requests goes on while bytes keep arriving ahead of
        // the answers, also across a read that happened to end between two requests.
        boost::system::error_code ec;
        pipelined_ = !idle_ || (pipelined_ > 0 && stream_.socket().available(ec) > 0) ? pipelined_ + 1 : 0;
        scanner_.reset();
        armDeadline(Phase::head);
        if (!idle_) startHeadClock();
        scanHead();
    }

    // Empties the request, keeping the storage of its texts for the next one
    // unless the last one needed a lot of it.
    void resetRequest() {
        request_.method.clear();
        clearKeepingSmall(request_.target);
        clearKeepingSmall(request_.path);
        clearKeepingSmall(request_.query);
        if (request_.headers.fields().capacity() > 64) request_.headers = HeaderList{};
        else request_.headers.clear();
        clearKeepingSmall(request_.body);
        request_.contentLength.reset();
        request_.chunked = false;
        request_.keepAlive = true;
        request_.version = 11;
        clearKeepingSmall(pending_);
        std::vector<char>().swap(pieceBuffer_);
    }

    // The head has begun: it must be complete within the header time-out.
    void startHeadClock() { deadline_ = std::min(deadline_, Clock::now() + limits().headerTimeout); }

    std::string_view buffered() const {
        auto data = buffer_.data();
        return {static_cast<const char*>(data.data()), data.size()};
    }

    void scanHead() {
        HeadScan scan = scanner_.scan(buffered());
        switch (scan.kind) {
            case HeadScan::Kind::complete: return onHead(scan.length);
            case HeadScan::Kind::garbage: return close();
            case HeadScan::Kind::malformed: return refuse(400);
            case HeadScan::Kind::needMore: break;
        }
        // Room for one read is always there: an incomplete head is shorter than
        // its limit, and the buffer holds the limit and one read.
        const std::size_t room = std::min(std::max<std::size_t>(512, buffer_.capacity() - buffer_.size()),
                                          std::min(HttpLimits::kReadSize, buffer_.max_size() - buffer_.size()));
        stream_.async_read_some(
            buffer_.prepare(room),
            [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->onHeadBytes(ec, n); });
    }

    void onHeadBytes(beast::error_code ec, std::size_t n) {
        if (closed_) return;
        if (ec) return close();  // a clean end, a reset, or the time-out: no response
        if (!scanner_.started()) startHeadClock();
        buffer_.commit(n);
        scanHead();
    }

    // A complete head whose syntax passed: the framing rules, then the parser.
    void onHead(std::size_t length) {
        idle_ = false;
        std::string_view head = buffered().substr(0, length);
        FramingVerdict framing = checkFraming(head);
        if (framing.kind == FramingVerdict::Kind::close) return close();
        if (framing.kind == FramingVerdict::Kind::refuse) return refuse(framing.status);
        headerParser_.emplace();
        headerParser_->header_limit(std::uint32_t(headLimit()));
        headerParser_->body_limit(boost::none);
        beast::error_code ec;
        headerParser_->put(asio::buffer(head.data(), head.size()), ec);
        buffer_.consume(length);
        if (ec || !headerParser_->is_header_done()) return close();
        onHeader();
    }

    void onHeader() {
        shared_->counters.requests.fetch_add(1, std::memory_order_relaxed);
        const auto& head = headerParser_->get();
        std::size_t lineLength = head.method_string().size() + 1 + head.target().size() + 9;
        std::size_t fieldsLength = 0;
        for (const auto& f : head) fieldsLength += f.name_string().size() + 2 + f.value().size() + 2;
        if (lineLength > limits().maxRequestLine || fieldsLength > limits().maxHeaderFields) return close();

        request_.method.assign(head.method_string());
        request_.version = head.version();
        std::size_t fieldCount = 0;
        for (auto it = head.begin(); it != head.end(); ++it) ++fieldCount;
        request_.headers.reserve(fieldCount);
        for (const auto& f : head) request_.headers.add(f.name_string(), f.value());
        if (!takeTarget(head.target())) return refuse(400);
        if (auto len = headerParser_->content_length()) request_.contentLength = *len;
        request_.chunked = headerParser_->chunked();
        request_.keepAlive = head.keep_alive() && pipelined_ + 1 < limits().maxPipelinedRequests;
        if (request_.peerAddress.empty()) request_.peerAddress = peerAddress_;
        request_.peerPort = peerPort_;
        if (proxiedPeer_ && !takeClientPlace()) return refuse(503);

        if (!chooseHandler()) return close();

        outcome_.bodyDeclared = request_.contentLength.value_or(0);
        if (headerParser_->is_done()) {
            outcome_.requestComplete = true;
            return dispatch();
        }
        const std::uint64_t maxBody = handler_->maxBodySize();
        if (request_.contentLength && *request_.contentLength > maxBody) return refuseBody();
        if (equalsIgnoreCase(request_.headers.get("Expect"), "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            armDeadline(Phase::write);
            asio::async_write(stream_, asio::buffer(kContinue),
                              [self = shared_from_this(), maxBody](beast::error_code ec, std::size_t) {
                                  if (ec) return self->close();
                                  self->readBody(maxBody);
                              });
            return;
        }
        readBody(maxBody);
    }

    // Offers the request to the providers in order. False: close the connection.
    bool chooseHandler() {
        for (const auto& provider : shared_->options.providers) {
            CheckResult verdict;
            try {
                verdict = provider->check(request_);
            } catch (...) {
                return false;
            }
            if (verdict.kind == CheckResult::Kind::close) return false;
            if (verdict.kind == CheckResult::Kind::accept && verdict.handler) {
                handler_ = std::move(verdict.handler);
                answerer_ = std::size_t(&provider - shared_->options.providers.data());
                return true;
            }
        }
        return false;
    }

    void readBody(std::uint64_t maxBody) {
        if (handler_->streamsBody()) return readStreamed(maxBody);
        bodyParser_.emplace(std::move(*headerParser_));
        headerParser_.reset();
        bodyParser_->body_limit(maxBody);
        bodyParser_->on_chunk_header(chunkGuard_);
        limitBufferForChunks();
        armBodyDeadline();
        bhttp::async_read(stream_, buffer_, *bodyParser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec) {
        if (closed_) return;
        auto& body = bodyParser_->get().body();
        outcome_.bodyReceived = body.size();
        if (ec) return bodyFailed(ec);
        outcome_.requestComplete = true;
        if (!request_.contentLength) outcome_.bodyDeclared = body.size();
        request_.body = std::move(body);
        dispatch();
    }

    // A streaming handler gets the body in pieces of at most one buffer.
    void readStreamed(std::uint64_t maxBody) {
        streamParser_.emplace(std::move(*headerParser_));
        headerParser_.reset();
        streamParser_->body_limit(maxBody);
        streamParser_->on_chunk_header(chunkGuard_);
        limitBufferForChunks();
        if (pieceBuffer_.empty()) pieceBuffer_.resize(65536);
        readPiece();
    }

    void readPiece() {
        auto& body = streamParser_->get().body();
        body.data = pieceBuffer_.data();
        body.size = pieceBuffer_.size();
        armBodyDeadline();
        bhttp::async_read_some(stream_, buffer_, *streamParser_,
                               [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onPiece(ec); });
    }

    void onPiece(beast::error_code ec) {
        if (closed_) return;
        if (ec == bhttp::error::need_buffer) ec = {};
        std::size_t got = pieceBuffer_.size() - streamParser_->get().body().size;
        if (got > 0) {
            outcome_.bodyReceived += got;
            try {
                handler_->bodyData(std::string_view(pieceBuffer_.data(), got));
            } catch (...) {
                return close();
            }
        }
        if (ec) return bodyFailed(ec);
        if (!streamParser_->is_done()) return readPiece();
        outcome_.requestComplete = true;
        if (!request_.contentLength) outcome_.bodyDeclared = outcome_.bodyReceived;
        dispatch();
    }

    void armBodyDeadline() {
        phase_ = Phase::body;
        deadline_ = Clock::now() + limits().bodyTimeout;
    }

    // A body that did not arrive whole: too large for the handler (its answer),
    // too slow (408), framed wrongly (400, or 431 for a trailer past the fields
    // limit), or cut off by the client (closed).
    void bodyFailed(beast::error_code ec) {
        if (timedOut_) return refuse(408);
        if (ec == bhttp::error::body_limit) return refuseBody();
        if (ec == bhttp::error::header_limit) return refuse(431);
        if (ec == bhttp::error::buffer_overflow)  // a chunk-size line or trailer that never ends
            return refuse(startsLastChunk(buffered()) ? 431 : 400);
        if (ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
            ec != bhttp::error::partial_message && ec != bhttp::error::end_of_stream)
            return refuse(400);
        close();
    }

    // The listener's own answer; the connection closes after it, reading and
    // dropping for a while whatever the client still sends.
    void refuse(int status) {
        answerer_ = kListenerAnswer;
        response_ = refusal(status);
        refusedBody_ = true;
        sendResponse();
    }

    // The body is larger than the handler takes: its answer, then close.
    void refuseBody() {
        try {
            handler_->bodyTooLarge(request_, response_);
        } catch (...) {
            return close();
        }
        response_.closeAfter = true;
        refusedBody_ = true;
        sendResponse();
    }

    void dispatch() {
        if (handler_->thread() == RequestHandler::Thread::io) {
            if (!respondSafely()) return close();
            return sendResponse();
        }
        // The worker runs the handler; the answer comes back to this connection's
        // thread. The connection stays alive through the captured reference.
        inWorker_ = true;
        deadline_ = Clock::time_point::max();  // the client waits; a script may take long
        if (handler_->watchesClient()) watchClient();
        lane_.queueJob(*shared_->workers, [self = shared_from_this()]() mutable {
            self->workerAnswered_ = self->respondSafely();
            IoLane& lane = self->lane_;
            lane.handBack(std::move(self));  // the job keeps no hold on the connection
        });
    }

public:
    // Back on the lane's thread once the worker has answered.
    void resumeAfterWorker() {
        inWorker_ = false;
        if (closed_) return reportFinished();
        if (!workerAnswered_) return close();
        sendResponse();
    }

private:
    // While a worker answers: the socket turning readable with its end or an
    // error behind it means the client has gone. Bytes that arrive instead stay
    // in the socket for the next request and end the watch; on a TLS connection
    // they may as well be the client's close_notify, which looks like a next
    // request until it is decrypted, so there the watch goes on until the client
    // shuts its side of the connection (which follows its close_notify).
    void watchClient() {
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->inWorker_ || self->closed_) return;
            char byte;
            ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) return self->stream_.tls() ? self->watchTlsShutdown() : void();
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watchClient();
            self->handler_->clientGone();
        });
    }

    // How often a TLS connection with bytes waiting unread is looked at while a
    // worker answers.
    static constexpr std::chrono::milliseconds kTlsWatchStep{100};

    void watchTlsShutdown() {
        pollfd peer{stream_.socket().native_handle(), POLLRDHUP, 0};
        if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) return handler_->clientGone();
        if (!tlsWatchTimer_) tlsWatchTimer_.emplace(lane_.context);
        tlsWatchTimer_->expires_after(kTlsWatchStep);
        tlsWatchTimer_->async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->inWorker_ || self->closed_) return;
            self->watchTlsShutdown();
        });
    }

    bool respondSafely() {
        try {
            handler_->respond(request_, response_);
            return true;
        } catch (...) {
            return false;
        }
    }

    bool keepAlive() const { return request_.keepAlive && !response_.closeAfter && !lane_.stopping; }

    void sendResponse() {
        if (closed_) return;
        leaveClient();  // the request has its answer
        if (shared_->options.events.answered) shared_->options.events.answered(answerer_, response_.status);
        if (request_.method == "HEAD") response_.sendBody = false;
        outcome_.responseLength = response_.bodyLength();
        renderResponseHead(response_, request_.version, keepAlive(), head_);
        armDeadline(Phase::write);
        if (!response_.sendBody || (!response_.file && response_.body.empty()) ||
            (response_.file && response_.file->length == 0))
            return writeAll({asio::buffer(head_)}, 0, false);
        if (!response_.file)
            return writeAll({asio::buffer(head_), asio::buffer(response_.body)}, response_.body.size(), false);

        file_ = FileDescriptor(::open(response_.file->path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file_) return failFileRead();
        fileOffset_ = off_t(response_.file->offset);
        fileLeft_ = response_.file->length;
        if (fileLeft_ <= HttpLimits::kMaxSendBlock) {
            // One block: read it and send it together with the header.
            std::vector<char>& block = lane_.scratch;
            if (block.size() < HttpLimits::kMaxSendBlock) block.resize(HttpLimits::kMaxSendBlock);
            std::size_t got = 0;
            while (got < fileLeft_) {
                ssize_t n = ::pread(file_.get(), block.data() + got, fileLeft_ - got, fileOffset_ + off_t(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return failFileRead();
                got += std::size_t(n);
            }
            file_.reset();
            return writeAll({asio::buffer(head_), asio::buffer(block.data(), got)}, got, true);
        }
        if (stream_.tls()) return sendFileBlocks();
        // The head goes first, marked as more to come so that it leaves together
        // with the file's first bytes; then sendfile takes over.
        ssize_t sent;
        do sent = ::send(stream_.socket().native_handle(), head_.data(), head_.size(), MSG_NOSIGNAL | MSG_MORE);
        while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return close();
            sent = 0;
        }
        if (sent > 0) shared_->countOut(std::size_t(sent));
        if (std::size_t(sent) == head_.size()) return sendFile();
        head_.erase(0, std::size_t(sent));
        asio::async_write(stream_, asio::buffer(head_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->sendFile();
        });
    }

    // Writes the head and body straight away with one sendmsg (small answers
    // usually fit the socket buffer whole) and whatever the socket does not take
    // now through an asynchronous write. A body in the lane's scratch block is
    // copied before waiting, because other connections of the lane reuse the block.
    // Over TLS everything goes through the stream, gathered into one buffer so
    // that head and body leave in one record.
    void writeAll(std::array<asio::const_buffer, 2> buffers, std::size_t bodyBytes, bool bodyInScratch) {
        if (stream_.tls()) return writeRest(buffers, 0, bodyBytes, true);
        iovec iov[2];
        std::size_t count = 0, total = 0;
        for (const auto& b : buffers) {
            if (b.size() == 0) continue;
            iov[count].iov_base = const_cast<void*>(b.data());
            iov[count].iov_len = b.size();
            total += b.size();
            ++count;
        }
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = count;
        ssize_t sent;
        do sent = ::sendmsg(stream_.socket().native_handle(), &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return close();
            sent = 0;
        }
        if (sent > 0) shared_->countOut(std::size_t(sent));
        if (std::size_t(sent) == total) {
            outcome_.responseSent = bodyBytes;
            return onSent();
        }
        writeRest(buffers, std::size_t(sent), bodyBytes, bodyInScratch);
    }

    // What is left of the buffers past their first `sent` bytes, through an
    // asynchronous write; copied first when `copy` is set.
    void writeRest(const std::array<asio::const_buffer, 2>& buffers, std::size_t sent, std::size_t bodyBytes,
                   bool copy) {
        std::array<asio::const_buffer, 2> rest;
        std::size_t restCount = 0, skip = sent;
        for (const auto& b : buffers) {
            if (skip >= b.size()) {
                skip -= b.size();
                continue;
            }
            rest[restCount++] = b + skip;
            skip = 0;
        }
        if (copy) {
            pending_.clear();
            for (std::size_t i = 0; i < restCount; ++i)
                pending_.append(static_cast<const char*>(rest[i].data()), rest[i].size());
            rest = {asio::buffer(pending_), asio::const_buffer()};
            restCount = 1;
        }
        auto done = [self = shared_from_this(), bodyBytes](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->outcome_.responseSent = bodyBytes;
            self->onSent();
        };
        if (restCount == 1) asio::async_write(stream_, asio::buffer(rest[0]), std::move(done));
        else asio::async_write(stream_, rest, std::move(done));
    }

    // Sends the rest of the file region with sendfile, waiting for the socket to
    // drain whenever its buffer is full.
    void sendFile() {
        if (closed_) return;
        int sock = stream_.socket().native_handle();
        while (fileLeft_ > 0) {
            ssize_t n = ::sendfile(sock, file_.get(), &fileOffset_, fileLeft_);
            if (n > 0) {
                fileLeft_ -= std::uint64_t(n);
                outcome_.responseSent += std::uint64_t(n);
                shared_->countOut(std::size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitWritable();
            if (n == 0) return failFileRead();  // the file is shorter than announced
            return close();                     // the peer went away
        }
        file_.reset();
        onSent();
    }

    // Over TLS the file goes in blocks read into the connection's own buffer,
    // the head in front of the first.
    void sendFileBlocks() {
        if (closed_) return;
        if (fileLeft_ == 0) {
            file_.reset();
            return onSent();
        }
        const std::size_t headBytes = head_.size();
        const std::size_t want = std::size_t(std::min<std::uint64_t>(fileLeft_, HttpLimits::kMaxSendBlock));
        pending_.assign(head_);
        head_.clear();
        pending_.resize(headBytes + want);
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = ::pread(file_.get(), pending_.data() + headBytes + got, want - got, fileOffset_ + off_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return failFileRead();
            got += std::size_t(n);
        }
        fileOffset_ += off_t(got);
        fileLeft_ -= got;
        armDeadline(Phase::write);
        asio::async_write(stream_, asio::buffer(pending_),
                          [self = shared_from_this(), got](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->outcome_.responseSent += got;
                              self->sendFileBlocks();
                          });
    }

    void waitWritable() {
        armDeadline(Phase::write);
        stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->close();
            self->sendFile();
        });
    }

    void failFileRead() {
        outcome_.fileReadFailed = true;
        close();
    }

    void onSent() {
        reportFinished();
        // Requests that had arrived behind this one go unanswered: a reset must
        // not destroy the answers the client has not read yet.
        if (refusedBody_ || (!keepAlive() && buffer_.size() > 0)) return lingerClose();
        if (!keepAlive()) return stream_.tls() ? closeTls() : close();
        readHeader();
    }

    // A TLS connection ends with close_notify, so the client can tell the end
    // from a cut; the client's own close_notify is waited for a short while.
    void closeTls() {
        phase_ = Phase::linger;
        deadline_ = Clock::now() + std::min<std::chrono::milliseconds>(limits().idleTimeout, kLingerTime);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->close(); });
    }

    // After refusing a body the client may still be sending it; closing with
    // unread data would reset the connection and could destroy the answer before
    // the client reads it. So stop sending, read and drop what still comes for a
    // short while, then close.
    void lingerClose() {
        boost::system::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        phase_ = Phase::linger;
        deadline_ = Clock::now() + std::min<std::chrono::milliseconds>(limits().idleTimeout, kLingerTime);
        drain();
    }

    void drain() {
        buffer_.clear();
        buffer_.max_size(bufferLimit());
        stream_.async_read_some(buffer_.prepare(65536),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->lingered_ += n;
                                    if (ec || self->lingered_ > kLingerBytes) return self->close();
                                    self->drain();
                                });
    }

    static constexpr std::chrono::milliseconds kLingerTime{2000};
    static constexpr std::size_t kLingerBytes = 4 << 20;

    void reportFinished() {
        if (!handler_ || reported_ || inWorker_) return;  // a worker still uses the request
        reported_ = true;
        try {
            handler_->finished(request_, response_, outcome_);
        } catch (...) {
        }
        handler_.reset();
    }

    // The connection's places under the connection caps: in the total and, for
    // a peer that is no proxy, under its address. False: over a cap.
    bool takePlaces() {
        ConnectionCaps& caps = *shared_->caps;
        if (!caps.admit()) return false;
        inTotal_ = true;
        if (!caps.perClientCapped()) return true;
        const ClientAddressRule& rule = shared_->options.clients;
        proxiedPeer_ = rule.peerIsProxy && rule.peerIsProxy(peerAddress_);
        if (proxiedPeer_) return true;  // counted per request, for the client it names
        if (!caps.admitClient(peerAddress_)) return false;
        clientAddress_ = peerAddress_;
        return true;
    }

    // A proxy's request takes a place for its client until its answer is ready.
    bool takeClientPlace() {
        const ClientAddressRule& rule = shared_->options.clients;
        std::string client = rule.clientOf ? rule.clientOf(request_) : peerAddress_;
        if (!shared_->caps->admitClient(client)) return false;
        clientAddress_ = std::move(client);
        return true;
    }

    void leaveClient() {
        if (!proxiedPeer_ || clientAddress_.empty()) return;
        shared_->caps->leaveClient(clientAddress_);
        clientAddress_.clear();
    }

    void leavePlaces() {
        if (!inTotal_) return;
        inTotal_ = false;
        shared_->caps->leave();
        if (!clientAddress_.empty()) shared_->caps->leaveClient(clientAddress_);
        clientAddress_.clear();
    }

    // The request's target, path and query. An absolute-form target is taken as
    // its path and query, its authority replacing the Host header. False: a
    // target to answer 400 (the asterisk-form other than for OPTIONS, or an
    // absolute-form that is no http URI).
    bool takeTarget(beast::string_view target) {
        RequestTarget form = classifyTarget(target);
        switch (form.form) {
            case RequestTarget::Form::invalid: return false;
            case RequestTarget::Form::asterisk:
                if (request_.method != "OPTIONS") return false;
                request_.target.assign(target);
                break;
            case RequestTarget::Form::absolute:
                request_.target = std::move(form.originForm);
                request_.headers.set("Host", form.authority);
                break;
            case RequestTarget::Form::origin: request_.target.assign(target); break;
        }
        auto q = request_.target.find('?');
        request_.path.assign(request_.target, 0, q);
        if (q != std::string::npos) request_.query.assign(request_.target, q + 1);
        return true;
    }

    // Bounds what a chunked body may make the parser buffer: each chunk-size line
    // (its hex digits and extensions), the extensions in all, and the trailer.
    // Runs inside the parser, while the line (for the last chunk: the trailer
    // too) lies whole in the buffer right after the digits.
    struct ChunkGuard {
        Connection* connection;
        std::size_t extensionBytes = 0;

        void operator()(std::uint64_t size, beast::string_view extensions, beast::error_code& ec) {
            std::string_view region = connection->buffered();
            const char* digitsStart = extensions.data();
            while (digitsStart > region.data() && std::isxdigit(static_cast<unsigned char>(digitsStart[-1])))
                --digitsStart;
            const auto digits = std::size_t(extensions.data() - digitsStart);
            extensionBytes += extensions.size();
            if (digits > HttpLimits::kMaxChunkSizeDigits || digits + extensions.size() > HttpLimits::kMaxChunkLine ||
                extensionBytes > HttpLimits::kMaxChunkExtensions) {
                ec = bhttp::error::bad_chunk_extension;
                return;
            }
            if (size != 0) return;
            // The trailer: the field lines after this line, up to the blank line.
            const std::size_t lineEnd = std::size_t(extensions.data() + extensions.size() - region.data()) + 2;
            const std::size_t blank = region.find("\r\n\r\n", lineEnd - 2);
            const std::size_t trailer = blank == std::string_view::npos ? region.size() - lineEnd : blank + 2 - lineEnd;
            if (trailer > connection->limits().maxHeaderFields) ec = bhttp::error::header_limit;
        }
    };

    std::shared_ptr<ServerShared> shared_;
    std::shared_ptr<IoLane> laneOwner_;  // keeps the context alive while a worker holds us
    IoLane& lane_;
    CountingSocket stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::empty_body>> headerParser_;
    std::optional<bhttp::request_parser<bhttp::string_body>> bodyParser_;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> streamParser_;
    HeadScanner scanner_;
    ChunkGuard chunkGuard_;
    std::vector<char> pieceBuffer_;  // a streamed body's pieces land here
    std::string peerAddress_;
    std::uint16_t peerPort_ = 0;
    std::list<Connection*>::iterator listEntry_;
    bool registered_ = false;
    bool closed_ = false;
    bool idle_ = false;
    bool inWorker_ = false;
    bool workerAnswered_ = false;                      // the worker's respond() returned normally
    std::optional<asio::steady_timer> tlsWatchTimer_;  // watchTlsShutdown's next look
    bool timedOut_ = false;                            // the body time-out cancelled the pending read
    unsigned pipelined_ = 0;                           // requests in a row taken from bytes that had arrived
    bool inTotal_ = false;                             // holds a place in the connection total
    bool proxiedPeer_ = false;                         // the peer is a proxy (counted per request)
    std::string clientAddress_;                        // the address holding a per-client place, if any
    Phase phase_ = Phase::head;

    HttpRequest request_;
    HttpResponse response_;
    ExchangeOutcome outcome_;
    std::unique_ptr<RequestHandler> handler_;
    std::size_t answerer_ = kListenerAnswer;  // the provider whose handler answers
    bool reported_ = false;
    bool refusedBody_ = false;
    std::size_t lingered_ = 0;
    std::string head_;
    std::string pending_;  // the unsent rest of a scratch-block answer
    FileDescriptor file_;
    off_t fileOffset_ = 0;
    std::uint64_t fileLeft_ = 0;
    Clock::time_point deadline_ = Clock::time_point::max();
};

void IoLane::queueJob(WorkerPool& pool, WorkerPool::Job job) {
    ++inWorkers_;
    lastQueued_ = Clock::now();
    outgoing_.push_back(std::move(job));
    if (outgoing_.size() == 1) asio::post(context, [this, &pool] { pool.post(outgoing_); });
}

void IoLane::handBack(std::shared_ptr<Connection> connection) {
    {
        std::lock_guard lock(handBackMutex_);
        if (handBackClosed_) return;  // the server stopped meanwhile
        handedBack_.push_back(std::move(connection));
        if (handBackPosted_.load(std::memory_order_relaxed)) return;
        handBackPosted_.store(true, std::memory_order_relaxed);
    }
    asio::post(context, [this] { takeHandedBack(); });
}

void IoLane::takeHandedBack() {
    {
        std::lock_guard lock(handBackMutex_);
        resuming_.swap(handedBack_);
        handBackPosted_.store(false, std::memory_order_relaxed);
    }
    inWorkers_ -= std::min(inWorkers_, resuming_.size());
    for (auto& connection : resuming_) connection->resumeAfterWorker();
    resuming_.clear();
}

void IoLane::run() {
    for (;;) {
        const std::size_t ran = context.poll();
        if (context.stopped()) return;
        if (ran > 0) continue;
        if (inWorkers_ > 0 && Clock::now() - lastQueued_ < kStallTick &&
            watchBriefly([this] { return handBackPosted_.load(std::memory_order_relaxed); }))
            continue;
        if (context.run_one() == 0) return;
    }
}

void IoLane::closeHandBack() {
    std::lock_guard lock(handBackMutex_);
    handBackClosed_ = true;
}

void IoLane::startSweep(std::chrono::milliseconds every) {
    sweep.expires_after(every);
    sweep.async_wait([this, every](beast::error_code ec) {
        if (ec) return;
        const Clock::time_point now = Clock::now();
        for (auto it = connections.begin(); it != connections.end();) {
            Connection* c = *it++;  // closing removes the connection from the list
            if (c->overdue(now)) c->onDeadline();
        }
        startSweep(every);
    });
}

}  // namespace

// One listening socket: the plain one or the TLS one. Both live on the first lane.
struct Listener {
    bool tls = false;
    std::uint16_t port = 0;
    FileDescriptor pendingFd;  // until the acceptor takes it
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptRetry;
};

struct HttpServer::Impl {
    std::shared_ptr<ServerShared> shared;
    std::vector<std::shared_ptr<IoLane>> lanes;
    std::vector<asio::executor_work_guard<Executor>> guards;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Listener>> listeners;  // the plain one first
    std::uint32_t address = 0;
    std::uint16_t port = 0, tlsPort = 0;  // as bound; kept after the stop
    std::atomic<bool> listening{false};
    std::size_t nextLane = 0;

    void openListeners();
    void accept(Listener& listener);
    void acceptReady(Listener& listener);
    void reopen(Listener& listener);
};

// Binds every listening socket and reads the TLS files; throws before anything
// listens when one of them fails.
void HttpServer::Impl::openListeners() {
    const HttpServerOptions& options = shared->options;
    boost::system::error_code ec;
    auto bound = asio::ip::make_address_v4(options.address, ec);
    if (ec) throw std::runtime_error("Invalid listen address " + options.address);
    address = bound.to_uint();
    if (options.tls) shared->tls.emplace(newServerTlsContext(*options.tls).release());
    auto plain = std::make_unique<Listener>();
    plain->pendingFd = openListenSocket(address, options.port, &plain->port);
    port = plain->port;
    tlsPort = 0;
    listeners.push_back(std::move(plain));
    if (!options.tls) return;
    auto secure = std::make_unique<Listener>();
    secure->tls = true;
    secure->pendingFd = openListenSocket(address, options.tls->port, &secure->port);
    tlsPort = secure->port;
    listeners.push_back(std::move(secure));
}

// The acceptor waits for readiness and then takes every pending connection with
// accept4, so sockets are close-on-exec from the start.
void HttpServer::Impl::accept(Listener& listener) {
    listener.acceptor->async_wait(tcp::acceptor::wait_read, [this, &listener](beast::error_code ec) {
        if (ec == asio::error::operation_aborted || !listener.acceptor->is_open()) return;
        acceptReady(listener);
    });
}

void HttpServer::Impl::acceptReady(Listener& listener) {
    tcp::acceptor& acceptor = *listener.acceptor;
    for (;;) {
        int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EPERM) {
                // Out of descriptors or memory: try again shortly rather than spin.
                listener.acceptRetry->expires_after(std::chrono::milliseconds(50));
                listener.acceptRetry->async_wait([this, &listener](beast::error_code ec) {
                    if (!ec) accept(listener);
                });
            } else {
                reopen(listener);  // the listening socket itself is lost
            }
            return;
        }
        std::shared_ptr<IoLane> lane = lanes[nextLane++ % lanes.size()];
        asio::post(lane->context, [shared = shared, lane, fd, tls = listener.tls] {
            Socket socket(lane->context.get_executor());
            boost::system::error_code ec;
            socket.assign(tcp::v4(), fd, ec);
            if (ec) {
                ::close(fd);
                return;
            }
            if (lane->stopping) return;  // the socket closes as it goes out of scope
            std::make_shared<Connection>(shared, lane, std::move(socket), tls)->start();
        });
    }
    accept(listener);
}

// Replaces a lost listening socket by a new one on the same port; while that
// fails, tries again once a second.
void HttpServer::Impl::reopen(Listener& listener) {
    boost::system::error_code ec;
    listener.acceptor->close(ec);
    try {
        std::uint16_t bound = 0;
        FileDescriptor fd = openListenSocket(address, listener.port, &bound);
        listener.acceptor->assign(tcp::v4(), fd.release(), ec);
        if (!ec) return accept(listener);
    } catch (const std::exception&) {
    }
    listener.acceptRetry->expires_after(std::chrono::seconds(1));
    listener.acceptRetry->async_wait([this, &listener](beast::error_code ec) {
        if (!ec && listening) reopen(listener);
    });
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() { stop(std::chrono::milliseconds(0)); }

void HttpServer::start(HttpServerOptions options) {
    if (!impl_->threads.empty()) throw std::runtime_error("The HTTP server is already running");
    // sendfile has no MSG_NOSIGNAL: a peer that went away must give EPIPE, not
    // end the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto shared = std::make_shared<ServerShared>();
    const std::uint64_t descriptors = raiseDescriptorLimit();
    shared->caps = std::make_unique<ConnectionCaps>(
        options.limits.maxConnections ? options.limits.maxConnections : automaticConnectionCap(descriptors),
        options.limits.maxConnectionsPerClient);
    unsigned ioThreads = options.ioThreads ? options.ioThreads : usableProcessors();
    shared->workers = std::make_unique<WorkerPool>(options.limits.maxWorkerThreads, options.limits.idleWorkerThreads);
    shared->options = std::move(options);
    impl_->shared = shared;
    for (unsigned i = 0; i < ioThreads; ++i) impl_->lanes.push_back(std::make_shared<IoLane>());

    try {
        impl_->openListeners();
    } catch (...) {
        impl_->listeners.clear();
        impl_->lanes.clear();
        impl_->shared.reset();
        throw;
    }

    IoLane& first = *impl_->lanes.front();
    for (auto& listener : impl_->listeners) {
        listener->acceptor.emplace(first.context);
        listener->acceptor->assign(tcp::v4(), listener->pendingFd.release());  // the acceptor owns it now
        listener->acceptRetry.emplace(first.context);
        impl_->accept(*listener);
    }
    impl_->listening = true;

    for (auto& lane : impl_->lanes) impl_->guards.push_back(asio::make_work_guard(lane->context));
    const HttpLimits& limits = shared->options.limits;
    const auto sweepEvery = std::clamp(std::min({limits.idleTimeout, limits.headerTimeout, limits.bodyTimeout}) / 4,
                                       std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
    for (auto& lane : impl_->lanes)
        asio::post(lane->context, [l = lane.get(), sweepEvery] { l->startSweep(sweepEvery); });
    for (auto& lane : impl_->lanes) {
        IoLane* l = lane.get();
        impl_->threads.emplace_back([l] {
            for (;;) {
                try {
                    l->run();
                    return;
                } catch (...) {
                    // A failing handler must not take the whole lane down.
                }
            }
        });
    }
}

void HttpServer::stop(std::chrono::milliseconds grace) {
    Impl& im = *impl_;
    if (im.threads.empty()) return;
    IoLane& first = *im.lanes.front();
    // 1. Close the listener and the idle connections.
    asio::post(first.context, [&im] {
        boost::system::error_code ec;
        for (auto& listener : im.listeners) {
            if (listener->acceptor) listener->acceptor->close(ec);
            if (listener->acceptRetry) listener->acceptRetry->cancel();
        }
    });
    for (auto& lane : im.lanes) {
        asio::post(lane->context, [l = lane.get()] {
            l->stopping = true;
            for (auto it = l->connections.begin(); it != l->connections.end();) (*it++)->stopWhenIdle();
        });
    }
    im.listening = false;
    // 2. Give the exchanges in flight their grace period.
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (im.shared->counters.connections.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // 3. Close whatever is left and let the lanes run dry.
    for (auto& lane : im.lanes) {
        asio::post(lane->context, [l = lane.get()] {
            l->sweep.cancel();
            while (!l->connections.empty()) l->connections.front()->close();
        });
    }
    // Pending handlers of closed sockets complete quickly and each lane's run()
    // returns once it is out of work; a lane still busy after a short while is
    // stopped outright.
    im.guards.clear();
    auto drainDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto& lane : im.lanes) {
        while (!lane->context.stopped() && std::chrono::steady_clock::now() < drainDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lane->context.stop();
    }
    for (auto& t : im.threads) t.join();
    im.threads.clear();
    // From now on no worker hands anything back; what was handed back before
    // runs once more so that the connections it holds are released.
    for (auto& lane : im.lanes) lane->closeHandBack();
    for (auto& lane : im.lanes) {
        lane->context.restart();
        lane->context.poll();
    }
    im.listeners.clear();
    // Workers may still run scripts past the grace period; they hold the shared
    // state, and their answers are dropped because the lanes have stopped. The
    // counters stay readable until the next start.
    im.lanes.clear();
}

bool HttpServer::listening() const { return impl_->listening; }

std::uint16_t HttpServer::port() const { return impl_->port; }

std::uint16_t HttpServer::tlsPort() const { return impl_->tlsPort; }

HttpCounters HttpServer::counters() const {
    HttpCounters c;
    if (!impl_->shared) return c;
    const auto& s = impl_->shared->counters;
    c.bytesIn = s.bytesIn.load();
    c.bytesOut = s.bytesOut.load();
    c.connections = s.connections.load();
    c.connectionsTotal = s.connectionsTotal.load();
    c.requests = s.requests.load();
    WorkerPool::Load workers = impl_->shared->workers->load();
    c.workerThreads = workers.threads;
    c.workerThreadsIdle = workers.idle;
    c.workerJobsQueued = std::int64_t(workers.queued);
    return c;
}

}  // namespace kw::server
