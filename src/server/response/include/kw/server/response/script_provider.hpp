#pragma once
// The script provider as the listener sees it: a check that runs on the I/O
// thread (the router's accept/leave/close decision) and an answer that runs on
// a worker thread (scripts may block) and is finished by FinishScriptResponse.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kw/server/http/request_provider.hpp"
#include "kw/server/response/script_response.hpp"
#include "kw/server/routing/routing.hpp"

namespace kw::server {

// The receiver of a request body that is parsed while it arrives.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    virtual void feed(std::string_view piece) = 0;  // runs on an I/O thread
};

// Tells an answer running on a worker that its client has gone; raised on an
// I/O thread. The hook runs under the signal's lock, so once onRaise({}) has
// returned it is not running and will not run.
class ClientSignal {
public:
    void raise();
    // What raise() does (replacing an earlier hook; empty: nothing); runs it at
    // once when the signal was raised already.
    void onRaise(std::function<void()> hook);
    bool raised() const;

private:
    mutable std::mutex mutex_;
    bool raised_ = false;
    std::function<void()> hook_;
};

// The check's verdict on a request. For an accepted request it also carries the
// request file name the check settled on (after the root switch); that name goes
// with the exchange to the routed answer, so a request is checked only once.
struct ScriptVerdict {
    ScriptVerdict(CheckResult::Kind kind = CheckResult::Kind::leave, std::string fileName = {})
        : kind(kind), fileName(std::move(fileName)) {}
    CheckResult::Kind kind;
    std::string fileName;
};

class ScriptProvider : public RequestProvider {
public:
    // Largest request body a script request may carry (form posts and uploads).
    static constexpr std::uint64_t kDefaultMaxBody = 256ull << 20;

    using Check = std::function<ScriptVerdict(const HttpRequest&)>;
    using Answer = std::function<ScriptResponseDraft(HttpRequest&)>;

    // `answer` may be empty: every accepted request is then answered with the
    // default JSON error, finished with `settings`.
    ScriptProvider(Check check, Answer answer, ScriptResponseDraft settings, std::uint64_t maxBody = kDefaultMaxBody);

    CheckResult check(const HttpRequest& request) override;

    // An answer that is handed the file name of the check's verdict, and the
    // optional streaming of bodies: for an accepted request, startBody gives the
    // stream that receives its body as it arrives, or null to collect the body
    // whole (body is then null too). When set (before the listener starts), it
    // answers instead of `answer`. client: raised when the client goes while the
    // answer runs; null unless setWatchClient(true).
    using StartBody = std::function<std::unique_ptr<BodyStream>(const HttpRequest&, std::string_view fileName)>;
    using RoutedAnswer = std::function<ScriptResponseDraft(HttpRequest&, std::string_view fileName, BodyStream* body,
                                                           ClientSignal* client)>;
    void setRoutedAnswer(RoutedAnswer answer, StartBody startBody = {}) {
        routedAnswer_ = std::move(answer);
        startBody_ = std::move(startBody);
    }
    // Whether the routed answer hears of a client that has gone (before the
    // listener starts).
    void setWatchClient(bool on) { watchClient_ = on; }

private:
    Check check_;
    Answer answer_;
    RoutedAnswer routedAnswer_;
    StartBody startBody_;
    ScriptResponseDraft settings_;
    std::uint64_t maxBody_;
    bool watchClient_ = false;
};

// KwDPCheckRequest as the provider's check: routing decides, nothing is accepted
// while restartPending (may be empty) answers true, and the peer address is
// converted only when a black list needs it.
ScriptProvider::Check routingCheck(RoutingConfig routing, std::function<bool()> restartPending);

// First path segment: the text between the first and the second "/" (empty
// when missing).
std::string_view firstPathSegment(std::string_view path);

// A draft that answers `request` with the default JSON error, carrying the
// server-wide switches (gzip, jsOrigin, caption, version) of `settings`.
ScriptResponseDraft defaultJsonErrorDraft(const HttpRequest& request, const ScriptResponseDraft& settings);

}  // namespace kw::server
