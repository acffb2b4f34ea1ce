#pragma once
// The script provider as the listener sees it: a check that runs on the I/O
// thread (the router's accept/leave/close decision) and an answer that runs on
// a worker thread (scripts may block) and is finished by FinishScriptResponse.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "kw/server/http/request_provider.hpp"
#include "kw/server/response/script_response.hpp"

namespace kw::server {

// The receiver of a request body that is parsed while it arrives.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual void feed(std::string_view piece) = 0;  // runs on an I/O thread
};

class ScriptProvider : public RequestProvider {
 public:
  // Largest request body a script request may carry (form posts and uploads).
  static constexpr std::uint64_t kDefaultMaxBody = 256ull << 20;

  using Check = std::function<CheckResult::Kind(const HttpRequest&)>;
  using Answer = std::function<ScriptResponseDraft(HttpRequest&)>;

  // `answer` may be empty: every accepted request is then answered with the
  // default JSON error, finished with `settings`.
  ScriptProvider(Check check, Answer answer, ScriptResponseDraft settings,
                 std::uint64_t maxBody = kDefaultMaxBody);

  CheckResult check(const HttpRequest& request) override;

  // Replaces the answer (before the listener starts).
  void setAnswer(Answer answer) { answer_ = std::move(answer); }
  // Optional streaming of bodies: for an accepted request, start gives the
  // stream that receives its body as it arrives, or null to collect the body
  // whole; when it gave one, streamAnswer answers instead of the answer.
  using StartBody = std::function<std::unique_ptr<BodyStream>(const HttpRequest&)>;
  using StreamAnswer = std::function<ScriptResponseDraft(HttpRequest&, BodyStream*)>;
  void setBodyStreaming(StartBody start, StreamAnswer answer) {
    startBody_ = std::move(start);
    streamAnswer_ = std::move(answer);
  }

 private:
  Check check_;
  Answer answer_;
  StartBody startBody_;
  StreamAnswer streamAnswer_;
  ScriptResponseDraft settings_;
  std::uint64_t maxBody_;
};

// First path segment: the text between the first and the second "/" (empty
// when missing).
std::string_view firstPathSegment(std::string_view path);

// A draft that answers `request` with the default JSON error, carrying the
// server-wide switches (gzip, jsOrigin, caption, version) of `settings`.
ScriptResponseDraft defaultJsonErrorDraft(const HttpRequest& request,
                                          const ScriptResponseDraft& settings);

}  // namespace kw::server
