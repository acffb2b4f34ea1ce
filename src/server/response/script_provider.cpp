/*
 * Carries a script request from the routing check to its finished response. The provider's check
 * turns the verdict into leave, close or accept; an accepted request gets an exchange object
 * holding the file name, the optional body stream and the client signal. The exchange later picks
 * the answer to run on a worker and passes the draft to FinishScriptResponse. It refers to the
 * provider's own callbacks and settings, so the provider must outlive its exchanges.
 */
#include "kw/server/response/script_provider.hpp"

#include "kw/values/utf.hpp"

namespace kw::server {

std::string_view firstPathSegment(std::string_view path) {
    if (path.empty() || path.front() != '/') return {};
    path.remove_prefix(1);
    // Without a second slash find gives npos and substr takes the rest: "/ask" and "/ask/x" both
    // give "ask", while "ask/x" was turned away above for lack of a leading slash.
    return path.substr(0, path.find('/'));
}

ScriptResponseDraft defaultJsonErrorDraft(const HttpRequest& request, const ScriptResponseDraft& settings) {
    ScriptResponseDraft draft;
    // The draft's text stays empty, which makes the finishing step send this envelope as JSON.
    draft.envelopeJson = kDefaultJsonError;
    draft.segment0 = std::string(firstPathSegment(request.path));
    draft.method = request.method;
    draft.requestPath = request.path;
    draft.gzipSetting = settings.gzipSetting;
    draft.jsOrigin = settings.jsOrigin;
    draft.serverCaption = settings.serverCaption;
    draft.serverVer = settings.serverVer;
    return draft;
}

void ClientSignal::raise() {
    std::lock_guard lock(mutex_);
    // Repeated raises do nothing, so the installed hook is not run a second time.
    if (raised_) return;
    raised_ = true;
    // Runs with the mutex held, and the mutex is not recursive: a hook that calls raise, onRaise
    // or raised on the same signal would lock up.
    if (hook_) hook_();
}

void ClientSignal::onRaise(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
    // Covers a client that went before the hook was installed; otherwise the answer would not hear
    // of it.
    if (raised_ && hook_) hook_();
}

bool ClientSignal::raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

namespace {

class ScriptExchange : public RequestHandler {
public:
    ScriptExchange(const ScriptProvider::Answer& answer, const ScriptProvider::RoutedAnswer& routedAnswer,
                   const ScriptResponseDraft& settings, std::uint64_t maxBody, std::string fileName,
                   std::unique_ptr<BodyStream> stream, bool watchClient)
        : answer_(answer),
          routedAnswer_(routedAnswer),
          settings_(settings),
          maxBody_(maxBody),
          fileName_(std::move(fileName)),
          stream_(std::move(stream)),
          watchClient_(watchClient) {}

    // Only the routed answer is handed the signal, so without one there is nobody to tell.
    bool watchesClient() const override { return watchClient_ && routedAnswer_; }
    void clientGone() override { client_.raise(); }

    bool streamsBody() const override { return stream_ != nullptr; }
    // Needs a stream, so it may be called only when streamsBody is true.
    void bodyData(std::string_view piece) override { stream_->feed(piece); }

    Thread thread() const override { return Thread::worker; }
    std::uint64_t maxBodySize() const override { return maxBody_; }

    void bodyTooLarge(const HttpRequest& request, HttpResponse& response) override {
        response = HttpResponse::text(413, "Request Entity Too Large", "");
    }

    void respond(HttpRequest& request, HttpResponse& response) override {
        // The routed answer takes precedence over the plain one, and the default error serves when
        // neither is set. The signal pointer is valid only while this exchange lives.
        ScriptResponseDraft draft =
            routedAnswer_ ? routedAnswer_(request, fileName_, stream_.get(), watchClient_ ? &client_ : nullptr)
            : answer_     ? answer_(request)
                          : defaultJsonErrorDraft(request, settings_);
        response = FinishScriptResponse(std::move(draft));
    }

private:
    // These references point at members of the provider, which avoids copying the callbacks and
    // settings for each request.
    const ScriptProvider::Answer& answer_;
    const ScriptProvider::RoutedAnswer& routedAnswer_;
    const ScriptResponseDraft& settings_;
    std::uint64_t maxBody_;
    std::string fileName_;                // the check's verdict
    std::unique_ptr<BodyStream> stream_;  // set when the body streams
    bool watchClient_;
    ClientSignal client_;
};

}  // namespace

ScriptProvider::ScriptProvider(Check check, Answer answer, ScriptResponseDraft settings, std::uint64_t maxBody)
    : check_(std::move(check)), answer_(std::move(answer)), settings_(std::move(settings)), maxBody_(maxBody) {}

CheckResult ScriptProvider::check(const HttpRequest& request) {
    // Without a check the default verdict applies, which leaves the request to others.
    ScriptVerdict verdict = check_ ? check_(request) : ScriptVerdict();
    switch (verdict.kind) {
        case CheckResult::Kind::leave: return CheckResult::leave();
        case CheckResult::Kind::close: return CheckResult::close();
        case CheckResult::Kind::accept: break;
    }
    // An accepting check may give no name; the request path then stands in for it.
    if (verdict.fileName.empty()) verdict.fileName = request.path;
    std::unique_ptr<BodyStream> stream;
    // Created before the exchange, so the stream is ready when the first piece of the body
    // arrives. It reads the file name, which is moved away only afterwards.
    if (routedAnswer_ && startBody_) stream = startBody_(request, verdict.fileName);
    return CheckResult::accept(std::make_unique<ScriptExchange>(
        answer_, routedAnswer_, settings_, maxBody_, std::move(verdict.fileName), std::move(stream), watchClient_));
}

ScriptProvider::Check routingCheck(RoutingConfig routing, std::function<bool()> restartPending) {
    return [routing = std::move(routing), restartPending = std::move(restartPending)](const HttpRequest& request) {
        std::u16string peer = routing.blackList.empty() ? std::u16string() : values::utf8ToUtf16(request.peerAddress);
        // The restart state is asked anew for each request, whereas the routing is the copy the
        // lambda took when it was made.
        ScriptCheck r = KwDPCheckRequest(routing, restartPending && restartPending(), peer, request.path);
        switch (r.outcome) {
            case CheckOutcome::Accept: return ScriptVerdict(CheckResult::Kind::accept, std::move(r.fileName));
            case CheckOutcome::Close: return ScriptVerdict(CheckResult::Kind::close);
            case CheckOutcome::Leave: break;
        }
        return ScriptVerdict();
    };
}

}  // namespace kw::server
