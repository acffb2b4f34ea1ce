#pragma once
// The script provider as the listener sees it: a check that runs on the I/O
// thread (the router's accept/leave/close decision) and an answer that runs on
// a worker thread (scripts may block) and is finished by FinishScriptResponse.
#include <cstdint>
#include <functional>

#include "kw/server/http/request_provider.hpp"
#include "kw/server/response/script_response.hpp"

namespace kw::server {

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

 private:
  Check check_;
  Answer answer_;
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
