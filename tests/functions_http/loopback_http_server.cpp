/*
 * Serves HTTP on a loopback port with one thread that accepts and one worker thread for each
 * connection. A worker collects bytes until a request is complete, records it, and then lets the
 * test's handler write the answer through PeerConnection. The request log, the worker list and the
 * open descriptors are shared under one mutex, so tests can read the log while workers run. The
 * destructor ends the accepting first, then the connections, and joins every thread.
 */
#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kw::functions::http::testing {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The value of a header in the head block, or nullopt-like "" with found false.
bool findHeader(const std::string& head, std::string_view name, std::string& value) {
    size_t pos = 0;
    // The colon belongs to the match, so that looking for "X" does not find "X-Name".
    std::string wanted = lower(name) + ":";
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        // The head is stored without its final line break, so the last header line ends where the
        // string does.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            size_t v = wanted.size();
            while (v < line.size() && line[v] == ' ') ++v;
            value = line.substr(v);
            return true;
        }
        pos = end + 2;
    }
    return false;
}

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
    std::string value;
    findHeader(head, name, value);
    return value;
}

bool ReceivedRequest::hasHeader(std::string_view name) const {
    std::string value;
    return findHeader(head, name, value);
}

bool PeerConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test process. A call may take only part of the bytes, hence the loop.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

std::string response(int status, std::string_view body, std::string_view extraHeaders, std::string_view reason) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    // Each extra header line has to bring its own CRLF, because the next append is the blank line
    // that ends the head.
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0, so the system picks a free one, which getsockname reads back. Listening
    // starts before the constructor returns, so a client can connect at once.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("loopback listener failed");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The flag is set before the shutdown that wakes accept4, so the loop sees it and returns.
    // With the acceptor joined, no new worker can appear.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, because each worker takes it on its way out. A handler that is
    // still sleeping is waited for.
    for (std::thread& t : workers_) t.join();
}

std::string LoopbackHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ReceivedRequest LoopbackHttpServer::lastRequest() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? ReceivedRequest{} : requests_.back();
}

void LoopbackHttpServer::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Reads requests on one connection (Content-Length bodies) until the client or
// the handler closes it; every request is recorded before the handler runs.
void LoopbackHttpServer::serve(int fd) {
    std::string buffer;
    char chunk[65536];
    bool open = true;
    while (open && !stopping_) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            buffer.append(chunk, size_t(n));
        }
        if (!open) break;
        ReceivedRequest req;
        size_t lineEnd = buffer.find("\r\n");
        req.requestLine = buffer.substr(0, lineEnd);
        // Without header lines the first CRLF is also the start of the blank line, so lineEnd
        // equals headEnd and the head is empty.
        req.head = lineEnd + 2 <= headEnd ? buffer.substr(lineEnd + 2, headEnd - lineEnd - 2) : "";
        size_t sp1 = req.requestLine.find(' '), sp2 = req.requestLine.rfind(' ');
        req.method = req.requestLine.substr(0, sp1);
        req.target = req.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t length = 0;
        std::string cl = req.header("Content-Length");
        if (!cl.empty()) length = std::stoul(cl);
        // The 4 is the blank-line marker CRLF CRLF. If the client leaves early, the request is
        // still recorded with the part that came.
        while (buffer.size() < headEnd + 4 + length) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            buffer.append(chunk, size_t(n));
        }
        req.body = buffer.substr(headEnd + 4, length);
        req.raw = buffer.substr(0, headEnd + 4 + length);
        buffer.erase(0, headEnd + 4 + length);
        {
            // Recording first means that a client holding the answer finds its request in the log.
            // The lock is released before the handler, which may sleep.
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
        }
        PeerConnection peer(fd);
        handler_(req, peer);
        // Every answer of the tests closes its connection.
        open = false;
    }
    ::shutdown(fd, SHUT_RDWR);
    // Removal and close share one lock, so the destructor cannot shut down a descriptor number
    // that has been closed and given out again.
    std::lock_guard lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::close(fd);
}

}  // namespace kw::functions::http::testing
