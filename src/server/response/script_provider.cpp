#include "kw/server/response/script_provider.hpp"

namespace kw::server {

std::string_view firstPathSegment(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

ScriptResponseDraft defaultJsonErrorDraft(const HttpRequest& request,
                                          const ScriptResponseDraft& settings) {
  ScriptResponseDraft draft;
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

namespace {

class ScriptExchange : public RequestHandler {
 public:
  ScriptExchange(const ScriptProvider::Answer& answer, const ScriptResponseDraft& settings,
                 std::uint64_t maxBody, std::unique_ptr<BodyStream> stream = nullptr,
                 const ScriptProvider::StreamAnswer* streamAnswer = nullptr)
      : answer_(answer), settings_(settings), maxBody_(maxBody), stream_(std::move(stream)),
        streamAnswer_(streamAnswer) {}

  bool streamsBody() const override { return stream_ != nullptr; }
  void bodyData(std::string_view piece) override { stream_->feed(piece); }

  Thread thread() const override { return Thread::worker; }
  std::uint64_t maxBodySize() const override { return maxBody_; }

  void bodyTooLarge(const HttpRequest& request, HttpResponse& response) override {
    response = HttpResponse::text(413, "Request Entity Too Large", "");
  }

  void respond(HttpRequest& request, HttpResponse& response) override {
    ScriptResponseDraft draft = stream_ && streamAnswer_ && *streamAnswer_
                                    ? (*streamAnswer_)(request, stream_.get())
                                : answer_ ? answer_(request)
                                          : defaultJsonErrorDraft(request, settings_);
    response = FinishScriptResponse(std::move(draft));
  }

 private:
  const ScriptProvider::Answer& answer_;
  const ScriptResponseDraft& settings_;
  std::uint64_t maxBody_;
  std::unique_ptr<BodyStream> stream_;  // set when the body streams
  const ScriptProvider::StreamAnswer* streamAnswer_;
};

}  // namespace

ScriptProvider::ScriptProvider(Check check, Answer answer, ScriptResponseDraft settings,
                               std::uint64_t maxBody)
    : check_(std::move(check)), answer_(std::move(answer)), settings_(std::move(settings)),
      maxBody_(maxBody) {}

CheckResult ScriptProvider::check(const HttpRequest& request) {
  switch (check_ ? check_(request) : CheckResult::Kind::leave) {
    case CheckResult::Kind::leave: return CheckResult::leave();
    case CheckResult::Kind::close: return CheckResult::close();
    case CheckResult::Kind::accept: break;
  }
  std::unique_ptr<BodyStream> stream;
  if (startBody_ && streamAnswer_) stream = startBody_(request);
  return CheckResult::accept(
      std::make_unique<ScriptExchange>(answer_, settings_, maxBody_, std::move(stream), &streamAnswer_));
}

}  // namespace kw::server
