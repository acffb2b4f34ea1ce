// Drives the real HTTP listener over loopback with arbitrary bytes: each input is
// one connection that receives the bytes (after the first) in pieces of the size
// the first byte picks, is half-closed, and read until the server closes it.
//
// The provider takes every request; its path picks how: "/stream" takes the body
// piece by piece, "/worker" answers on a worker thread, "/throw" fails while
// answering, "/close" and "/leave" make the provider close or pass. Bodies above
// kMaxBody are refused. Checked for every input:
//   - a body handed over has the declared length, and never both a length and
//     chunked coding;
//   - the replies parse, come in request order, and there is one for every
//     answer the handler gave (the X-Seq header numbers them);
//   - a reply the listener writes itself (no X-Seq) is the last one;
//   - the server closes the half-closed connection, and every exchange it
//     accepted is reported finished exactly once;
//   - every request a provider sees meets the strict framing rules
//     (checkStrictFraming).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kw/fuzz/require.hpp"
#include "kw/server/http/http_server.hpp"
#include "kw/test_support/http_reply.hpp"
#include "kw/test_support/loopback_client.hpp"

namespace {

using kw::fuzz::require;

using namespace kw::server;
using kw::test_support::ReplyParse;
using kw::test_support::ReplyTo;

constexpr std::uint64_t kMaxBody = 300;

// What the handlers of the current input did.
struct Exchanges {
    std::atomic<int> accepted{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::vector<std::string> answeredMethods;  // in answer order; index + 1 is X-Seq

    void reset() {
        accepted = 0;
        finished = 0;
        std::lock_guard lock(mutex);
        answeredMethods.clear();
    }
    // Records an answer and returns its sequence number.
    int answer(const std::string& method) {
        std::lock_guard lock(mutex);
        answeredMethods.push_back(method);
        return int(answeredMethods.size());
    }
};

Exchanges& exchanges() {
    static Exchanges e;
    return e;
}

// The strict framing rules (RFC 9112 §6, §7) a request must meet before any
// provider sees it.
bool isToken(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c >= 127 || std::string_view("\"(),/:;<=>?@[\\]{}").find(char(c)) != std::string_view::npos)
            return false;
    return true;
}

// The name with "_" read as "-", lower-cased.
std::string proxySpelling(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = c == '_' ? '-' : (c >= 'A' && c <= 'Z' ? char(c + 32) : c);
    return s;
}

void checkStrictFraming(const HttpRequest& request) {
    int lengths = 0, codings = 0;
    for (const auto& [name, value] : request.headers.fields()) {
        require(isToken(name), "a field name that is not a token");
        require(value.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos,
                "NUL, CR or LF in a field value");
        std::string spelled = proxySpelling(name);
        if (spelled == "content-length" || spelled == "transfer-encoding")
            require(name.find('_') == std::string::npos, "a framing field spelled with \"_\"");
        if (equalsIgnoreCase(name, "Content-Length")) {
            ++lengths;
            require(!value.empty() && value.find_first_not_of("0123456789") == std::string::npos,
                    "a Content-Length that is not digits only");
        }
        if (equalsIgnoreCase(name, "Transfer-Encoding")) {
            ++codings;
            require(equalsIgnoreCase(value, "chunked"), "a transfer coding other than one chunked");
        }
    }
    require(lengths <= 1, "more than one Content-Length");
    require(codings <= 1, "more than one Transfer-Encoding");
    require(!(lengths && codings), "Content-Length beside Transfer-Encoding");
    require(!(codings && request.version == 10), "Transfer-Encoding on HTTP/1.0");
    require(request.target != "*" || request.method == "OPTIONS", "an asterisk target outside OPTIONS");
}

class FuzzHandler final : public RequestHandler {
public:
    explicit FuzzHandler(const HttpRequest& request)
        : streams_(request.path.find("/stream") != std::string::npos),
          worker_(request.path.find("/worker") != std::string::npos),
          throws_(request.path.find("/throw") != std::string::npos) {
        checkStrictFraming(request);
        exchanges().accepted++;
    }

    Thread thread() const override { return worker_ ? Thread::worker : Thread::io; }
    std::uint64_t maxBodySize() const override { return kMaxBody; }
    void bodyTooLarge(const HttpRequest& request, HttpResponse& response) override {
        require(!request.contentLength || *request.contentLength > kMaxBody || streamed_ > kMaxBody || request.chunked,
                "a body within the limit was refused");
        fill(request, response, 413);
    }
    bool streamsBody() const override { return streams_; }
    void bodyData(std::string_view piece) override {
        require(!piece.empty(), "an empty body piece");
        streamed_ += piece.size();
        require(streamed_ <= kMaxBody + 65536, "streamed past the body limit");
    }
    void respond(HttpRequest& request, HttpResponse& response) override {
        require(!(request.chunked && request.contentLength), "both Content-Length and chunked framing");
        std::uint64_t got = streams_ ? streamed_ : request.body.size();
        require(got <= kMaxBody, "a body above the limit was handed over");
        if (request.contentLength) require(got == *request.contentLength, "body length differs from Content-Length");
        if (streams_) require(request.body.empty(), "a streamed body was also buffered");
        if (throws_) throw std::runtime_error("fuzz handler failure");
        fill(request, response, 200);
        if (request.query == "close") response.closeAfter = true;
    }
    void finished(const HttpRequest&, const HttpResponse&, const ExchangeOutcome&) override {
        require(!finished_, "finished() reported twice");
        finished_ = true;
        exchanges().finished++;
    }

private:
    void fill(const HttpRequest& request, HttpResponse& response, int status) {
        response.status = status;
        response.reason = status == 200 ? "OK" : "Payload Too Large";
        response.headers.set("X-Seq", std::to_string(exchanges().answer(request.method)));
        response.body = "answer to " + request.method;
    }

