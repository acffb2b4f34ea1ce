#pragma once
// Request providers: the listener offers each request, once its header block has
// arrived, to its providers in order; the first one that accepts owns the
// exchange through the handler it returns.
#include <cstdint>
#include <memory>
#include <string_view>

#include "kw/server/http/http_message.hpp"

namespace kw::server {

// What happened to an accepted exchange, reported once when it ends.
struct ExchangeOutcome {
    std::uint64_t bodyDeclared = 0;    // request body length announced (0 if none)
    std::uint64_t bodyReceived = 0;    // request body bytes that arrived
    std::uint64_t responseLength = 0;  // response body bytes due
    std::uint64_t responseSent = 0;    // response body bytes written to the socket
    bool requestComplete = false;      // the whole request arrived
    bool fileReadFailed = false;       // the body file could not be opened or read
};

// One accepted exchange. Created by a provider's check on an I/O thread; the
// connection owns it until the exchange ends.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // Where respond() runs. I/O threads may stat, open and send files but never
    // block; anything that may take long (scripts, databases) runs on a worker.
    enum class Thread { io, worker };
    virtual Thread thread() const { return Thread::io; }

    // Largest request body accepted. When the declared length (or, for a chunked
    // body, the received length) exceeds it, bodyTooLarge() fills the response,
    // which is sent and the connection closed.
    virtual std::uint64_t maxBodySize() const = 0;
    virtual void bodyTooLarge(const HttpRequest& request, HttpResponse& response) = 0;

    // A handler that takes the body piece by piece while it arrives (an upload
    // parsed as it streams in) returns true: the listener then hands every piece
    // to bodyData, on an I/O thread, and leaves request.body empty. The body
    // limit applies as before. An exception from bodyData closes the connection.
    virtual bool streamsBody() const { return false; }
    virtual void bodyData(std::string_view piece) {}

    // A handler whose respond() runs on a worker may ask to hear when its client
    // has gone meanwhile: clientGone() is then called, at most once and on an I/O
    // thread, when the socket reports its end or an error while respond() runs
    // (bytes that arrive instead, a pipelined request, end the watch). A client
    // that only shut down its sending side looks the same as one that has gone.
    virtual bool watchesClient() const { return false; }
    virtual void clientGone() {}

    // Called once the whole request has arrived (request.body filled); fills the
    // response. An exception escaping it closes the connection without a response.
    virtual void respond(HttpRequest& request, HttpResponse& response) = 0;

    // Called once when the exchange ends: after the response was sent in full, or
    // when the connection closed or failed earlier. Runs on an I/O thread; must
    // not block (logging into a buffer is fine).
    virtual void finished(const HttpRequest& request, const HttpResponse& response, const ExchangeOutcome& outcome) {}
};

// The verdict of a provider's check.
struct CheckResult {
    enum class Kind { leave, accept, close };
    Kind kind = Kind::leave;
    std::unique_ptr<RequestHandler> handler;  // set when kind == accept

    static CheckResult leave() { return {}; }
    static CheckResult close() { return {Kind::close, nullptr}; }
    static CheckResult accept(std::unique_ptr<RequestHandler> h) { return {Kind::accept, std::move(h)}; }
};

class RequestProvider {
public:
    virtual ~RequestProvider() = default;
    // Runs on an I/O thread as soon as the header block has been parsed (the body
    // has not been read). Leave: the next provider is asked; close: the connection
    // is closed without a response; accept: the handler takes the exchange.
    // Must not block.
    virtual CheckResult check(const HttpRequest& request) = 0;
};

}  // namespace kw::server