    bool streams_, worker_, throws_;
    std::uint64_t streamed_ = 0;
    bool finished_ = false;
};

class FuzzProvider final : public RequestProvider {
public:
    CheckResult check(const HttpRequest& request) override {
        if (request.path.find("/close") != std::string::npos) return CheckResult::close();
        if (request.path.find("/leave") != std::string::npos) return CheckResult::leave();
        return CheckResult::accept(std::make_unique<FuzzHandler>(request));
    }
};

HttpServer& server() {
    static HttpServer* s = [] {
        auto* srv = new HttpServer;
        HttpServerOptions options;
        options.address = "127.0.0.1";
        options.ioThreads = 2;
        options.providers.push_back(std::make_shared<FuzzProvider>());
        options.limits.maxRequestLine = 2000;
        options.limits.maxHeaderFields = 2000;
        options.limits.idleTimeout = std::chrono::milliseconds(3000);
        options.limits.maxWorkerThreads = 4;
        options.limits.idleWorkerThreads = 2;
        srv->start(std::move(options));
        return srv;
    }();
    return *s;
}

// The replies as printable text, for the report of a broken invariant.
std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes.substr(0, 4000)) {
        if (c == '\n') out += "\\n\n";
        else if (c == '\r') out += "\\r";
        else if (c >= ' ' && c < 127) out += char(c);
        else out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    }
    return out;
}

// Cuts the replies the server sent into whole replies and checks their order.
void checkReplies(std::string_view all) {
    std::string_view bytes = all;
    auto require = [&](bool ok, const char* what) {
        if (!ok) std::fprintf(stderr, "replies received:\n%s\n", printable(all).c_str());
        kw::fuzz::require(ok, what);
    };
    std::vector<std::string> methods;
    {
        std::lock_guard lock(exchanges().mutex);
        methods = exchanges().answeredMethods;
    }
    std::size_t seen = 0;
    bool listenerReply = false;
    while (!bytes.empty()) {
        require(!listenerReply, "a reply after one the listener wrote itself");
        // The head tells whose reply it is; a reply to HEAD has no body.
        ReplyParse head = kw::test_support::parseReply(bytes, ReplyTo::headRequest, true);
        require(head.outcome == ReplyParse::Outcome::complete, "a reply that does not parse");
        auto seq = head.reply.findHeader("x-seq");
        if (head.reply.status >= 100 && head.reply.status < 200) {
            bytes.remove_prefix(head.consumed);
            continue;
        }
        if (!seq) {
            listenerReply = true;
            int st = head.reply.status;
            require(st == 400 || st == 408 || st == 413 || st == 431 || st == 501,
                    "the listener answered with a status of its own other than a refusal");
            // Its body, unless it answers a HEAD request: then nothing follows the head.
            ReplyParse whole = kw::test_support::parseReply(bytes, ReplyTo::request, true);
            bool headOnly = head.consumed == bytes.size();
            require(whole.outcome == ReplyParse::Outcome::complete || headOnly, "a refusal that does not parse");
            bytes.remove_prefix(headOnly ? head.consumed : whole.consumed);
            continue;
        }
        ++seen;
        require(*seq == std::to_string(seen), "replies out of request order");
        require(seen <= methods.size(), "a reply nobody answered");
        ReplyParse whole =
            methods[seen - 1] == "HEAD" ? head : kw::test_support::parseReply(bytes, ReplyTo::request, true);
        require(whole.outcome == ReplyParse::Outcome::complete, "a reply body that does not parse");
        bytes.remove_prefix(whole.consumed);
    }
    require(seen == methods.size(), "an answer that was never sent");
}

// Source addresses 127.1.0.1 to 127.1.255.254 in turn, from a random start (a
// fork-mode run starts a process every few seconds): thousands of connections a
// second would otherwise use up the source ports of one address within a minute,
// and a port used again while the server's side of its last connection is in
// TIME_WAIT has its connect stall for a second.
std::string nextSourceAddress() {
    static unsigned n = std::random_device()() % 65534;
    n = n % 65534 + 1;
    return "127.1." + std::to_string(n >> 8) + "." + std::to_string(n & 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    HttpServer& srv = server();
    exchanges().reset();
    std::size_t piece = data[0] < 128 ? size : std::size_t(data[0] % 64) + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::optional<std::string> replies;
    {
        kw::test_support::LoopbackClient client(srv.port(), nextSourceAddress());
        if (!client.connected()) {
            std::string why = std::string("cannot connect to the listener: ") + std::strerror(errno);
            require(false, why.c_str());
        }
        for (std::size_t at = 0; at < stream.size(); at += piece)
            if (!client.send(stream.substr(at, piece))) break;
        client.finishSending();
        replies = client.readUntilClosed(std::chrono::milliseconds(15000));
    }
    require(replies.has_value(), "the server kept a half-closed connection open");
    checkReplies(*replies);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (exchanges().finished < exchanges().accepted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    require(exchanges().finished == exchanges().accepted, "an accepted exchange was never reported finished");
    return 0;
}
